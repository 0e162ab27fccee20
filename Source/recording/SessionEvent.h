#pragma once

#include <array>
#include <cstdint>

// One recorded MIDI message of a take: where it fell (samples from the take's
// start), its bytes and the sound that played it (0 the main sound, 1 the
// split sound, 2..4 the layers; always 0 for incoming MIDI).
struct SessionEvent
{
    int64_t sampleTime = 0;
    std::array<uint8_t, 3> bytes {}; // bytes past length carry no meaning
    uint8_t length = 0;              // 1..3
    uint8_t source = 0;              // 0..4
};

// One recorded parameter change: the tick's sample time, the index into the
// processor's parameter list and the new normalised value.
struct ParameterMove
{
    int64_t sampleTime = 0;
    int32_t parameterIndex = 0;
    float value = 0.0f;
};
