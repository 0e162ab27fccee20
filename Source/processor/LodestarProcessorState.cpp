#include "processor/LodestarProcessor.h"

juce::AudioProcessorEditor* LodestarProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

int LodestarProcessor::getNumPrograms() { return 1; }
int LodestarProcessor::getCurrentProgram() { return 0; }
void LodestarProcessor::setCurrentProgram (int) {}
const juce::String LodestarProcessor::getProgramName (int) { return "Init"; }

void LodestarProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void LodestarProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (parameters.state.getType()))
            parameters.replaceState (juce::ValueTree::fromXml (*xml));
}
