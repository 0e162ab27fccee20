#pragma once

// Downward expander, stereo-linked: below the threshold the level falls by
// (ratio - 1) dB per dB, down to at most range dB.
class ExpanderUnit
{
public:
    void prepare (double sampleRate);

    // threshold and range in dB, ratio 1..8, attack and release in seconds.
    // Switched off while attenuating, it recovers at the attack rate.
    void process (float* left, float* right, int numSamples, bool on,
                  float thresholdDb, float ratio, float rangeDb,
                  float attackSeconds, float releaseSeconds) noexcept;

private:
    float sampleRate = 48000.0f;
    float decay = 0.0f;
    float envelope = 0.0f;
    float gainChangeDb = 0.0f;
};
