/*
 * Holds the manual's wording as a constant table and turns it into one styled string. The table is
 * plain data with no fonts or colours; buildManualText() walks it in order and gives headings and
 * bodies their style. The result carries its own colours and fonts, so whoever lays it out needs
 * only a width.
 */
#include "editor/ManualText.h"

namespace chorusplovan {
// The header's extern declaration gives this const array external linkage, so the header must stay
// included. Adjacent literals are joined without a separator: each piece that continues needs its
// trailing space. With fewer than ten entries the table still compiles, but the remaining pointers
// are null; an eleventh entry is a compile error. The ranges quoted, such as 0.3 Hz to 3 Hz, are
// plain words and don't follow the parameters, so a changed range has to be edited here too.
const std::array<ManualSection, 10> kSections{{
    {"The Pedal",
     "Plovan is an analog-style stereo chorus: it blends your signal with a slightly delayed copy whose delay "
     "slowly sweeps back and forth, for a wide, moving sound. Two knobs shape it."},
    {"SPEED",
     "How fast the chorus sweeps, from a slow 0.3 Hz drift to a quick 3 Hz shimmer. Noon is about one sweep per "
     "second."},
    {"DEPTH",
     "How far the sweep moves (0-100%). Low settings gently thicken and double; high settings give a deep, seasick "
     "warble."},
    // VST3 hosts switch the bypass parameter that the footswitch is linked to;
    // LV2 hosts switch the plug-in's enabled state instead, which has no fade
    // and no link to the footswitch; the Standalone has no host switch at all.
    {"Footswitch",
     "Click the footswitch to turn the effect on or off; the LED is lit when it's on. In VST3 the footswitch is "
     "also your DAW's bypass button: either one bypasses Plovan completely and they always agree. In LV2 your "
     "host's on/off switch for the plugin is separate from the footswitch: switching the plugin off there "
     "bypasses Plovan completely, whatever the footswitch shows. The footswitch fades smoothly, so it never "
     "clicks."},
    {"Buffered Bypass",
     "The real pedal doesn't just disconnect when you switch it off: your signal still passes through its buffer, "
     "which has a sound of its own. Turn on Buffered Bypass in Settings and the footswitch gives you that real "
     "buffered bypass instead, with Plovan staying active in your DAW. In stereo the right side stays on the dry "
     "output, just like the pedal. Your DAW's bypass button (in LV2, the host's on/off switch for the plugin) "
     "still bypasses the plugin completely. The setting is saved with your session."},
    {"Mono and Stereo",
     "On a mono track you get the pedal's single output: the chorus blended with your dry signal. On a stereo "
     "track, or taking a mono track to stereo, you get the pedal's two outputs: the chorus on the left and the dry "
     "signal on the right, for a wide, moving stereo image."},
    {"Sound Ideas",
     "Subtle doubling: SPEED low, DEPTH around a third, for a thicker track without an obvious wobble. Classic "
     "chorus: SPEED a little left of noon, DEPTH a bit past noon. Deep warble: SPEED past noon, DEPTH fully "
     "right."},
    // Every format of this build reads the same presets folder.
    {"Presets",
     "Click PRESETS to load a factory sound or save your own. A preset stores SPEED and DEPTH. Your presets are "
     "shared across LV2, VST3 and Standalone, so a preset saved in one format loads in the others. Default resets "
     "both knobs to noon. To remove one of your presets, use Delete User Preset and confirm."},
    {"Calibration",
     "Plovan sounds best when its input level matches your gear. Open Settings (gear button) and choose LINE for "
     "line-level signals from a console or interface output, or DI for a guitar or bass plugged straight into an "
     "instrument input. In DI mode, set the Calibration Level yourself with the slider, or let Auto-Calibrate do "
     "it. Calibration sets how hard the pedal is driven, not how loud it is."},
    {"Auto-Calibrate",
     "Click Auto-Calibrate, pick your audio interface or preamp from the list, and Plovan sets the right level for "
     "it. If your gear isn't listed, choose \"Not listed - use average\". Your choice is remembered on this "
     "computer."},
}};

// Builds a new string on each call; ManualPanel calls it once, in its constructor, and only
// repeats the layout when resized.
juce::AttributedString buildManualText()
{
    const juce::Font headingFont(kHeadingFontHeight, juce::Font::bold);
    const juce::Font bodyFont(kBodyFontHeight, juce::Font::plain);

    juce::AttributedString text;
    for (const auto& section : kSections)
    {
        // fromUTF8 is needed for any character beyond ASCII, which JUCE's plain const char*
        // constructor does not accept. The line feed belongs to the heading's run, so the body
        // starts on a line of its own.
        text.append(juce::String::fromUTF8(section.heading) + "\n", headingFont, kTextHeading);
        // The first line feed ends the paragraph and the second leaves a blank line before the
        // next heading. Ten sections thus give twenty runs, alternating between the two styles.
        text.append(juce::String::fromUTF8(section.body) + "\n\n", bodyFont, kTextBody);
    }
    return text;
}
} // namespace chorusplovan
