#pragma once

#include <cstdint>

// A stereo band-limited noise bed that swells while the player is active and
// fades when it stops. Its low-pass cutoff (and with it the level) can wander
// randomly. Adds into the mix buffers.
class AtmosBed
{
public:
    // Stores the rate (at least 8 kHz) and resets.
    void prepare (double sampleRate);

    // Clears filters, fade, level and drift; the noise generators carry on.
    void reset() noexcept;

    // active: the player is active in this block; wasActive: in the previous
    // block; changeAt: the sample at which this block's state took over.
    // level 0..1, tone in Hz, fade in seconds, move 0..1.
    void process (float* left, float* right, int numSamples, bool active, bool wasActive, int changeAt,
                  float level, float tone, float fade, float move) noexcept;

    // The bed's present gain (fade times smoothed level), 0 when silent.
    float getCurrentLevel() const noexcept { return envelope * smoothedLevel; }

private:
    struct Channel
    {
        std::uint32_t noise = 0;
        float ic1 = 0.0f, ic2 = 0.0f;
        float previousLow = 0.0f;
        float hp = 0.0f;
    };

    static std::uint32_t step (std::uint32_t& state) noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    void drawDriftTarget() noexcept;
    void updateFilter (float tone, float octaves, float cutoffSmoothing) noexcept;

    float sampleRate = 48000.0f;
    Channel channels[2] { { 2654435769u }, { 2135587861u } };
    std::uint32_t driftNoise = 625341585u;
    float drift = 0.0f;
    float driftTarget = 0.0f;
    int driftCountdown = 0;
    float envelope = 0.0f;
    float smoothedLevel = 0.0f;
    float cutoff = -1.0f;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float normalisingGain = 1.0f;
    int counter = 0; // sample count modulo the 16-sample filter update
};
