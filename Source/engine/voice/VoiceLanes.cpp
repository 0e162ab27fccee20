/*
 * Copies one voice's filter, fold and DC blocker state between its own objects and column i of the
 * lane arrays, and picks the build of the kernels that then works on whole rows. A render loads a
 * lane, writes coefficients, cutoffs or silence between chunks, and stores the lane at the end.
 * The kernel choice is a single atomic pointer shared by every VoiceLanes, not a setting of one
 * instance.
 */
#include "engine/voice/VoiceLanes.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace
{
void setSvfCoefficients (VoiceLanes::SvfLanes& l, size_t i, const StateVariableFilter& f) noexcept
{
    l.a1.v[i] = f.a1;
    l.a2.v[i] = f.a2;
    l.a3.v[i] = f.a3;
    l.k.v[i] = f.k;
    l.nextFromIc1.v[i] = f.nextFromIc1;
    l.nextFromInput.v[i] = f.nextFromInput;
}
} // namespace

void VoiceLanes::setCoefficients (int lane, const FilterBank& bank) noexcept
{
    const auto i = (size_t) lane;
    // One flag stands for all lanes, so a single changed voice is enough to raise it.
    coefficientsWritten = true;
    setSvfCoefficients (svf, i, bank.svf);
    setSvfCoefficients (diode, i, bank.diode);

    const auto& l = bank.ladder;
    G.v[i] = l.G;
    beta.v[i] = l.beta;
    inputGain.v[i] = l.inputGain;
    f1.v[i] = l.f1;
    f2.v[i] = l.f2;
    f3.v[i] = l.f3;
    f4.v[i] = l.f4;
    outputGain.v[i] = l.outputGain;
    ladderK.v[i] = l.k;
}

void VoiceLanes::load (int lane, const FilterBank& bank, const DcBlocker& dc) noexcept
{
    const auto i = (size_t) lane;
    // Going through setCoefficients also raises coefficientsWritten, which copying the fields here
    // directly would miss.
    setCoefficients (lane, bank);
    svf.ic1.v[i] = bank.svf.ic1;
    svf.ic2.v[i] = bank.svf.ic2;
    diode.ic1.v[i] = bank.diode.ic1;
    diode.ic2.v[i] = bank.diode.ic2;
    s1.v[i] = bank.ladder.s1;
    s2.v[i] = bank.ladder.s2;
    s3.v[i] = bank.ladder.s3;
    s4.v[i] = bank.ladder.s4;
    foldPrevious.v[i] = bank.fold.previous;
    foldAntiderivative.v[i] = bank.fold.previousAntiderivative;
    foldAntiderivativeAmount.v[i] = bank.fold.antiderivativeAmount;
    dcX1.v[i] = dc.x1;
    dcY1.v[i] = dc.y1;
    dcCoefficient.v[i] = dc.coefficient;
}

void VoiceLanes::store (int lane, FilterBank& bank, DcBlocker& dc) const noexcept
{
    const auto i = (size_t) lane;
    bank.svf.ic1 = svf.ic1.v[i];
    bank.svf.ic2 = svf.ic2.v[i];
    bank.diode.ic1 = diode.ic1.v[i];
    bank.diode.ic2 = diode.ic2.v[i];
    bank.ladder.s1 = s1.v[i];
    bank.ladder.s2 = s2.v[i];
    bank.ladder.s3 = s3.v[i];
    bank.ladder.s4 = s4.v[i];
    bank.fold.previous = foldPrevious.v[i];
    bank.fold.previousAntiderivative = foldAntiderivative.v[i];
    bank.fold.antiderivativeAmount = foldAntiderivativeAmount.v[i];
    dc.x1 = dcX1.v[i];
    dc.y1 = dcY1.v[i];

    // the coefficients computed here, for a render alone or a routing fade's copy
    for (auto [lanes, filter] : { std::pair { &svf, &bank.svf }, std::pair { &diode, &bank.diode } })
    {
        filter->a1 = lanes->a1.v[i];
        filter->a2 = lanes->a2.v[i];
        filter->a3 = lanes->a3.v[i];
        filter->k = lanes->k.v[i];
        filter->nextFromIc1 = lanes->nextFromIc1.v[i];
        filter->nextFromInput = lanes->nextFromInput.v[i];
    }
    // The ladder has its own set of coefficients, so it can't share the loop above.
    auto& l = bank.ladder;
    l.G = G.v[i];
    l.beta = beta.v[i];
    l.k = ladderK.v[i];
    l.inputGain = inputGain.v[i];
    l.f1 = f1.v[i];
    l.f2 = f2.v[i];
    l.f3 = f3.v[i];
    l.f4 = f4.v[i];
    l.outputGain = outputGain.v[i];
}

void VoiceLanes::OscillatorRun::load (int lane) noexcept
{
    const auto& o = *osc[lane];
    phase[lane] = o.phase;
    held[lane] = o.heldSample;
    // The bool becomes a mask as wide as the phase: true fills all 64 bits, false clears them.
    // Read as a double, the filled mask is a NaN, so it's only good for bit operations, not for
    // arithmetic.
    std::memset (&wrapped[lane], o.wrapped ? 0xff : 0, sizeof (double));
}

void VoiceLanes::OscillatorRun::store (int lane) const noexcept
{
    auto& o = *osc[lane];
    o.phase = phase[lane];
    o.heldSample = held[lane];
    // The mask is examined as an integer, because its value as a double means nothing; one set bit
    // is enough to count as wrapped.
    std::uint64_t bits;
    std::memcpy (&bits, &wrapped[lane], sizeof bits);
    o.wrapped = bits != 0;
}

// Clears only the envelope, levels, fold amount and gains. The filter memories and coefficients
// keep their values, so a lane can be silenced without losing what store hands back.
void VoiceLanes::silence (int lane) noexcept
{
    const auto i = (size_t) lane;
    for (int j = 0; j < chunk; ++j)
        envelope[i][j] = 0.0f;
    for (auto* l : { &svfLevel, &ladderLevel, &diodeLevel, &foldAmount, &gain, &leftGain, &rightGain })
        l->v[i] = 0.0f;
}

void VoiceLanes::setCutoffs (int lane, const float* octaves, const float* resonances, const bool* isUpdated,
                             float sampleRate) noexcept
{
    const auto i = (size_t) lane;
    for (int f = 0; f < 3; ++f)
    {
        cutoffOctaves[f].v[i] = octaves[f];
        resonance[f].v[i] = resonances[f];
        // The flag is kept as a float so it sits in a lane like the other values. Each call
        // replaces the lane's three flags rather than adding to them.
        updated[f].v[i] = isUpdated[f] ? 1.0f : 0.0f;
    }
    rate.v[i] = sampleRate;
    cutoffsWritten = true;
}

namespace
{
bool baselineAsked() noexcept
{
    // The match is exact and case-sensitive: "SSE2" or an unset variable leaves the choice to the
    // CPU check.
    const auto* asked = std::getenv ("ORVO_LANES");
    return asked != nullptr && std::strcmp (asked, "sse2") == 0;
}

std::atomic<const VoiceLanes::Kernels*>& chosenKernels() noexcept
{
    // Initialised once, on the first call, so the environment is read a single time and later
    // changes to it have no effect.
    static std::atomic<const VoiceLanes::Kernels*> chosen {
        VoiceLanes::cpuHasWideKernels() && ! baselineAsked() ? &VoiceLanes::wideKernels : &VoiceLanes::baselineKernels
    };
    return chosen;
}
} // namespace

bool VoiceLanes::cpuHasWideKernels() noexcept
{
    return __builtin_cpu_supports ("avx2");
}

const VoiceLanes::Kernels& VoiceLanes::kernels() noexcept
{
    // Relaxed order is enough, since the pointer only ever leads to one of two constant tables and
    // publishes no other data.
    return *chosenKernels().load (std::memory_order_relaxed);
}

void VoiceLanes::useWideKernels (bool wide) noexcept
{
    // Asking for the wide build on a CPU without AVX2 quietly gives the baseline. This also
    // overrides ORVO_LANES.
    chosenKernels().store (wide && cpuHasWideKernels() ? &wideKernels : &baselineKernels, std::memory_order_relaxed);
}
