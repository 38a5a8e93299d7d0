/*
 * Builds the typefaces for the pedal artwork straight from font files at fixed paths. The
 * lettering face is loaded first and the first failure stops the work, so the problem text
 * describes that one file, and the caller gets either both typefaces or nothing.
 */
#include "ArtworkFonts.h"

namespace pedalart {
namespace {
struct FontFile
{
    const char* path;
    const char* package;
};

const FontFile letteringFile{"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "fonts-dejavu-core"};
const FontFile logoFile{"/usr/share/fonts/opentype/lobster/lobster.otf", "fonts-lobster"};

juce::Typeface::Ptr load(const FontFile& file, juce::String& problem)
{
    juce::MemoryBlock data;
    // A file of zero length takes the same branch as an unreadable one.
    if (!juce::File(file.path).loadFileAsData(data) || data.getSize() == 0)
    {
        problem = juce::String("font file ") + file.path + " is missing (package " + file.package + ")";
        return nullptr;
    }
    auto typeface = juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
    if (typeface == nullptr)
        problem = juce::String("font file ") + file.path + " cannot be read";
    return typeface;
}
} // namespace

std::optional<Fonts> loadFonts(juce::String& problem)
{
    Fonts fonts;
    fonts.lettering = load(letteringFile, problem);
    if (fonts.lettering == nullptr)
        return std::nullopt;
    fonts.logo = load(logoFile, problem);
    if (fonts.logo == nullptr)
        return std::nullopt;
    return fonts;
}
} // namespace pedalart
