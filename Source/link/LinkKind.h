/*
 * Gives each message kind a distinct printable byte, so a receiver can pick the handler from the
 * first byte alone.
 */
#pragma once

#include <cstdint>

// The first byte of every link payload: which message it is.
enum LinkKind : uint8_t
{
    LinkHello = 'H',
    LinkNonce = 'N',
    LinkAnswer = 'A',
    LinkAccept = 'O',
    LinkRefusal = 'X',
    LinkKeepAlive = 'K',
    LinkBye = 'B',
    LinkNotes = 'M',
    LinkMotion = 'T',
    LinkSoundState = 'S',
    LinkStamp = 'C',
    LinkChordTable = 'G',
    LinkSoundInfo = 'V',
    LinkParams = 'P',
    LinkMacroState = 'R',
    LinkWheelHold = 'W',
    LinkPanic = 'Q',
    LinkSyncSource = 'Y',
    LinkBandEnvelope = 'F',
    LinkBandState = 'E',
    LinkPlayerGone = 'D',
    LinkShare = 'L',
    LinkPlayerName = 'I',
    LinkBeatClock = 'U',
    // Lower case on purpose of the value: 'p' and 'q' are different bytes from 'P' and 'Q' above.
    LinkBandPing = 'p',
    LinkBandPong = 'q',
    LinkDirectReady = 'J',
    // Wraps another message, deflated, on the relay path.
    LinkCompressed = 'Z',
};
