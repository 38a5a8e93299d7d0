#pragma once

#include "PedalArtwork.h"

#include <optional>

namespace pedalart {
// The face is printed with fonts from Debian packages, read from their files
// so that no other installed font can stand in unnoticed. Returns nothing,
// and names the missing file and its package in `problem`, when one is absent.
std::optional<Fonts> loadFonts(juce::String& problem);
} // namespace pedalart
