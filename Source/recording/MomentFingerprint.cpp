/*
 * Reduces page options and a sound buffer to one 64-bit key. hashVar walks nested values
 * recursively; momentFingerprint mixes the options that way, hashes a short text describing the
 * sound, and folds the two together.
 */
#include "recording/MomentFingerprint.h"

namespace
{
constexpr uint64_t prime = 1099511628211ull;
constexpr uint64_t start = 1469598103934665603ull;

// JUCE's 64-bit text hash: r = r x 101 + code point, for every character.
uint64_t hash64 (const juce::String& text)
{
    return (uint64_t) text.hashCode64();
}

// Name and value are each followed by a multiplication, so the order of the properties changes the
// result.
uint64_t mixProperty (uint64_t h, const juce::Identifier& name, const juce::var& value)
{
    return ((h ^ hash64 (name.toString())) * prime ^ hashVar (value)) * prime;
}
} // namespace

uint64_t hashVar (const juce::var& value)
{
    if (value.isString())
        return hash64 (value.toString());

    if (const auto* items = value.getArray())
    {
        uint64_t r = ((uint64_t) items->size() ^ start) * prime;
        for (const auto& item : *items)
            r = (r ^ hashVar (item)) * prime;
        return r;
    }

    if (auto* object = value.getDynamicObject())
    {
        uint64_t r = start;
        for (const auto& property : object->getProperties())
            r = mixProperty (r, property.name, property.value);
        return r;
    }

    return hash64 (juce::JSON::toString (value, true));
}

int64_t momentFingerprint (const juce::var& options, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    uint64_t h = start;
    if (auto* object = options.getDynamicObject())
        for (const auto& property : object->getProperties())
            if (property.name.toString() != "text")
                h = mixProperty (h, property.name, property.value);

    // Reads one sample in 61, weighted by position and channel: sample 61 of channel 0 counts 6
    // times, as 61 % 7 is 5.
    double sum = 0.0;
    for (int i = 0; i < audio.getNumChannels(); ++i)
        for (int k = 0; k < audio.getNumSamples(); k += 61)
            sum += (double) ((k % 7) + i + 1) * (double) audio.getSample (i, k);

    const auto key = juce::String (audio.getNumChannels()) + "/" + juce::String (audio.getNumSamples()) + "/"
                     + juce::String (sampleRate) + "/" + juce::String (sum, 9);
    const uint64_t f = hash64 (key);
    // Equal hashes would xor to 0, so they give 1 instead. Otherwise the product cannot be 0,
    // because the prime is odd.
    return (int64_t) (h == f ? 1u : (h ^ f) * prime);
}
