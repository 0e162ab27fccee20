// The voice lanes' kernels for the x86-64 baseline (SSE2), which every CPU runs.

#include <algorithm>
#include <cmath>

#include "engine/blocks/FoldState.h"
#include "engine/voice/LaneVectorsSse2.h"
#include "engine/voice/VoiceLanes.h"

namespace orvo::lanes::sse2
{
#include "engine/voice/VoiceLaneKernelBody.h"
} // namespace orvo::lanes::sse2

const VoiceLanes::Kernels VoiceLanes::baselineKernels { "sse2", &orvo::lanes::sse2::process, &orvo::lanes::sse2::runOscillators,
                                                     &orvo::lanes::sse2::mixAndDrive };
