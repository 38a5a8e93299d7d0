#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <functional>

namespace tarnwick {
// One HTTP GET on a worker thread of its own, whose result is handed to the
// message thread. It follows no redirects, counts only status 200 as success,
// reads at most maxBodyBytes and gives up once deadlineMs have passed, so a
// misbehaving server can neither hold the thread nor fill the memory.
class AsyncHttpGet : private juce::Thread
{
public:
    struct Limits
    {
        // Bytes of body accepted; a longer reply is a failure.
        std::size_t maxBodyBytes = 65536;
        // Time from the start of the request to the end of the body.
        int deadlineMs = 20000;
    };

    // Starts the request at once. onDone runs later on the message thread with
    // (true, body) or (false, empty); it does not run when this object is
    // destroyed first or when no message loop exists to run it.
    AsyncHttpGet(juce::URL url, int timeoutMs, std::function<void(bool, juce::String)> onDone);
    AsyncHttpGet(juce::URL url, int timeoutMs, std::function<void(bool, juce::String)> onDone, Limits limits);

    // Cancels the request and waits until the worker has ended: the worker
    // uses this object's members until its last step, and a thread killed in
    // the middle of a request could leave the HTTP library's locks held.
    ~AsyncHttpGet() override;

    // True once the worker has ended and any result has been posted.
    bool hasFinished() const noexcept { return finished.load(); }

private:
    void run() override;
    bool fetchBeforeDeadline(juce::MemoryBlock& body);
    bool fetch(juce::MemoryBlock& body, const std::atomic<bool>& expired);
    bool readReply(juce::WebInputStream& stream, juce::MemoryBlock& body, const std::atomic<bool>& expired);
    void cancelActiveStream();

    const juce::URL url;
    const int timeoutMs;
    const std::function<void(bool, juce::String)> onDone;
    juce::CriticalSection streamLock;
    juce::WebInputStream* activeStream = nullptr;
    const Limits limits;
    std::atomic<bool> finished{false};

    JUCE_DECLARE_NON_COPYABLE(AsyncHttpGet)
};
} // namespace tarnwick
