#pragma once

#include <algorithm>
#include <array>

// Modulation sources and destinations, numbered as the mod source and destination
// choice lists. The Via list orders the same sources differently (viaSource maps it).

namespace ModSource
{
enum : int
{
    none = 0,
    lfo1 = 1, lfo2 = 2, lfo3 = 3,
    modEnv1 = 4,
    filterEnv = 5,
    velocity = 6,
    modWheel = 7,
    aftertouch = 8,
    key = 9,
    random = 10,
    macro1 = 11, // to 18
    slide = 19,
    modEnv2 = 20,
    compReduction = 21,
    level = 22,
    motion1 = 23, // "Tilt X" .. "Sway Left", 15 sources
    count = 38
};
} // namespace ModSource

namespace ModDestination
{
enum : int
{
    pitchAll = 0, osc1Pitch = 1, osc2Pitch = 2, osc3Pitch = 3,
    pwmAll = 4, fm12 = 5, fm23 = 6,
    cutoffAll = 7, cutoffSvf = 8, cutoffLadder = 9, cutoffDiode = 10,
    svfMode = 11, diodeFold = 12, mixerDrive = 13, noiseLevel = 14, ampLevel = 15,
    resoSvf = 16, resoLadder = 17, resoDiode = 18,
    osc1Level = 19, osc2Level = 20, osc3Level = 21, subLevel = 22, ringLevel = 23,
    pan = 24, filterEnvAmount = 25,
    lfo1Rate = 26, lfo2Rate = 27, lfo3Rate = 28,
    ampAttack = 29, ampDecay = 30, ampRelease = 31,
    filterAttack = 32, filterDecay = 33, filterRelease = 34,
    firstEffect = 35, // 35..54 act on the master chain, not the voice
    count = 55
};
} // namespace ModDestination

/** A Via list value (held to 0..37) as a source index; 0 means no via. */
constexpr int viaSource (int via) noexcept
{
    constexpr std::array<int, 21> head { 0, 7, 8, 6, 4, 19, 20, 5, 9, 10, 1, 2, 3, 11, 12, 13, 14, 15, 16, 17, 18 };
    via = std::clamp (via, 0, ModSource::count - 1);
    return via < (int) head.size() ? head[(size_t) via] : via;
}

/** One active slot of the matrix, gathered per block. */
struct ModRoute
{
    int source = 0;
    int destination = 0;
    int via = 0; // source index, 0 = none
    float amount = 0.0f;
};

/** One LFO of a voice. */
struct LfoState
{
    double phase = 0.0;
    float heldRandom = 0.0f; // the sample-and-hold value
    float lastValue = 0.0f;
};
