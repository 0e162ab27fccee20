#pragma once

#include <atomic>

// Noise gate with hysteresis, hold and release, stereo-linked. Publishes
// whether it is open for the page.
class GateUnit
{
public:
    // Starts open, with the detector at rest.
    void prepare (double sampleRate);

    // threshold in dB (-100 or below opens on anything), range in dB of
    // attenuation when closed (79 or more mutes), hold and release in seconds.
    // Switched off while closed, the gate opens over about 1 ms, then idles.
    void process (float* left, float* right, int numSamples, bool on,
                  float thresholdDb, float rangeDb, float holdSeconds, float releaseSeconds) noexcept;

    // True while the gate is on and open; safe from any thread.
    bool isOpen() const noexcept { return openFlag.load (std::memory_order_relaxed); }

private:
    std::atomic<bool> openFlag { false };
    float sampleRate = 48000.0f;
    float envelope = 0.0f;
    float gain = 1.0f;
    float decay = 0.0f;
    float opening = 1.0f;
    int holdCounter = 0;
    bool open = true;
};
