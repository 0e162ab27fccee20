#pragma once

#include "engine/effects/DelayLine.h"
#include "engine/effects/OnePole.h"
#include "engine/effects/Ramp.h"

// Ping-pong delay: the mono input feeds line A (heard on the left), whose
// output feeds line B (heard on the right), which feeds back into A. The dry
// signal passes at unity; the echoes are added.
class DelayUnit
{
public:
    // Sizes and zeroes both lines for up to maxSeconds (the only allocation).
    void prepare (double sampleRate, double maxSeconds);

    // time in seconds (longer than the lines hold is clamped by the read),
    // feedback 0..0.95, mix 0..1, analog 0..1 darkens the repeats from 7 kHz
    // down to 3.5 kHz. A time change glides rather than jumps, at most half a
    // sample a sample.
    void process (float* left, float* right, int numSamples,
                  float time, float feedback, float mix, float analog) noexcept;

    // The tempo-synchronised delay time: beats at tempo (BPM), capped at 5 s,
    // then scaled by 2^modulation with the modulation offset clamped to -1..1.
    static float syncedTime (double beats, double tempo, float modulation) noexcept;

private:
    static constexpr float maxGlidePerSample = 0.5f;

    float sampleRate = 48000.0f;
    DelayLine lineA, lineB;
    float currentDelay = -1.0f;
    float lastTarget = 0.0f; // the time of the last block, in samples
    OnePole lowpassB, lowpassA;
    Ramp mixRamp, feedbackRamp;
};
