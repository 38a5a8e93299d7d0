#pragma once

#include <juce_core/juce_core.h>

namespace tarnwick {
// Opens an http or https link in the user's browser through the desktop's
// xdg-open, started directly with the link as its only argument: no shell
// ever reads the text, so quotes or "$(...)" in it stay plain characters.
// Returns at once, without waiting for the opener (some openers stay until
// the browser closes): true when the opener was started, false when the text
// is not such a link, no xdg-open is on the PATH or it could not be started.
// The finished opener is collected in the background, so none is left behind
// as a zombie process.
bool openLinkInBrowser(const juce::String& url);
} // namespace tarnwick
