/*
 * Collects the mono mix of the output in two rings and turns them into data for display. feedScope
 * and feedSpectrum store samples first and then publish the write index with release order; the
 * snapshots load it with acquire order and read on from the oldest sample. scopeSnapshot returns a
 * steadied waveform and spectrumSnapshot the levels of logarithmic bands in decibels. The last
 * method gathers the dynamics meters.
 */
#include "processor/LodestarProcessor.h"

#include <cmath>

namespace
{
constexpr int scopeSamplesShown = 1024;
constexpr int scopeGroup = LodestarProcessor::scopeSize / 2 / LodestarProcessor::scopePoints; // 8

// Rounds half away from zero, as the band edges are specified.
int roundHalfAway (double x) noexcept
{
    // Halves move outwards on both sides: 2.5 gives 3 and -2.5 gives -3.
    return (int) (x < 0.0 ? -std::floor (-x + 0.5) : std::floor (x + 0.5));
}
} // namespace

// Returns the peak of the mono mix, so opposite signals in the two channels cancel in it.
float LodestarProcessor::feedScope (const float* left, const float* right, int numSamples) noexcept
{
    int index = scopeWriteIndex.load (std::memory_order_relaxed);
    float peak = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const float m = (left[i] + right[i]) * 0.5f;
        scopeRing[(size_t) index].store (m, std::memory_order_relaxed);
        // The mask wraps the index correctly only while scopeSize is a power of two; the spectrum
        // ring below has the same need.
        index = (index + 1) & (scopeSize - 1);
        peak = juce::jmax (peak, std::abs (m));
    }

    scopeWriteIndex.store (index, std::memory_order_release);
    return peak;
}

void LodestarProcessor::feedSpectrum (const float* left, const float* right, int numSamples) noexcept
{
    int index = spectrumWriteIndex.load (std::memory_order_relaxed);

    for (int i = 0; i < numSamples; ++i)
    {
        spectrumRing[(size_t) index].store ((left[i] + right[i]) * 0.5f, std::memory_order_relaxed);
        index = (index + 1) & (spectrumSize - 1);
    }

    spectrumWriteIndex.store (index, std::memory_order_release);
}

juce::var LodestarProcessor::scopeSnapshot() const
{
    // Oldest sample first.
    std::array<float, scopeSize> b;
    // The write index marks the slot to be overwritten next, which holds the oldest sample.
    const int start = scopeWriteIndex.load (std::memory_order_acquire);
    for (int i = 0; i < scopeSize; ++i)
        b[(size_t) i] = scopeRing[(size_t) ((start + i) & (scopeSize - 1))].load (std::memory_order_relaxed);

    // The latest rising zero crossing at or before the middle keeps the
    // picture still from frame to frame.
    int trigger = scopeSamplesShown;
    // Searching downwards makes the first hit the latest crossing. Without one, the trigger stays
    // in the middle.
    for (int k = scopeSamplesShown; k >= 2; --k)
    {
        if (b[(size_t) (k - 1)] < 0.0f && b[(size_t) k] >= 0.0f)
        {
            trigger = k;
            break;
        }
    }

    juce::Array<juce::var> points;
    points.ensureStorageAllocated (scopePoints);
    float peak = 0.0f;

    for (int p = 0; p < scopePoints; ++p)
    {
        float sum = 0.0f;
        // Each point averages one group of samples. Together the points span at most half the
        // ring, so the trigger must not lie past its middle.
        for (int j = 0; j < scopeGroup; ++j)
            sum += b[(size_t) (trigger + scopeGroup * p + j)];

        // 0.125 is 1 / scopeGroup, so the two have to change together.
        const float point = sum * 0.125f;
        peak = juce::jmax (peak, std::abs (point));
        points.add (point);
    }

    // The var made on return takes over the object's reference count, so nothing has to delete it.
    auto* scope = new juce::DynamicObject();
    scope->setProperty ("points", points);
    scope->setProperty ("peak", peak);
    return scope;
}

juce::Array<juce::var> LodestarProcessor::spectrumSnapshot()
{
    const double rate = currentSampleRate.load();
    // Written as a negation so that a NaN rate also gives an empty result.
    if (! (rate > 0.0))
        return {};

    // Built on first use, and the work array has twice the FFT size because the transform needs
    // that room.
    if (spectrumFft == nullptr)
    {
        spectrumFft = std::make_unique<juce::dsp::FFT> (spectrumOrder);
        spectrumWork.assign ((size_t) (2 * spectrumSize), 0.0f);
    }

    // The transform works in place, so the array still holds the previous result.
    std::fill (spectrumWork.begin(), spectrumWork.end(), 0.0f);
    const int start = spectrumWriteIndex.load (std::memory_order_acquire);
    for (int i = 0; i < spectrumSize; ++i)
    {
        // A Hann window, which tapers both ends to zero so that the cut edges do not smear energy
        // across the bins.
        const double window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (spectrumSize - 1));
        const float sample = spectrumRing[(size_t) ((start + i) & (spectrumSize - 1))].load (std::memory_order_relaxed);
        spectrumWork[(size_t) i] = (float) (sample * window);
    }

    spectrumFft->performFrequencyOnlyForwardTransform (spectrumWork.data(), false);

    const double binWidth = rate / spectrumSize;
    constexpr int lastBin = spectrumSize / 2;

    juce::Array<juce::var> bands;
    bands.ensureStorageAllocated (spectrumBands);

    for (int n = 0; n < spectrumBands; ++n)
    {
        // Band edges rise by equal ratios from 20 Hz to 20000 Hz; halfway through the bands lies
        // about 632 Hz.
        const double fLo = 20.0 * std::pow (1000.0, (double) n / spectrumBands);
        const double fHi = 20.0 * std::pow (1000.0, (double) (n + 1) / spectrumBands);

        // Starts at bin 1 at the lowest, which leaves the constant offset in bin 0 out.
        const int lo = juce::jlimit (1, lastBin - 1, roundHalfAway (fLo / binWidth));
        const int hi = roundHalfAway (fHi / binWidth);
        // Low bands can be narrower than a bin: if both edges round to 1, the band still reads bin
        // 1 alone. High bands stop at half the sample rate.
        const int end = hi < lo + 1 ? lo + 1 : juce::jmin (hi, lastBin);

        float m = 0.0f;
        for (int j = lo; j < end; ++j)
            m = juce::jmax (m, spectrumWork[(size_t) j]);

        m *= 1.0f / 1024.0f;
        // The floor gives -120 dB instead of minus infinity, and the negated test catches NaN too.
        if (! (m >= 1.0e-6f))
            m = 1.0e-6f;

        // Decibels rounded to one decimal: 0.5 gives -60.2, rounded to -60, thus -6.0.
        bands.add (std::round (200.0 * std::log10 ((double) m)) / 10.0);
    }

    return bands;
}

LodestarProcessor::DynamicsReadings LodestarProcessor::dynamicsReadings() noexcept
{
    DynamicsReadings readings;
    readings.level = compressor.getGainReductionDb();
    readings.flag = gate.isOpen();
    // Reading the two peak holds sets them back to zero, so each call reports the time since the
    // previous one and a second reader would take values from the first.
    readings.peaks = { compressor.takeInputPeak(), compressor.takeOutputPeak(), peakHoldLeft.exchange (0.0f),
                       peakHoldRight.exchange (0.0f) };
    return readings;
}
