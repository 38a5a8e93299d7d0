#pragma once

#include <juce_core/juce_core.h>

namespace tarnwick
{
// Opens a web link in the user's browser without a shell: the link reaches
// the opener program as one argument, so no character in it can change the
// command. Only http and https links are opened. Returns whether the opener
// was started.
bool openLinkInBrowser(const juce::String& url);
} // namespace tarnwick
