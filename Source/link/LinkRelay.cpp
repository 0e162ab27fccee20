// Rooms through the relay. Filled in with the relay client.

#include "link/Link.h"

void Link::hostRemote (const juce::String&, const juce::String&)
{
}

void Link::joinRemote (const juce::String&, const juce::String&)
{
}

void Link::pumpRelay()
{
}

void Link::sendRelayQueue()
{
}

void Link::sendToRelay (int, const juce::MemoryBlock&)
{
}

void Link::sendRelayBye()
{
    if (! relayMode.load() || relaySocket == nullptr || linkedPeerCount() == 0)
        return;
    // Recipient 0 (everyone), one chunk of length 1 that ends the message, "B".
    const uint8_t frame[6] = { 0, 1, 0, 0, 0, (uint8_t) LinkBye };
    relaySocket->send (frame, sizeof (frame), false);
}

void Link::closeRelay()
{
    if (relaySocket != nullptr)
    {
        relaySocket->close();
        relaySocket.reset();
    }
}

void Link::resetRelayState()
{
    relayGaveUp = false;
    roomOpenedMs = 0;
    {
        const juce::ScopedLock sl (resumeTokenLock);
        resumeToken.clear();
    }
    roomKey.clear();
    const juce::ScopedLock sl (relayQueueLock);
    relayTexts.clear();
}
