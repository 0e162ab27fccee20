#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "processor/LodestarProcessor.h"

namespace orvo::test
{
// What one factory preset's test take measures: the level as the level lab
// measures random sounds (the loudest 0.4 s RMS window, -200 when anything is
// not finite), the sample peak and the spectrum centroid, of both channels.
struct FactoryNote
{
    double loudestDb = -200.0;
    double peakDb = -200.0;
    double centroidHz = 0.0;
    bool finite = true;
};

// How a preset's test take is played: the level lab's test note, held until
// its note-off (a SEQUENCE preset's own pattern runs from it, an FX preset's
// gesture unfolds over it), or, for DRUMS, a short phrase of the same note
// struck every quarter second and held for an eighth, up to the same note-off.
inline bool playsPhrase (const juce::String& category)
{
    return category == "DRUMS";
}

struct TimedMidi
{
    int sample = 0;
    juce::MidiMessage message;
};

// Applies the factory preset at `index` to the processor and plays the events
// through it at the level lab's rate and block size for `total` samples.
inline juce::AudioBuffer<float> renderFactoryPreset (LodestarProcessor& processor, int index, int total,
                                                     const std::vector<TimedMidi>& events)
{
    using Lab = LodestarProcessor::RandomLevel;
    constexpr double rate = Lab::labRate;
    constexpr int block = Lab::labBlock;

    processor.presets.applyPreset (processor.presets.entries[(size_t) index]);
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);

    juce::AudioBuffer<float> capture (2, total);
    juce::AudioBuffer<float> audio (2, block);
    juce::MidiBuffer midi;
    for (int done = 0; done < total; done += block)
    {
        midi.clear();
        for (const auto& e : events)
            if (e.sample >= done && e.sample < done + block)
                midi.addEvent (e.message, e.sample - done);
        audio.clear();
        processor.processBlock (audio, midi);
        const int count = std::min (block, total - done);
        for (int channel = 0; channel < 2; ++channel)
            capture.copyFrom (channel, done, audio, channel, 0, count);
    }
    processor.releaseResources();
    return capture;
}

// Plays the take through a fresh processor that has the factory preset at
// `index` applied, at the level lab's rate, block size and length.
inline FactoryNote renderFactoryNote (int index)
{
    using Lab = LodestarProcessor::RandomLevel;
    constexpr double rate = Lab::labRate;
    constexpr int total = Lab::captureSamples;
    constexpr int strikeEvery = (int) (rate * 0.25);
    constexpr int strikeLength = strikeEvery / 2;

    LodestarProcessor processor;
    const bool phrase = playsPhrase (processor.presets.entries[(size_t) index].category);

    const auto noteOn = juce::MidiMessage::noteOn (1, Lab::testNote, (juce::uint8) Lab::testVelocity);
    const auto noteOff = juce::MidiMessage::noteOff (1, Lab::testNote);
    std::vector<TimedMidi> events;
    for (int at = 0; at < Lab::noteOffSample; at += phrase ? strikeEvery : Lab::noteOffSample)
    {
        events.push_back ({ at, noteOn });
        if (phrase && at + strikeLength < Lab::noteOffSample)
            events.push_back ({ at + strikeLength, noteOff });
    }
    events.push_back ({ Lab::noteOffSample, noteOff });

    const auto capture = renderFactoryPreset (processor, index, total, events);

    FactoryNote note;
    double peak = 0.0;
    std::vector<float> mono ((size_t) total, 0.0f);
    for (int i = 0; i < total; ++i)
    {
        const float l = capture.getSample (0, i), r = capture.getSample (1, i);
        if (! std::isfinite (l) || ! std::isfinite (r))
        {
            note.finite = false;
            continue;
        }
        peak = std::max ({ peak, (double) std::abs (l), (double) std::abs (r) });
        mono[(size_t) i] = 0.5f * (l + r);
    }
    note.peakDb = peak > 1.0e-10 ? 20.0 * std::log10 (peak) : -200.0;
    note.loudestDb = Lab::levelDb (capture);

    // Centroid of the magnitude spectrum of the loudest-looking part: 8192
    // samples from 0.1 s on.
    constexpr int order = 13, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) size * 2, 0.0f);
    const size_t from = (size_t) (rate * 0.1);
    for (int i = 0; i < size && from + (size_t) i < mono.size(); ++i)
        data[(size_t) i] = mono[from + (size_t) i] * (0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) size));
    fft.performFrequencyOnlyForwardTransform (data.data());
    double weighted = 0.0, sum = 0.0;
    for (int k = 1; k < size / 2; ++k)
    {
        weighted += data[(size_t) k] * (k * rate / size);
        sum += data[(size_t) k];
    }
    note.centroidHz = sum > 0.0 ? weighted / sum : 0.0;
    return note;
}

// Several takes of one preset. The voices start at random phases and drift,
// so one take's level wanders by a few dB; this gives the power mean of the
// takes' levels and centroids, the highest peak, and finite only when every
// take is.
inline FactoryNote renderFactoryTakes (int index, int takes)
{
    FactoryNote result;
    double power = 0.0, centroid = 0.0;
    for (int take = 0; take < takes; ++take)
    {
        const auto note = renderFactoryNote (index);
        power += std::pow (10.0, note.loudestDb / 10.0) / takes;
        centroid += note.centroidHz / takes;
        result.peakDb = std::max (result.peakDb, note.peakDb);
        result.finite = result.finite && note.finite;
    }
    result.loudestDb = power > 1.0e-20 ? 10.0 * std::log10 (power) : -200.0;
    result.centroidHz = centroid;
    return result;
}
} // namespace orvo::test
