#pragma once

#include "engine/effects/Ramp.h"

// The equaliser's settings, in the order the unit smooths them.
struct EqSettings
{
    float lowCut = 20.0f;      // Hz; at 20.5 or below the low cut passes
    float highCut = 20000.0f;  // Hz; at 19,500 or above the high cut passes
    float lowGain = 0.0f;      // dB
    float lowFreq = 100.0f;    // Hz
    float midGain = 0.0f;      // dB
    float midFreq = 1000.0f;   // Hz
    float midQ = 1.0f;
    float highGain = 0.0f;     // dB
    float highFreq = 8000.0f;  // Hz
    float lowQ = 0.7071f;
    float highQ = 0.7071f;
};

// Five-stage equaliser: low cut, low shelf, peak, high shelf, high cut, each a
// trapezoidal state-variable filter. Settings glide with a 20 ms time constant,
// recomputed every 16 samples; switching on fades in from the dry signal.
class EqUnit
{
public:
    // Clears the filters; the next coefficient update takes its settings at once.
    void prepare (double sampleRate);

    void process (float* left, float* right, int numSamples, bool on, const EqSettings& settings) noexcept;

    // Smooths the settings one step towards the given ones (or jumps, on the
    // first update after preparing or a restart from off) and recomputes the
    // five stages.
    void updateCoefficients (const EqSettings& settings) noexcept;

    const EqSettings& getCurrentSettings() const noexcept { return current; }

private:
    struct Stage
    {
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
        float m0 = 1.0f, m1 = 0.0f, m2 = 0.0f;
        float ic1[2] {}, ic2[2] {};

        void setFrequency (float g, float k) noexcept;
        float process (float x, int channel) noexcept;
        void clear() noexcept;
    };

    float limitFrequency (float f) const noexcept;
    float warp (float f) const noexcept;
    void clearStages() noexcept;

    float sampleRate = 48000.0f;
    float smoothing = 0.0f;
    bool firstUpdate = true;
    EqSettings current;
    Stage stages[5];
    Ramp onRamp;
};
