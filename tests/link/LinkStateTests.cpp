/*
 * Checks the "link" function that the editor page calls: its actions, and the state object it
 * answers with, down to the order of the keys. The fixture drives one real processor through the
 * rig's sink and reads or sets members of its link directly where no second side takes part. Time
 * comes from a test clock that stands still until moved, so countdowns and ages are exact numbers.
 * A second processor or a raw TCP client plays the other side where a real connection is needed,
 * and the message loop is then pumped or frames are collected before the result is compared.
 */
#include "editor/EditorRig.h"
#include "link/FrameCollector.h"

#include <cmath>
#include <limits>

using namespace orvo::test;

namespace
{
constexpr const char* room = "123456";

// Gives the names in the order the object holds them. Anything that is not an object gives an
// empty list, so a missing answer shows up as a failed comparison rather than a crash.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add (property.name.toString());
    return keys;
}

// Joining the names lets one comparison catch a missing key, an extra key and a changed order. A
// key added to the state must therefore be added to the lists below at its exact place.
juce::String keyText (const juce::var& object)
{
    return keysOf (object).joinIntoString (",");
}

// The editor of a real processor, as the page calls "link", and a second
// processor that hosts or joins where a test needs another side.
class LinkFunctionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        link().setClock (clock.function());
        link().setAddressFinder ([] {
            return juce::Array<juce::IPAddress> { juce::IPAddress ("8.8.4.4"), juce::IPAddress ("192.168.1.20"),
                                                  juce::IPAddress ("10.0.0.5") };
        });
    }

    void TearDown() override
    {
        // The links stop while all the fixture's members still exist; the second processor is
        // there only if the test asked for it.
        link().stop();
        if (other != nullptr)
            other->getLink()->stop();
    }

    Link& link() { return *rig.processor.getLink(); }

    // Every answer the function gave to one call (the page expects one).
    std::vector<juce::var> answers (const juce::Array<juce::var>& args)
    {
        // The callback writes to this local vector by reference, so only answers given before the
        // call returns can be counted.
        std::vector<juce::var> all;
        EXPECT_TRUE (rig.sink->call ("link", args, [&all] (const juce::var& v) { all.push_back (v); }));
        return all;
    }

    juce::var state (const juce::Array<juce::var>& args)
    {
        // EXPECT is used because gtest's ASSERT needs a function returning void. With no answer
        // the caller gets a void value, and its own checks then fail as well.
        const auto all = answers (args);
        EXPECT_EQ (all.size(), 1u) << text (juce::var (args));
        return all.empty() ? juce::var() : all.front();
    }

    LodestarProcessor& otherProcessor()
    {
        if (other == nullptr)
            other = std::make_unique<LodestarProcessor>();
        return *other;
    }

    // A band player heard from, with the layer slot given.
    void addPlayer (int64_t id, int slot)
    {
        Link::BandPlayer player;
        player.id = id;
        player.slot = slot;
        player.name = "Ana";
        const juce::ScopedLock sl (link().bandPlayersLock);
        link().bandPlayers.push_back (player);
    }

    float gainOf (int64_t id)
    {
        // An unknown id gives -100, which none of the gains expected here can equal.
        const juce::ScopedLock sl (link().bandPlayersLock);
        for (const auto& p : link().bandPlayers)
            if (p.id == id)
                return p.gain;
        return -100.0f;
    }

    // Declared before the rig, so destroyed after it: the link keeps a clock function that points
    // to this object.
    TestClock clock;
    EditorRig rig;
    std::unique_ptr<LodestarProcessor> other;
};
} // namespace

//==============================================================================
TEST_F (LinkFunctionTest, TheStateShowsTheRoomOfTheModeInForce)
{
    const auto off = state ({});
    EXPECT_EQ (keyText (off), "status,mode,peers,byes,muted,remote,directAvailable,directOn,orchestra,wantOrchestra,me,room,app");
    EXPECT_EQ (off["status"].toString(), "off");
    // The id is plain hex without padding, so a leading zero would mean that the text no longer
    // matches what toHexString gives.
    EXPECT_EQ (off["me"].toString(), juce::String::toHexString ((juce::int64) link().ownId));
    EXPECT_TRUE (off["me"].toString().containsOnly ("0123456789abcdef"));
    EXPECT_FALSE (off["me"].toString().startsWithChar ('0'));
    EXPECT_EQ ((int) off["room"], 3);
    EXPECT_FALSE ((bool) off["app"]) << "not the standalone program";

    const auto host = state ({ "host", room });
    EXPECT_EQ (keyText (host), "status,mode,peers,byes,muted,remote,directAvailable,directOn,code,addresses,qr,"
                               "orchestra,wantOrchestra,me,room,app");
    EXPECT_EQ (host["status"].toString(), "waiting");
    EXPECT_EQ (host["mode"].toString(), "host");
    EXPECT_EQ (host["code"].toString(), room);
    const juce::String suffix = link().port == Link::LinkPort ? "" : ":" + juce::String (link().port);
    EXPECT_EQ (text (host["addresses"]), "[\"192.168.1.20" + suffix + "\",\"10.0.0.5" + suffix + "\"]");
    EXPECT_EQ (host["qr"].toString(), "orvo://link?a=192.168.1.20" + suffix + ",10.0.0.5" + suffix + "&c=" + room);

    // A joiner shows its own addresses while it tries, and the host's once linked.
    // Port 1 refuses at once; the stopped clock never brings the next try.
    const auto trying = state ({ "join", "127.0.0.1:1, 127.0.0.1:2", "654321" });
    EXPECT_EQ (keyText (trying), "status,mode,peers,byes,muted,remote,directAvailable,directOn,address,code,mine,"
                                 "orchestra,wantOrchestra,me,room,app");
    EXPECT_EQ (trying["status"].toString(), "connecting");
    // The list comes back without the space that followed the comma in the call.
    EXPECT_EQ (trying["address"].toString(), "127.0.0.1:1,127.0.0.1:2");
    EXPECT_EQ (trying["code"].toString(), "654321");
    EXPECT_EQ (text (trying["mine"]), text (host["addresses"]));

    auto& host2 = *otherProcessor().getLink();
    ASSERT_TRUE (host2.startHost ("654321"));
    // The port is read after startHost, when the one in use is known. The join that follows
    // replaces the attempt still in progress, with no stop between them.
    const auto address = "127.0.0.1:" + juce::String (host2.port);
    state ({ "join", address, "654321" });
    ASSERT_TRUE (pumpUntil ([&] { return link().status.load() == LinkStatus::linked; }));
    // An unknown action changes nothing but still answers with the state, so it serves as a plain
    // read.
    const auto linked = state ({ "no such action" });
    EXPECT_EQ (linked["status"].toString(), "linked");
    EXPECT_EQ ((int) linked["peers"], 1);
    EXPECT_FALSE (linked.hasProperty ("mine"));
    EXPECT_EQ (linked["via"].toString(), address);
}

TEST_F (LinkFunctionTest, ARelayHostsRoomCountsDownOnceOpen)
{
    // The relay client is not in play here: its members are set as it would.
    link().relayMode = true;
    link().mode = Link::Mode::host;
    link().roomCode.set ("KX7PQ2");

    auto s = state ({ "open" });
    EXPECT_EQ (keyText (s), "status,mode,peers,byes,muted,remote,directAvailable,directOn,directPeers,directFailed,code,"
                            "invite,qr,openMs,orchestra,wantOrchestra,me,room,app");
    EXPECT_EQ (s["invite"].toString(), s["qr"].toString());
    EXPECT_TRUE (s["invite"].toString().endsWith ("/link#KX7PQ2"));
    // The clock has not moved since the call, so the full ten minutes remain.
    EXPECT_EQ ((int) s["openMs"], 600000);
    {
        // Comparing the whole queue also proves that opening the room queued one text and no more.
        const juce::ScopedLock sl (link().relayQueueLock);
        EXPECT_EQ (link().relayTexts, juce::StringArray ("{\"open\":true}"));
    }

    clock.advance (1500);
    EXPECT_EQ ((int) state ({})["openMs"], 598500);
    // By now 601500 ms have passed since the opening, more than the 600000 allowed, and the
    // remainder stops at 0 instead of going negative.
    clock.advance (600000);
    EXPECT_EQ ((int) state ({})["openMs"], 0);

    link().relayRttMs = 42;
    {
        const juce::ScopedLock sl (link().resumeTokenLock);
        link().resumeToken = "tok";
    }
    link().mode = Link::Mode::join;
    EXPECT_EQ (keyText (state ({})), "status,mode,peers,byes,muted,remote,directAvailable,directOn,rttMs,directPeers,"
                                     "directFailed,token,code,orchestra,wantOrchestra,me,room,app");
    link().relayMode = false;
    link().mode = Link::Mode::off;
    // "open" outside a relay host's room does nothing.
    link().roomOpenedMs = 0;
    // The opening time was cleared just before, so a 0 afterwards proves that this call did not
    // write it.
    state ({ "open" });
    EXPECT_EQ (link().roomOpenedMs.load(), 0u);
}

TEST_F (LinkFunctionTest, ActionsChangeOnlyWithWhatTheyNeed)
{
    // The meter and the mute switch are the values expected after the call. They carry over from
    // row to row, so moving or adding a row can change what later rows must expect.
    struct Case
    {
        const char* what;
        juce::Array<juce::var> args;
        // Numerator times 100 plus denominator: 3/4 is 304 and 7/8 is 708.
        int meter;
        bool muted;
    };
    // Numbers given as text are refused, while 7.0 passes as a numerator. Refused rows follow an
    // accepted one, so a wrongly stored value would differ from the 304 or 708 already there.
    const Case cases[] = {
        { "meter 3/4", { "meter", 3, 4 }, 304, false },
        { "a numerator of 0", { "meter", 0, 4 }, 304, false },
        { "a numerator of 17", { "meter", 17, 4 }, 304, false },
        { "a denominator of 6", { "meter", 3, 6 }, 304, false },
        { "a meter as text", { "meter", "5", "8" }, 304, false },
        { "a meter without its denominator", { juce::var ("meter"), 7 }, 304, false },
        { "meter 7/8", { "meter", 7.0, 8 }, 708, false },
        { "mute without its switch", { "mute" }, 708, false },
        { "mute with a number", { juce::var ("mute"), 1 }, 708, false },
        { "mute", { juce::var ("mute"), true }, 708, true },
        { "join without its room", { "join", "127.0.0.1" }, 708, true },
        { "an unknown word", { "tune" }, 708, true },
        { "no action at all", {}, 708, true },
    };
    for (const auto& c : cases)
    {
        const int changes = link().changeCounter.load();
        const auto answer = state (c.args);
        EXPECT_TRUE (answer.hasProperty ("status")) << c.what;
        EXPECT_EQ (link().ownMeter.load(), c.meter) << c.what;
        EXPECT_EQ (link().muted.load(), c.muted) << c.what;
        EXPECT_EQ ((bool) answer["muted"], c.muted) << c.what;
        EXPECT_EQ (answer["mode"].toString(), "off") << c.what;
        // The rows that must move the change counter are picked by their description, so renaming
        // one of them means changing it here too.
        const bool changed = juce::String (c.what) == "meter 3/4" || juce::String (c.what) == "meter 7/8"
                             || juce::String (c.what) == "mute";
        EXPECT_EQ (link().changeCounter.load() != changes, changed) << c.what;
    }

    // "busyHere" answers a bool, not the state.
    const auto busy = answers ({ "busyHere" });
    // Stops the test here if there is no answer, as indexing an empty vector below would be
    // undefined.
    ASSERT_EQ (busy.size(), 1u);
    EXPECT_TRUE (busy[0].isBool());
    EXPECT_FALSE ((bool) busy[0]);
    // The other processor hosts 654321 in this same process, so that number is busy here while
    // 654322 is not.
    ASSERT_TRUE (otherProcessor().getLink()->startHost ("654321"));
    EXPECT_TRUE ((bool) answers ({ "busyHere", "654321" }).at (0));
    EXPECT_FALSE ((bool) answers ({ "busyHere", "654322" }).at (0));

    state ({ "host", room });
    const auto stopped = state ({ "stop" });
    EXPECT_EQ (stopped["status"].toString(), "off");
    EXPECT_EQ (stopped["mode"].toString(), "off");
}

TEST_F (LinkFunctionTest, BandPlayersTakeTheirGainAndTheSyncSource)
{
    // No address, so the host's first address check changes nothing either.
    link().setAddressFinder ([] { return juce::Array<juce::IPAddress>(); });
    state ({ "host", room });
    link().band = true; // as the host's band switch would
    // The page names this player by the hex text "1f2e".
    constexpr int64_t id = 0x1f2e;
    addPlayer (id, 0);

    struct Case
    {
        juce::var gain;
        float stored;
    };
    // Gains are limited to 0 to 1, and a NaN becomes 1. The NaN row follows the one that stores 0,
    // so its 1 must have been written by that call. The last row leaves 0.25, which the refused
    // calls further down must not alter.
    const Case cases[] = {
        { 2.5, 1.0f }, { -1, 0.0f }, { std::numeric_limits<double>::quiet_NaN(), 1.0f }, { 0.25, 0.25f },
    };
    for (const auto& c : cases)
    {
        const auto s = state ({ "player", "1f2e", c.gain, false });
        EXPECT_FLOAT_EQ (gainOf (id), c.stored) << text (c.gain);
        ASSERT_EQ (s["players"].size(), 1);
        const auto player = s["players"][0];
        EXPECT_EQ (player["id"].toString(), "1f2e");
        EXPECT_FLOAT_EQ ((float) (double) player["gain"], c.stored);
        EXPECT_FALSE ((bool) player["audible"]);
        EXPECT_TRUE ((bool) player["engine"]);
        EXPECT_EQ ((int) player["ms"], -1) << "no round trip yet";
    }
    EXPECT_EQ (keyText (state ({})["players"][0]), "id,name,sound,gain,audible,engine,gone,host,sync,ms");

    // One way: half the median of the last (at most five) round trips, while answers come.
    struct Trips
    {
        std::array<int, 5> samples;
        int count;
        juce::uint32 age;
        int ms;
    };
    // Three answers use only the first three slots: the median of 10, 20 and 30 is 20, so 10 one
    // way; counting the zeros would give 5. Seven answers fill all five slots: 7, 9, 13, 41, 60
    // has the median 13, and half of it, 6.5, shows as 7. An answer 7000 ms old still counts, one
    // of 7001 ms gives -1.
    const Trips trips[] = {
        { { 10, 30, 20, 0, 0 }, 3, 0, 10 },
        { { 41, 9, 13, 7, 60 }, 7, 7000, 7 },
        { { 10, 30, 20, 0, 0 }, 3, 7001, -1 },
    };
    for (const auto& t : trips)
    {
        {
            const juce::ScopedLock sl (link().bandPlayersLock);
            auto& p = link().bandPlayers.front();
            p.rttSamples = t.samples;
            p.pongCount = t.count;
            p.lastPong = clock.now.load() - t.age;
        }
        EXPECT_EQ ((int) state ({})["players"][0]["ms"], t.ms) << t.count << " " << t.age;
    }

    // Unknown players and calls short of an element change nothing.
    const int changes = link().changeCounter.load();
    // In turn: an id no player has, a call without its last element, and a gain given as text.
    state ({ "player", "abc", 0.5, true });
    state ({ "player", "1f2e", 0.5 });
    state ({ "player", "1f2e", "0.5", true });
    EXPECT_FLOAT_EQ (gainOf (id), 0.25f);
    EXPECT_EQ (link().changeCounter.load(), changes);

    // The meter in force shows while the band plays; "me" takes the beat clock.
    state ({ "meter", 3, 4 });
    // The source is first set to the player, so that choosing "me" is a real change.
    link().syncSource = id;
    auto s = state ({ "sync", "me" });
    EXPECT_TRUE ((bool) s["syncMe"]);
    EXPECT_EQ (s["meter"].toString(), "3/4");
    EXPECT_FALSE ((bool) s["players"][0]["sync"]);
    // The upper 32 bits number the sequence, and each of the two switches here raises them by one.
    EXPECT_EQ (link().syncSequence.load() >> 32, 1u) << "a new sync sequence";

    s = state ({ "sync", "1f2e" });
    EXPECT_FALSE ((bool) s["syncMe"]);
    EXPECT_TRUE ((bool) s["players"][0]["sync"]);
    EXPECT_EQ (link().syncSequence.load() >> 32, 2u);
}

TEST_F (LinkFunctionTest, TheStandaloneProgramSaysSo)
{
    // The wrapper type is given when the processor is made, so this needs one apart from the
    // rig's.
    auto standalone = EditorRig::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_TRUE ((bool) standalone->getLink()->stateJson()["app"]);
}

TEST_F (LinkFunctionTest, AHeldWheelGoesToThePlayersOnceItChanges)
{
    state ({ "host", room });
    RawClient client;
    ASSERT_TRUE (client.connect (link().port));
    // The client says hello with version 3, the host's own layout hash and device id 5; a verdict
    // of "O" means it was let in.
    const auto h = client.handshake (hello (3, link().layoutHash(), 5), room);
    ASSERT_TRUE (h.verdict && *h.verdict == text ("O"));
    FrameCollector seen (client);
    // Takes what the host sends to a new player first, so that only wheel frames are left to
    // compare.
    seen.takeWelcome();

    rig.send ("wheelHold", json (R"({"mask": 5})"));
    rig.send ("wheelHold", json (R"({"mask": 5})"));
    rig.send ("wheelHold", json (R"({"mask": 6})"));
    // Three calls give two frames, since the repeated mask 5 is not sent again. The wait of 100 ms
    // afterwards would catch a third frame arriving late.
    const auto sent = seen.takeAtLeast (2);
    EXPECT_EQ (sent, (std::vector<juce::MemoryBlock> { bytes ({ 'W', 5 }), bytes ({ 'W', 6 }) }));
    EXPECT_TRUE (seen.takeAfter (100).empty());
}
