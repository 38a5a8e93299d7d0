#pragma once

#include "PluginHost.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace hosttest {
// The plug-in's footswitch/bypass link answers on the plug-in's own message
// thread, and the host learns of the linked switch from a later block, so the
// delay is wall-clock time that a loaded machine stretches. Repeats `step`
// (blocks and the host's message loop) until `condition` holds, within a bound
// far above any delay a working link shows.
template <typename Condition, typename Step>
bool stepUntil(Condition&& condition, Step&& step, double limitMs = 10000.0)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + limitMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        step();
    }
    return true;
}

// One host for the whole test program, made once the JUCE runtime is up and
// gone before it goes down. A program registers it once:
//   ::testing::AddGlobalTestEnvironment(new hosttest::HostWithJuceRuntime());
class HostWithJuceRuntime : public ::testing::Environment
{
public:
    void SetUp() override
    {
        runtime = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        host = std::make_unique<plovanhost::PluginHost>();
    }
    void TearDown() override
    {
        host.reset();
        runtime.reset();
    }
    static inline std::unique_ptr<plovanhost::PluginHost> host;

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> runtime;
};
} // namespace hosttest
