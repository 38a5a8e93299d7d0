#include "shared/UpdateChecker.h"

namespace tarnwick
{
UpdateChecker::UpdateChecker(juce::String productKeyToUse, juce::String currentVersionToUse)
    : productKey(std::move(productKeyToUse)), currentVersion(std::move(currentVersionToUse))
{
}
} // namespace tarnwick
