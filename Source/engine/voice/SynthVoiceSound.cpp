// The sound half of a voice's render.

#include "engine/voice/SynthVoice.h"

bool SynthVoice::renderChunk (float*, float*, int n) noexcept
{
    for (int j = 0; j < n; ++j)
    {
        ampEnv.step();
        if (ampEnv.isIdle())
            return false;
    }
    return true;
}
