#include "engine/voice/VoiceLanes.h"

#include <utility>

#include "engine/blocks/FoldState.h"

namespace
{
using V = __m128;

V get (const VoiceLanes::Lanes& l) noexcept { return _mm_load_ps (l.v); }

// From the four scalars: a vector load right after scalar stores to its lanes would
// wait for all of them to retire.
V gather (const float* a, const float* b, const float* c, const float* d, int i) noexcept
{
    return _mm_setr_ps (a[i], b[i], c[i], d[i]);
}
V gather (const VoiceLanes::Lanes& l) noexcept { return gather (l.v, l.v + 1, l.v + 2, l.v + 3, 0); }
void put (VoiceLanes::Lanes& l, V x) noexcept { _mm_store_ps (l.v, x); }
V all (float x) noexcept { return _mm_set1_ps (x); }
V add (V a, V b) noexcept { return _mm_add_ps (a, b); }
V sub (V a, V b) noexcept { return _mm_sub_ps (a, b); }
V mul (V a, V b) noexcept { return _mm_mul_ps (a, b); }

// m ? a : b
V select (V m, V a, V b) noexcept { return _mm_or_ps (_mm_and_ps (m, a), _mm_andnot_ps (m, b)); }

// clampRange's operand order, so NaN goes the same way
V clamp (V x, V lo, V hi) noexcept { return _mm_min_ps (hi, _mm_max_ps (lo, x)); }

V softClip (V x) noexcept
{
    const auto c = clamp (x, all (-3.0f), all (3.0f));
    const auto c2 = mul (c, c);
    return _mm_div_ps (mul (c, add (c2, all (27.0f))), add (mul (all (9.0f), c2), all (27.0f)));
}

// FilterBank::blend
V blend (V dry, V wet, V level) noexcept
{
    return select (_mm_cmpge_ps (level, all (1.0f)), wet, add (dry, mul (sub (wet, dry), level)));
}

struct Svf
{
    V ic1, ic2, a1, a2, a3, k, nextFromIc1, nextFromInput;

    explicit Svf (const VoiceLanes::SvfLanes& l) noexcept
        : ic1 (get (l.ic1)), ic2 (get (l.ic2)), a1 (get (l.a1)), a2 (get (l.a2)), a3 (get (l.a3)),
          k (get (l.k)), nextFromIc1 (get (l.nextFromIc1)), nextFromInput (get (l.nextFromInput))
    {
    }

    void saveTo (VoiceLanes::SvfLanes& l) const noexcept
    {
        put (l.ic1, ic1);
        put (l.ic2, ic2);
    }

    // StateVariableFilter::tick or tickAsymmetric; absent lanes keep their state
    template <bool asymmetric>
    void tick (V x, V present, bool allPresent, V& low, V& band, V& high) noexcept
    {
        const auto e = sub (x, ic2);
        const auto n = add (mul (nextFromIc1, ic1), mul (nextFromInput, e));
        band = add (mul (a1, ic1), mul (a2, e));
        low = add (add (ic2, mul (a2, ic1)), mul (a3, e));
        high = sub (sub (x, mul (k, band)), low);
        const auto newIc2 = sub (mul (all (2.0f), low), ic2);

        V newIc1;
        if constexpr (asymmetric)
        {
            const auto up = _mm_cmpgt_ps (n, _mm_setzero_ps());
            const auto limit = select (up, all (6.0f), all (3.0f / 0.9f));
            const auto m = clamp (n, sub (_mm_setzero_ps(), limit), limit);
            const auto m2 = mul (m, m);
            const auto num = select (up, add (m2, all (108.0f)), add (mul (all (0.8748f), m2), all (29.16f)));
            const auto den = select (up, add (mul (all (9.0f), m2), all (108.0f)), add (mul (all (7.29f), m2), all (27.0f)));
            newIc1 = _mm_div_ps (mul (m, num), den);
        }
        else
        {
            const auto m = clamp (n, all (-9.0f), all (9.0f));
            const auto m2 = mul (m, m);
            newIc1 = _mm_div_ps (mul (m, add (m2, all (243.0f))), add (mul (all (9.0f), m2), all (243.0f)));
        }

        ic1 = allPresent ? newIc1 : select (present, newIc1, ic1);
        ic2 = allPresent ? newIc2 : select (present, newIc2, ic2);
    }
};

struct Ladder
{
    V s1, s2, s3, s4, G, beta, inputGain, f1, f2, f3, f4, outputGain;

    explicit Ladder (const VoiceLanes& l) noexcept
        : s1 (get (l.s1)), s2 (get (l.s2)), s3 (get (l.s3)), s4 (get (l.s4)), G (get (l.G)), beta (get (l.beta)),
          inputGain (get (l.inputGain)), f1 (get (l.f1)), f2 (get (l.f2)), f3 (get (l.f3)), f4 (get (l.f4)),
          outputGain (get (l.outputGain))
    {
    }

    void saveTo (VoiceLanes& l) const noexcept
    {
        put (l.s1, s1);
        put (l.s2, s2);
        put (l.s3, s3);
        put (l.s4, s4);
    }

    V stage (V in, V& s, V present, bool allPresent) const noexcept
    {
        const auto y = add (mul (G, in), mul (beta, s));
        const auto next = sub (mul (all (2.0f), y), s);
        s = allPresent ? next : select (present, next, s);
        return y;
    }

    // LadderFilter::tick
    V tick (V x, V present, bool allPresent) noexcept
    {
        const auto u = sub (mul (inputGain, x), add (add (mul (f1, s1), mul (f2, s2)), add (mul (f3, s3), mul (f4, s4))));
        const auto y1 = stage (softClip (u), s1, present, allPresent);
        const auto y2 = stage (y1, s2, present, allPresent);
        const auto y3 = stage (y2, s3, present, allPresent);
        const auto y4 = stage (y3, s4, present, allPresent);
        return mul (y4, outputGain);
    }
};

struct Fold
{
    V previous, antiderivative, antiderivativeAmount, amount;
    bool folds; // some lane folds: those go through foldAdaa one by one

    explicit Fold (const VoiceLanes& l) noexcept
        : previous (get (l.foldPrevious)), antiderivative (get (l.foldAntiderivative)),
          antiderivativeAmount (get (l.foldAntiderivativeAmount)), amount (gather (l.foldAmount)),
          folds (_mm_movemask_ps (_mm_cmpgt_ps (amount, _mm_setzero_ps())) != 0)
    {
    }

    void saveTo (VoiceLanes& l) const noexcept
    {
        put (l.foldPrevious, previous);
        put (l.foldAntiderivative, antiderivative);
        put (l.foldAntiderivativeAmount, antiderivativeAmount);
    }

    // foldAdaa in the present lanes
    V tick (V x, V present) noexcept
    {
        if (! folds)
        {
            const auto out = mul (add (x, previous), all (0.5f));
            previous = select (present, x, previous);
            antiderivativeAmount = select (present, all (-1.0f), antiderivativeAmount);
            return out;
        }

        alignas (16) float in[4], out[4], p[4], a[4], aa[4], amt[4], m[4];
        _mm_store_ps (in, x);
        _mm_store_ps (p, previous);
        _mm_store_ps (a, antiderivative);
        _mm_store_ps (aa, antiderivativeAmount);
        _mm_store_ps (amt, amount);
        _mm_store_ps (m, present);
        for (int l = 0; l < 4; ++l)
        {
            out[l] = 0.0f;
            if (m[l] == 0.0f) // the mask's bits are zero
                continue;
            FoldState state { p[l], a[l], aa[l] };
            out[l] = foldAdaa (state, in[l], amt[l]);
            p[l] = state.previous;
            a[l] = state.previousAntiderivative;
            aa[l] = state.antiderivativeAmount;
        }
        previous = _mm_load_ps (p);
        antiderivative = _mm_load_ps (a);
        antiderivativeAmount = _mm_load_ps (aa);
        return _mm_load_ps (out);
    }
};

void transpose (V* r) noexcept
{
    _MM_TRANSPOSE4_PS (r[0], r[1], r[2], r[3]);
}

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

void VoiceLanes::silence (int lane) noexcept
{
    const auto i = (size_t) lane;
    for (int j = 0; j < chunk; ++j)
        input[i][j] = envelope[i][j] = 0.0f;
    for (auto* l : { &svfLevel, &ladderLevel, &diodeLevel, &foldAmount, &gain, &leftGain, &rightGain })
        l->v[i] = 0.0f;
}

void VoiceLanes::refreshCoefficients() noexcept
{
    for (auto* l : { &svf.a1, &svf.a2, &svf.a3, &svf.k, &svf.nextFromIc1, &svf.nextFromInput, &diode.a1, &diode.a2,
                     &diode.a3, &diode.k, &diode.nextFromIc1, &diode.nextFromInput, &G, &beta, &inputGain, &f1, &f2,
                     &f3, &f4, &outputGain, &ladderK, &svf.ic1, &svf.ic2, &diode.ic1, &diode.ic2, &s1, &s2, &s3, &s4,
                     &foldPrevious, &foldAntiderivative, &foldAntiderivativeAmount, &dcX1, &dcY1, &dcCoefficient })
        put (*l, gather (*l));
    coefficientsWritten = false;
}

void VoiceLanes::setCutoffs (int lane, const float* cutoffs, const float* resonances, const bool* isUpdated,
                             float sampleRate) noexcept
{
    const auto i = (size_t) lane;
    for (int f = 0; f < 3; ++f)
    {
        cutoff[f].v[i] = cutoffs[f];
        resonance[f].v[i] = resonances[f];
        updated[f].v[i] = isUpdated[f] ? 1.0f : 0.0f;
    }
    rate.v[i] = sampleRate;
    cutoffsWritten = true;
}

// The coefficient formulas of StateVariableFilter and LadderFilter (with filterGain and
// prewarpTan), in float for four lanes; lanes not updated keep theirs.
void VoiceLanes::computeCoefficients() noexcept
{
    cutoffsWritten = false;
    const auto fs = gather (rate);
    const auto one = all (1.0f), two = all (2.0f);

    for (int f = 0; f < 3; ++f)
    {
        const auto update = _mm_cmpneq_ps (gather (updated[f]), _mm_setzero_ps());
        if (_mm_movemask_ps (update) == 0)
            continue;

        const auto held = clamp (gather (cutoff[f]), all (20.0f), mul (all (0.45f), fs));
        const auto x = _mm_div_ps (mul (all (3.14159265358979323846f), held), fs);
        const auto y = mul (x, x);
        const auto p = add (mul (sub (mul (sub (all (378.0f), y), y), all (17325.0f)), y), all (135135.0f));
        const auto q = add (mul (sub (mul (add (mul (all (-28.0f), y), all (3150.0f)), y), all (62370.0f)), y),
                            all (135135.0f));
        const auto g = _mm_div_ps (mul (x, p), q);
        const auto r = clamp (gather (resonance[f]), _mm_setzero_ps(), one);
        const auto set = [update] (Lanes& l, V value) { put (l, select (update, value, get (l))); };

        if (f == 1)
        {
            const auto G1 = _mm_div_ps (g, add (one, g));
            const auto b = sub (one, G1);
            const auto k = mul (all (4.15f), r);
            const auto G2 = mul (G1, G1);
            const auto G4 = mul (G2, G2);
            const auto scale = _mm_div_ps (k, add (mul (k, G4), one));
            const auto F4 = mul (scale, b);
            const auto F3 = mul (F4, G1);
            const auto F2 = mul (F3, G1);
            set (G, G1);
            set (beta, b);
            set (ladderK, k);
            set (inputGain, sub (one, mul (scale, G4)));
            set (f4, F4);
            set (f3, F3);
            set (f2, F2);
            set (f1, mul (F2, G1));
            set (outputGain, add (one, mul (k, all (0.25f))));
            continue;
        }

        auto& l = f == 0 ? svf : diode;
        const auto k = sub (two, mul (all (1.98f), r));
        const auto A1 = _mm_div_ps (one, add (mul (g, add (g, k)), one));
        const auto A2 = mul (g, A1);
        set (l.k, k);
        set (l.a1, A1);
        set (l.a2, A2);
        set (l.a3, mul (g, A2));
        set (l.nextFromIc1, sub (mul (two, A1), one));
        set (l.nextFromInput, mul (two, A2));
    }
}

void VoiceLanes::process (int routing, float* left, float* right, int n) noexcept
{
    if (coefficientsWritten)
        refreshCoefficients();
    if (cutoffsWritten)
        computeCoefficients();

    const auto presentLevel = all (FilterBank::presentLevel);
    const auto lvS = gather (svfLevel), lvL = gather (ladderLevel), lvD = gather (diodeLevel);
    const auto hasS = _mm_cmpgt_ps (lvS, presentLevel);
    const auto hasL = _mm_cmpgt_ps (lvL, presentLevel);
    const auto hasD = _mm_cmpgt_ps (lvD, presentLevel);
    const auto maskS = _mm_movemask_ps (hasS), maskL = _mm_movemask_ps (hasL), maskD = _mm_movemask_ps (hasD);
    const bool allS = maskS == 15, allL = maskL == 15, allD = maskD == 15;
    const auto mLow = gather (morphLow), mBand = gather (morphBand), mHigh = gather (morphHigh);

    // the parallel sum's weight: the levels of the filters that add to it
    const auto zero = _mm_setzero_ps();
    auto total = zero;
    if (routing == FilterBank::parallel)
        total = select (hasS, add (total, lvS), total);
    total = select (hasL, add (total, lvL), total);
    total = select (hasD, add (total, lvD), total);
    const auto belowOne = _mm_cmplt_ps (total, all (1.0f));
    const auto rest = sub (all (1.0f), total);
    const auto normScale = _mm_div_ps (all (1.0f), _mm_sqrt_ps (total));

    V x[chunk], env[chunk];
    for (int j = 0; j < chunk; ++j)
    {
        x[j] = gather (input[0], input[1], input[2], input[3], j);
        env[j] = gather (envelope[0], envelope[1], envelope[2], envelope[3], j);
    }

    Svf sv (svf), dv (diode);
    Ladder lad (*this);
    Fold fo (*this);
    auto dcIn = get (dcX1), dcOut = get (dcY1);
    const auto dcC = get (dcCoefficient);
    const auto g = gather (gain), makeUpGain = gather (makeUp);

    const auto svfOut = [&] (V in) {
        V low, band, high;
        sv.tick<false> (in, hasS, allS, low, band, high);
        return add (add (mul (low, mLow), mul (band, mBand)), mul (high, mHigh));
    };
    const auto diodeOut = [&] (V in) {
        V low, band, high;
        dv.tick<true> (fo.tick (mul (in, all (1.5f)), hasD), hasD, allD, low, band, high);
        return low;
    };

    V out[chunk] = { zero, zero, zero, zero };
    for (int j = 0; j < n; ++j)
    {
        const auto s = x[j];
        V y;
        if (routing == FilterBank::serial)
        {
            y = s;
            if (maskS != 0)
                y = select (hasS, blend (y, svfOut (y), lvS), y);
            if (maskL != 0)
                y = select (hasL, blend (y, lad.tick (y, hasL, allL), lvL), y);
            if (maskD != 0)
                y = select (hasD, blend (y, diodeOut (y), lvD), y);
        }
        else
        {
            auto in = s;
            auto sum = zero;
            if (maskS != 0)
            {
                const auto w = svfOut (s);
                if (routing == FilterBank::parallel)
                    sum = select (hasS, add (sum, mul (w, lvS)), sum);
                else
                    in = select (hasS, blend (s, w, lvS), s);
            }
            if (maskL != 0)
                sum = select (hasL, add (sum, mul (lad.tick (in, hasL, allL), lvL)), sum);
            if (maskD != 0)
                sum = select (hasD, add (sum, mul (diodeOut (in), lvD)), sum);
            y = select (belowOne, add (mul (rest, in), sum), mul (sum, normScale));
        }

        // DC blocker, then the amplifier's soft clip
        const auto dc = add (sub (y, dcIn), mul (dcC, dcOut));
        dcIn = y;
        dcOut = dc;
        out[j] = mul (softClip (mul (mul (dc, env[j]), g)), makeUpGain);
    }

    sv.saveTo (svf);
    dv.saveTo (diode);
    lad.saveTo (*this);
    fo.saveTo (*this);
    put (dcX1, dcIn);
    put (dcY1, dcOut);

    // sum the lanes of each sample: transposed, each vector holds one lane's samples
    const auto addOut = [n] (float* dest, V* samples) {
        transpose (samples);
        const auto sum = add (add (samples[0], samples[1]), add (samples[2], samples[3]));
        if (n == chunk)
        {
            _mm_storeu_ps (dest, add (_mm_loadu_ps (dest), sum));
            return;
        }
        alignas (16) float t[chunk];
        _mm_store_ps (t, sum);
        for (int j = 0; j < n; ++j)
            dest[j] += t[j];
    };

    if (right == nullptr)
    {
        addOut (left, out);
        return;
    }

    const auto lg = gather (leftGain), rg = gather (rightGain);
    V l[chunk], r[chunk];
    for (int j = 0; j < chunk; ++j)
    {
        l[j] = mul (out[j], lg);
        r[j] = mul (out[j], rg);
    }
    addOut (left, l);
    addOut (right, r);
}
