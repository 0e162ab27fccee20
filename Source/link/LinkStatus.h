#pragma once

#include <juce_core/juce_core.h>

// Where a link session stands, as the log and the page name it.
enum class LinkStatus : int
{
    off = 0,
    waiting,
    connecting,
    linked,
    wrongCode,
    wrongVersion,
    lost,
    noPort,
    offline,
    busy,
    noRoom,
    expired,
    full,
    hostAway,
    hostGone,
    tooMany,
    ended,
};

// "wrong code", "no free port", ...; "off" for values outside the list.
juce::String linkStatusLogText (LinkStatus status);

// "wrongCode", "noPort", ...; "off" for values outside the list.
juce::String linkStatusPageKey (LinkStatus status);
