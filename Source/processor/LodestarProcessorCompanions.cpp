// The link and the session recorder, made on first use.

#include "processor/LodestarProcessor.h"

#include "link/Link.h"
#include "recording/SessionRecorder.h"

// Both are built completely before the audio thread can see them: the
// release exchange orders the construction before the publication. Neither
// is replaced while the processor lives, so a pointer the audio thread
// loaded stays valid for its block.

Link* LodestarProcessor::getLink()
{
    if (link == nullptr)
    {
        link = std::make_unique<Link> (*this);
        linkForAudio.exchange (link.get(), std::memory_order_acq_rel);
    }
    return link.get();
}

SessionRecorder* LodestarProcessor::getSessionRecorder()
{
    if (sessionRecorder == nullptr)
    {
        sessionRecorder = std::make_unique<SessionRecorder> (*this);
        recorderForAudio.exchange (sessionRecorder.get(), std::memory_order_acq_rel);
    }
    return sessionRecorder.get();
}
