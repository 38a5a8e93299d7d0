#pragma once

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

#include <unistd.h>

namespace processortest
{
// Points HOME at a fresh temporary folder for the lifetime of the object, so
// the library folder (~/.config on Linux) starts empty for every test.
class ScopedTemporaryHome
{
public:
    ScopedTemporaryHome()
        // Test programs run in parallel: the name must be unique across processes.
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("plovan-home-" + juce::String(::getpid()) + "-"
                                   + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64())))
    {
        folder.createDirectory();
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
} // namespace processortest
