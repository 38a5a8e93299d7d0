// The version feed comes from the network: any reply must give "no update" or
// an update whose version is newer, fit to show, and whose link is safe to
// hand to the browser, never a crash or a hang.
#include "shared/UpdateFeed.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tarnwick::updatefeed;
    const juce::String current("1.0.9");
    const juce::String productPage("https://tarnwick.example/plugins/plovan");
    const auto update = evaluateReply(reinterpret_cast<const char*>(data), size, "chorusplovan", current, productPage);
    if (!update.has_value())
        return 0;
    if (!isNewerVersion(update->version, current) || !isAcceptableVersion(update->version) ||
        !isSafeDownloadUrl(update->downloadUrl))
        __builtin_trap();
    return 0;
}
