/*
 * Checks that filling an AudioBlock writes through to the AudioBuffer it wraps.
 */
#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

TEST(JuceSmoke, AudioBlockCopies)
{
    juce::AudioBuffer<float> buf(2, 8);
    buf.clear();
    juce::dsp::AudioBlock<float> block(buf);
    block.fill(0.5f);
    EXPECT_FLOAT_EQ(buf.getSample(1, 7), 0.5f);
}
