/*
 * Each path is built by name from library(), so changing that root moves the others; logs()
 * branches off beside product(), not inside it.
 */
#include "plugin/UserFolders.h"

#include "plugin/ProductInfo.h"

namespace chorusplovan::folders {
juce::File library()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
}
juce::File product()
{
    return library().getChildFile(product::name);
}
juce::File presets()
{
    return product().getChildFile("Presets");
}
juce::File logs()
{
    return library().getChildFile("Logs").getChildFile(product::company);
}
} // namespace chorusplovan::folders
