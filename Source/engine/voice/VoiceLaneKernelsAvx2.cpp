// The voice lanes' kernels built for AVX2, chosen at run time on CPUs that have it
// (VoiceLanes::kernels). Everything compiled for AVX2 lives in its own namespace and
// between the target pragmas; the headers before them keep the baseline, so no
// function another file may share is built for AVX2.
//
// Not for FMA: the compiler would fuse multiplies and adds, which saved about 3 % of
// the instructions but moved the last bits (up to -84 dB from the signal where
// resonance or the folder feed them back); without it this build gives the same
// samples as the baseline.

#include <algorithm>
#include <cmath>
#include <immintrin.h>

#include "engine/blocks/FoldState.h"
#include "engine/voice/VoiceLanes.h"

#pragma GCC push_options
#pragma GCC target("avx2")

#include "engine/voice/LaneVectorsAvx2.h"

namespace orvo::lanes::avx2
{
#include "engine/voice/VoiceLaneKernelBody.h"
} // namespace orvo::lanes::avx2

#pragma GCC pop_options

const VoiceLanes::Kernels VoiceLanes::wideKernels { "avx2", &orvo::lanes::avx2::process, &orvo::lanes::avx2::runOscillators,
                                                     &orvo::lanes::avx2::mixAndDrive };
