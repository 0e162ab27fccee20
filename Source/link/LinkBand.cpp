// Band mode: every player's own sound on a layer, the band clock, pings and
// remote motion. Filled in with band mode.

#include "link/Link.h"

#include "processor/LodestarProcessor.h"

#include <cmath>

void Link::updateBand()
{
}

bool Link::readBandEnvelope (Peer&, const juce::MemoryBlock&)
{
    return false;
}

void Link::applyBandState (const juce::MemoryBlock&)
{
}

void Link::playerGone (int64_t)
{
}

void Link::peerLeftBand (Peer&)
{
}

void Link::bandCatchUp (Peer&)
{
}

void Link::clearBandPlayers()
{
}

juce::MemoryBlock Link::sendBandState()
{
    return {};
}

// 'T' and up to 15 f32 values; a value that is not finite reads as 0, the
// others are held to -1..1.
void Link::readMotion (const juce::MemoryBlock& message)
{
    juce::MemoryInputStream in (message, false);
    in.skipNextBytes (1);
    for (auto& input : processor.motionInputs)
    {
        if (in.getNumBytesRemaining() < 4)
            break;
        const float v = in.readFloat();
        input.store (std::isfinite (v) ? juce::jlimit (-1.0f, 1.0f, v) : 0.0f);
    }
    motionMs = juce::jmax (nowMs(), (juce::uint32) 1);
}

void Link::sendBeatClock (juce::uint32)
{
}

void Link::sendBandPing (juce::uint32)
{
}

void Link::setBand (bool on)
{
    bandWanted = on;
}

void Link::setPlayerName (const juce::String&)
{
}

juce::MemoryBlock Link::sendSyncSource()
{
    return {};
}
