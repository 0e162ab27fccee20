#pragma once

#include <cstdint>

// The material a demonstration is made of, as the page hands it in.

// One note of a recorded phrase.
struct DemoNote
{
    float start = 0.0f;    // note-on, seconds from the phrase start
    float duration = 0.0f; // seconds until the note-off
    int note = 60;         // 0..127
    float velocity = 0.0f; // 0..1; played clamped to 0.05..1
    int state = 0;         // carried through unchanged
};

// One point of a recorded controller gesture; values between points are
// interpolated linearly.
struct DemoGesturePoint
{
    float time = 0.0f;
    int controller = 0;  // 0 pitch bend, 1 mod wheel, 2 controller 74, 3..17 motion controls
    float value = 0.0f;  // 0..1; negative: the controller has no value here
};

// One note of a looping queue.
struct DemoQueueEvent
{
    double start = 0.0;    // seconds from the phrase start
    float duration = 0.0f;
    float velocity = 0.0f; // 0..1, before the sleep fade is applied
    uint8_t note = 60;
    uint8_t flagged = 0;   // 1: falls silent while the user plays along
};
