// The processor's update check: hosts construct processors only to scan them,
// and none of those may reach the network.
#include "processor_test_support.h"
#include "support/local_http_server.h"

#include "plugin/PluginProcessor.h"
#include "shared/UpdateChecker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using chorusplovan::ChorusPlovanProcessor;
using tarnwick::UpdateChecker;
using testsupport::httpReply;
using testsupport::LocalHttpServer;

namespace {
using processortest::pump;
using processortest::pumpUntil;

// Every processor built while this lives asks a local server instead of the maker's host.
class ProcessorUpdateCheck : public ::testing::Test
{
protected:
    ProcessorUpdateCheck()
    {
        UpdateChecker::overrideMakerAddressesForTests(
            UpdateChecker::Addresses{server.url(), "https://maker.example/plovan"});
    }
    ~ProcessorUpdateCheck() override { UpdateChecker::overrideMakerAddressesForTests(std::nullopt); }

    processortest::ScopedTemporaryHome home;
    LocalHttpServer server{{httpReply(200, R"({"chorusplovan": {"version": "1.2.0",
                                                  "url": "https://maker.example/get"}})")}};
};
} // namespace

TEST_F(ProcessorUpdateCheck, AProcessorOnlyConstructedAndDestroyedSendsNothing)
{
    for (int i = 0; i < 3; ++i)
        ChorusPlovanProcessor processor;

    // Anything scheduled and left behind would run now.
    pump(UpdateChecker::defaultStartDelayMs + 1000);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ProcessorUpdateCheck, AProcessorThatStaysAsksOnceFromTheMessageLoop)
{
    auto processor = std::make_unique<ChorusPlovanProcessor>();

    // Without the message loop the request does not start, however long it takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(UpdateChecker::defaultStartDelayMs + 300));
    EXPECT_EQ(server.requestCount(), 0u);

    ASSERT_TRUE(pumpUntil([&] { return processor->updateChecker.hasNewerVersion(); }, 15000));
    EXPECT_EQ(processor->updateChecker.latestVersion, "1.2.0");
    EXPECT_EQ(processor->updateChecker.downloadUrl, "https://maker.example/get");
    EXPECT_EQ(server.requestCount(), 1u);
}

// Every test program keeps the maker's host out of reach: a processor that a
// test builds without pointing it at a local server never asks anyone.
TEST(ProcessorUpdateCheckAddresses, ATestProgramsProcessorHasNoFeedAddress)
{
    processortest::ScopedTemporaryHome home;
    ChorusPlovanProcessor processor;
    EXPECT_TRUE(processor.updateChecker.getAddresses().feedUrl.isEmpty());
}

TEST(ProcessorUpdateCheckAddresses, TheMakersAddressesAreHttpsOnTheMakersHost)
{
    const auto addresses = UpdateChecker::makerAddresses();
    const juce::String host(PLOVAN_MAKER_HOST);
    if (host.isEmpty())
    {
        EXPECT_TRUE(addresses.feedUrl.isEmpty());
        return;
    }
    EXPECT_EQ(addresses.feedUrl, "https://" + host + "/plugin-versions.json");
    EXPECT_EQ(addresses.productPageUrl, "https://" + host + "/plovan");
}
