#include "recording/TakePlayer.h"

TakePlayer::TakePlayer()
    : juce::Thread ("Orvo take")
{
}

TakePlayer::~TakePlayer()
{
    stopThread (stopTimeoutMs);
}

void TakePlayer::run()
{
    while (! threadShouldExit())
        wait (-1);
}
