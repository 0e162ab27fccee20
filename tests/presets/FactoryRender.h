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
    double distortion = 0.0; // of the held note, see harmonicDistortion
    bool finite = true;
};

// Total harmonic distortion of a steady tone: the summed power of harmonics 2
// and up (below 20 kHz) against the power of the fundamental, as an amplitude
// ratio (0.01 = 1 %). Takes the largest power-of-two stretch of x from its
// start, Blackman-Harris windowed, and sums each harmonic over its main lobe.
inline double harmonicDistortion (const float* x, int numSamples, double rate, double frequency)
{
    int order = 10;
    while (order < 16 && (1 << (order + 1)) <= numSamples)
        ++order;
    const int size = 1 << order;
    if (size > numSamples || frequency <= 0.0)
        return 0.0;

    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) size * 2, 0.0f);
    for (int i = 0; i < size; ++i)
    {
        const double t = juce::MathConstants<double>::twoPi * i / size;
        const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2.0 * t) - 0.01168 * std::cos (3.0 * t);
        data[(size_t) i] = (float) (x[i] * w);
    }
    fft.performFrequencyOnlyForwardTransform (data.data());

    const double binHz = rate / size;
    const auto lobePower = [&] (double hz) {
        const int centre = (int) std::lround (hz / binHz);
        double power = 0.0;
        for (int k = std::max (1, centre - 5); k <= std::min (size / 2 - 1, centre + 5); ++k)
            power += (double) data[(size_t) k] * data[(size_t) k];
        return power;
    };
    const double fundamental = lobePower (frequency);
    double harmonics = 0.0;
    for (int h = 2; h * frequency < std::min (20000.0, 0.5 * rate - 6.0 * binHz); ++h)
        harmonics += lobePower (h * frequency);
    return fundamental > 0.0 ? std::sqrt (harmonics / fundamental) : 0.0;
}

// RMS levels in dB of all channels: windows of windowSeconds, one every
// hopSeconds.
inline std::vector<double> levelsDb (const juce::AudioBuffer<float>& audio, double rate, double windowSeconds,
                                     double hopSeconds)
{
    const int window = (int) (rate * windowSeconds), hop = (int) (rate * hopSeconds);
    std::vector<double> levels;
    for (int start = 0; start + window <= audio.getNumSamples(); start += hop)
    {
        double sum = 0.0;
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        {
            const float* x = audio.getReadPointer (channel, start);
            for (int i = 0; i < window; ++i)
                sum += (double) x[i] * x[i];
        }
        levels.push_back (10.0 * std::log10 (sum / (audio.getNumChannels() * window) + 1.0e-30));
    }
    return levels;
}

// How a tail behaves after a held sound's release: the loudest level while it
// was held and, once the tail had fallen 20 dB below that, how far it rose
// again. A tail of echoes dips between them, so it is followed by its
// envelope: the loudest level of the last 0.75 s (floored 60 dB below the
// held level, where nothing is heard over the rest of a mix). Its rise above
// the lowest point it had reached is the regrowth (-1 when the tail never
// fell 20 dB).
struct TailRegrowth
{
    double heldDb = -200.0;
    double regrowthDb = -1.0;
    double afterSeconds = 0.0; // from the release to the top of the largest rise
};

inline TailRegrowth tailRegrowth (const juce::AudioBuffer<float>& audio, double rate, int releaseSample)
{
    constexpr double hopSeconds = 0.05;
    constexpr size_t envelopeHops = 15;
    const auto levels = levelsDb (audio, rate, 0.1, hopSeconds);
    const auto released = std::min (levels.size(), (size_t) std::ceil (releaseSample / rate / hopSeconds));
    TailRegrowth tail;
    for (size_t i = 0; i < released; ++i)
        tail.heldDb = std::max (tail.heldDb, levels[i]);

    const double floor = tail.heldDb - 60.0;
    const auto envelope = [&] (size_t i) {
        double loudest = floor;
        for (size_t k = i + 1 - std::min (i + 1, envelopeHops); k <= i; ++k)
            loudest = std::max (loudest, levels[k]);
        return loudest;
    };

    size_t i = released;
    while (i < levels.size() && levels[i] > tail.heldDb - 20.0)
        ++i;
    if (i >= levels.size())
        return tail;
    tail.regrowthDb = 0.0;
    double lowest = envelope (i);
    for (; i < levels.size(); ++i)
    {
        const auto level = envelope (i);
        lowest = std::min (lowest, level);
        if (level - lowest > tail.regrowthDb)
        {
            tail.regrowthDb = level - lowest;
            tail.afterSeconds = (double) i * hopSeconds + 0.05 - releaseSample / rate;
        }
    }
    return tail;
}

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
// through it at the level lab's rate and block size for `total` samples (with
// the voices at the device rate when `eco`).
inline juce::AudioBuffer<float> renderFactoryPreset (LodestarProcessor& processor, int index, int total,
                                                     const std::vector<TimedMidi>& events, bool eco = false)
{
    using Lab = LodestarProcessor::RandomLevel;
    constexpr double rate = Lab::labRate;
    constexpr int block = Lab::labBlock;

    processor.setEco (eco, false);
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

// A chord of `notes` struck at `velocity` (1..127) and held for holdSeconds
// from the start, then tailSeconds of its tail, through a fresh processor with
// the factory preset at `index`.
inline juce::AudioBuffer<float> renderFactoryChord (int index, const std::vector<int>& notes, double holdSeconds,
                                                    double tailSeconds, int velocity = 100, bool eco = false)
{
    constexpr double rate = LodestarProcessor::RandomLevel::labRate;
    const int release = (int) (holdSeconds * rate);
    std::vector<TimedMidi> events;
    for (const int note : notes)
    {
        events.push_back ({ 0, juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity) });
        events.push_back ({ release, juce::MidiMessage::noteOff (1, note) });
    }
    LodestarProcessor processor;
    return renderFactoryPreset (processor, index, (int) ((holdSeconds + tailSeconds) * rate), events, eco);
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

    // Distortion of the held note from 0.2 s on, past the attack.
    const auto heldFrom = (int) (rate * 0.2);
    const auto frequency = 440.0 * std::pow (2.0, (Lab::testNote - 69) / 12.0);
    note.distortion = harmonicDistortion (mono.data() + heldFrom, Lab::noteOffSample - heldFrom, rate, frequency);
    return note;
}

// Several takes of one preset. The voices start at random phases and drift,
// so one take's level wanders by a few dB; this gives the power mean of the
// takes' levels and centroids, the highest peak and distortion, and finite
// only when every take is.
inline FactoryNote renderFactoryTakes (int index, int takes)
{
    FactoryNote result;
    double power = 0.0, centroid = 0.0;
    for (int take = 0; take < takes; ++take)
    {
        const auto note = renderFactoryNote (index);
        power += std::pow (10.0, note.loudestDb / 10.0) / takes;
        centroid += note.centroidHz / takes;
        result.distortion = std::max (result.distortion, note.distortion);
        result.peakDb = std::max (result.peakDb, note.peakDb);
        result.finite = result.finite && note.finite;
    }
    result.loudestDb = power > 1.0e-20 ? 10.0 * std::log10 (power) : -200.0;
    result.centroidHz = centroid;
    return result;
}
} // namespace orvo::test
