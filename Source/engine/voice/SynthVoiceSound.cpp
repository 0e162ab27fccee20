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

void SynthVoice::prepareLaneSources (SynthVoice* const* lanes, int numLanes, LaneSources& sources) noexcept
{
    for (int slot = 0; slot < 4; ++slot)
    {
        auto& run = sources.runs[slot];
        for (int l = 0; l < VoiceLanes::numLanes; ++l)
        {
            run.osc[l] = &sources.spareOscillator;
            run.increment[l] = &sources.spareIncrement;
            run.width[l] = &sources.spareWidth;
        }
        run.wave = slot == 3 ? (int) BlepOscillator::square : (numLanes > 0 ? lanes[0]->plan.wave[(size_t) slot] : 0);
        run.incrementScale = slot == 3 ? 0.5 : 1.0;
    }
    for (auto& d : sources.mix.drive)
        d = &sources.spareDrive;

    for (int l = 0; l < numLanes; ++l)
    {
        auto& v = *lanes[l];
        const auto& p = v.plan;
        const auto bit = 1 << l;
        if ((p.runOsc2 && p.sync2) || (p.runOsc3 && p.sync3))
            continue; // sample by sample

        sources.together |= bit;
        const bool runs[] = { true, p.runOsc2, p.runOsc3, p.runSub };
        for (int slot = 0; slot < 4; ++slot)
        {
            if (! runs[slot])
                continue;
            auto& run = sources.runs[slot];
            auto& osc = slot == 3 ? v.sub : v.oscillators[(size_t) slot];
            run.osc[l] = &osc;
            run.load (l);
            run.increment[l] = &v.step.increment[(size_t) (slot == 3 ? 0 : slot)];
            if (slot < 3)
                run.width[l] = &v.step.width[(size_t) slot];
            run.curve[l] = p.sawCurve;
            sources.slotLanes[slot] |= bit;
            // Nothing but a sync (not here) makes an oscillator unable to tick a chunk
            // within the block, and a wave fade only ends in it: a lane that cannot at
            // the start (or plays another wave than the run) goes on its own.
            if (osc.canTickChunk() && (slot == 3 || p.wave[(size_t) slot] == run.wave))
                run.mask |= bit;
        }
        sources.mix.osc2Lanes |= p.runOsc2 ? bit : 0;
        sources.mix.osc3Lanes |= p.runOsc3 ? bit : 0;
        sources.mix.subLanes |= p.runSub ? bit : 0;
        if (v.highNote)
        {
            sources.mix.highLanes |= bit;
            sources.mix.drive[l] = &v.driveState;
        }
    }
}

void SynthVoice::finishLaneSources (SynthVoice* const*, int, const LaneSources& sources) noexcept
{
    for (int slot = 0; slot < 4; ++slot)
        for (int l = 0; l < VoiceLanes::numLanes; ++l)
            if ((sources.slotLanes[slot] & (1 << l)) != 0)
                sources.runs[slot].store (l);
}

void SynthVoice::sourceLanes (SynthVoice* const* lanes, int numLanes, int sounding, VoiceLanes& bank,
                              LaneSources& sources, int n) noexcept
{
    const auto& kernels = VoiceLanes::kernels();

    // Voices that sync, and every voice in a chunk shorter than four, run sample by
    // sample (sourceChunk); the others' oscillators run in the lanes where they can.
    const int together = n == chunk ? sources.together & sounding : 0;
    const int alone = sounding & ~together;
    float aloneMix[VoiceLanes::numLanes][chunk];
    if (alone != 0)
        for (int l = 0; l < numLanes; ++l)
        {
            if ((alone & (1 << l)) == 0)
                continue;
            // a lane whose oscillators the runs hold gives them to its voice meanwhile
            const auto bit = 1 << l;
            for (int slot = 0; slot < 4; ++slot)
                if ((sources.slotLanes[slot] & bit) != 0)
                    sources.runs[slot].store (l);
            lanes[l]->sourceChunk (aloneMix[l], n);
            for (int slot = 0; slot < 4; ++slot)
                if ((sources.slotLanes[slot] & bit) != 0)
                    sources.runs[slot].load (l);
        }

    auto& mix = sources.mix;
    VoiceLanes::MixRun run = mix;
    run.lanes = together;
    run.highLanes &= together;

    if (together != 0)
    {
        for (int slot = 0; slot < 4; ++slot)
        {
            const int slotLanes = sources.slotLanes[slot] & together;
            if (slotLanes == 0)
                continue;

            // under frequency modulation the chunk goes sample by sample
            auto& oscillators = sources.runs[slot];
            const auto candidates = oscillators.mask;
            if (slot == 1 || slot == 2)
                for (int l = 0; l < numLanes; ++l)
                    if ((slot == 1 ? lanes[l]->step.fm12Depth : lanes[l]->step.fm23Depth) != 0.0f)
                        oscillators.mask &= ~(1 << l);
            oscillators.mask &= slotLanes;
            const auto ran = oscillators.mask != 0 ? kernels.runOscillators (oscillators, bank.osc[slot]) : 0;
            oscillators.mask = candidates;

            if (const auto single = slotLanes & ~ran; single != 0)
                for (int l = 0; l < numLanes; ++l)
                    if ((single & (1 << l)) != 0)
                    {
                        oscillators.store (l);
                        lanes[l]->sourceSlotAlone (slot, bank, l);
                        oscillators.load (l);
                    }
        }

        for (int l = 0; l < numLanes; ++l)
        {
            if ((together & (1 << l)) == 0)
                continue;
            auto& v = *lanes[l];
            if (v.step.noiseLevel > 0.0f)
            {
                run.noiseLanes |= 1 << l;
                for (int j = 0; j < chunk; ++j)
                    bank.noise[j].v[l] = bipolarRandom (v.random) * v.step.noiseLevel;
            }
        }
    }

    kernels.mixAndDrive (bank, run);

    if (alone != 0)
        for (int l = 0; l < numLanes; ++l)
            if ((alone & (1 << l)) != 0)
                for (int j = 0; j < chunk; ++j)
                    bank.mixed[j].v[l] = aloneMix[l][j];
}

void SynthVoice::sourceSlotAlone (int slot, VoiceLanes& bank, int lane) noexcept
{
    const auto& st = step;
    float out[chunk];
    if (slot == 3)
    {
        if (sub.canTickChunk())
            sub.tickSubChunk (st.increment[0] * 0.5, out);
        else
            for (int j = 0; j < chunk; ++j)
                out[j] = sub.tickSub (st.increment[0] * 0.5);
    }
    else
    {
        auto& osc = oscillators[(size_t) slot];
        const auto wave = plan.wave[(size_t) slot];
        const auto depth = slot == 1 ? st.fm12Depth : (slot == 2 ? st.fm23Depth : 0.0f);
        const auto increment = st.increment[(size_t) slot];
        if (depth == 0.0f && osc.canTickChunk())
        {
            osc.tickChunk (wave, increment, st.width[(size_t) slot], plan.sawCurve, out);
        }
        else
        {
            // modulated by the oscillator before (oscillator 1 by 0 at depth 0, and
            // oscillator 3 by 0 when oscillator 2 does not run), as in sourceChunk
            for (int j = 0; j < chunk; ++j)
            {
                const auto modulator = slot == 0 || (slot == 2 && ! plan.runOsc2) ? 0.0f : bank.osc[slot - 1][j].v[lane];
                out[j] = osc.tick (wave, increment * (1.0 + modulator * depth), st.width[(size_t) slot], plan.sawCurve);
            }
        }
    }
    for (int j = 0; j < chunk; ++j)
        bank.osc[slot][j].v[lane] = out[j];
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
    for (size_t k = 0; k < st.level.size(); ++k)
        lanes.level[k].v[i] = st.level[k];
    lanes.driveGain.v[i] = st.driveGain;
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
