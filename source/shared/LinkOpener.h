#pragma once

#include <juce_core/juce_core.h>

namespace tarnwick {
// Opens an http or https link in the user's browser through the desktop's
// xdg-open, started directly with the link as its only argument: no shell
// ever reads the text, so quotes or "$(...)" in it stay plain characters.
// Returns true when the opener ran and reported success (or is still busy
// after a few seconds, as some openers stay until the browser closes); false
// when the text is not such a link, no xdg-open is on the PATH, or it failed.
// Blocks the caller for at most those few seconds.
bool openLinkInBrowser(const juce::String& url);
} // namespace tarnwick
