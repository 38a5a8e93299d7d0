#pragma once

#include <juce_core/juce_core.h>

namespace chorusplovan {
// Replaces a user file so that any reader, and any crash, sees either the old
// or the new content: the text goes to a uniquely named sibling which is then
// renamed over the target. Creates the folder when missing. Returns false and
// leaves the old file untouched when anything fails.
bool replaceFileAtomically(const juce::File& target, const juce::String& utf8Text);

// A fresh hidden name beside target for writing its new content first, for
// callers that write the content themselves and then rename it over target.
juce::File temporarySiblingFor(const juce::File& target);

// The first half of replaceFileAtomically, for callers that replace several
// files together: writes the text to a fresh sibling of target and returns
// it, or returns juce::File() and leaves nothing behind when that fails.
juce::File writeTemporarySibling(const juce::File& target, const juce::String& utf8Text);
} // namespace chorusplovan
