#include "PluginProcessor.h"

namespace td
{
TidemarkAudioProcessor::TidemarkAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
}

void TidemarkAudioProcessor::prepareToPlay(double, int) {}

void TidemarkAudioProcessor::releaseResources() {}

bool TidemarkAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    const auto in = layouts.getMainInputChannelSet();
    return in.isDisabled() || in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
}

void TidemarkAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear(ch, 0, buffer.getNumSamples());
}

void TidemarkAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    destData.reset();
}

void TidemarkAudioProcessor::setStateInformation(const void*, int) {}
} // namespace td

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new td::TidemarkAudioProcessor();
}
