#include "processor/LodestarProcessor.h"

void LodestarProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int samples = juce::jmax (1, maximumExpectedSamplesPerBlock);

    ecoLatched = eco.load();
    const double synthRate = ecoLatched ? sampleRate : 2.0 * sampleRate;
    synth.setCurrentPlaybackSampleRate (synthRate);
    for (int i = 0; i < synth.getNumVoices(); ++i)
        synth.voiceAt (i)->setRenderRate (synthRate);

    blockSize = samples;
    blockMidi.ensureSize (midiBufferBytes);

    oversampling.reset();
    oversampling.initProcessing ((size_t) samples);

    if (multicore)
        startWorkers (samples * (ecoLatched ? 1 : 2));

    currentSampleRate = sampleRate;
}

void LodestarProcessor::startWorkers (int renderBlockSize)
{
    const int count = juce::jlimit (0, 3, juce::SystemStats::getNumPhysicalCpus() - 1);
    synth.workers.start (count, renderBlockSize * 8, {});
}
