#include "plugin/PluginProcessor.h"

namespace chorusplovan
{
void ChorusPlovanProcessor::prepareToPlay(double, int blockSize)
{
    maxChunk = std::max(512, blockSize);
}

void ChorusPlovanProcessor::releaseResources() {}

void ChorusPlovanProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Until the pedal chain is in place the input passes through; a mono input
    // feeds both outputs.
    if (getTotalNumInputChannels() == 1 && buffer.getNumChannels() >= 2 && buffer.getNumSamples() > 0)
        buffer.copyFrom(1, 0, buffer, 0, 0, buffer.getNumSamples());
}
} // namespace chorusplovan
