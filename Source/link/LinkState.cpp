// What the page sees of the link (LinkState) and the settings its "link"
// function changes directly.

#include "link/Link.h"

#include "processor/LodestarProcessor.h"
#include "services/ServiceEndpoints.h"

#include <algorithm>
#include <cmath>

namespace
{
// Ten minutes, the span the openMs countdown in stateJson starts from.
constexpr juce::uint32 roomOpenMs = 600000;
constexpr juce::uint32 pongFreshMs = 7000;
// Slots 0 to 2 have a layer in the processor whose mix can be set.
constexpr int ownLayers = 3;
constexpr juce::uint32 lastEpoch = 0xffffffffu;

juce::var textArray (const juce::StringArray& texts)
{
    juce::Array<juce::var> items;
    for (const auto& t : texts)
        items.add (t);
    return items;
}

// Half the median of the last round trips while answers still come; -1 else.
int oneWayMs (const Link::BandPlayer& player, juce::uint32 now)
{
    // A lastPong of 0 means that no answer has come yet.
    if (player.lastPong == 0 || now - player.lastPong > pongFreshMs)
        return -1;
    // The count may exceed the array, so it is limited to the samples that exist.
    const int count = juce::jlimit (0, (int) player.rttSamples.size(), player.pongCount);
    if (count == 0)
        return -1;
    // Sorted in a copy, which leaves the player's own samples in order. Only the first count
    // entries take part.
    std::array<int, 5> sorted = player.rttSamples;
    std::sort (sorted.begin(), sorted.begin() + count);
    // Samples of 30, 10 and 20 sort to 10, 20 and 30; the middle one is 20 and the result is (20 +
    // 1) / 2 = 10. With an even count the upper of the two middle samples is used.
    return (sorted[(size_t) (count / 2)] + 1) / 2;
}

// Unpacks the form setOwnMeter stores: 608 becomes "6/8" and 1216 becomes "12/16".
juce::String meterText (int meter)
{
    return juce::String (meter / 100) + "/" + juce::String (meter % 100);
}
} // namespace

// Builds a fresh snapshot on each call. Relay and local links fill in different fields, and the
// band's players, beat and tempo appear only while the link runs as a band. Each lock is held just
// for the part it guards.
juce::var Link::stateJson() const
{
    auto* state = new juce::DynamicObject();
    // Takes ownership of the object at once; the raw pointer is then only used to fill it in.
    const juce::var result (state);

    const auto m = mode.load();
    const auto st = status.load();
    const bool relay = relayMode.load();
    const auto code = roomCode.get();
    // One clock reading serves the room countdown and every player's delay.
    const auto now = nowMs();

    state->setProperty ("status", linkStatusPageKey (st));
    state->setProperty ("mode", m == Mode::host ? "host" : m == Mode::join ? "join" : "off");
    state->setProperty ("peers", linkedPeerCount());
    state->setProperty ("byes", byes.load());
    state->setProperty ("muted", muted.load());
    state->setProperty ("remote", relay);
    state->setProperty ("directAvailable", true);
    state->setProperty ("directOn", directOn.load());

    if (relay)
    {
        // Left out until a positive round trip has been measured.
        if (const int rtt = relayRttMs.load(); rtt > 0)
            state->setProperty ("rttMs", rtt);
        state->setProperty ("directPeers", directPeerCount.load());
        state->setProperty ("directFailed", directFailures.load());

        juce::String token;
        {
            // Copied under the lock, which is released before the token is used.
            const juce::ScopedLock sl (resumeTokenLock);
            token = resumeToken;
        }

        if (m == Mode::host)
        {
            // The code follows the #, a part of the address that browsers don't send to the
            // server.
            const auto invite = ServiceEndpoints::webHost() + "/link#" + code;
            state->setProperty ("code", code);
            state->setProperty ("invite", invite);
            state->setProperty ("qr", invite);
            const auto opened = roomOpenedMs.load();
            const auto elapsed = now - opened;
            // Time left, not time passed: 200000 ms after opening it is 400000. It is 0 once the
            // ten minutes are over, and also if the room was never opened, which a stored 0 stands
            // for.
            state->setProperty ("openMs", opened == 0 || elapsed >= roomOpenMs ? 0 : (int) (roomOpenMs - elapsed));
            if (token.isNotEmpty())
                state->setProperty ("token", token);
        }
        else if (m == Mode::join)
        {
            if (token.isNotEmpty())
                state->setProperty ("token", token);
            state->setProperty ("code", code);
        }
    }
    else if (m == Mode::host)
    {
        // Fetched once, so the list and the QR text name the same addresses.
        const auto addresses = localAddresses();
        state->setProperty ("code", code);
        state->setProperty ("addresses", textArray (addresses));
        state->setProperty ("qr", "orvo://link?a=" + addresses.joinIntoString (",") + "&c=" + code);
    }
    else if (m == Mode::join)
    {
        state->setProperty ("address", hostAddresses.joinIntoString (","));
        state->setProperty ("code", code);
        if (st == LinkStatus::connecting)
            state->setProperty ("mine", textArray (localAddresses()));
        if (st == LinkStatus::linked)
        {
            const juce::ScopedLock sl (hostAddressLock);
            state->setProperty ("via", currentHostAddress);
        }
    }

    state->setProperty ("orchestra", band.load());
    state->setProperty ("wantOrchestra", bandWanted.load());
    state->setProperty ("me", Link::hexId ((int64_t) ownId));
    state->setProperty ("room", ownLayers);

    if (running.load() && band.load())
    {
        // Read once before the loop, so all rows are compared with the same source and host.
        const auto source = syncSource.load();
        const auto hostId = hostPlayerId.load();
        juce::Array<juce::var> players;
        {
            const juce::ScopedLock sl (bandPlayersLock);
            for (const auto& p : bandPlayers)
            {
                auto* player = new juce::DynamicObject();
                player->setProperty ("id", Link::hexId (p.id));
                player->setProperty ("name", p.name);
                player->setProperty ("sound", p.soundName);
                player->setProperty ("gain", p.gain);
                player->setProperty ("audible", p.audible);
                player->setProperty ("engine", p.slot >= 0);
                player->setProperty ("gone", p.goneAt != 0);
                player->setProperty ("host", p.id == hostId);
                player->setProperty ("sync", p.id == source);
                player->setProperty ("ms", oneWayMs (p, now));
                players.add (juce::var (player));
            }
        }

        // A source of 0 means none is chosen. In that case, or when this player is the source, the
        // own meter and tempo are shown.
        const bool otherSource = source != 0 && source != (int64_t) ownId;
        const int remote = remoteMeter.load();
        const double tempo = remoteTempo.load();
        state->setProperty ("players", players);
        state->setProperty ("syncMe", source == (int64_t) ownId);
        state->setProperty ("beat", processor.beatInBar.load());
        // The other player's meter counts only once one has arrived; until then the own meter
        // stands in. The tempo below follows the same rule.
        state->setProperty ("meter", meterText (otherSource && remote != 0 ? remote : ownMeter.load()));
        state->setProperty ("bpm", otherSource && tempo > 0.0 ? tempo : processor.currentBpm.load());
    }

    state->setProperty ("app", processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
    return result;
}

// Ids travel as text because a JavaScript number can't hold every 64-bit value exactly. A negative
// id comes out as its two's complement, so -1 is sixteen f digits.
juce::String Link::hexId (int64_t id)
{
    return juce::String::toHexString ((juce::int64) id);
}

void Link::setPlayerMix (int64_t playerId, float gain, bool audible)
{
    // NaN would slip through jlimit, as its comparisons are all false, so any gain that isn't
    // finite becomes full volume.
    gain = std::isfinite (gain) ? juce::jlimit (0.0f, 1.0f, gain) : 1.0f;

    {
        // Held from the search to the layer call, because the found player is an iterator into the
        // guarded list.
        const juce::ScopedLock sl (bandPlayersLock);
        const auto found = std::find_if (bandPlayers.begin(), bandPlayers.end(),
                                         [playerId] (const BandPlayer& p) { return p.id == playerId; });
        if (found == bandPlayers.end())
            return;
        found->gain = gain;
        found->audible = audible;
        // A player without one of the three layers still keeps the gain and audible values, which
        // stateJson reports.
        if (found->slot >= 0 && found->slot < ownLayers)
            processor.setLayerMix (found->slot, gain, audible);
    }
    ++changeCounter;
}

void Link::chooseSyncSource (int64_t target)
{
    // A target of 0 is refused, as that value stands for having no source.
    if (! running.load() || ! band.load() || target == 0)
        return;

    // This is the same epoch that orders sounds, so choosing a source also raises the stamp of the
    // next sound announced.
    if (epoch != lastEpoch)
        ++epoch;
    syncSequence = makeStamp (epoch, sessionId.load());

    const auto own = (int64_t) ownId;
    const auto current = syncSource.load();
    // When the role comes back from another player, its meter is kept as the own one; otherwise
    // the displayed meter would jump back to the earlier own value. This has to happen before
    // syncSource changes.
    if (target == own && current != own && current != 0)
        if (const int remote = remoteMeter.load(); remote != 0)
            ownMeter = remote;

    // Set before the broadcast, since sendSyncSource is given no target of its own.
    syncSource = target;
    broadcast (sendSyncSource(), nullptr);
    ++changeCounter;
}

// Packs the meter into one number, so 7/8 is stored as 708. With denominators of 16 at most,
// dividing by 100 recovers both parts. A refused meter leaves the old one in place.
bool Link::setOwnMeter (int numerator, int denominator)
{
    const bool usable = numerator >= 1 && numerator <= 16
                        && (denominator == 2 || denominator == 4 || denominator == 8 || denominator == 16);
    if (! usable)
        return false;
    ownMeter = numerator * 100 + denominator;
    ++changeCounter;
    return true;
}

// Queues the request for the relay and restarts the ten-minute countdown, also when the room is
// already open. It does nothing unless this link hosts through the relay.
void Link::openRelayRoom()
{
    if (! relayMode.load() || mode.load() != Mode::host)
        return;
    {
        const juce::ScopedLock sl (relayQueueLock);
        relayTexts.add ("{\"open\":true}");
    }
    // At least 1, because stateJson takes 0 to mean that the room was never opened.
    roomOpenedMs = juce::jmax (nowMs(), (juce::uint32) 1);
    ++changeCounter;
}
