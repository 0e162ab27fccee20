#pragma once

#include <memory>

class TakePlayer;

// The editor's soft stop of take listening (message thread): the audio block
// fades the take out at once, and 100 ms later the player's thread is ended
// and its file closed, unless listening began again meanwhile. owner is a
// token the editor holds for its life: when it has gone, the late step does
// nothing (the player belongs to the processor, which outlives the editor).
void stopTakeListening (TakePlayer& player, std::weak_ptr<const void> owner);
