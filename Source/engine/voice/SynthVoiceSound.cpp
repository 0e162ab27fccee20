// The sound half of a voice's render: oscillators, mixer, drive, filters, amplifier.
//
// A chunk is the up to 4 samples between two control steps, so every value it uses is
// fixed for its length. The oscillators feed each other sample by sample (sync and
// FM) and the filters are recursive, but the mixer, the drive and the amplifier run
// as short loops over the chunk that the compiler vectorises.

#include <algorithm>

#include "engine/blocks/SoftClip.h"
#include "engine/blocks/VoiceRandom.h"
#include "engine/voice/SynthVoice.h"
#include "engine/voice/VoiceLanes.h"

namespace
{
constexpr int chunk = SynthVoice::controlInterval;
static_assert (chunk == 4, "the chunk loops use 4-wide soft clipping");
constexpr float routingFadeStep = 1.0f / 256.0f;
constexpr double minSyncIncrement = 1.0e-9;
} // namespace

void SynthVoice::sourceChunk (float* s, int n) noexcept
{
    const auto& st = step;
    const auto curve = plan.sawCurve;
    auto& osc1 = oscillators[0];
    auto& osc2 = oscillators[1];
    auto& osc3 = oscillators[2];

    float o1[chunk] {}, o2[chunk] {}, o3[chunk] {}, subOut[chunk] {}, noise[chunk] {};

    // 1 to 4: oscillators, the slaves reset by oscillator 1's wrap and modulated by
    // the oscillator before them. Without sync, a whole chunk of each oscillator that
    // no other one modulates runs at once.
    const auto inc1 = st.increment[0];
    const bool synced = (plan.runOsc2 && plan.sync2) || (plan.runOsc3 && plan.sync3);
    if (n == chunk && ! synced)
    {
        const auto run = [&] (BlepOscillator& osc, int wave, double increment, double width, const float* modulator,
                              float depth, float* out) {
            if (depth == 0.0f && osc.canTickChunk())
                osc.tickChunk (wave, increment, width, curve, out);
            else
                for (int j = 0; j < chunk; ++j)
                    out[j] = osc.tick (wave, increment * (1.0 + modulator[j] * depth), width, curve);
        };

        run (osc1, plan.wave[0], inc1, st.width[0], o1, 0.0f, o1);
        if (plan.runOsc2)
            run (osc2, plan.wave[1], st.increment[1], st.width[1], o1, st.fm12Depth, o2);
        if (plan.runOsc3)
            run (osc3, plan.wave[2], st.increment[2], st.width[2], o2, st.fm23Depth, o3);
        if (plan.runSub)
        {
            if (sub.canTickChunk())
                sub.tickSubChunk (inc1 * 0.5, subOut);
            else
                for (int j = 0; j < chunk; ++j)
                    subOut[j] = sub.tickSub (inc1 * 0.5);
        }
    }
    else
    {
        for (int j = 0; j < n; ++j)
        {
            o1[j] = osc1.tick (plan.wave[0], inc1, st.width[0], curve);
            const bool masterWrapped = osc1.wrapped && inc1 > minSyncIncrement;

            if (plan.runOsc2)
            {
                if (plan.sync2 && masterWrapped)
                    osc2.hardSync (st.increment[1] * osc1.phase / inc1, st.increment[1], plan.wave[1], st.width[1], curve);
                o2[j] = osc2.tick (plan.wave[1], st.increment[1] * (1.0 + o1[j] * st.fm12Depth), st.width[1], curve);
            }

            if (plan.runOsc3)
            {
                if (plan.sync3 && masterWrapped)
                    osc3.hardSync (st.increment[2] * osc1.phase / inc1, st.increment[2], plan.wave[2], st.width[2], curve);
                o3[j] = osc3.tick (plan.wave[2], st.increment[2] * (1.0 + o2[j] * st.fm23Depth), st.width[2], curve);
            }

            if (plan.runSub)
                subOut[j] = sub.tickSub (inc1 * 0.5);
        }
    }

    // 5: noise
    if (st.noiseLevel > 0.0f)
        for (int j = 0; j < n; ++j)
            noise[j] = bipolarRandom (random) * st.noiseLevel;

    // 6 and 7: mixer and drive
    const auto& lv = st.level;
    for (int j = 0; j < chunk; ++j)
        s[j] = (o1[j] * lv[0] + o2[j] * lv[1] + o3[j] * lv[2] + subOut[j] * lv[3] + noise[j] + o1[j] * o2[j] * lv[4])
               * st.driveGain;

    if (highNote)
    {
        for (int j = 0; j < n; ++j)
            s[j] = driveState.shape (s[j], true);
    }
    else
    {
        softClip4 (s);
    }
}

int SynthVoice::ampChunk (float* env, int n) noexcept
{
    for (int j = 0; j < chunk; ++j)
        env[j] = 0.0f;

    if (ampEnv.run (n, env))
        return n;

    for (int j = 0; j < n; ++j)
    {
        env[j] = ampEnv.step();
        if (ampEnv.isIdle())
            return j + 1;
    }
    return n;
}

float SynthVoice::outputPush() const noexcept
{
    return 1.0f + 1.6f * plan.analog;
}

void SynthVoice::setLaneValues (VoiceLanes& lanes, int lane) const noexcept
{
    const auto i = (size_t) lane;
    const auto& st = step;
    const auto morph = FilterBank::morph (st.svfMode);
    const auto push = outputPush();
    lanes.svfLevel.v[i] = smoothers[onLevel1];
    lanes.ladderLevel.v[i] = smoothers[onLevel1 + 1];
    lanes.diodeLevel.v[i] = smoothers[onLevel1 + 2];
    lanes.morphLow.v[i] = morph.low;
    lanes.morphBand.v[i] = morph.band;
    lanes.morphHigh.v[i] = morph.high;
    lanes.foldAmount.v[i] = st.fold;
    lanes.gain.v[i] = velocityGain * st.ampFactor * push;
    lanes.makeUp.v[i] = 1.0f / push;
    lanes.leftGain.v[i] = st.leftGain;
    lanes.rightGain.v[i] = st.rightGain;
}

bool SynthVoice::renderChunk (float* left, float* right, int n) noexcept
{
    const auto& st = step;
    float s[chunk];
    sourceChunk (s, n);

    // 8 to 10: filters, the routing fade, the DC blocker
    const FilterBank::Levels levels { smoothers[onLevel1], smoothers[onLevel1 + 1], smoothers[onLevel1 + 2] };
    const auto svfMorph = FilterBank::morph (st.svfMode);
    float y[chunk] {};
    filters.processChunk (routing, s, y, n, levels, svfMorph, st.fold);
    if (routingFade < 1.0f)
    {
        float old[chunk] {};
        fadingFilters.processChunk (fadingRouting, s, old, n, levels, svfMorph, st.fold);
        for (int j = 0; j < n; ++j)
        {
            y[j] = old[j] + (y[j] - old[j]) * routingFade;
            routingFade = std::min (routingFade + routingFadeStep, 1.0f);
        }
    }
    for (int j = 0; j < n; ++j)
        y[j] = dcBlocker.process (y[j]);

    // 11: amplifier; the voice ends on the sample its envelope falls idle
    float env[chunk];
    const auto count = ampChunk (env, n);

    // analog drives the final clipper harder and takes the gain back out
    const auto push = outputPush();
    const auto gain = velocityGain * st.ampFactor * push;
    const auto makeUp = 1.0f / push;
    float out[chunk];
    for (int j = 0; j < chunk; ++j)
        out[j] = y[j] * env[j] * gain;
    softClip4 (out);
    for (int j = 0; j < chunk; ++j)
        out[j] *= makeUp;

    // 12: output, panned when there are two channels
    if (right != nullptr)
    {
        for (int j = 0; j < count; ++j)
        {
            left[j] += out[j] * st.leftGain;
            right[j] += out[j] * st.rightGain;
        }
    }
    else
    {
        for (int j = 0; j < count; ++j)
            left[j] += out[j];
    }

    return ! ampEnv.isIdle();
}
