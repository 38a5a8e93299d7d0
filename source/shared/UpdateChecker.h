#pragma once

#include "shared/AsyncHttpGet.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <optional>

namespace tarnwick {
// Asks the maker's web server once whether a newer release of the product
// exists, and keeps its version and download link for the settings page.
//
// The request starts from the message loop a moment after construction, not
// in the constructor: hosts construct processors only to scan them, and the
// LV2 build step constructs one to write its manifest, and none of those may
// reach the network. A checker destroyed before then sends nothing; so does
// one built without a maker host.
class UpdateChecker
{
public:
    struct Addresses
    {
        juce::String feedUrl;        // the version feed; empty: no request
        juce::String productPageUrl; // the download page used when the feed's link is unusable
    };

    // The maker's feed and product page, from the build's maker host.
    UpdateChecker(juce::String productKeyToUse, juce::String currentVersionToUse);

    // For tests: other addresses and start delay, so that no test ever
    // reaches the maker's host.
    UpdateChecker(juce::String productKeyToUse, juce::String currentVersionToUse, Addresses addressesToUse,
                  int startDelayMs);

    // Stops a running request and waits for its worker; a reply still on its
    // way to the message thread is ignored.
    ~UpdateChecker();

    // The addresses for the build's maker host (both empty when it has none).
    static Addresses makerAddresses();

    // For tests of code that builds a checker with the plain constructor: the
    // addresses it uses instead of the maker's, until reset with nullopt.
    static void overrideMakerAddressesForTests(std::optional<Addresses> replacement);

    const juce::String productKey;
    const juce::String currentVersion;

    // Message thread only; both empty until a newer version is known, then set
    // once and never changed again. downloadUrl is the feed's link when it
    // passes the https checks of UpdateFeed.h, else the product page.
    juce::String latestVersion;
    juce::String downloadUrl;

    bool hasNewerVersion() const noexcept { return latestVersion.isNotEmpty(); }

    // True once the request has ended and its reply, if any, has been posted
    // to the message thread.
    bool isRequestFinished() const noexcept { return request != nullptr && request->hasFinished(); }

    // Where this checker asks (an empty feed address: it never asks).
    const Addresses& getAddresses() const noexcept { return addresses; }

    // Delay from construction to the request, in milliseconds.
    static constexpr int defaultStartDelayMs = 1500;
    // Connection timeout of the request, in milliseconds.
    static constexpr int connectionTimeoutMs = 8000;

private:
    void startRequest();
    void handleReply(bool ok, const juce::String& body);

    std::shared_ptr<std::atomic<bool>> alive;
    std::unique_ptr<AsyncHttpGet> request;
    const Addresses addresses;

    struct StartTimer;
    std::unique_ptr<StartTimer> startTimer;

    JUCE_DECLARE_NON_COPYABLE(UpdateChecker)
};
} // namespace tarnwick
