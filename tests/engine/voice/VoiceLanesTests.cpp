#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/synth/SynthRig.h"
#include "engine/voice/VoiceLanes.h"
#include "engine/voice/VoiceRig.h"

using orvo::test::SynthRig;
using orvo::test::VoiceRig;

namespace
{
// Eight voices of different sounds: notes from low to above the high-note drive,
// waves, unison positions, the three filters in some lanes only, a fold, sync, FM,
// ring, noise, PWM from the LFO and the filter envelope, one voice that ends early.
struct Setup
{
    int note;
    float wave2, mix3, sync, fm, ring, noise, pwmSource;
    bool ladder, diode;
    float fold;
};

const Setup setups[] = {
    { 28, 2, 0.0f, 0, 0.0f, 0.0f, 0.0f, 0, true, false, 0.0f },
    { 45, 3, 0.5f, 0, 0.0f, 0.0f, 0.2f, 1, false, true, 0.0f },
    { 57, 2, 0.3f, 1, 0.0f, 0.0f, 0.0f, 0, true, true, 0.6f },
    { 64, 1, 0.0f, 0, 0.4f, 0.3f, 0.0f, 2, true, false, 0.0f },
    { 72, 0, 0.4f, 0, 0.2f, 0.0f, 0.0f, 0, false, false, 0.0f },
    { 81, 2, 0.0f, 0, 0.0f, 0.0f, 0.1f, 1, true, true, 0.3f },
    { 93, 3, 0.6f, 1, 0.0f, 0.5f, 0.0f, 0, true, false, 0.0f },
    { 104, 2, 0.2f, 0, 0.0f, 0.0f, 0.0f, 2, false, true, 0.0f },
};

// All in one routing, so that they share the lanes.
std::vector<std::unique_ptr<VoiceRig>> makeRigs (int routing)
{
    std::vector<std::unique_ptr<VoiceRig>> rigs;
    for (size_t v = 0; v < std::size (setups); ++v)
    {
        const auto& s = setups[v];
        auto& rig = *rigs.emplace_back (std::make_unique<VoiceRig>());
        rig.makeDeterministic ((juce::int64) v + 11);
        rig.set ("osc2Wave", s.wave2);
        rig.set ("mix2", 0.5f);
        rig.set ("mix3", s.mix3);
        rig.set ("osc3Wave", 3.0f);
        rig.set ("mixSub", 0.2f);
        rig.set ("osc2Sync", s.sync);
        rig.set ("osc2Semi", s.sync > 0.0f ? 7.0f : 0.0f);
        rig.set ("osc2Fm", s.fm);
        rig.set ("mixRing", s.ring);
        rig.set ("mixNoise", s.noise);
        rig.set ("osc1Wave", 3.0f);
        rig.set ("osc1Pwm", s.pwmSource > 0.0f ? 0.4f : 0.0f);
        rig.set ("osc1PwmSrc", s.pwmSource);
        rig.set ("f2On", s.ladder ? 1.0f : 0.0f);
        rig.set ("f3On", s.diode ? 1.0f : 0.0f);
        rig.set ("f3Fold", s.fold);
        rig.set ("routing", (float) routing);
        rig.set ("analog", 0.5f);
        rig.set ("drift", 0.5f);
        rig.set ("release", v == 3 ? 0.002f : 0.2f);
        rig.route (2, 2, 7, 0.3f); // LFO 2 to all cutoffs
        rig.voice->unisonPosition = (float) v / 3.5f - 1.0f;
        rig.noteOn (s.note, 0.6f + 0.05f * (float) v);
    }
    return rigs;
}

// The largest difference between two renders, against the first one's peak.
struct Difference
{
    double peak = 0.0, largest = 0.0;
};

Difference differenceOf (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    Difference d;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            d.peak = std::max (d.peak, (double) std::abs (a.getSample (ch, i)));
            d.largest = std::max (d.largest, (double) std::abs (b.getSample (ch, i) - a.getSample (ch, i)));
        }
    return d;
}

// The group's output in blocks of 100 samples for 0.3 s, one voice released midway.
juce::AudioBuffer<float> renderGroupOf (std::vector<std::unique_ptr<VoiceRig>>& rigs)
{
    constexpr int block = 100, blocks = 288;
    juce::AudioBuffer<float> out (2, block * blocks);
    out.clear();
    SynthVoice* voices[std::size (setups)];
    for (size_t v = 0; v < rigs.size(); ++v)
        voices[v] = rigs[v]->voice;
    for (int b = 0; b < blocks; ++b)
    {
        if (b == 100)
            rigs[3]->synth.noteOff (1, setups[3].note, 0.5f, true);
        SynthVoice::renderGroup (voices, (int) rigs.size(), out, b * block, block);
    }
    return out;
}
} // namespace

// The baseline (SSE2) and the AVX2 build of the lanes give the same samples: the
// difference, if any, lies 100 dB or more below the signal.
TEST (VoiceLanes, BothBuildsRenderTheSameGroup)
{
    if (! VoiceLanes::cpuHasWideKernels())
        GTEST_SKIP() << "no AVX2 on this CPU: only the baseline runs here";

    const auto& chosen = VoiceLanes::kernels();
    for (int routing = 0; routing < 3; ++routing)
    {
        VoiceLanes::useWideKernels (false);
        auto baselineRigs = makeRigs (routing);
        const auto baseline = renderGroupOf (baselineRigs);
        VoiceLanes::useWideKernels (true);
        auto wideRigs = makeRigs (routing);
        const auto wide = renderGroupOf (wideRigs);

        const auto d = differenceOf (baseline, wide);
        EXPECT_GT (d.peak, 0.01) << "routing " << routing;
        EXPECT_LE (d.largest, d.peak * 1.0e-5)
            << "routing " << routing << ": " << 20.0 * std::log10 (d.largest / d.peak) << " dB";
        EXPECT_FALSE (baselineRigs[3]->voice->isVoiceActive());
        EXPECT_FALSE (wideRigs[3]->voice->isVoiceActive());
    }
    VoiceLanes::useWideKernels (&chosen == &VoiceLanes::wideKernels);
}

TEST (VoiceLanes, TheBaselineCanBeChosen)
{
    const auto& chosen = VoiceLanes::kernels();
    VoiceLanes::useWideKernels (false);
    EXPECT_STREQ (VoiceLanes::kernels().name, "sse2");
    VoiceLanes::useWideKernels (true);
    EXPECT_STREQ (VoiceLanes::kernels().name, VoiceLanes::cpuHasWideKernels() ? "avx2" : "sse2");
    VoiceLanes::useWideKernels (&chosen == &VoiceLanes::wideKernels);
}

// The whole synthesiser in both builds: 40 notes of a stack of two (ten groups, one
// not full), three oscillators, the mod wheel bringing the vibrato route to life and
// the notes let go, in blocks of 512 at twice 48 kHz.
TEST (VoiceLanes, BothBuildsRenderTheSameSynthesiser)
{
    if (! VoiceLanes::cpuHasWideKernels())
        GTEST_SKIP() << "no AVX2 on this CPU: only the baseline runs here";

    const auto render = [] (bool wide) {
        VoiceLanes::useWideKernels (wide);
        SynthRig rig;
        rig.makeDeterministic();
        rig.set ("unison", 2.0f);
        rig.set ("mix3", 0.3f);
        rig.set ("osc3Wave", 3.0f);
        rig.set ("f2On", 1.0f);
        rig.set ("release", 0.05f);
        juce::MidiBuffer midi;
        for (int i = 0; i < 40; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, 30 + 2 * i, 0.5f + 0.01f * (float) i), 3 * i);
        juce::AudioBuffer<float> out (2, 512 * 40), block (2, 512);
        for (int b = 0; b < 40; ++b)
        {
            if (b == 10)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 100), 7);
            if (b == 25)
                for (int i = 0; i < 40; ++i)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 30 + 2 * i), 5 * i);
            block.clear();
            rig.synth.renderNextBlock (block, midi, 0, 512);
            midi.clear();
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, 512 * b, block, ch, 0, 512);
        }
        return out;
    };

    const auto& chosen = VoiceLanes::kernels();
    const auto baseline = render (false);
    const auto wide = render (true);
    VoiceLanes::useWideKernels (&chosen == &VoiceLanes::wideKernels);

    const auto d = differenceOf (baseline, wide);
    EXPECT_GT (d.peak, 0.05);
    EXPECT_LE (d.largest, d.peak * 1.0e-5) << 20.0 * std::log10 (d.largest / d.peak) << " dB";
}
