// Notes between the players, the wheel hold and the release of a lost
// peer's notes. Filled in with the note exchange.

#include "link/Link.h"

void Link::sendLocalNotes()
{
}

void Link::readPeerNotes (const juce::MemoryBlock&, Peer&)
{
}

void Link::releasePeerNotes (Peer&)
{
}

juce::MemoryBlock Link::sendControllerState()
{
    return {};
}

juce::MemoryBlock Link::sendWheelHold()
{
    return {};
}
