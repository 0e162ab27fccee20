// The shared sound: whole state, stamps, sound identity, parameter changes
// and the chord table. Filled in with the sound exchange.

#include "link/Link.h"

void Link::rememberSentSound()
{
}

void Link::sendSoundChanges()
{
}

void Link::sendParamChanges()
{
}

juce::MemoryBlock Link::sendStamp()
{
    return {};
}

juce::MemoryBlock Link::sendChordTable (LodestarProcessor&)
{
    return {};
}

void Link::handleQueuedMessage (const juce::MemoryBlock&)
{
}
