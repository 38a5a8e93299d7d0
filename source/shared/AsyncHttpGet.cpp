#include "shared/AsyncHttpGet.h"

#include "shared/InputLimits.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarnwick {
namespace {
// Small reads, so that a request asked to stop notices it soon even on a
// slow connection: the stream returns only when a whole chunk has arrived.
constexpr int readChunkBytes = 256;

bool isUsableText(const juce::MemoryBlock& body)
{
    const auto* data = static_cast<const char*>(body.getData());
    const auto size = body.getSize();
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] == 0)
            return false;
    return tarnwick::limits::isWellFormedUtf8(data, size);
}
} // namespace

AsyncHttpGet::AsyncHttpGet(juce::URL urlToGet, int timeoutMsToUse, std::function<void(bool, juce::String)> onDoneToUse)
    : AsyncHttpGet(std::move(urlToGet), timeoutMsToUse, std::move(onDoneToUse), Limits{})
{
}

AsyncHttpGet::AsyncHttpGet(juce::URL urlToGet, int timeoutMsToUse, std::function<void(bool, juce::String)> onDoneToUse,
                           Limits limitsToUse)
    : juce::Thread("Tarnwick HTTP")
    , url(std::move(urlToGet))
    , timeoutMs(timeoutMsToUse)
    , onDone(std::move(onDoneToUse))
    , limits(limitsToUse)
{
    if (!startThread(juce::Thread::Priority::normal))
        finished = true;
}

AsyncHttpGet::~AsyncHttpGet()
{
    signalThreadShouldExit();
    cancelActiveStream();
    waitForThreadToExit(-1);
}

void AsyncHttpGet::cancelActiveStream()
{
    const juce::ScopedLock sl(streamLock);
    if (activeStream != nullptr)
        activeStream->cancel();
}

void AsyncHttpGet::run()
{
    juce::MemoryBlock body;
    const bool ok = fetchBeforeDeadline(body) && isUsableText(body);

    if (!threadShouldExit() && onDone != nullptr)
    {
        // The message owns copies of the callback and the body: this object
        // may be gone by the time it is delivered. Without a message loop, or
        // while it shuts down, the post fails and the message is dropped.
        auto text =
            ok ? juce::String::fromUTF8(static_cast<const char*>(body.getData()), static_cast<int>(body.getSize()))
               : juce::String();
        juce::MessageManager::callAsync([callback = onDone, ok, text = std::move(text)] { callback(ok, text); });
    }

    finished = true;
}

// A watchdog cancels the stream when the deadline passes: the stream blocks
// inside connect and read, where the worker itself cannot look at a clock.
bool AsyncHttpGet::fetchBeforeDeadline(juce::MemoryBlock& body)
{
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::atomic<bool> expired{false};

    std::thread watchdog;
    try
    {
        watchdog = std::thread([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (wake.wait_for(lock, std::chrono::milliseconds(limits.deadlineMs), [&] { return done; }))
                return;
            lock.unlock();
            expired = true;
            cancelActiveStream();
        });
    }
    catch (const std::system_error&)
    {
        return false;
    }

    const bool ok = fetch(body, expired);

    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_one();
    watchdog.join();

    return ok && !expired;
}

bool AsyncHttpGet::fetch(juce::MemoryBlock& body, const std::atomic<bool>& expired)
{
    juce::WebInputStream stream(url, false);
    // The address is fixed; a redirect could only lead somewhere else, or
    // down from https to plain http.
    stream.withConnectionTimeout(timeoutMs).withNumRedirectsToFollow(0);

    {
        const juce::ScopedLock sl(streamLock);
        activeStream = &stream;
        if (threadShouldExit() || expired)
            stream.cancel();
    }

    const bool ok = readReply(stream, body, expired);

    const juce::ScopedLock sl(streamLock);
    activeStream = nullptr;
    return ok;
}

bool AsyncHttpGet::readReply(juce::WebInputStream& stream, juce::MemoryBlock& body, const std::atomic<bool>& expired)
{
    const auto stopped = [&] { return threadShouldExit() || expired.load(); };

    if (stopped() || !stream.connect(nullptr) || stopped())
        return false;

    // An error page or a redirect is never read as the document asked for.
    if (stream.getStatusCode() != 200)
        return false;

    const auto announced = stream.getTotalLength();
    if (announced > static_cast<juce::int64>(limits.maxBodyBytes))
        return false;

    char chunk[readChunkBytes];
    for (;;)
    {
        if (stopped())
            return false;

        const int got = stream.read(chunk, readChunkBytes);
        if (got <= 0)
            break;
        if (body.getSize() + static_cast<std::size_t>(got) > limits.maxBodyBytes)
            return false;
        body.append(chunk, static_cast<std::size_t>(got));
    }

    // A cut-off transfer or a cancelled one ends the loop like a finished one.
    return !stream.isError() && !stopped();
}
} // namespace tarnwick
