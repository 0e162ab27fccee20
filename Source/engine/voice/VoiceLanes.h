#pragma once

#include <emmintrin.h>

#include "engine/blocks/BlepOscillator.h"
#include "engine/blocks/DcBlocker.h"
#include "engine/blocks/DriveState.h"
#include "engine/voice/FilterBank.h"

/** The oscillators, mixer, drive, filters, DC blocker and amplifier of up to eight
    voices, run side by side in the lanes of vector registers: two SSE2 registers on the
    x86-64 baseline, one AVX register where the CPU has AVX2 (the kernels are chosen at
    run time, kernels()).

    The filters are recursive, so one voice waits on its own last sample; the voices in
    the lanes share those waits. Each lane does the float operations of FilterBank, the
    DC blocker and the amplifier in the same order, so a voice sounds here exactly as it
    does alone. A filter that is absent in a lane leaves that lane's state untouched,
    as FilterBank skips it.

    The state is checked out of the voices for one render (load) and written back after
    it (store); in between the voices write their inputs, levels and gains for each chunk
    and copy their coefficients in when they change. */
struct VoiceLanes
{
    static constexpr int numLanes = 8;
    static constexpr int chunk = 4;

    struct alignas (32) Lanes
    {
        float v[numLanes] {};
    };

    // SVF and diode core: state, coefficients
    struct SvfLanes
    {
        Lanes ic1, ic2, a1, a2, a3, k, nextFromIc1, nextFromInput;
    };

    SvfLanes svf, diode;

    // Ladder
    Lanes s1, s2, s3, s4, G, beta, inputGain, f1, f2, f3, f4, outputGain, ladderK;

    // DC blocker
    Lanes dcX1, dcY1, dcCoefficient;

    // The diode's sine folder (FoldState's fields)
    Lanes foldPrevious, foldAntiderivative, foldAntiderivativeAmount;

    // Per chunk: each sample of the oscillators 1 to 3 and the sub, the noise and the
    // driven mix (the filters' input) across the lanes, the mixer's levels (osc 1 to 3,
    // sub, ring) and drive gain; written by each voice for its lane: the amplifier
    // envelope (0 past a voice's end), the filter levels and mode, the fold amount and
    // the output gains.
    Lanes osc[4][chunk], noise[chunk], mixed[chunk];
    Lanes level[5], driveGain;
    alignas (32) float envelope[numLanes][chunk] {};
    Lanes svfLevel, ladderLevel, diodeLevel;
    Lanes morphLow, morphBand, morphHigh;
    Lanes foldAmount;
    Lanes gain, makeUp, leftGain, rightGain;

    /** Takes a voice's filter, fold and DC blocker state and coefficients into a lane. */
    void load (int lane, const FilterBank& bank, const DcBlocker& dc) noexcept;
    /** Gives a lane's state and coefficients back to its voice, so that a render
        alone or a routing fade's copy goes on from them. */
    void store (int lane, FilterBank& bank, DcBlocker& dc) const noexcept;
    /** A voice's filter coefficients as they stand in its filters (part of load). */
    void setCoefficients (int lane, const FilterBank& bank) noexcept;

    // Lanes written one by one since the last chunk: read back as whole vectors only
    // after they have been gathered.
    bool coefficientsWritten = true;

    /** New cutoffs (as octaves: the cutoff is 2^octaves Hz) and resonances of a voice's
        filters (SVF, ladder, diode); only those marked updated change. The cutoffs and
        coefficients of all lanes are then computed together before the next chunk. */
    void setCutoffs (int lane, const float* octaves, const float* resonances, const bool* updated,
                     float sampleRate) noexcept;

    Lanes cutoffOctaves[3], resonance[3], updated[3], rate;
    Lanes cutoff[3]; // Hz, of the last update of each lane's filters
    bool cutoffsWritten = false;

    /** A lane with nothing in it this chunk: silent, every filter absent. */
    void silence (int lane) noexcept;

    /** n (1..4) samples of the chunk through the filters as routing combines them, the
        DC blocker and the amplifier; the lanes' sum is added into left (and right unless
        null: then the output is unpanned), lanes 0 to 3 and then 4 to 7, as two groups
        of four voices would add. The coefficients written since the last chunk are
        computed first. */
    void process (int routing, float* left, float* right, int n) noexcept { kernels().process (*this, routing, left, right, n); }

    /** One oscillator slot of the lanes in mask, run together for a whole chunk as each
        oscillator's tickChunk would run it: the lanes must play the run's wave and be
        able to tick a chunk (canTickChunk); of those, the run takes the ones whose
        chunk advances at once (advancesAtOnce) and leaves the others. The run holds the
        lanes' oscillator state (phase, wrapped, held sample) for the block (load and
        store: from and back to each lane's oscillator); every lane points at its
        increment (times incrementScale: the sub's is half of oscillator 1's) and its
        pulse width. */
    struct OscillatorRun
    {
        BlepOscillator* osc[numLanes] {};
        alignas (32) double phase[numLanes] {};
        alignas (32) double wrapped[numLanes] {}; // all bits set when the lane's last tick wrapped
        alignas (32) float held[numLanes] {};
        const double* increment[numLanes] {};
        const double* width[numLanes] {};
        alignas (32) float curve[numLanes] {};
        double incrementScale = 1.0;
        int wave = 0;
        int mask = 0;

        void load (int lane) noexcept;
        void store (int lane) const noexcept;
    };

    /** The mixer and drive of the lanes in `lanes` (bit masks, lane 0 lowest): which
        of them run oscillators 2, 3, the sub, noise, and which take the high-note drive;
        every lane points at a drive state. mixed gets 0 in the other lanes. */
    struct MixRun
    {
        DriveState* drive[numLanes] {};
        int lanes = 0, osc2Lanes = 0, osc3Lanes = 0, subLanes = 0, noiseLanes = 0, highLanes = 0;
    };

    /** One build of the lanes' code. */
    struct Kernels
    {
        const char* name;
        void (*process) (VoiceLanes&, int routing, float* left, float* right, int n) noexcept;
        int (*runOscillators) (OscillatorRun&, Lanes* out) noexcept; // the lanes it ran
        void (*mixAndDrive) (VoiceLanes&, const MixRun&) noexcept;
    };
    static const Kernels baselineKernels; // SSE2, for every x86-64 CPU
    static const Kernels wideKernels;     // AVX2

    /** The build in use: AVX2 when the CPU has it, unless the environment variable
        ORVO_LANES is "sse2" (or a test asked for the baseline). */
    static const Kernels& kernels() noexcept;
    static bool cpuHasWideKernels() noexcept;
    /** For tests: the AVX2 build (when the CPU has it) or the baseline from now on. */
    static void useWideKernels (bool wide) noexcept;
};

/** How a group's oscillators, mixer and drive run in the lanes for a block: the runs
    of each oscillator slot (1 to 3, the sub) and of the mixer, prepared when the block
    starts (SynthVoice::prepareLaneSources) and brought up to date at every chunk. */
struct LaneSources
{
    VoiceLanes::OscillatorRun runs[4];
    VoiceLanes::MixRun mix;
    int slotLanes[4] {}; // the lanes that run each slot (runs[slot].mask: those the run may take)
    int together = 0;    // lanes whose sources run in the lanes (the others sync: sample by sample)
    BlepOscillator spareOscillator; // stands in for the lanes left out of a run
    DriveState spareDrive;
    double spareIncrement = 0.01, spareWidth = 0.5;
};

