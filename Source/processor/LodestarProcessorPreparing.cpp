#include "processor/LodestarProcessor.h"

void LodestarProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    blockSize = maximumExpectedSamplesPerBlock;
    blockMidi.ensureSize (midiBufferBytes);
    currentSampleRate = sampleRate;
}
