/*
 * Forwards to MomentVideoLinux, turning the output file into its full path; the cancel flag and
 * progress value live there.
 */
#include "platform/MomentVideo.h"

#include "platform/MomentVideoLinux.h"

namespace Platform
{
bool renderMomentVideo (std::shared_ptr<MomentRender::Job> job, const juce::File& output)
{
    return MomentVideoLinux::renderVideo (job, output.getFullPathName());
}

void cancelMomentVideo()
{
    MomentVideoLinux::cancelVideo();
}

float momentVideoProgress()
{
    return MomentVideoLinux::videoProgress();
}
} // namespace Platform
