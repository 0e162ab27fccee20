#include "processor/LodestarProcessor.h"

void LodestarProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    buffer.clear();

    takePageNotes (midi);
    takePageControllers (midi);
    renderSynth (buffer, midi);
}

void LodestarProcessor::renderSynth (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi)
{
    const int samples = buffer.getNumSamples();
    if (samples == 0 || buffer.getNumChannels() < 2 || currentSampleRate.load() <= 0.0 || samples > blockSize)
        return;

    synth.applyVoiceModeChange();

    if (ecoLatched)
    {
        synth.renderNextBlock (buffer, midi, 0, samples);
        return;
    }

    // The synthesiser runs at twice the device rate; its MIDI moves with it.
    blockMidi.clear();
    for (const auto event : midi)
        blockMidi.addEvent (event.data, event.numBytes, event.samplePosition * 2);

    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), 2, (size_t) samples);
    auto up = oversampling.processSamplesUp (block);
    up.clear();

    float* channels[2] = { up.getChannelPointer (0), up.getChannelPointer (1) };
    juce::AudioBuffer<float> upBuffer (channels, 2, (int) up.getNumSamples());
    synth.renderNextBlock (upBuffer, blockMidi, 0, upBuffer.getNumSamples());

    oversampling.processSamplesDown (block);
}

bool LodestarProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.inputBuses.isEmpty()
        && layouts.outputBuses.size() == 1
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}
