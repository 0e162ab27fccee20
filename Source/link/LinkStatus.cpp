/*
 * Turns a link status into its log text or page key, both read from one table row picked by the
 * enum's number.
 */
#include "link/LinkStatus.h"

#include <array>

namespace
{
struct StatusNames
{
    const char* logText;
    const char* pageKey;
};

// Rows stand in the order of the enum's values, so a new status needs its row at the same position
// and a larger array size.
constexpr std::array<StatusNames, 17> statusNames { {
    { "off", "off" },
    { "waiting", "waiting" },
    { "connecting", "connecting" },
    { "linked", "linked" },
    { "wrong code", "wrongCode" },
    { "wrong version", "wrongVersion" },
    { "lost", "lost" },
    { "no free port", "noPort" },
    { "central offline", "offline" },
    { "central busy", "busy" },
    { "code not found", "noRoom" },
    { "code expired", "expired" },
    { "full", "full" },
    { "host away", "hostAway" },
    { "host gone", "hostGone" },
    { "too many tries", "tooMany" },
    { "host stopped", "ended" },
} };

const StatusNames& namesOf (LinkStatus status)
{
    // A negative value wraps to a huge size_t, so the single comparison below catches both ends of
    // the range.
    const auto index = (size_t) status;
    return index < statusNames.size() ? statusNames[index] : statusNames[0];
}
} // namespace

juce::String linkStatusLogText (LinkStatus status)
{
    return namesOf (status).logText;
}

juce::String linkStatusPageKey (LinkStatus status)
{
    return namesOf (status).pageKey;
}
