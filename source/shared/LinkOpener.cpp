#include "shared/LinkOpener.h"

namespace tarnwick
{
namespace
{
bool isWebLink(const juce::String& url)
{
    if (! (url.startsWithIgnoreCase("https://") || url.startsWithIgnoreCase("http://")))
        return false;
    for (auto c : url)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}
} // namespace

bool openLinkInBrowser(const juce::String& url)
{
    if (! isWebLink(url))
        return false;

    // The freedesktop opener, found on PATH, with the link as its only
    // argument; its output goes nowhere.
    juce::ChildProcess opener;
    return opener.start(juce::StringArray { "xdg-open", url }, 0);
}
} // namespace tarnwick
