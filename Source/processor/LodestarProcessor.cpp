#include "processor/LodestarProcessor.h"

#include "Parameters.h"

LodestarProcessor::LodestarProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "LODESTAR21", Params::createLayout())
{
}

LodestarProcessor::~LodestarProcessor() = default;

const juce::String LodestarProcessor::getName() const { return "Orvo"; }

void LodestarProcessor::prepareToPlay (double, int) {}

void LodestarProcessor::releaseResources() {}

void LodestarProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    buffer.clear();
}

double LodestarProcessor::getTailLengthSeconds() const { return 8.0; }
bool LodestarProcessor::acceptsMidi() const { return true; }
bool LodestarProcessor::producesMidi() const { return false; }
bool LodestarProcessor::supportsMPE() const { return false; }
bool LodestarProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* LodestarProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool LodestarProcessor::hasEditor() const { return true; }

int LodestarProcessor::getNumPrograms() { return 1; }
int LodestarProcessor::getCurrentProgram() { return 0; }
void LodestarProcessor::setCurrentProgram (int) {}
const juce::String LodestarProcessor::getProgramName (int) { return "Init"; }
void LodestarProcessor::changeProgramName (int, const juce::String&) {}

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

bool LodestarProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.inputBuses.isEmpty()
        && layouts.outputBuses.size() == 1
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new LodestarProcessor();
}
