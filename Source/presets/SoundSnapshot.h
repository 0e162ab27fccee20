#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// One recorded sound: every parameter's normalised value, the sound's identity
// and the split sound's preset text. A plain value, copied as a whole.
struct SoundSnapshot
{
    // Normalised values (0 to 1, as getValue gives them) in the history's
    // parameter order; empty means the snapshot holds no sound.
    std::vector<float> values;
    // The sound info object {name, custom, modified, macros}; void when no
    // info getter was installed.
    juce::var info;
    // The split sound's preset JSON text; empty when none was ever set.
    juce::String splitText;

    bool hasSound() const noexcept { return ! values.empty(); }

    // Same values (compared as floats, so a NaN never matches) and the same
    // split text. The info is left out: renaming a sound is not an edit.
    bool operator== (const SoundSnapshot& other) const;
    bool operator!= (const SoundSnapshot& other) const { return ! (*this == other); }
};
