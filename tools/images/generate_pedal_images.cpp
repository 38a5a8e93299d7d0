// Draws the pedal artwork: the face with the effect on and off, and the knob
// on its own. The pictures under resources/images are this program's output.
//
//   generate_pedal_images FOLDER            writes the three PNG files into FOLDER
//   generate_pedal_images --compare FOLDER  checks that FOLDER holds what it would write
//
// --compare exits with 77 when a font file is missing: without the same fonts
// the printing cannot come out the same, so there is nothing to check.

#include "ArtworkFonts.h"
#include "ImageCompare.h"
#include "PedalArtwork.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <vector>

namespace {
constexpr int missingFonts = 77;

// Anti-aliased edges may come out a few levels apart on another machine
// (a build with fused multiply-add, another libm); anything that moved or
// changed colour differs by far more than this.
constexpr int largestAllowed = 6;
constexpr double meanAllowed = 0.05;

struct Picture
{
    const char* fileName;
    juce::Image image;
};

std::vector<Picture> drawAll(const pedalart::Fonts& fonts)
{
    return {{"PedalBackground.png", pedalart::drawPedalFace(fonts, true)},
            {"PedalBackgroundOff.png", pedalart::drawPedalFace(fonts, false)},
            {"KnobIsolated.png", pedalart::drawIsolatedKnob()}};
}

bool write(const juce::Image& image, const juce::File& file)
{
    juce::TemporaryFile temporary(file);
    {
        juce::FileOutputStream out(temporary.getFile());
        juce::PNGImageFormat png;
        if (!out.openedOk() || !png.writeImageToStream(image, out))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

int writeAll(const std::vector<Picture>& pictures, const juce::File& folder)
{
    if (!folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }
    for (const auto& picture : pictures)
        if (!write(picture.image, folder.getChildFile(picture.fileName)))
        {
            std::cerr << "cannot write " << folder.getChildFile(picture.fileName).getFullPathName() << "\n";
            return 1;
        }
    return 0;
}

int compareAll(const std::vector<Picture>& pictures, const juce::File& folder)
{
    int result = 0;
    for (const auto& picture : pictures)
    {
        const auto file = folder.getChildFile(picture.fileName);
        const auto committed = juce::ImageFileFormat::loadFrom(file);
        const auto d = pedalart::compareImages(picture.image, committed);
        std::cout << picture.fileName << ": ";
        if (!d.comparable)
            std::cout << "missing, unreadable or of another size or pixel format\n";
        else
            std::cout << "largest difference " << d.largest << ", mean " << d.mean << "\n";
        if (!d.comparable || d.largest > largestAllowed || d.mean > meanAllowed)
            result = 1;
    }
    if (result != 0)
        std::cerr << "the pictures differ from the generator's output; run generate_pedal_images "
                  << folder.getFullPathName() << "\n";
    return result;
}
} // namespace

int main(int argc, char* argv[])
{
    const bool compare = argc == 3 && juce::String(argv[1]) == "--compare";
    if (!compare && argc != 2)
    {
        std::cerr << "usage: generate_pedal_images FOLDER | --compare FOLDER\n";
        return 2;
    }
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[argc - 1]);

    juce::ScopedJuceInitialiser_GUI juce;
    juce::String problem;
    const auto fonts = pedalart::loadFonts(problem);
    if (!fonts)
    {
        std::cerr << problem << "\n";
        return compare ? missingFonts : 1;
    }

    const auto pictures = drawAll(*fonts);
    return compare ? compareAll(pictures, folder) : writeAll(pictures, folder);
}
