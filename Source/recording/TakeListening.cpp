/*
 * Clears playing for the fade, then stops the player later if the owner still lives and no new
 * listening is under way.
 */
#include "recording/TakeListening.h"

#include "recording/TakePlayer.h"

#include <juce_events/juce_events.h>

void stopTakeListening (TakePlayer& player, std::weak_ptr<const void> owner)
{
    player.playing = false;

    juce::Timer::callAfterDelay (100, [&player, owner = std::move (owner)]
    {
        if (owner.expired())
            return;
        // A take that has played to its end is still stopped.
        if (player.playing.load() && ! player.finished.load())
            return;
        player.stop();
    });
}
