#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "processor/LodestarProcessor.h"

namespace orvo::test
{
// What one factory preset's test note measures: the loudest RMS over 0.4 s
// windows, the sample peak and the spectrum centroid, all of both channels.
struct FactoryNote
{
    double loudestDb = -200.0;
    double peakDb = -200.0;
    double centroidHz = 0.0;
    bool finite = true;
};

// Plays note 57 at velocity 102 for 1.2 s at 48 kHz in 256-sample blocks
// through a fresh processor that has the factory preset at `index` applied.
inline FactoryNote renderFactoryNote (int index)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    constexpr int total = (int) (rate * 1.2);
    constexpr int window = (int) (rate * 0.4);

    LodestarProcessor processor;
    processor.presets.applyPreset (processor.presets.entries[(size_t) index]);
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
        if (done == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 102), 0);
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
} // namespace orvo::test
