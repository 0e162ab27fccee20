#include "platform/MomentVideo.h"

namespace Platform
{
// No video renderer is built in yet: rendering fails, there is nothing to
// cancel and no progress. The recording code supplies the real renderer.
bool renderMomentVideo (std::shared_ptr<MomentRender::Job>, const juce::File&)
{
    return false;
}

void cancelMomentVideo()
{
}

float momentVideoProgress()
{
    return 0.0f;
}
} // namespace Platform
