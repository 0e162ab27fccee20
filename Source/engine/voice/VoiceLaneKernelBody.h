// The voice lanes' kernels, written once against the eight-lane float operations of
// LaneVectorsSse2.h or LaneVectorsAvx2.h. Included (without a guard) by each of the
// two kernel files inside its own namespace, after that file's vector header, so the
// baseline and the AVX2 build have their own copies of everything here.
//
// Each lane does the float operations of FilterBank, the DC blocker and the
// amplifier in the same order, so a voice sounds here as it does alone.

using Lanes = VoiceLanes::Lanes;

inline F8 get (const Lanes& l) noexcept { return loadAligned (l.v); }
inline F8 gather (const Lanes& l) noexcept { return gatherScalars (l.v); }
inline void put (Lanes& l, F8 x) noexcept { storeAligned (l.v, x); }

// clampRange's operand order, so NaN goes the same way
inline F8 clamp (F8 x, F8 lo, F8 hi) noexcept { return minOf (hi, maxOf (lo, x)); }

inline F8 softClip (F8 x) noexcept
{
    const auto c = clamp (x, all (-3.0f), all (3.0f));
    const auto c2 = mul (c, c);
    return div (mul (c, add (c2, all (27.0f))), add (mul (all (9.0f), c2), all (27.0f)));
}

// FilterBank::blend
inline F8 blend (F8 dry, F8 wet, F8 level) noexcept
{
    return select (atLeast (level, all (1.0f)), wet, add (dry, mul (sub (wet, dry), level)));
}

struct Svf
{
    F8 ic1, ic2, a1, a2, a3, k, nextFromIc1, nextFromInput;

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
    void tick (F8 x, F8 present, bool allPresent, F8& low, F8& band, F8& high) noexcept
    {
        const auto e = sub (x, ic2);
        const auto n = add (mul (nextFromIc1, ic1), mul (nextFromInput, e));
        band = add (mul (a1, ic1), mul (a2, e));
        low = add (add (ic2, mul (a2, ic1)), mul (a3, e));
        high = sub (sub (x, mul (k, band)), low);
        const auto newIc2 = sub (mul (all (2.0f), low), ic2);

        F8 newIc1;
        if constexpr (asymmetric)
        {
            const auto up = greaterThan (n, zero());
            const auto limit = select (up, all (6.0f), all (3.0f / 0.9f));
            const auto m = clamp (n, sub (zero(), limit), limit);
            const auto m2 = mul (m, m);
            const auto num = select (up, add (m2, all (108.0f)), add (mul (all (0.8748f), m2), all (29.16f)));
            const auto den = select (up, add (mul (all (9.0f), m2), all (108.0f)), add (mul (all (7.29f), m2), all (27.0f)));
            newIc1 = div (mul (m, num), den);
        }
        else
        {
            const auto m = clamp (n, all (-9.0f), all (9.0f));
            const auto m2 = mul (m, m);
            newIc1 = div (mul (m, add (m2, all (243.0f))), add (mul (all (9.0f), m2), all (243.0f)));
        }

        ic1 = allPresent ? newIc1 : select (present, newIc1, ic1);
        ic2 = allPresent ? newIc2 : select (present, newIc2, ic2);
    }
};

struct Ladder
{
    F8 s1, s2, s3, s4, G, beta, inputGain, f1, f2, f3, f4, outputGain;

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

    F8 stage (F8 in, F8& s, F8 present, bool allPresent) const noexcept
    {
        const auto y = add (mul (G, in), mul (beta, s));
        const auto next = sub (mul (all (2.0f), y), s);
        s = allPresent ? next : select (present, next, s);
        return y;
    }

    // LadderFilter::tick
    F8 tick (F8 x, F8 present, bool allPresent) noexcept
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
    F8 previous, antiderivative, antiderivativeAmount, amount;
    bool folds; // some lane folds: those go through foldAdaa one by one

    explicit Fold (const VoiceLanes& l) noexcept
        : previous (get (l.foldPrevious)), antiderivative (get (l.foldAntiderivative)),
          antiderivativeAmount (get (l.foldAntiderivativeAmount)), amount (gather (l.foldAmount)),
          folds (signBits (greaterThan (amount, zero())) != 0)
    {
    }

    void saveTo (VoiceLanes& l) const noexcept
    {
        put (l.foldPrevious, previous);
        put (l.foldAntiderivative, antiderivative);
        put (l.foldAntiderivativeAmount, antiderivativeAmount);
    }

    // foldAdaa in the present lanes
    F8 tick (F8 x, F8 present) noexcept
    {
        if (! folds)
        {
            const auto out = mul (add (x, previous), all (0.5f));
            previous = select (present, x, previous);
            antiderivativeAmount = select (present, all (-1.0f), antiderivativeAmount);
            return out;
        }

        constexpr int n = VoiceLanes::numLanes;
        alignas (32) float in[n], out[n], p[n], a[n], aa[n], amt[n], m[n];
        storeAligned (in, x);
        storeAligned (p, previous);
        storeAligned (a, antiderivative);
        storeAligned (aa, antiderivativeAmount);
        storeAligned (amt, amount);
        storeAligned (m, present);
        for (int l = 0; l < n; ++l)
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
        previous = loadAligned (p);
        antiderivative = loadAligned (a);
        antiderivativeAmount = loadAligned (aa);
        return loadAligned (out);
    }
};

void refreshCoefficients (VoiceLanes& v) noexcept
{
    for (auto* l : { &v.svf.a1, &v.svf.a2, &v.svf.a3, &v.svf.k, &v.svf.nextFromIc1, &v.svf.nextFromInput, &v.diode.a1,
                     &v.diode.a2, &v.diode.a3, &v.diode.k, &v.diode.nextFromIc1, &v.diode.nextFromInput, &v.G, &v.beta,
                     &v.inputGain, &v.f1, &v.f2, &v.f3, &v.f4, &v.outputGain, &v.ladderK, &v.svf.ic1, &v.svf.ic2,
                     &v.diode.ic1, &v.diode.ic2, &v.s1, &v.s2, &v.s3, &v.s4, &v.foldPrevious, &v.foldAntiderivative,
                     &v.foldAntiderivativeAmount, &v.dcX1, &v.dcY1, &v.dcCoefficient })
        put (*l, gather (*l));
    v.coefficientsWritten = false;
}

// The coefficient formulas of StateVariableFilter and LadderFilter (with filterGain and
// prewarpTan), in float for all lanes; lanes not updated keep theirs.
void computeCoefficients (VoiceLanes& v) noexcept
{
    v.cutoffsWritten = false;
    const auto fs = gather (v.rate);
    const auto one = all (1.0f), two = all (2.0f);

    for (int f = 0; f < 3; ++f)
    {
        const auto update = notEqual (gather (v.updated[f]), zero());
        if (signBits (update) == 0)
            continue;

        const auto held = clamp (gather (v.cutoff[f]), all (20.0f), mul (all (0.45f), fs));
        const auto x = div (mul (all (3.14159265358979323846f), held), fs);
        const auto y = mul (x, x);
        const auto p = add (mul (sub (mul (sub (all (378.0f), y), y), all (17325.0f)), y), all (135135.0f));
        const auto q = add (mul (sub (mul (add (mul (all (-28.0f), y), all (3150.0f)), y), all (62370.0f)), y),
                            all (135135.0f));
        const auto g = div (mul (x, p), q);
        const auto r = clamp (gather (v.resonance[f]), zero(), one);
        const auto set = [update] (Lanes& l, F8 value) { put (l, select (update, value, get (l))); };

        if (f == 1)
        {
            const auto G1 = div (g, add (one, g));
            const auto b = sub (one, G1);
            const auto k = mul (all (4.15f), r);
            const auto G2 = mul (G1, G1);
            const auto G4 = mul (G2, G2);
            const auto scale = div (k, add (mul (k, G4), one));
            const auto F4 = mul (scale, b);
            const auto F3 = mul (F4, G1);
            const auto F2 = mul (F3, G1);
            set (v.G, G1);
            set (v.beta, b);
            set (v.ladderK, k);
            set (v.inputGain, sub (one, mul (scale, G4)));
            set (v.f4, F4);
            set (v.f3, F3);
            set (v.f2, F2);
            set (v.f1, mul (F2, G1));
            set (v.outputGain, add (one, mul (k, all (0.25f))));
            continue;
        }

        auto& l = f == 0 ? v.svf : v.diode;
        const auto k = sub (two, mul (all (1.98f), r));
        const auto A1 = div (one, add (mul (g, add (g, k)), one));
        const auto A2 = mul (g, A1);
        set (l.k, k);
        set (l.a1, A1);
        set (l.a2, A2);
        set (l.a3, mul (g, A2));
        set (l.nextFromIc1, sub (mul (two, A1), one));
        set (l.nextFromInput, mul (two, A2));
    }
}

void process (VoiceLanes& v, int routing, float* left, float* right, int n) noexcept
{
    constexpr int chunk = VoiceLanes::chunk;
    if (v.coefficientsWritten)
        refreshCoefficients (v);
    if (v.cutoffsWritten)
        computeCoefficients (v);

    const auto presentLevel = all (FilterBank::presentLevel);
    const auto lvS = gather (v.svfLevel), lvL = gather (v.ladderLevel), lvD = gather (v.diodeLevel);
    const auto hasS = greaterThan (lvS, presentLevel);
    const auto hasL = greaterThan (lvL, presentLevel);
    const auto hasD = greaterThan (lvD, presentLevel);
    constexpr int everyLane = (1 << VoiceLanes::numLanes) - 1;
    const auto maskS = signBits (hasS), maskL = signBits (hasL), maskD = signBits (hasD);
    const bool allS = maskS == everyLane, allL = maskL == everyLane, allD = maskD == everyLane;
    const auto mLow = gather (v.morphLow), mBand = gather (v.morphBand), mHigh = gather (v.morphHigh);

    // the parallel sum's weight: the levels of the filters that add to it
    auto total = zero();
    if (routing == FilterBank::parallel)
        total = select (hasS, add (total, lvS), total);
    total = select (hasL, add (total, lvL), total);
    total = select (hasD, add (total, lvD), total);
    const auto belowOne = lessThan (total, all (1.0f));
    const auto rest = sub (all (1.0f), total);
    const auto normScale = div (all (1.0f), squareRoot (total));

    F8 x[chunk], env[chunk];
    for (int j = 0; j < chunk; ++j)
    {
        x[j] = gatherStrided (&v.input[0][j], chunk);
        env[j] = gatherStrided (&v.envelope[0][j], chunk);
    }

    Svf sv (v.svf), dv (v.diode);
    Ladder lad (v);
    Fold fo (v);
    auto dcIn = get (v.dcX1), dcOut = get (v.dcY1);
    const auto dcC = get (v.dcCoefficient);
    const auto g = gather (v.gain), makeUpGain = gather (v.makeUp);

    const auto svfOut = [&] (F8 in) {
        F8 low, band, high;
        sv.tick<false> (in, hasS, allS, low, band, high);
        return add (add (mul (low, mLow), mul (band, mBand)), mul (high, mHigh));
    };
    const auto diodeOut = [&] (F8 in) {
        F8 low, band, high;
        dv.tick<true> (fo.tick (mul (in, all (1.5f)), hasD), hasD, allD, low, band, high);
        return low;
    };

    F8 out[chunk] = { zero(), zero(), zero(), zero() };
    for (int j = 0; j < n; ++j)
    {
        const auto s = x[j];
        F8 y;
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
            auto sum = zero();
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

    sv.saveTo (v.svf);
    dv.saveTo (v.diode);
    lad.saveTo (v);
    fo.saveTo (v);
    put (v.dcX1, dcIn);
    put (v.dcY1, dcOut);

    if (right == nullptr)
    {
        addLaneSums (left, out, n);
        return;
    }

    const auto lg = gather (v.leftGain), rg = gather (v.rightGain);
    F8 l[chunk], r[chunk];
    for (int j = 0; j < chunk; ++j)
    {
        l[j] = mul (out[j], lg);
        r[j] = mul (out[j], rg);
    }
    addLaneSums (left, l, n);
    addLaneSums (right, r, n);
}
