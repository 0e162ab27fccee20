#pragma once

#include "engine/effects/Ramp.h"

// Six-stage stereo phaser with feedback; the right sweep runs a quarter
// period ahead of the left.
class PhaserUnit
{
public:
    // Clears the stages and resets the ramps; the LFO phase carries on.
    void prepare (double sampleRate);

    // rate in Hz, depth and mix 0..1, feedback 0..0.9. With mix at 0 and
    // settled the audio is untouched, but the LFO keeps moving.
    void process (float* left, float* right, int numSamples,
                  float rate, float depth, float feedback, float mix) noexcept;

    float getPhase() const noexcept { return phase; }

private:
    struct Channel
    {
        float stages[6] {};
        float coefficient = 0.0f;
        float lastOut = 0.0f;
    };

    Channel channels[2];
    float sampleRate = 48000.0f;
    float phase = 0.0f;
    Ramp mixRamp, depthRamp, feedbackRamp;
};
