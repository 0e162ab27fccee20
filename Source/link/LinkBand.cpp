// Band mode: every player's own sound on a layer, the band clock, pings and
// remote motion. Filled in with band mode.

#include "link/Link.h"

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

void Link::readMotion (const juce::MemoryBlock&)
{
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

void Link::share (int, const juce::String&)
{
}
