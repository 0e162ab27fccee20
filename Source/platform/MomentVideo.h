#pragma once

#include <juce_core/juce_core.h>

#include <memory>

#include "recording/MomentRenderJob.h"

// The moment video renderer as the rest of the program reaches it.
namespace Platform
{
// Renders the job into an MP4 file; true when the video was made and the
// file came out larger than 1,000 bytes. Runs on the caller's thread.
bool renderMomentVideo (std::shared_ptr<MomentRender::Job> job, const juce::File& output);

// Asks a running render to stop; it then ends as cancelled.
void cancelMomentVideo();

// The running render's progress, 0 to 1; 0 when none runs.
float momentVideoProgress();
} // namespace Platform
