#pragma once

#include <array>
#include <cmath>
#include <cstdint>

// How the instrument was being played during one 10 ms slot of the moment
// buffer: fifteen quantities, each held as q x 32767 in a signed 16-bit
// value. Saved moments store the values in this order, 30 bytes a frame.
struct MomentFrame
{
    // Positions in values. The nine motion values come first: Tilt X, Tilt Y,
    // Turn, Twist, Shake, Flick, Lift, Push, Sway (each -1..1).
    static constexpr int motion = 0;
    static constexpr int numMotionValues = 9;
    static constexpr int pitch = 9;      // strongest pitch bend, -1..1
    static constexpr int wheel = 10;     // largest of wheel and slides, 0..1
    static constexpr int pressure = 11;  // largest pressure, 0..1
    static constexpr int tiltXAngle = 12; // view angles in degrees / 180
    static constexpr int tiltYAngle = 13;
    static constexpr int turnAngle = 14;
    static constexpr int numValues = 15;

    static constexpr double fullScale = 32767.0;

    std::array<std::int16_t, numValues> values {};

    // q x 32767 rounded to the nearest integer, halves away from zero, and
    // clamped to -32767..32767 so that a value never reaches -32768. NaN
    // stores 0. Audio samples of the moment buffer use the same rule.
    static std::int16_t toValue (double q) noexcept
    {
        const auto v = q * fullScale;
        if (v >= fullScale)
            return 32767;
        if (v <= -fullScale)
            return -32767;
        if (std::isnan (v))
            return 0;
        return (std::int16_t) (v < 0.0 ? v - 0.5 : v + 0.5);
    }

    static float toQuantity (std::int16_t value) noexcept { return (float) value / (float) fullScale; }

    void set (int index, double q) noexcept { values[(size_t) index] = toValue (q); }
    float get (int index) const noexcept { return toQuantity (values[(size_t) index]); }

    bool operator== (const MomentFrame&) const = default;
};

static_assert (sizeof (MomentFrame) == 30, "a frame is stored as 30 bytes");
