/*
 * Readies the processor and its children for a sample rate and block size, and applies the
 * settings that change how much work a block takes. prepareToPlay latches the eco flag, picks the
 * synth rate from it and passes the rate and block size to buffers, voices, effects, the split
 * child and the layers, whose own prepareToPlay it calls. setEco runs that whole preparation again
 * with the stored rate and block size, while setMulticore only stops or restarts the worker
 * threads. Both suspend processing around the change.
 */
#include "processor/LodestarProcessor.h"

#include <cmath>

void LodestarProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A host may pass zero or less; one sample is the smallest size the buffers below can work
    // with.
    const int samples = juce::jmax (1, maximumExpectedSamplesPerBlock);

    // Reserved so that ordinary MIDI traffic never grows a buffer on the audio thread.
    blockMidi.ensureSize (midiBufferBytes);
    for (auto& scratch : scratchMidi)
        scratch.ensureSize (midiBufferBytes);

    prepareChildren (sampleRate, samples);

    if (momentBuffer.hasRing())
        momentBuffer.prepare (sampleRate);

    // Latched once, so the synth rate, the worker block size and the reported latency agree even
    // if eco is switched while this runs.
    ecoLatched = eco.load();
    // The synth runs at twice the host rate unless eco is on: at 48000 Hz its voices render at
    // 96000 Hz, or at 48000 Hz with eco.
    const double synthRate = ecoLatched ? sampleRate : 2.0 * sampleRate;
    synth.setCurrentPlaybackSampleRate (synthRate);
    for (int i = 0; i < synth.getNumVoices(); ++i)
        synth.voiceAt (i)->setRenderRate (synthRate);

    blockSize = samples;
    preparedBlockSize = samples;

    oversampling.reset();
    // initProcessing expects the block size before oversampling, so the doubled count must not be
    // passed here.
    oversampling.initProcessing ((size_t) samples);
    oversampling.reset();

    prepareEffects (sampleRate, samples);
    reportLatency (sampleRate);

    // Workers render at the synth rate, so a host block of 512 samples is 1024 samples for them
    // unless eco is latched.
    if (multicore)
        startWorkers (samples * (ecoLatched ? 1 : 2));

    loadMeasurer.reset (sampleRate, samples);

    arpeggiator.prepare (sampleRate);
    arpeggiator.reset();
    stepSequencer.prepare (sampleRate);
    stepSequencer.reset();

    // Must come before the paramValue reads of mixChain and volume below, which use the pointers
    // bound here.
    bindBlockParameters();

    currentSampleRate = sampleRate;
    mixChainOrder = (int) paramValue (blockParams.mixChain, 0.0f);

    // The 50 ms ramp is cut to whole samples: at 22050 Hz, 1102.5 becomes 1102.
    outputSmoother.reset (sampleRate, std::floor (sampleRate * 0.05) / sampleRate);
    chorus.prepare (sampleRate);
    delay.prepare (sampleRate, 5.1);
    reverb.setSampleRate (sampleRate);
    reverb.reset();
    atmosBed.prepare (juce::jmax (sampleRate, 8000.0));
    atmosBed.reset();
    bedBuffer.setSize (1, samples);
    monoScratch.setSize (1, samples);

    volumeSmoother.reset (sampleRate, std::floor (sampleRate * 0.02) / sampleRate);
    // Sets current and target together, so playback starts at the volume setting instead of
    // gliding to it from an older one.
    volumeSmoother.setCurrentAndTargetValue (paramValue (blockParams.volume, 1.0f));

    generatorRestart = true;
    prepared = true;
}

void LodestarProcessor::prepareChildren (double sampleRate, int samples)
{
    {
        // Only the split buffers and the split child are covered by this lock; the layers have
        // their own lock further down.
        const juce::ScopedLock sl (processorLock);
        workBuffer.setSize (2, samples);
        splitRender.setSize (2, samples);
        if (splitChild != nullptr)
        {
            // The child latches eco inside its prepareToPlay, so the flag has to be set before
            // that call.
            splitChild->eco = eco.load();
            splitChild->setRateAndBufferSizeDetails (sampleRate, samples);
            splitChild->prepareToPlay (sampleRate, samples);
        }
    }

    for (auto& buffer : layerMidi)
        buffer.ensureSize (midiBufferBytes);
    for (auto* buffer : { &layerRender, &layerSumAll, &layerSumHeard, &bandMix })
        buffer->setSize (2, samples);

    // renderLayers only tries this lock, so a block that arrives during the loop puts its layers
    // off instead of waiting.
    const juce::SpinLock::ScopedLockType sl (layerLock);
    for (auto& layer : layers)
    {
        if (layer == nullptr)
            continue;
        layer->eco = eco.load();
        layer->setRateAndBufferSizeDetails (sampleRate, samples);
        layer->prepareToPlay (sampleRate, samples);
    }
}

// The effects get the host rate, not the doubled synth rate. The block size is not used.
void LodestarProcessor::prepareEffects (double sampleRate, int)
{
    phaser.prepare (sampleRate);
    crusher.prepare (sampleRate);
    gate.prepare (sampleRate);
    compressor.prepare (sampleRate);
    eq.prepare (sampleRate);
    stereoImage.prepare (sampleRate);
    expander.prepare (sampleRate);
    harmonicDrive.prepare (sampleRate);
}

// Adds the limiter's delay and, when the synth is oversampled, the oversampling filter's delay
// rounded to a whole sample: 64 and 4.6 samples would give 69. The host is told only when the sum
// changes.
void LodestarProcessor::reportLatency (double sampleRate)
{
    int latency = limiter.prepare (sampleRate);
    if (! ecoLatched)
        latency += (int) std::lround (oversampling.getLatencyInSamples());
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void LodestarProcessor::bindBlockParameters()
{
    // Looks the parameters up by name once, so that later reads go through a pointer. An unknown
    // id yields a null pointer.
    auto find = [this] (const juce::String& id) { return parameters.getRawParameterValue (id); };
    auto& p = blockParams;
    p.mpe = find ("mpe");
    p.tempo = find ("tempo");
    p.chordOn = find ("chordOn");
    p.hold = find ("hold");
    p.seqOn = find ("seqOn");
    p.seqPattern = find ("seqPattern");
    p.seqChainOn = find ("seqChainOn");
    // Slots count from 0 but their ids from 1: slot 0 binds to "seqChain1".
    for (int i = 0; i < SeqSettings::numChainSlots; ++i)
        p.seqChain[(size_t) i] = find ("seqChain" + juce::String (i + 1));
    p.seqDir = find ("seqDir");
    p.seqScale = find ("seqScale");
    p.seqRoot = find ("seqRoot");
    p.seqLength = find ("seqLength");
    p.seqDiv = find ("seqDiv");
    p.seqGate = find ("seqGate");
    p.seqSwing = find ("seqSwing");
    p.arpOn = find ("arpOn");
    p.arpMode = find ("arpMode");
    p.arpOctaves = find ("arpOctaves");
    p.arpDiv = find ("arpDiv");
    p.arpGate = find ("arpGate");
    p.arpLatch = find ("arpLatch");
    p.bedLevel = find ("bedLevel");
    p.volume = find ("volume");
    p.limiter = find ("limiter");
    p.mixChain = find ("mixChain");

    seqSteps.bind (find);
}

void LodestarProcessor::startWorkers (int renderBlockSize)
{
    const int override = physicalCpusOverride.load();
    const int cores = override > 0 ? override : juce::SystemStats::getNumPhysicalCpus();
    // One core is left for the calling thread and at most three workers start: 8 cores give 3, 2
    // give 1, and a single core gives none.
    synth.workers.start (juce::jlimit (0, 3, cores - 1), renderBlockSize * 8, {});
}

//==============================================================================
void LodestarProcessor::setPolyphony (int voices, bool save)
{
    // The limit follows the multicore flag, so a caller that changes both must set the flag first.
    // The value saved is read back after clamping, not taken from the request.
    const int limit = multicore ? multicorePolyphony : defaultPolyphony;
    setPolyphonyValue (voices < 1 ? 1 : juce::jmin (voices, limit));
    if (save)
        settings->file.setValue ("polyphony", getPolyphony());
}

void LodestarProcessor::setMulticore (bool on, bool save)
{
    // exchange returns the old value, so a repeated setting leaves before it touches the file or
    // the threads.
    if (multicore.exchange (on) == on)
        return;
    if (save)
        settings->file.setValue ("multicore", on);
    // The flag is already off here, so setPolyphony applies the lower limit.
    if (! on && getPolyphony() > defaultPolyphony)
        setPolyphony (defaultPolyphony, save);

    suspendProcessing (true);
    synth.workers.stop();
    // Without a positive rate nothing has been prepared yet; prepareToPlay then starts the workers
    // itself.
    if (on && currentSampleRate.load() > 0.0)
        startWorkers (blockSize * (ecoLatched ? 1 : 2));
    suspendProcessing (false);
}

void LodestarProcessor::setEco (bool on, bool save)
{
    if (eco.exchange (on) == on)
        return;
    if (save)
        settings->file.setValue ("eco", on);

    const double rate = currentSampleRate.load();
    // Eco changes the synth rate, the latency and the worker block size, hence the full
    // preparation. Before the first one, storing the flag is enough.
    if (rate > 0.0)
    {
        suspendProcessing (true);
        prepareToPlay (rate, blockSize);
        suspendProcessing (false);
    }
}

void LodestarProcessor::setEngineSleep (bool on)
{
    engineSleep = on;
    settings->file.setValue ("engineSleep", on);
}
