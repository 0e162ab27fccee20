/*
 * Checks how linked processors come to share one sound and stay in step. A sound is ranked by a
 * 64-bit stamp, epoch in the high half and session id in the low half, and the larger stamp wins.
 * The helpers build messages byte by byte, so tests can also send ones that are stale or broken.
 * The fixture links a real pair, or joins the joiner to a socket held by the test, which then sees
 * what the joiner sends. Since messages arrive in order, many tests send a valid move last and
 * wait for it, which shows that everything before it was handled.
 */
#include "link/FrameCollector.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace orvo::test;

namespace
{
// One parameter value in a message. It takes 6 bytes there, a 2-byte index and a 4-byte float, so
// the index has to fit in 16 bits.
struct Entry
{
    int index;
    float value;
};

// The 9-byte head shared by the stamped kinds: the kind, then epoch and session as 4 bytes each,
// lowest byte first. Kind C is this head and nothing more.
juce::MemoryBlock stampedMessage (char kind, juce::uint32 epoch, juce::uint32 session)
{
    juce::MemoryOutputStream out;
    out.writeByte (kind);
    out.writeInt ((int) epoch);
    out.writeInt ((int) session);
    return out.getMemoryBlock();
}

void appendEntries (juce::MemoryBlock& message, const std::vector<Entry>& entries)
{
    // The true makes the stream add to what the block already holds. The block gets its final size
    // when the stream is destroyed at the end of the function.
    juce::MemoryOutputStream out (message, true);
    for (const auto& e : entries)
    {
        out.writeShort ((short) e.index);
        out.writeFloat (e.value);
    }
}

// No count is written, so the number of entries follows from the length: two entries give 9 + 12 =
// 21 bytes.
juce::MemoryBlock paramsMessage (juce::uint32 epoch, juce::uint32 session, const std::vector<Entry>& entries)
{
    auto m = stampedMessage ('P', epoch, session);
    appendEntries (m, entries);
    return m;
}

// The text's bytes as given, so a test can send text that is not UTF-8.
juce::MemoryBlock infoMessage (juce::uint32 epoch, juce::uint32 session, const char* json,
                               const std::vector<Entry>& entries)
{
    auto m = stampedMessage ('V', epoch, session);
    // The + 1 sends the closing zero as well. It is what parts the text from the entries behind
    // it.
    m.append (json, std::strlen (json) + 1);
    appendEntries (m, entries);
    return m;
}

juce::MemoryBlock infoMessage (juce::uint32 epoch, juce::uint32 session, const juce::String& json,
                               const std::vector<Entry>& entries)
{
    return infoMessage (epoch, session, json.toRawUTF8(), entries);
}

juce::MemoryBlock macroMessage (juce::uint32 epoch, juce::uint32 session, const juce::String& json)
{
    auto m = stampedMessage ('R', epoch, session);
    // Unlike in the sound info, no closing zero is sent: the text runs to the end of the message.
    m.append (json.toRawUTF8(), json.getNumBytesAsUTF8());
    return m;
}

// A whole sound carries no stamp of its own; that travels in a separate C message.
juce::MemoryBlock stateMessage (LodestarProcessor& source)
{
    juce::MemoryBlock state;
    source.getStateInformation (state);
    auto m = text ("S");
    m.append (state.getData(), state.getSize());
    return m;
}

juce::String infoJson (const juce::String& name, bool custom, bool modified, const juce::String& macros)
{
    auto* o = new juce::DynamicObject();
    // The var takes a counted reference to the new object and frees it on return, so o must not be
    // used after info is gone.
    const juce::var info (o);
    o->setProperty ("name", name);
    o->setProperty ("custom", custom);
    o->setProperty ("modified", modified);
    o->setProperty ("macros", macros);
    return juce::JSON::toString (info, true);
}

juce::AudioProcessorParameter& parameter (LodestarProcessor& p, const char* id)
{
    auto* found = p.parameters.getParameter (id);
    EXPECT_NE (found, nullptr) << id;
    return *found;
}

int indexOf (LodestarProcessor& p, const char* id)
{
    return parameter (p, id).getParameterIndex();
}

// Values here are the normalised ones from 0 to 1, as setValue and the messages use them too.
float valueOf (LodestarProcessor& p, const char* id)
{
    return parameter (p, id).getValue();
}

void setValue (LodestarProcessor& p, const char* id, float value)
{
    parameter (p, id).setValueNotifyingHost (value);
}

// The values stand in parameter order, so a result can be indexed with indexOf().
std::vector<float> valuesOf (LodestarProcessor& p)
{
    std::vector<float> values;
    for (auto* param : p.getParameters())
        values.push_back (param->getValue());
    return values;
}

// Takes the high half of a stamp. For epoch 4 and session 77 the shift leaves 4, while a plain
// cast to 32 bits gives 77, which is how the tests read the session.
juce::uint32 epochOf (uint64_t stamp)
{
    return (juce::uint32) (stamp >> 32);
}

// Builds a chord table in the form magicTableToVar returns, so both can be compared as JSON text.
// Rows not given are filled in as empty ones: { { 0, 4, 7 } } becomes that row and 11 empty rows.
juce::var chordRows (std::initializer_list<std::initializer_list<int>> rows)
{
    juce::Array<juce::var> all;
    for (const auto& row : rows)
    {
        juce::Array<juce::var> offsets;
        for (int offset : row)
            offsets.add (offset);
        all.add (offsets);
    }
    while (all.size() < 12)
        all.add (juce::Array<juce::var>());
    return all;
}

// A real host and joiner, or a real joiner whose host is the test itself.
class SoundSyncTest : public LinkPairTest
{
protected:
    // Links the pair and waits until the joiner has taken the host's sound.
    void linkPair()
    {
        // A test may have started and set up the host already; starting it again here is skipped
        // then.
        if (host().mode.load() != Link::Mode::host)
            startHost();
        joiner().joinLan (hostAddress(), code);
        // The sound and its stamp are separate messages, so the restored state alone is not
        // enough. The stamps alone are not enough either, as they can be equal before anything has
        // arrived.
        ASSERT_TRUE (pumpUntil ([&] {
            return joinProcessor->statesRestored.load() > 0 && joiner().newestStamp.load() == host().newestStamp.load()
                && joiner().status.load() == LinkStatus::linked;
        }));
    }

    void hostSends (const juce::MemoryBlock& message) { host().broadcast (message, nullptr); }

    uint64_t joinerStamp() { return joiner().newestStamp.load(); }

    // The test plays the host: the joiner links to a socket of its own and
    // sends its chord table once it is accepted.
    void linkToRawHost()
    {
        // Port 0 lets the system choose a free port, which is then read back for the joiner's
        // address.
        ASSERT_TRUE (fakeHost.listen (0));
        joiner().joinLan ("127.0.0.1:" + juce::String (fakeHost.port), code);
        side = std::make_unique<RawClient> (fakeHost.accept());
        // The joiner speaks first. Its opening message is taken off the socket here so that the
        // next read finds the answer to the nonce.
        ASSERT_TRUE (side->readMessage().has_value());
        auto nonce = text ("N");
        // The temporary block lives until the end of this statement, long enough for append to
        // copy its 16 bytes.
        nonce.append (juce::MemoryBlock (16, true).getData(), 16);
        side->sendFrame (nonce);
        ASSERT_EQ (side->readMessage(), answerFor (nonce, code));
        side->sendFrame (text ("O"));
        // From here on the collector does the reading. Tests still send through side but must take
        // frames from the collector.
        frames = std::make_unique<FrameCollector> (*side);
        // The chord table sent on joining is used up here, so whatever the collector holds later
        // was caused by the test.
        const auto first = frames->takeAtLeast (1);
        ASSERT_EQ (first.size(), 1u);
        ASSERT_EQ (first[0], joiner().sendChordTable (*joinProcessor));
    }

    void TearDown() override
    {
        // The collector was built on side's connection, so it goes before the base class takes the
        // links down.
        frames.reset();
        LinkPairTest::TearDown();
    }

    RawListener fakeHost;
    std::unique_ptr<RawClient> side;
    std::unique_ptr<FrameCollector> frames;
};
} // namespace

//==============================================================================
TEST_F (SoundSyncTest, AJoinerTakesTheHostsSoundAndStampButKeepsItsSplit)
{
    // The joiner gets a split of its own before it links. The host's whole sound must replace the
    // parameters and the preset yet leave this alone.
    ASSERT_TRUE (joinProcessor->setSplitSound (joinProcessor->presets.currentPresetJson (false, false)));
    joinProcessor->setSplit (true, 48);

    startHost();
    hostProcessor->presets.selectPreset (3);
    // The move after the preset makes it a modified list preset, so the joiner has to end with
    // index 3 and the modified flag both. The update then gives this sound epoch 1 before anyone
    // joins.
    setValue (*hostProcessor, "drive", 0.37f);
    host().update();
    ASSERT_EQ (epochOf (host().newestStamp.load()), 1u);

    linkPair();
    EXPECT_EQ (valuesOf (*joinProcessor), valuesOf (*hostProcessor));
    EXPECT_EQ (joinProcessor->presets.currentIndex, 3);
    EXPECT_EQ (joinProcessor->presets.currentPresetName(), hostProcessor->presets.currentPresetName());
    EXPECT_TRUE (joinProcessor->presets.modified.load());
    EXPECT_EQ (joiner().epoch, 1u);
    EXPECT_TRUE (joinProcessor->splitOn.load());
    EXPECT_EQ (joinProcessor->splitKey.load(), 48);

    // From then on the host's moves follow under that stamp.
    setValue (*hostProcessor, "f3Fold", 0.61f);
    // Moves are not sent at once but on a slow pass, which is due when the test clock has gone on
    // by slowPassMs.
    clock.advance (Link::slowPassMs);
    // The value travels as the same 32-bit float, so an exact comparison holds.
    EXPECT_TRUE (pumpUntil ([&] { return valueOf (*joinProcessor, "f3Fold") == 0.61f; }));
}

TEST_F (SoundSyncTest, SoundsLoadedAtOnceEndAsTheLargerSessionIdsSound)
{
    linkPair();

    struct Round
    {
        juce::uint32 hostSession, joinSession;
        int hostPreset, joinPreset;
    };
    // The host has the larger id in the first round and the joiner in the second, so neither role
    // can be what decides.
    for (const auto& r : { Round { 900, 40, 1, 2 }, Round { 40, 900, 4, 5 } })
    {
        SCOPED_TRACE (r.hostPreset);
        host().sessionId = r.hostSession;
        joiner().sessionId = r.joinSession;
        ASSERT_EQ (host().epoch, joiner().epoch);
        // Both sides will announce under this same epoch, so the stamps differ only in the low
        // half: (next, 900) beats (next, 40).
        const auto next = host().epoch + 1;
        const bool hostWins = r.hostSession > r.joinSession;
        auto& loser = hostWins ? joiner() : host();
        auto& winner = hostWins ? host() : joiner();
        // The counters tell who took the other's sound: the loser's must rise by exactly one and
        // the winner's not at all.
        const int loserApplied = loser.soundInfoChanges.load();
        const int winnerApplied = winner.soundInfoChanges.load();

        hostProcessor->presets.selectPreset (r.hostPreset);
        joinProcessor->presets.selectPreset (r.joinPreset);
        // The name is read before the updates, while each side still has its own choice.
        const auto winningName = (hostWins ? hostProcessor : joinProcessor)->presets.currentPresetName();
        // Both announce before either hears the other.
        host().update();
        joiner().update();

        ASSERT_TRUE (pumpUntil ([&] { return loser.soundInfoChanges.load() == loserApplied + 1; }));
        // This condition never holds, so the call just pumps for its full time, and its result is
        // ignored. It gives the losing sound a chance to arrive before the winner's counter is
        // checked.
        pumpUntil ([] { return false; }, 150);
        const auto winning = Link::makeStamp (next, hostWins ? r.hostSession : r.joinSession);
        EXPECT_EQ (host().newestStamp.load(), winning);
        EXPECT_EQ (joiner().newestStamp.load(), winning);
        EXPECT_EQ (winner.soundInfoChanges.load(), winnerApplied) << "the lower sound is dropped";
        EXPECT_EQ (hostProcessor->presets.currentPresetName(), winningName);
        EXPECT_EQ (joinProcessor->presets.currentPresetName(), winningName);
        EXPECT_EQ (valuesOf (*joinProcessor), valuesOf (*hostProcessor));
    }
}

TEST_F (SoundSyncTest, StampsDecideWhichParamsApplyAndEpochsOnlyRise)
{
    startHost();
    // A fixed id puts the stamp in force at (1, 1000), so the cases below can sit just under it,
    // on it and above it.
    host().sessionId = 1000;
    hostProcessor->presets.selectPreset (2);
    host().update();
    linkPair();
    ASSERT_EQ (joinerStamp(), Link::makeStamp (1, 1000));

    struct Case
    {
        const char* name;
        juce::uint32 epoch, session;
        const char* id;
        float value;
        bool applies;
    };
    // Each case moves a parameter of its own, so all outcomes can be read at the end. The epoch
    // counts first: 0 with session 5000 loses to (1, 1000), while 7 with session 1 beats it. An
    // equal stamp is accepted.
    const Case cases[] = {
        { "an older epoch", 0, 5000, "drive", 0.11f, false },
        { "the same epoch, a lower session", 1, 999, "f1Res", 0.12f, false },
        { "the stamp in force", 1, 1000, "f2Res", 0.13f, true },
        { "a later epoch", 7, 1, "f3Res", 0.14f, true },
    };
    hostSends (bytes ({ 'C', 9, 0, 0, 0, 1, 0, 0 })); // one byte short: ignored
    for (const auto& c : cases)
        hostSends (paramsMessage (c.epoch, c.session, { { indexOf (*joinProcessor, c.id), c.value } }));
    // The last case applies, so its arrival shows that the earlier ones were handled and not just
    // late.
    ASSERT_TRUE (pumpUntil ([&] { return valueOf (*joinProcessor, "f3Res") == 0.14f; }));

    for (const auto& c : cases)
        EXPECT_EQ (valueOf (*joinProcessor, c.id) == c.value, c.applies) << c.name;
    EXPECT_EQ (joinerStamp(), Link::makeStamp (1, 1000)) << "moves never change the stamp";
    EXPECT_EQ (joiner().epoch, 7u) << "but the epoch follows the highest seen";

    // The next own sound goes out above every epoch seen, and the epoch stops at its top.
    const auto session = joiner().sessionId.load();
    // The highest epoch seen is 7, from a move, so this sound gets 8, although the stamp in force
    // still had epoch 1.
    joinProcessor->presets.selectPreset (4);
    joiner().update();
    EXPECT_EQ (joinerStamp(), Link::makeStamp (8, session));
    // The first of the two sounds takes the epoch from 0xfffffffe to 0xffffffff and the second
    // leaves it there. A wrap to 0 would rank the new sound below every other.
    joiner().epoch = 0xfffffffe;
    for (int preset : { 5, 6 })
    {
        joinProcessor->presets.selectPreset (preset);
        joiner().update();
        EXPECT_EQ (joinerStamp(), Link::makeStamp (0xffffffff, session));
    }
}

TEST_F (SoundSyncTest, InvalidEntriesAreSkippedOneByOne)
{
    linkPair();
    auto& p = *joinProcessor;
    const int count = p.getParameters().size();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // These get a value out of range or one that is not finite, so each must keep what it had.
    const char* skipped[] = { "drive", "f2Res", "mix3", "mixNoise" };

    for (const char kind : { 'P', 'V' })
    {
        SCOPED_TRACE (kind);
        // The base differs per round because the wait below looks for an exact value. With 0.2 in
        // both, mixSub would still hold 0.24 from the first round and the wait would pass before
        // the second message arrived.
        const float base = kind == 'P' ? 0.2f : 0.3f;
        std::vector<float> before;
        for (auto* id : skipped)
            before.push_back (valueOf (p, id));

        // Bad entries stand between good ones, so the reader has to step over one and carry on
        // with the next. The index count is one past the last parameter.
        const std::vector<Entry> entries = {
            { indexOf (p, "drive"), 1.5f },     { indexOf (p, "f1Res"), base + 0.01f },
            { indexOf (p, "f2Res"), nan },      { indexOf (p, "f3Res"), base + 0.02f },
            { count, 0.5f },                    { indexOf (p, "f3Fold"), base + 0.03f },
            { indexOf (p, "mix3"), -0.25f },    { indexOf (p, "mixNoise"), inf },
            { indexOf (p, "mixSub"), base + 0.04f },
        };
        // Moves are accepted under the stamp in force, but a sound info has to be newer, hence the
        // epoch + 1. It describes the joiner's current sound, so only the entries matter.
        auto message = kind == 'P' ? paramsMessage (epochOf (joinerStamp()), (juce::uint32) joinerStamp(), entries)
                                   : infoMessage (joiner().epoch + 1, 1, p.presets.soundInfo().toString(), entries);
        // A tail of 5 bytes: an index and most of a value.
        const uint16_t tailIndex = (uint16_t) indexOf (p, "drive");
        // The index goes lowest byte first, as in a full entry, and 3 of the 4 value bytes follow.
        // It names drive, one of the values compared below, so a half entry that was applied could
        // show there.
        const uint8_t tail[] = { (uint8_t) tailIndex, (uint8_t) (tailIndex >> 8), 0, 0, 0 };
        message.append (tail, sizeof (tail));
        hostSends (message);

        ASSERT_TRUE (pumpUntil ([&] { return valueOf (p, "mixSub") == base + 0.04f; }));
        EXPECT_EQ (valueOf (p, "f1Res"), base + 0.01f);
        EXPECT_EQ (valueOf (p, "f3Res"), base + 0.02f);
        EXPECT_EQ (valueOf (p, "f3Fold"), base + 0.03f);
        for (size_t i = 0; i < std::size (skipped); ++i)
            EXPECT_EQ (valueOf (p, skipped[i]), before[i]) << skipped[i];
    }
}

TEST_F (SoundSyncTest, SoundInfoSetsValuesThenTheIdentity)
{
    linkPair();
    auto& presets = joinProcessor->presets;
    LodestarProcessor other;
    other.presets.selectPreset (6);
    const auto listedName = other.presets.currentPresetName();
    // Nine characters eight times make 72, and 71 after the trim. The cut to 60 keeps six whole
    // repeats, 54 characters, and the "Borrow" of the seventh.
    const juce::String longName = juce::String::repeatedString ("Borrowed ", 8).trim();

    juce::uint32 epoch = joiner().epoch;
    // Sends one sound info and waits until it has been applied. The count is taken before sending,
    // so a quick arrival is not missed. The message must carry a newer stamp than the last, which
    // is why callers raise epoch each time; the session can then stay at 1.
    const auto sendAndApply = [&] (const juce::MemoryBlock& message)
    {
        const int applied = joiner().soundInfoChanges.load();
        hostSends (message);
        return pumpUntil ([&] { return joiner().soundInfoChanges.load() == applied + 1; });
    };

    // A listed preset with its own values: selected after them, so unmodified.
    ASSERT_TRUE (sendAndApply (Link::soundInfoMessage (other, ++epoch, 1)));
    EXPECT_EQ (presets.currentPresetName(), listedName);
    EXPECT_GE (presets.currentIndex, 0);
    EXPECT_FALSE (presets.modified.load());
    EXPECT_EQ (valuesOf (*joinProcessor), valuesOf (other));

    // The same preset with a value of its own is a modified list preset.
    setValue (other, "drive", valueOf (other, "drive") == 0.5f ? 0.25f : 0.5f);
    ASSERT_TRUE (sendAndApply (Link::soundInfoMessage (other, ++epoch, 1)));
    EXPECT_EQ (presets.currentPresetName(), listedName);
    EXPECT_TRUE (presets.modified.load());
    EXPECT_EQ (valueOf (*joinProcessor, "drive"), valueOf (other, "drive"));

    struct Case
    {
        const char* name;
        juce::String json;
        juce::String expectedName;
        bool expectedModified;
        juce::String expectedMacros;
    };
    // None of these names is found in the list, so the index becomes -1 and name, flag and macros
    // come from the text. Names are trimmed, and the long one is cut to 60 characters.
    const Case cases[] = {
        { "an unknown preset", infoJson (longName, false, true, "Air|Bite"), longName.substring (0, 60), true, "Air|Bite" },
        { "an unknown unmodified preset", infoJson ("Far Away", false, false, "Air|Bite"), "Far Away", false, "Air|Bite" },
        { "a custom sound", infoJson ("  Their Pad ", true, true, "One|Two"), "Their Pad", true, "One|Two" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (sendAndApply (infoMessage (++epoch, 1, c.json, {})));
        EXPECT_EQ (presets.currentIndex, -1);
        EXPECT_EQ (presets.currentPresetName(), c.expectedName);
        EXPECT_EQ (presets.modified.load(), c.expectedModified);
        EXPECT_EQ (presets.macroNames(), c.expectedMacros);
    }

    // Unreadable text, or JSON that is not an object, keeps the identity;
    // the values still apply.
    const int drive = indexOf (*joinProcessor, "drive");
    // An object that breaks off, an array, and bytes that are not UTF-8. As plain char pointers
    // they pick the first infoMessage overload, which sends the bytes unchanged.
    for (const char* json : { "{\"name\": \"Half", "[\"Their Pad\"]", "\xff\xfe" })
    {
        SCOPED_TRACE (json);
        // Alternates between 0.42 and 0.43, so each round has to change drive and a value left
        // from the round before cannot pass.
        const float value = valueOf (*joinProcessor, "drive") == 0.42f ? 0.43f : 0.42f;
        ASSERT_TRUE (sendAndApply (infoMessage (++epoch, 1, json, { { drive, value } })));
        EXPECT_EQ (presets.currentPresetName(), "Their Pad");
        EXPECT_EQ (presets.currentIndex, -1);
        EXPECT_EQ (valueOf (*joinProcessor, "drive"), value);
    }

    // A sound info no newer than the sound in force is dropped whole.
    const int applied = joiner().soundInfoChanges.load();
    const float kept = valueOf (*joinProcessor, "drive");
    // This has the very stamp in force. A sound info needs a larger one and is dropped, values
    // included, while the move after it needs only an equal one and applies, which also marks the
    // end of the wait.
    hostSends (infoMessage (epoch, 1, infoJson ("Stale", false, false, ""), { { drive, 0.9f } }));
    hostSends (paramsMessage (epoch, 1, { { indexOf (*joinProcessor, "mixSub"), 0.77f } }));
    ASSERT_TRUE (pumpUntil ([&] { return valueOf (*joinProcessor, "mixSub") == 0.77f; }));
    EXPECT_EQ (joiner().soundInfoChanges.load(), applied);
    EXPECT_EQ (valueOf (*joinProcessor, "drive"), kept);
    EXPECT_EQ (presets.currentPresetName(), "Their Pad");
}

TEST_F (SoundSyncTest, MacroStatesTakeOnlyNamedCustomSounds)
{
    linkToRawHost();
    auto& presets = joinProcessor->presets;
    presets.setCustomSound ("Mine");
    joiner().update();
    // The joiner's own sound is announced and taken off the collector here, so the checks for
    // silence below start from nothing.
    ASSERT_EQ (FrameCollector::kindsOf (frames->takeAtLeast (1)), std::vector<char> { 'V' });
    const auto stamp = joinerStamp();
    const auto e = epochOf (stamp);
    const auto s = (juce::uint32) stamp;

    // Not a named custom sound: only the sent snapshot follows, so the local
    // edit made meanwhile is not announced.
    for (const auto& json : { infoJson ("Theirs", false, true, "X|Y"), infoJson ("   ", true, true, "X|Y"), juce::String ("[1") })
    {
        SCOPED_TRACE (json);
        presets.setMacroNames ("Local|" + json.substring (0, 3));
        // The message is handled right here on the test's thread, so its effect can be checked at
        // once, without pumping.
        joiner().handleQueuedMessage (macroMessage (e, s, json));
        EXPECT_EQ (presets.currentPresetName(), "Mine");
        EXPECT_EQ (presets.macroNames(), "Local|" + json.substring (0, 3));
        // An update sends the macro state when it differs from this snapshot. With both equal, the
        // one below has nothing to send.
        EXPECT_EQ (joiner().sentMacroText, joiner().macroStateText());
        joiner().update();
        EXPECT_TRUE (frames->takeAfter (100).empty());
    }

    // A named custom sound is adopted, cut to size.
    const auto macros = juce::String::repeatedString ("m", 450);
    joiner().handleQueuedMessage (macroMessage (e, s, infoJson (" Theirs ", true, true, macros)));
    EXPECT_EQ (presets.currentIndex, -1);
    EXPECT_EQ (presets.currentPresetName(), "Theirs");
    EXPECT_TRUE (presets.modified.load());
    EXPECT_EQ (presets.macroNames(), macros.substring (0, 400));
    joiner().update();
    EXPECT_TRUE (frames->takeAfter (100).empty());

    // An older stamp is dropped, snapshot and all.
    presets.setMacroNames ("After|Drop");
    // With the same session and an epoch one lower, the stamp is older. The snapshot must stay
    // behind the local edit here, so the next update still sends that edit as an R message.
    joiner().handleQueuedMessage (macroMessage (e - 1, s, infoJson ("Older", true, false, "O|P")));
    EXPECT_EQ (presets.currentPresetName(), "Theirs");
    joiner().update();
    EXPECT_EQ (FrameCollector::kindsOf (frames->takeAtLeast (1)), std::vector<char> { 'R' });

    // Naming the list preset in force keeps it.
    presets.selectPreset (3);
    joiner().update();
    // Takes the announcement of the preset just selected off the collector; its content is not of
    // interest.
    frames->takeAtLeast (1);
    const auto listed = presets.currentPresetName();
    // The stamp is read anew because selecting the preset gave the joiner a later one. The text
    // says custom, but its name is that of the list preset in force, so index 3 stays and does not
    // become -1.
    joiner().handleQueuedMessage (macroMessage (epochOf (joinerStamp()), (juce::uint32) joinerStamp(),
                                                infoJson (listed, true, true, "Q|R")));
    EXPECT_EQ (presets.currentIndex, 3);
    EXPECT_EQ (presets.currentPresetName(), listed);
}

TEST_F (SoundSyncTest, AppliedMessagesAreNotSentBack)
{
    linkToRawHost();
    LodestarProcessor other;
    other.presets.selectPreset (6);
    const int drive = indexOf (*joinProcessor, "drive");
    const int chordChanges = joiner().chordTableChanges.load();

    // Sends the sound kinds in turn. The stamp (3, 77) is followed by a sound info at (4, 77),
    // which is newer and applies; the move and the macro state then match it exactly. The chord
    // table goes last, so its arrival is part of the wait below.
    side->sendFrame (stateMessage (other));
    side->sendFrame (stampedMessage ('C', 3, 77));
    side->sendFrame (Link::soundInfoMessage (other, 4, 77));
    side->sendFrame (paramsMessage (4, 77, { { drive, 0.9f } }));
    side->sendFrame (macroMessage (4, 77, infoJson ("Borrowed", true, true, "B|C")));
    auto table = joiner().sendChordTable (other);
    side->sendFrame (table);
    ASSERT_TRUE (pumpUntil ([&] {
        return joiner().chordTableChanges.load() == chordChanges + 1 && joinProcessor->presets.currentPresetName() == "Borrowed";
    }));
    EXPECT_EQ (joinProcessor->statesRestored.load(), 1);
    EXPECT_EQ (valueOf (*joinProcessor, "drive"), 0.9f);
    EXPECT_EQ (joinerStamp(), Link::makeStamp (4, 77));

    // With the slow pass due and an update run, moves and announcements have both had their turn,
    // so silence now means that nothing is sent back.
    clock.advance (Link::slowPassMs);
    joiner().update();
    EXPECT_TRUE (frames->takeAfter (200).empty());

    // The joiner's own move still goes out, under the stamp it holds.
    setValue (*joinProcessor, "f1Res", 0.66f);
    clock.advance (Link::slowPassMs);
    const auto moves = frames->takeAtLeast (1);
    ASSERT_EQ (moves.size(), 1u);
    // The move goes out under the host's (4, 77), not under the joiner's own session id: changing
    // a value does not make a new sound.
    EXPECT_EQ (moves[0], paramsMessage (4, 77, { { indexOf (*joinProcessor, "f1Res"), 0.66f } }));
}

TEST_F (SoundSyncTest, TheHostPassesAJoinersChangesOnButNotItsWholeSound)
{
    linkPair();
    // A second, raw peer at the host. It sees what the host passes on from the real joiner.
    auto other = linkedClient (42);
    ASSERT_NE (other, nullptr);
    FrameCollector seen (*other);
    // The welcome's sound part; the wheel-hold and motion messages belong to the notes.
    auto welcome = FrameCollector::kindsOf (seen.takeWelcome());
    welcome.erase (std::remove_if (welcome.begin(), welcome.end(), [] (char k) { return k == 'W' || k == 'M'; }),
                   welcome.end());
    ASSERT_EQ (welcome, (std::vector<char> { 'E', 'S', 'C', 'G' }));
    auto& hp = *hostProcessor;
    auto& jp = *joinProcessor;

    // A new sound.
    jp.presets.selectPreset (5);
    joiner().update();
    auto got = seen.takeAtLeast (1);
    ASSERT_EQ (got.size(), 1u);
    // The bytes match what the joiner itself builds, with the joiner's session id, so the host
    // passes the message on without a stamp of its own.
    EXPECT_EQ (got[0], Link::soundInfoMessage (jp, epochOf (joinerStamp()), joiner().sessionId.load()));
    ASSERT_TRUE (pumpUntil ([&] { return hp.presets.currentPresetName() == jp.presets.currentPresetName(); }));

    // A move.
    setValue (jp, "f2Res", 0.71f);
    clock.advance (Link::slowPassMs);
    got = seen.takeAtLeast (1);
    EXPECT_EQ (FrameCollector::kindsOf (got), std::vector<char> { 'P' });
    ASSERT_TRUE (pumpUntil ([&] { return valueOf (hp, "f2Res") == 0.71f; }));

    // A macro edit of a custom sound, with the move made before it first.
    jp.presets.setCustomSound ("Joint");
    joiner().update();
    EXPECT_EQ (FrameCollector::kindsOf (seen.takeAtLeast (1)), std::vector<char> { 'V' });
    setValue (jp, "f3Res", 0.52f);
    jp.presets.setMacroNames ("J1|J2");
    // The clock is not moved on for this step. The macro edit alone brings out the waiting move,
    // and puts it first, so receivers have the values before the macro state.
    joiner().update();
    EXPECT_EQ (FrameCollector::kindsOf (seen.takeAtLeast (2)), (std::vector<char> { 'P', 'R' }));
    ASSERT_TRUE (pumpUntil ([&] { return hp.presets.macroNames() == "J1|J2"; }));
    EXPECT_EQ (hp.presets.currentPresetName(), "Joint");
    EXPECT_EQ (valueOf (hp, "f3Res"), 0.52f);

    // A chord table.
    const auto rows = chordRows ({ { 0, 3, 7 }, {}, { -12 } });
    LodestarProcessor::magicTableFromVar (jp.magicTable, true, rows);
    joiner().update();
    got = seen.takeAtLeast (1);
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0], joiner().sendChordTable (jp));
    // A table from the other side lands in linkMagicTable, apart from the processor's own
    // magicTable.
    ASSERT_TRUE (pumpUntil ([&] { return LodestarProcessor::magicTableOn (hp.linkMagicTable); }));
    EXPECT_EQ (juce::JSON::toString (LodestarProcessor::magicTableToVar (hp.linkMagicTable)), juce::JSON::toString (rows));

    // A joiner's whole sound and stamp change nothing on the host.
    LodestarProcessor stranger;
    stranger.presets.selectPreset (7);
    const auto values = valuesOf (hp);
    const auto stamp = host().newestStamp.load();
    const int restores = hp.statesRestored.load();
    // The huge epoch would win if the host took stamps from joiners. It ignores the sound and the
    // C message, yet the move under the same epoch applies and so shows that the two before it
    // were handled.
    other->sendFrame (stateMessage (stranger));
    other->sendFrame (stampedMessage ('C', 0xfffffff0, 3));
    other->sendFrame (paramsMessage (0xfffffff0, 3, { { indexOf (hp, "mixNoise"), 0.33f } }));
    ASSERT_TRUE (pumpUntil ([&] { return valueOf (hp, "mixNoise") == 0.33f; }));
    EXPECT_EQ (hp.statesRestored.load(), restores);
    EXPECT_EQ (host().newestStamp.load(), stamp);
    EXPECT_EQ (hp.presets.currentPresetName(), "Joint");
    auto now = valuesOf (hp);
    // The marker move did change mixNoise, so its old value is put back before the comparison;
    // every other parameter has to be untouched.
    now[(size_t) indexOf (hp, "mixNoise")] = values[(size_t) indexOf (hp, "mixNoise")];
    EXPECT_EQ (now, values);
}

TEST_F (SoundSyncTest, TheHostAnnouncesEachNewSoundAndMacroEdit)
{
    startHost();
    // A fixed id lets each expected message be built in full, stamp included.
    host().sessionId = 555;
    auto client = linkedClient (9);
    ASSERT_NE (client, nullptr);
    FrameCollector seen (*client);
    seen.takeWelcome();
    auto& hp = *hostProcessor;

    host().update();
    EXPECT_TRUE (seen.takeAfter (100).empty()) << "nothing new, nothing sent";

    struct Step
    {
        const char* name;
        std::function<void()> change;
    };
    // What counts is the act of loading and not a difference in values: the same preset chosen
    // twice, or a state restored onto itself, is announced again.
    const Step steps[] = {
        { "a preset", [&] { hp.presets.selectPreset (3); } },
        { "the same preset again", [&] { hp.presets.selectPreset (3); } },
        { "its own saved state", [&] {
             juce::MemoryBlock saved;
             hp.getStateInformation (saved);
             hp.setStateInformation (saved.getData(), (int) saved.getSize());
         } },
        { "a history step", [&] {
             // One commit before the move and one after it, so that undo has a step to go back to.
             hp.history.commit();
             setValue (hp, "drive", 0.13f);
             hp.history.commit();
             ASSERT_TRUE (hp.history.canUndo());
             hp.history.undo();
         } },
        { "a named sound", [&] { hp.presets.setCustomSound ("Hosted"); } },
    };
    // The host has announced nothing yet, so the five steps take epochs 1 to 5, and the move and
    // macro state further down go out under (5, 555).
    juce::uint32 epoch = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.change();
        host().update();
        const auto got = seen.takeAtLeast (1);
        // Exactly one V is expected even for the history step, which also changes drive: the sound
        // info covers the values and no separate move goes out.
        ASSERT_EQ (FrameCollector::kindsOf (got), std::vector<char> { 'V' });
        EXPECT_EQ (got[0], Link::soundInfoMessage (hp, ++epoch, 555));
    }

    // A macro edit goes out as the macro state, after the moves made before it.
    setValue (hp, "drive", 0.44f);
    hp.presets.setMacroNames ("H1|H2");
    host().update();
    const auto got = seen.takeAtLeast (2);
    ASSERT_EQ (got.size(), 2u);
    EXPECT_EQ (got[0], paramsMessage (epoch, 555, { { indexOf (hp, "drive"), 0.44f } }));
    EXPECT_EQ (got[1], macroMessage (epoch, 555, host().macroStateText()));
    const auto info = juce::JSON::parse (host().macroStateText());
    EXPECT_EQ (info["name"].toString(), "Hosted");
    EXPECT_TRUE ((bool) info["custom"]);
    EXPECT_EQ (info["macros"].toString(), "H1|H2");
}

TEST_F (SoundSyncTest, ChordTablesAreTakenWholeOrNotAtAll)
{
    LodestarProcessor::magicTableFromVar (joinProcessor->magicTable, true, chordRows ({ { 4, 7 }, {}, { -12, 36, 3 } }));
    linkToRawHost();
    // After G and the on flag come 12 rows, each a length byte and its offsets as signed bytes.
    // Here they are 2 with 4 and 7, then an empty row, then 3 with -12, 36 and 3, and nine empty
    // rows.
    EXPECT_EQ (joiner().sentChordTable,
               bytes ({ 'G', 1, 2, 4, 7, 0, 3, (uint8_t) -12, 36, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));

    const int changes = joiner().chordTableChanges.load();
    // Builds a table message from the bytes of its first row, length included, and as many empty
    // one-byte rows as rowsAfter says. A full table needs 11 of them.
    const auto row = [] (std::initializer_list<uint8_t> firstRow, int rowsAfter)
    {
        auto m = bytes ({ 'G', 1 });
        m.append (firstRow.begin(), firstRow.size());
        for (int i = 0; i < rowsAfter; ++i)
            m.append ("", 1);
        return m;
    };
    // Each breaks one rule. The smallest full body is 13 bytes, the flag and 12 lengths, and the
    // first has 12. Offsets may reach 36, as the table above shows, but not 37. In the last, the
    // twelfth row claims 3 offsets and only 1 byte follows.
    const juce::MemoryBlock broken[] = {
        row ({ 0 }, 10),                              // a 12-byte body
        row ({ 9, 0, 1, 2, 3, 4, 5, 6, 7, 8 }, 11),   // a row of 9
        row ({ 1, 37 }, 11),                          // an offset of 37
        row ({ 1, (uint8_t) -37 }, 11),               // an offset of -37
        [&] { auto m = row ({ 0 }, 10); m.append ("\x03\x01", 2); return m; }(), // a row past the end
    };
    for (const auto& m : broken)
        side->sendFrame (m);
    side->sendFrame (row ({ 3, 0, 4, 7 }, 11));

    ASSERT_TRUE (pumpUntil ([&] { return joiner().chordTableChanges.load() > changes; }));
    // Pumps on for a while so that a second change would show; the count must be up by one, for
    // the valid table alone.
    pumpUntil ([] { return false; }, 100);
    EXPECT_EQ (joiner().chordTableChanges.load(), changes + 1);
    EXPECT_TRUE (LodestarProcessor::magicTableOn (joinProcessor->linkMagicTable));
    EXPECT_EQ (juce::JSON::toString (LodestarProcessor::magicTableToVar (joinProcessor->linkMagicTable)),
               juce::JSON::toString (chordRows ({ { 0, 4, 7 } })));

    // A change of the own table goes out once.
    LodestarProcessor::magicTableFromVar (joinProcessor->magicTable, false, chordRows ({ { 5 } }));
    // The first wait ends at one frame, and the longer one after it gathers repeats. The table is
    // switched off here, yet its rows are still sent: flag 0, the row 1, 5, and eleven empty rows.
    auto sent = frames->takeAtLeast (1);
    for (const auto& more : frames->takeAfter (300))
        sent.push_back (more);
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0], bytes ({ 'G', 0, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));
}

TEST_F (SoundSyncTest, WholeSoundsThatCannotBeReadChangeNothing)
{
    linkToRawHost();
    // Builds a whole-sound message by hand: a 4-byte number, the length, the text and a closing
    // zero. extraLength raises the stated length only. With 1000, the 13 characters of the short
    // element and their zero are announced as 1014 bytes while 14 are there.
    const auto binaryXml = [] (const juce::String& xml, int extraLength)
    {
        juce::MemoryOutputStream out;
        out.writeByte ('S');
        out.writeInt (0x21324356);
        out.writeInt ((int) xml.getNumBytesAsUTF8() + 1 + extraLength);
        out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        out.writeByte (0);
        return out.getMemoryBlock();
    };

    // A reader that calls itself once per level could run out of stack on this depth.
    juce::String nested ("<LODESTAR21>");
    nested << juce::String::repeatedString ("<a>", 100000) << juce::String::repeatedString ("</a>", 100000)
           << "</LODESTAR21>";

    // Each entity holds ten of the one before, so e11 stands for 10 to the power of 11 copies of a
    // five-letter word. A reader that expanded it in full would run out of memory.
    juce::String entities ("<!DOCTYPE LODESTAR21 [<!ENTITY e0 \"laugh\">");
    for (int i = 1; i < 12; ++i)
        entities << "<!ENTITY e" << i << " \"" << juce::String::repeatedString ("&e" + juce::String (i - 1) + ";", 10) << "\">";
    entities << "]><LODESTAR21 presetName=\"&e11;\"/>";

    struct Case
    {
        const char* name;
        juce::MemoryBlock message;
    };
    // The last case has 5 bytes after the S, where the number and the length need 8.
    const Case cases[] = {
        { "100,000 nested elements", binaryXml (nested, 0) },
        { "a DOCTYPE of nested entities", binaryXml (entities, 0) },
        { "a length beyond the body", binaryXml ("<LODESTAR21/>", 1000) },
        { "a header cut short", bytes ({ 'S', 0x56, 0x43, 0x32, 0x21, 5 }) },
    };

    const auto name = joinProcessor->presets.currentPresetName();
    const int mixSub = indexOf (*joinProcessor, "mixSub");
    // The marker rises by 0.01 in each round, so the wait cannot be met by the value from the
    // round before.
    float marker = 0.5f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto values = valuesOf (*joinProcessor);
        side->sendFrame (c.message);
        marker += 0.01f;
        // This move follows the unreadable sound. Its arrival shows that the sound has been dealt
        // with and that the joiner is still linked and listening.
        side->sendFrame (paramsMessage (epochOf (joinerStamp()), (juce::uint32) joinerStamp(), { { mixSub, marker } }));
        ASSERT_TRUE (pumpUntil ([&] { return valueOf (*joinProcessor, "mixSub") == marker; }));

        auto now = valuesOf (*joinProcessor);
        // Only the marker was meant to change, so its old value is put back before all values are
        // compared.
        now[(size_t) mixSub] = values[(size_t) mixSub];
        EXPECT_EQ (now, values);
        EXPECT_EQ (joinProcessor->statesRestored.load(), 0);
        EXPECT_EQ (joinProcessor->presets.currentPresetName(), name);
        // A restore that fails has to leave both flags down, just as one that works does.
        EXPECT_FALSE (joinProcessor->applyingRemoteSound.load());
        EXPECT_FALSE (joinProcessor->presets.restoringFromPeer);
    }
    // Neither the failed sounds nor the marker moves may have made the joiner send anything.
    EXPECT_TRUE (frames->takeAfter (100).empty());
}
