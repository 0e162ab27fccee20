// The voice lanes' kernels, written once against the eight-lane float operations of
// LaneVectorsSse2.h or LaneVectorsAvx2.h. Included (without a guard) by each of the
// two kernel files inside its own namespace, after that file's vector header, so the
// baseline and the AVX2 build have their own copies of everything here.
//
// Each lane does the float operations of FilterBank, the DC blocker and the
// amplifier in the same order, so a voice sounds here as it does alone.

using Lanes = VoiceLanes::Lanes;

inline F8 get (const Lanes& l) noexcept { return loadAligned (l.v); }
// Meant for fields such as those setLaneValues writes one lane at a time. A wide load straight
// after narrow stores can stall, since the processor cannot forward several small stores into one
// load.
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
    // From level 1 up the wet signal is taken as it is, because dry + (wet - dry) need not round
    // back to wet.
    return select (atLeast (level, all (1.0f)), wet, add (dry, mul (sub (wet, dry), level)));
}

// Working copy of one state variable filter bank for a chunk. The coefficients stay fixed and only
// ic1 and ic2 move, so saveTo must follow the last tick or the chunk's state is lost.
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
        // The linear next value of the first integrator. With nextFromIc1 = 2 * a1 - 1 and
        // nextFromInput = 2 * a2 it equals 2 * band - ic1, the same trapezoidal step as newIc2
        // below, but this one is saturated before it is stored.
        const auto n = add (mul (nextFromIc1, ic1), mul (nextFromInput, e));
        band = add (mul (a1, ic1), mul (a2, e));
        low = add (add (ic2, mul (a2, ic1)), mul (a3, e));
        high = sub (sub (x, mul (k, band)), low);
        const auto newIc2 = sub (mul (all (2.0f), low), ic2);

        F8 newIc1;
        if constexpr (asymmetric)
        {
            // The two halves saturate differently. Upwards the slope at zero is 1 and the limit 6
            // gives 6 * 144 / 432 = 2; downwards the slope is 29.16 / 27 = 1.08 and the limit
            // -3.33 gives about -1.2. Both halves pass through 0, so the curve has no jump there.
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
            // The same curve on both sides: slope 1 at zero, and at the limit 9 * 324 / 972 = 3,
            // where it goes flat.
            const auto m = clamp (n, all (-9.0f), all (9.0f));
            const auto m2 = mul (m, m);
            newIc1 = div (mul (m, add (m2, all (243.0f))), add (mul (all (9.0f), m2), all (243.0f)));
        }

        // With every lane present the select is skipped; otherwise an absent lane must keep its
        // old integrators, since its results here come from an input it does not play.
        ic1 = allPresent ? newIc1 : select (present, newIc1, ic1);
        ic2 = allPresent ? newIc2 : select (present, newIc2, ic2);
    }
};

// Working copy of the four-pole ladder for a chunk. tick changes s1 to s4 and nothing else, so
// those are what saveTo writes back.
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

    // One trapezoidal one-pole low-pass. beta is 1 - G, so a constant input settles at y = s = in,
    // unity gain. The new state uses the old s, so y is computed first.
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
        // Solves the feedback loop without a sample of delay: the f terms are the part of the last
        // stage's output that the stored states already determine, scaled by the feedback. The
        // solution is that of the linear loop, and the soft clip is applied to its result
        // afterwards.
        const auto u = sub (mul (inputGain, x), add (add (mul (f1, s1), mul (f2, s2)), add (mul (f3, s3), mul (f4, s4))));
        const auto y1 = stage (softClip (u), s1, present, allPresent);
        const auto y2 = stage (y1, s2, present, allPresent);
        const auto y3 = stage (y2, s3, present, allPresent);
        const auto y4 = stage (y3, s4, present, allPresent);
        return mul (y4, outputGain);
    }
};

// Wave folder ahead of the diode filter. The amount is fixed for the chunk, so whether any lane
// folds is decided once, in the constructor.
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
            // With nothing to fold, the output is the mean of this input and the last. The
            // antiderivative is not kept up to date on this path, so its amount is set to -1,
            // which no folding lane's positive amount can equal.
            const auto out = mul (add (x, previous), all (0.5f));
            previous = select (present, x, previous);
            antiderivativeAmount = select (present, all (-1.0f), antiderivativeAmount);
            return out;
        }

        constexpr int n = VoiceLanes::numLanes;
        // foldAdaa is scalar, so input and state go out to arrays and come back. Once one lane
        // folds, present lanes with amount 0 take this path too.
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
            // A present lane's mask has all bits set, which as a float is NaN and compares unequal
            // to 0, so it goes on. An absent lane keeps its state and outputs 0.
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

// fastExp2, lane by lane
inline D8 exp2Of (const D8& x) noexcept
{
    // 1.5 * 2^52. Adding it leaves no mantissa bits for a fraction, so the sum rounds to a whole
    // number, which also sits in its low bits for the last line to use.
    constexpr double roundingShift = 6755399441055744.0;
    const auto shifted = addD (x, allD (roundingShift));
    const auto whole = subD (shifted, allD (roundingShift));
    // The remainder lies in -0.5..0.5, which keeps the series short. For x = 2.75, whole is 3 and
    // f = -0.25 * ln 2 = -0.173; e^f = 0.841, and times 2^3 that is 6.73.
    const auto f = mulD (subD (x, whole), allD (0.69314718055994530942));
    const auto f2 = mulD (f, f);
    const auto f4 = mulD (f2, f2);
    // The Taylor series of e^f up to f^9, grouped in pairs so that the parts can be computed side
    // by side. Another grouping would round differently.
    const auto p01 = addD (allD (1.0), f);
    const auto p23 = addD (allD (0.5), mulD (f, allD (1.0 / 6.0)));
    const auto p45 = addD (allD (1.0 / 24.0), mulD (f, allD (1.0 / 120.0)));
    const auto p67 = addD (allD (1.0 / 720.0), mulD (f, allD (1.0 / 5040.0)));
    const auto p89 = addD (allD (1.0 / 40320.0), mulD (f, allD (1.0 / 362880.0)));
    const auto low = addD (p01, mulD (f2, p23));
    const auto high = addD (p45, mulD (f2, p67));
    const auto p = addD (addD (low, mulD (f4, high)), mulD (mulD (f4, f4), p89));
    // Builds 2^whole by putting whole + 1023 into the exponent field, so whole has to stay within
    // the normal range, -1022 to 1023.
    return mulD (p, lowWordPlusShifted (shifted, 1023));
}

// Changes no value: each field is read lane by lane and stored back as one vector, so that the
// aligned loads in process and computeCoefficients follow a wide store. The list covers filter,
// folder and DC blocker states as well as coefficients.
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
        // Filter 0 is the state variable filter, 1 the ladder and 2 the diode filter. A filter
        // with no lane marked is skipped; otherwise set writes the marked lanes and puts the
        // others' old values back.
        const auto update = notEqual (gather (v.updated[f]), zero());
        if (signBits (update) == 0)
            continue;

        const auto set = [update] (Lanes& l, F8 value) { put (l, select (update, value, get (l))); };
        // (float) fastExp2 of the octaves, as the voice would take it
        const auto hz = toFloats (exp2Of (toDoubles (gather (v.cutoffOctaves[f]))));
        // The stored cutoff is the unlimited one; the limits below apply just to the coefficients.
        set (v.cutoff[f], hz);
        const auto held = clamp (hz, all (20.0f), mul (all (0.45f), fs));
        // tan (pi * f / fs) as a ratio of polynomials, x * p / q. The upper limit of 0.45 fs
        // (21600 Hz at 48 kHz) keeps x at or below 1.414, short of the pole at pi / 2, so g stays
        // finite and positive.
        const auto x = div (mul (all (3.14159265358979323846f), held), fs);
        const auto y = mul (x, x);
        const auto p = add (mul (sub (mul (sub (all (378.0f), y), y), all (17325.0f)), y), all (135135.0f));
        const auto q = add (mul (sub (mul (add (mul (all (-28.0f), y), all (3150.0f)), y), all (62370.0f)), y),
                            all (135135.0f));
        const auto g = div (mul (x, p), q);
        const auto r = clamp (gather (v.resonance[f]), zero(), one);

        if (f == 1)
        {
            const auto G1 = div (g, add (one, g));
            const auto b = sub (one, G1);
            // Full resonance gives 4.15, a little past the feedback of 4 at which a linear
            // four-pole ladder starts to oscillate by itself.
            const auto k = mul (all (4.15f), r);
            const auto G2 = mul (G1, G1);
            const auto G4 = mul (G2, G2);
            // k / (1 + k * G^4), the feedback with the loop solved. For g = 1 and r = 1, G1 = 0.5,
            // G4 = 0.0625 and scale = 4.15 / 1.259 = 3.30, which makes inputGain 1 - 3.30 * 0.0625
            // = 0.794, the same as 1 / 1.259.
            const auto scale = div (k, add (mul (k, G4), one));
            // A state passes through the later stages before it reaches the output, so each
            // earlier one is weighted by one more factor G1: s4 by none, s1 by three.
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
            // Feedback lowers the passband, and this gives part of the level back: 1 without
            // resonance, 2.04 at full.
            set (v.outputGain, add (one, mul (k, all (0.25f))));
            continue;
        }

        auto& l = f == 0 ? v.svf : v.diode;
        // Damping runs from 2 without resonance to 0.02 at full, so it never reaches zero.
        const auto k = sub (two, mul (all (1.98f), r));
        const auto A1 = div (one, add (mul (g, add (g, k)), one));
        const auto A2 = mul (g, A1);
        set (l.k, k);
        set (l.a1, A1);
        set (l.a2, A2);
        set (l.a3, mul (g, A2));
        // These two fold the trapezoidal update into one step for Svf::tick. For g = 1 and r = 0,
        // k = 2, A1 = A2 = 0.25, and the factors are -0.5 and 0.5.
        set (l.nextFromIc1, sub (mul (two, A1), one));
        set (l.nextFromInput, mul (two, A2));
    }
}

// Filters and amplifies one chunk of up to 4 samples and adds the lanes' sum to left and right.
// Before it, v.mixed must hold the driven mix, v.envelope the amplifier envelopes, and the lane
// values this chunk's settings.
void process (VoiceLanes& v, int routing, float* left, float* right, int n) noexcept
{
    constexpr int chunk = VoiceLanes::chunk;
    // The refresh goes first because computeCoefficients loads whole vectors to keep the lanes it
    // does not update.
    if (v.coefficientsWritten)
        refreshCoefficients (v);
    if (v.cutoffsWritten)
        computeCoefficients (v);

    const auto presentLevel = all (FilterBank::presentLevel);
    const auto lvS = gather (v.svfLevel), lvL = gather (v.ladderLevel), lvD = gather (v.diodeLevel);
    // A filter at or below presentLevel is absent in that lane: it adds nothing to the output and
    // its state stands still. The masks let a filter that no lane uses be skipped altogether.
    const auto hasS = greaterThan (lvS, presentLevel);
    const auto hasL = greaterThan (lvL, presentLevel);
    const auto hasD = greaterThan (lvD, presentLevel);
    constexpr int everyLane = (1 << VoiceLanes::numLanes) - 1;
    const auto maskS = signBits (hasS), maskL = signBits (hasL), maskD = signBits (hasD);
    const bool allS = maskS == everyLane, allL = maskL == everyLane, allD = maskD == everyLane;
    const auto mLow = gather (v.morphLow), mBand = gather (v.morphBand), mHigh = gather (v.morphHigh);

    // the parallel sum's weight: the levels of the filters that add to it
    auto total = zero();
    // Outside the parallel routing the state variable filter feeds the other two instead of adding
    // to the sum, so its level does not count here.
    if (routing == FilterBank::parallel)
        total = select (hasS, add (total, lvS), total);
    total = select (hasL, add (total, lvL), total);
    total = select (hasD, add (total, lvD), total);
    const auto belowOne = lessThan (total, all (1.0f));
    const auto rest = sub (all (1.0f), total);
    // Infinite where total is 0, but those lanes are below one and take the other branch of the
    // select.
    const auto normScale = div (all (1.0f), squareRoot (total));

    F8 x[chunk], env[chunk];
    for (int j = 0; j < chunk; ++j)
    {
        x[j] = get (v.mixed[j]);
        // Envelopes are stored lane by lane, 4 samples each, so sample j of successive lanes lies
        // chunk floats apart.
        env[j] = gatherStrided (&v.envelope[0][j], chunk);
    }

    Svf sv (v.svf), dv (v.diode);
    Ladder lad (v);
    Fold fo (v);
    auto dcIn = get (v.dcX1), dcOut = get (v.dcY1);
    const auto dcC = get (v.dcCoefficient);
    const auto g = gather (v.gain), makeUpGain = gather (v.makeUp);

    // Advances the filter's state, so it may run at most once per sample; the same holds for
    // diodeOut and lad.tick.
    const auto svfOut = [&] (F8 in) {
        F8 low, band, high;
        sv.tick<false> (in, hasS, allS, low, band, high);
        return add (add (mul (low, mLow), mul (band, mBand)), mul (high, mHigh));
    };
    const auto diodeOut = [&] (F8 in) {
        F8 low, band, high;
        // The folder is part of the diode path: gain of 1.5, fold, then the asymmetric filter, of
        // which the low-pass output alone is used.
        dv.tick<true> (fo.tick (mul (in, all (1.5f)), hasD), hasD, allD, low, band, high);
        return low;
    };

    // Samples from n on stay zero.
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
            // Each filter takes what the one before left in y, and a lane without the filter
            // passes y on unchanged.
            if (maskL != 0)
                y = select (hasL, blend (y, lad.tick (y, hasL, allL), lvL), y);
            if (maskD != 0)
                y = select (hasD, blend (y, diodeOut (y), lvD), y);
        }
        else
        {
            // What the ladder and the diode filter hear: the source itself in parallel, otherwise
            // the source blended with the state variable filter's output.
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
            // Below a total of 1 the rest is filled with the unfiltered input: levels 0.5 and 0.25
            // leave 0.25 of it. From 1 up the sum is divided by the root of the total, so 2 gives
            // a factor of 0.707. At exactly 1 both forms equal sum, so a moving level makes no
            // jump.
            y = select (belowOne, add (mul (rest, in), sum), mul (sum, normScale));
        }

        // DC blocker, then the amplifier's soft clip
        const auto dc = add (sub (y, dcIn), mul (dcC, dcOut));
        // The difference above needs the previous input and output, so both are replaced after it.
        dcIn = y;
        dcOut = dc;
        // The gain includes the push and makeUpGain is its reciprocal. With analog at 0.5 the push
        // is 1.8: the clipper is driven 1.8 times harder, and its ceiling comes down to 0.56.
        out[j] = mul (softClip (mul (mul (dc, env[j]), g)), makeUpGain);
    }

    // The working copies go back to the bank before either return, so mono and stereo leave the
    // same state for the next chunk.
    sv.saveTo (v.svf);
    dv.saveTo (v.diode);
    lad.saveTo (v);
    fo.saveTo (v);
    put (v.dcX1, dcIn);
    put (v.dcY1, dcOut);

    if (right == nullptr)
    {
        // One channel takes the lanes without their pan gains.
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

//==============================================================================
// Oscillators, mixer and drive, for the lanes whose voices take the chunk path.

// BlepOscillator::Edge::at: the polyBLEP at correction width `width` (its reciprocal
// `inverse`) for phases t and t - 1 as floats.
inline F8 edgeAt (F8 t, F8 tm1, F8 width, F8 inverse) noexcept
{
    const auto one = all (1.0f), two = all (2.0f);
    const auto lead = lessThan (t, width);
    const auto trail = greaterThan (tm1, sub (zero(), width));
    const auto x = mul (t, inverse);
    const auto y = mul (tm1, inverse);
    // This is -(1 - x)² just after the edge, rising from -1 to 0, and trailing is (1 + y)² just
    // before it, rising from 0 to 1. At width 0.1, phase 0.05 gives -0.25 and phase 0.95 gives
    // 0.25; away from the edge the mask leaves 0.
    const auto leading = sub (sub (mul (two, x), mul (x, x)), one);
    const auto trailing = add (add (mul (y, y), mul (two, y)), one);
    return select (lead, leading, bitAnd (trail, trailing));
}

// x - 1 where x >= 1
inline D8 wrapOnce (const D8& x) noexcept
{
    // One subtraction is enough for x below 2. In runOscillators a start below 1 and a step below
    // 0.25 keep the chunk's phases below 1.75.
    const auto one = allD (1.0);
    return subD (x, bitAndD (atLeastD (x, one), one));
}

// BlepOscillator::sine4
inline F8 sineOf (F8 t) noexcept
{
    const auto sign = all (-0.0f);
    // r runs over -1..1, and its outer halves are folded back so the polynomial for sin (pi * r)
    // is used within ±0.5. Starting half a cycle away inverts the sine, which the final sign flip
    // undoes: t = 0.25 gives r = -0.5, the polynomial -1 and the result 1.
    auto r = sub (mul (all (2.0f), t), all (1.0f));
    const auto a = bitAndNot (sign, r);
    const auto folded = bitOr (sub (all (1.0f), a), bitAnd (sign, r));
    r = select (greaterThan (a, all (0.5f)), folded, r);
    const auto y = mul (r, r);
    auto s = all (-0.007370430945714348f);
    s = add (mul (s, y), all (0.08214588661112819f));
    s = sub (mul (s, y), all (0.5992645293207919f));
    s = add (mul (s, y), all (2.550164039877345f));
    s = sub (mul (s, y), all (5.167712780049969f));
    s = add (mul (s, y), all (3.141592653589793f));
    return bitXor (mul (s, r), sign);
}

// BlepOscillator::tickChunk for the lanes in run.mask whose chunk advances at once,
// each with the same operations as the oscillator's own chunk. out[j] gets every
// lane's sample j; the other lanes' samples are left to the caller. Returns the lanes
// it ran.
int runOscillators (VoiceLanes::OscillatorRun& run, Lanes* out) noexcept
{
    constexpr int n = VoiceLanes::numLanes;
    alignas (32) double increment[n];
    // Read through the pointers for each chunk, so new control values arrive without another
    // prepare. Unused lanes point at spares, which makes the reads valid in all lanes.
    for (int l = 0; l < n; ++l)
        increment[l] = *run.increment[l] * run.incrementScale;

    // The phases come from the run, not from the oscillators: whoever ticks a voice's oscillator
    // directly must store it first and load it afterwards, as sourceLanes does.
    const auto start = loadD (run.phase), dt = loadD (increment);
    // BlepOscillator::advancesAtOnce
    const auto mask = run.mask & signBitsD (bitAndD (bitAndD (greaterThanD (dt, allD (0.0)), lessThanD (dt, allD (0.25))),
                                                     bitAndD (atLeastD (start, allD (0.0)), lessThanD (start, allD (1.0)))));
    if (mask == 0)
        return 0;

    // Each phase is computed from the start instead of from the one before. The order of
    // operations decides the rounding, so it must stay equal to the oscillator's own.
    const D8 p[4] = { wrapOnce (addD (start, allD (0.0))), wrapOnce (addD (start, dt)),
                      wrapOnce (addD (start, mulD (allD (2.0), dt))), wrapOnce (addD (start, mulD (allD (3.0), dt))) };
    const auto next = addD (p[3], dt);
    const auto taken = laneMaskD (mask);
    storeD (run.wrapped, selectD (taken, atLeastD (next, allD (1.0)), loadD (run.wrapped)));
    storeD (run.phase, selectD (taken, wrapOnce (next), start));

    F8 t[4], tm1[4];
    for (int j = 0; j < 4; ++j)
    {
        // The subtraction is done in double before the conversion, because t - 1 taken from a
        // rounded float would lose the small distances just before the wrap.
        t[j] = toFloats (subD (p[j], allD (0.0)));
        tm1[j] = toFloats (subD (p[j], allD (1.0)));
    }
    // Edge: the width is dt (below 0.25 here) as a float
    const auto width = toFloats (dt);
    const auto inverse = div (all (1.0f), width);

    F8 v[4];
    switch (run.wave)
    {
        case BlepOscillator::sine:
            for (int j = 0; j < 4; ++j)
                v[j] = sineOf (t[j]);
            break;

        case BlepOscillator::triangle:
            // 4 * |t - 0.5| - 1, so 1 at phase 0 and -1 at 0.5. It has no jump, hence no edge
            // correction.
            for (int j = 0; j < 4; ++j)
                v[j] = sub (mul (bitAndNot (all (-0.0f), sub (t[j], all (0.5f))), all (4.0f)), all (1.0f));
            break;

        case BlepOscillator::saw:
        {
            const auto c = loadAligned (run.curve);
            // The bend c * t * (1 - t) averages c / 6 over a cycle, doubled to c / 3 by the
            // scaling to ±1; taking that away keeps the saw free of DC. The bend is 0 at both
            // ends, so the jump stays 2 for any curve.
            const auto third = mul (c, all (1.0f / 3.0f));
            for (int j = 0; j < 4; ++j)
            {
                const auto bent = add (mul (mul (c, t[j]), sub (all (1.0f), t[j])), t[j]);
                const auto naive = sub (mul (bent, all (2.0f)), all (1.0f));
                v[j] = sub (sub (naive, edgeAt (t[j], tm1[j], width, inverse)), third);
            }
            break;
        }

        // Pulse: high while the phase is below the width.
        default:
        {
            alignas (32) double widths[n];
            for (int l = 0; l < n; ++l)
                widths[l] = *run.width[l];
            const auto w = loadD (widths);
            const auto shift = subD (allD (1.0), w);
            const auto widthF = toFloats (w);
            const auto mean = toFloats (subD (mulD (allD (2.0), w), allD (1.0)));
            for (int j = 0; j < 4; ++j)
            {
                // The phase counted from the falling edge: with width 0.25, t = 0.3 gives 1.05,
                // wrapped to 0.05. The same edge function then serves both edges, with opposite
                // signs.
                const auto q = wrapOnce (addD (p[j], shift));
                const auto level = select (lessThan (t[j], widthF), all (1.0f), all (-1.0f));
                const auto edges = sub (edgeAt (t[j], tm1[j], width, inverse),
                                        edgeAt (toFloats (subD (q, allD (0.0))), toFloats (subD (q, allD (1.0))), width, inverse));
                v[j] = sub (add (level, edges), mean);
            }
            break;
        }
    }

    // BlepOscillator::finishChunk: the output runs one sample behind
    const auto held = loadAligned (run.held);
    // Whole vectors are stored, so lanes outside the mask receive meaningless samples. sourceLanes
    // therefore writes its single lanes after this call, and mixAndDrive blanks the oscillators a
    // voice does not run.
    put (out[0], held);
    put (out[1], v[0]);
    put (out[2], v[1]);
    put (out[3], v[2]);
    // The last sample waits here for the next chunk; a lane that did not run must keep its own.
    storeAligned (run.held, select (laneMask (mask), v[3], held));
    return mask;
}

// DriveState::logCosh, lane by lane
inline D8 logCoshOf (const D8& u) noexcept
{
    constexpr double sqrt2 = 1.41421356237309504880;
    // ln cosh u = |u| + ln (1 + e^(-2|u|)) - ln 2, which avoids the overflow of cosh itself. The
    // factor 1.4427 turns the power of e into a power of 2.
    const auto a = bitAndNotD (allD (-0.0), u);
    const auto m = addD (allD (1.0), exp2Of (mulD (allD (-2.0 * 1.44269504088896340736), a)));
    // m lies between 1 and 2, so measuring it against the root of 2 keeps |y| below 0.172, and ln
    // m = ln 2 / 2 + 2 * atanh (y). The atanh series up to y^17 follows. The constant left over is
    // -ln 2 / 2: at u = 0, 0.3466 - 0.3466 = 0.
    const auto y = divD (subD (m, allD (sqrt2)), addD (m, allD (sqrt2)));
    const auto w = mulD (y, y);
    const auto w2 = mulD (w, w);
    const auto w4 = mulD (w2, w2);
    const auto low = addD (addD (allD (1.0), mulD (w, allD (1.0 / 3.0))), mulD (w2, addD (allD (1.0 / 5.0), mulD (w, allD (1.0 / 7.0)))));
    const auto high = addD (addD (allD (1.0 / 9.0), mulD (w, allD (1.0 / 11.0))),
                            mulD (w2, addD (allD (1.0 / 13.0), mulD (w, allD (1.0 / 15.0)))));
    const auto series = mulD (y, addD (addD (low, mulD (w4, high)), mulD (mulD (w4, w4), allD (1.0 / 17.0))));
    return subD (addD (a, mulD (allD (2.0), series)), allD (0.5 * 0.69314718055994530942));
}

// The mixer and the drive of a whole chunk for the lanes in run.lanes (0 in the
// others): SynthVoice::sourceChunk's steps 6 and 7, with each
// lane's oscillators, noise, levels and drive. High-note lanes take the anti-aliased
// tanh (DriveState::shape), sample by sample; the others the rational one.
void mixAndDrive (VoiceLanes& v, const VoiceLanes::MixRun& run) noexcept
{
    constexpr int n = VoiceLanes::numLanes, chunk = VoiceLanes::chunk;
    // The bank may hold stale or meaningless samples where a voice runs no such oscillator or has
    // no noise, so these masks replace them with 0.
    const auto on2 = laneMask (run.osc2Lanes), on3 = laneMask (run.osc3Lanes), onSub = laneMask (run.subLanes);
    const auto withNoise = laneMask (run.noiseLanes);
    const F8 level[5] = { gather (v.level[0]), gather (v.level[1]), gather (v.level[2]), gather (v.level[3]),
                          gather (v.level[4]) };
    const auto driveGain = gather (v.driveGain);

    F8 s[chunk];
    for (int j = 0; j < chunk; ++j)
    {
        const auto o1 = get (v.osc[0][j]);
        const auto o2 = select (on2, get (v.osc[1][j]), zero());
        const auto o3 = select (on3, get (v.osc[2][j]), zero());
        const auto sb = select (onSub, get (v.osc[3][j]), zero());
        const auto noise = select (withNoise, gather (v.noise[j]), zero());
        // Added in the same order as in sourceChunk, since another order would round differently.
        // The noise already carries its level, and the last term is the ring modulation of
        // oscillators 1 and 2.
        const auto sum = add (add (add (add (add (mul (o1, level[0]), mul (o2, level[1])), mul (o3, level[2])),
                                            mul (sb, level[3])), noise),
                              mul (mul (o1, o2), level[4]));
        s[j] = mul (sum, driveGain);
    }

    const auto inLanes = laneMask (run.lanes);
    if (run.highLanes == 0)
    {
        for (int j = 0; j < chunk; ++j)
            put (v.mixed[j], select (inLanes, softClip (s[j]), zero()));
        return;
    }

    // DriveState::shape for high notes: tanh with its antiderivative ln cosh
    alignas (32) float previous[n];
    alignas (32) double antiderivative[n];
    for (int l = 0; l < n; ++l)
    {
        // Reads through the pointer in every lane, so lanes without a high note must point at a
        // spare state.
        previous[l] = run.drive[l]->previousInput;
        antiderivative[l] = run.drive[l]->previousAntiderivative;
    }
    auto p = loadAligned (previous);
    auto Fp = loadD (antiderivative);
    const auto high = laneMask (run.highLanes);
    for (int j = 0; j < chunk; ++j)
    {
        const auto x = s[j];
        // The antiderivatives are kept in double because close inputs make their difference small,
        // and floats would lose most of its digits.
        const auto Fx = logCoshOf (toDoubles (x));
        const auto diff = sub (x, p);
        // The mean of tanh between the last input and this one. Equal inputs divide by zero here;
        // in high-note lanes the midpoint branch below replaces the result.
        auto y = toFloats (divD (subD (Fx, Fp), toDoubles (diff)));
        const auto close = bitAnd (high, lessThan (bitAndNot (all (-0.0f), diff), all (DriveState::closeInputs)));
        if (const auto bits = signBits (close); bits != 0)
        {
            // too close to divide: tanh at the midpoint
            alignas (32) float out[n], xs[n], ps[n];
            storeAligned (out, y);
            storeAligned (xs, x);
            storeAligned (ps, p);
            for (int l = 0; l < n; ++l)
                if ((bits & (1 << l)) != 0)
                    out[l] = std::tanh ((xs[l] + ps[l]) * 0.5f);
            y = loadAligned (out);
        }
        // The rational clip is left out when all lanes in the run are high notes, as the select
        // would discard it.
        const auto low = run.highLanes == run.lanes ? zero() : softClip (x);
        put (v.mixed[j], select (inLanes, select (high, y, low), zero()));
        // This sample becomes the previous one for the next, in the low lanes too, where the
        // values are dropped after the loop.
        p = x;
        Fp = Fx;
    }

    alignas (32) float lastInput[n];
    alignas (32) double lastAntiderivative[n];
    storeAligned (lastInput, p);
    storeD (lastAntiderivative, Fp);
    for (int l = 0; l < n; ++l)
    {
        // Only high-note lanes get their state back; the others' pointers may share one spare.
        if ((run.highLanes & (1 << l)) == 0)
            continue;
        run.drive[l]->previousInput = lastInput[l];
        run.drive[l]->previousAntiderivative = lastAntiderivative[l];
    }
}
