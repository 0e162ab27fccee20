#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

// A relay room is named by a six-character code that people read out and
// type. The relay never sees the code, only its room key; the code also keys
// the signalling of direct channels, so it is the room's secret.

// The digits 2-9 and the capitals A-Z without I and O: nothing reads as 0, 1, I or O.
inline constexpr std::string_view roomCodeAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr int roomCodeLength = 6;

// Put before the code when its key is hashed. Hosts and joiners meet only on
// equal keys, so this text must never change.
inline constexpr std::string_view roomKeyPrefix = "orvo-room-key-v1:";
static_assert (roomCodeAlphabet.size() == 32);
static_assert (roomKeyPrefix.size() == 17);

// A new code of six characters drawn from the operating system's generator.
juce::String newRoomCode();

// The code in a text the user typed or pasted: upper-cased, spaces, tabs,
// "-" and "." removed; "" unless exactly six alphabet characters are left
// (a line break or any other character makes it invalid).
juce::String normaliseInviteCode (const juce::String& text);

// 64 lower-case hex characters: SHA-256 over the prefix and the code, then
// 99,999 more rounds over the digest. Costs about 100,000 hashes: keep it off
// the message and audio threads. The code is hashed as given.
juce::String deriveRoomKey (const juce::String& roomCode);
