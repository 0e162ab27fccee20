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

// "W" and the held wheels' low 8 bits.
juce::MemoryBlock Link::sendWheelHold()
{
    const uint8_t message[] = { 'W', (uint8_t) (wheelHoldMask.load() & 0xff) };
    return { message, sizeof (message) };
}
