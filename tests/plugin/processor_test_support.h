#pragma once

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace processortest {
// Points HOME at a fresh temporary folder for the lifetime of the object, so
// the library folder (~/.config on Linux) starts empty for every test.
class ScopedTemporaryHome
{
public:
    ScopedTemporaryHome()
        : folder(createUniqueFolder())
    {
        if (const char* old = std::getenv("HOME"))
            previous = old;
        ::setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedTemporaryHome()
    {
        ::setenv("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    const juce::File& get() const { return folder; }
    juce::File library() const { return folder.getChildFile(".config"); }

private:
    // Test programs run in parallel and each one deletes its home at the end:
    // mkdtemp creates the folder and claims its name in one step, so no two
    // processes can ever share one (a name merely checked first for existence can).
    static juce::File createUniqueFolder()
    {
        auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                           .getChildFile("plovan-home-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        if (::mkdtemp(pattern.data()) == nullptr)
        {
            ADD_FAILURE() << "cannot create a temporary home in " << pattern;
            std::abort();
        }
        return juce::File(pattern);
    }

    juce::File folder;
    juce::String previous;
};

// The JUCE message manager for the whole test program: this thread is the
// message thread, so message-thread-only code runs synchronously.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { gui.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

inline const auto* const juceEnvironment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment());
// Lets queued messages run for a while on this (the message) thread.
inline void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

// Runs the message loop until the predicate holds or the time is up.
template <typename Predicate>
bool pumpUntil(Predicate predicate, int timeoutMs)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        pump(5);
    }
    return true;
}

} // namespace processortest
