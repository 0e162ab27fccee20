#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "processor/LodestarProcessor.h"

namespace orvo::test
{
// What one factory preset's test take measures: the loudest RMS over 0.4 s
// windows, the sample peak and the spectrum centroid, all of both channels.
struct FactoryNote
{
    double loudestDb = -200.0;
    double peakDb = -200.0;
    double centroidHz = 0.0;
    bool finite = true;
};

// How a preset's test take is played: one note held for the whole take (a
// SEQUENCE preset's own pattern runs from it, an FX preset's gesture unfolds
// over it), or, for DRUMS, a short phrase of the same note struck every
// quarter second and held for an eighth.
inline bool playsPhrase (const juce::String& category)
{
    return category == "DRUMS";
}

// Plays note 57 at velocity 102 for 1.2 s at 48 kHz in 256-sample blocks
// through a fresh processor that has the factory preset at `index` applied.
inline FactoryNote renderFactoryNote (int index)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    constexpr int total = (int) (rate * 1.2);
    constexpr int window = (int) (rate * 0.4);

    constexpr int strikeEvery = (int) (rate * 0.25);
    constexpr int strikeLength = strikeEvery / 2;

    LodestarProcessor processor;
    const auto& entry = processor.presets.entries[(size_t) index];
    const bool phrase = playsPhrase (entry.category);
    processor.presets.applyPreset (entry);
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);

    std::vector<float> mono;
    mono.reserve ((size_t) total);
    FactoryNote note;
    double peak = 0.0;
    std::vector<double> squares;

    juce::AudioBuffer<float> audio (2, block);
    for (int done = 0; done < total; done += block)
    {
        juce::MidiBuffer midi;
        if (! phrase && done == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 102), 0);
        for (int i = 0; phrase && i < block; ++i)
        {
            if ((done + i) % strikeEvery == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 102), i);
            else if ((done + i) % strikeEvery == strikeLength)
                midi.addEvent (juce::MidiMessage::noteOff (1, 57), i);
        }
        audio.clear();
        processor.processBlock (audio, midi);
        for (int i = 0; i < block && done + i < total; ++i)
        {
            const float l = audio.getSample (0, i), r = audio.getSample (1, i);
            if (! std::isfinite (l) || ! std::isfinite (r))
            {
                note.finite = false;
                mono.push_back (0.0f);
                squares.push_back (0.0);
                continue;
            }
            peak = std::max ({ peak, (double) std::abs (l), (double) std::abs (r) });
            squares.push_back (0.5 * ((double) l * l + (double) r * r));
            mono.push_back (0.5f * (l + r));
        }
    }
    processor.releaseResources();

    const auto toDb = [] (double g) { return g > 1.0e-10 ? 20.0 * std::log10 (g) : -200.0; };
    note.peakDb = toDb (peak);

    // Windows of 0.4 s, stepped by 0.1 s.
    for (size_t start = 0; start + (size_t) window <= squares.size(); start += (size_t) window / 4)
    {
        double sum = 0.0;
        for (size_t i = start; i < start + (size_t) window; ++i)
            sum += squares[i];
        note.loudestDb = std::max (note.loudestDb, toDb (std::sqrt (sum / window)));
    }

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
