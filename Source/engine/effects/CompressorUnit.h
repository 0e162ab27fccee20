#pragma once

#include "engine/effects/Ramp.h"

#include <atomic>

// Stereo-linked feed-forward compressor with a 6 dB soft knee, makeup, input
// gain and a dry/wet mix. Its meters run whenever it is on, whatever the ratio
// or mix, so the page shows what the detector sees.
class CompressorUnit
{
public:
    // Clears the gain reduction and meters and resets the ramps to their
    // start values (off, full mix, no makeup, unity input gain).
    void prepare (double sampleRate);

    // threshold and makeup and input gain in dB, ratio 1..20, attack and
    // release in seconds, mix 0..1.
    void process (float* left, float* right, int numSamples, bool on,
                  float thresholdDb, float ratio, float attackSeconds, float releaseSeconds,
                  float makeupDb, float mix, float inputGainDb) noexcept;

    // The largest gain reduction of the last block, in dB (0 or more).
    float getGainReductionDb() const noexcept { return reductionMeter.load (std::memory_order_relaxed); }

    // The input and output peaks (linear) since the last take; taking them
    // starts the next hold from 0. Safe from any thread.
    float takeInputPeak() noexcept { return inputMeter.exchange (0.0f); }
    float takeOutputPeak() noexcept { return outputMeter.exchange (0.0f); }

private:
    static void raisePeak (std::atomic<float>& meter, float peak) noexcept;

    std::atomic<float> reductionMeter { 0.0f };
    std::atomic<float> inputMeter { 0.0f };
    std::atomic<float> outputMeter { 0.0f };
    float sampleRate = 48000.0f;
    float reduction = 0.0f;
    Ramp onRamp, mixRamp, makeupRamp, inputGainRamp;
};
