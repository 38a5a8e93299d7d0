#include "shared/UpdateChecker.h"

#include "shared/UpdateFeed.h"

#include <juce_events/juce_events.h>

#include <mutex>

namespace tarnwick {
namespace {
#ifdef PLOVAN_MAKER_HOST
constexpr const char* makerHost = PLOVAN_MAKER_HOST;
#else
constexpr const char* makerHost = "";
#endif

std::mutex overrideMutex;
std::optional<UpdateChecker::Addresses> addressOverride;
} // namespace

// Test programs link a definition of this that returns true
// (tests/support/offline_update_check.cpp), so that no processor a test builds
// reaches the maker's host unless the test points it at a local server. The
// plug-in links none and keeps this one.
extern "C" __attribute__((weak, visibility("hidden"))) bool plovanTestProgramKeepsUpdateCheckOffline()
{
    return false;
}

namespace {
UpdateChecker::Addresses addressesForPlainConstructor()
{
    {
        const std::lock_guard<std::mutex> lock(overrideMutex);
        if (addressOverride)
            return *addressOverride;
    }
    if (plovanTestProgramKeepsUpdateCheckOffline())
        return {};
    return UpdateChecker::makerAddresses();
}
} // namespace

struct UpdateChecker::StartTimer : juce::Timer
{
    explicit StartTimer(UpdateChecker& ownerToUse)
        : owner(ownerToUse)
    {
    }
    ~StartTimer() override { stopTimer(); }

    void timerCallback() override
    {
        stopTimer();
        owner.startRequest();
    }

    UpdateChecker& owner;
};

UpdateChecker::UpdateChecker(juce::String productKeyToUse, juce::String currentVersionToUse)
    : UpdateChecker(std::move(productKeyToUse), std::move(currentVersionToUse), addressesForPlainConstructor(),
                    defaultStartDelayMs)
{
}

UpdateChecker::UpdateChecker(juce::String productKeyToUse, juce::String currentVersionToUse, Addresses addressesToUse,
                             int startDelayMs)
    : productKey(std::move(productKeyToUse))
    , currentVersion(std::move(currentVersionToUse))
    , alive(std::make_shared<std::atomic<bool>>(true))
    , addresses(std::move(addressesToUse))
{
    if (addresses.feedUrl.isEmpty())
        return;

    startTimer = std::make_unique<StartTimer>(*this);
    startTimer->startTimer(juce::jmax(1, startDelayMs));
}

UpdateChecker::~UpdateChecker()
{
    alive->store(false);
    startTimer.reset();
    request.reset();
}

UpdateChecker::Addresses UpdateChecker::makerAddresses()
{
    const juce::String host(makerHost);
    if (host.isEmpty())
        return {};
    return {"https://" + host + "/plugin-versions.json", "https://" + host + "/plovan"};
}

void UpdateChecker::overrideMakerAddressesForTests(std::optional<Addresses> replacement)
{
    const std::lock_guard<std::mutex> lock(overrideMutex);
    addressOverride = std::move(replacement);
}

void UpdateChecker::startRequest()
{
    if (request != nullptr)
        return;

    // The reply may be delivered after this checker is gone: it holds its own
    // share of the flag and looks at it before touching the checker.
    request = std::make_unique<AsyncHttpGet>(juce::URL(addresses.feedUrl), connectionTimeoutMs,
                                             [flag = alive, this](bool ok, juce::String body) {
                                                 if (flag->load())
                                                     handleReply(ok, body);
                                             });
}

void UpdateChecker::handleReply(bool ok, const juce::String& body)
{
    if (!ok || latestVersion.isNotEmpty())
        return;

    const auto update = updatefeed::evaluateReply(body.toRawUTF8(), body.getNumBytesAsUTF8(), productKey,
                                                  currentVersion, addresses.productPageUrl);
    if (!update)
        return;

    latestVersion = update->version;
    downloadUrl = update->downloadUrl;
}
} // namespace tarnwick
