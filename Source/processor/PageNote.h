#pragma once

#include <cstdint>

// One key of the page's keyboard on its way to the audio thread.
struct PageNote
{
    uint8_t note = 0;
    bool on = false;
    float velocity = 0.0f; // 0..1
};
