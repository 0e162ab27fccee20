/*
 * Checks band mode, in which the players of a room sound on layers of their own, with a host, up
 * to two joiners and raw clients that write their frames by hand. A raw client wraps a message
 * under a player id, and the result is read from the links' records, the layers and the note
 * queue, or from the frames a FrameCollector gathers. Link time comes from a test clock advanced
 * by hand, while work on the message loop needs pumpUntil. Several tests send a frame that must be
 * ignored and then one with a visible effect on the same connection: frames are read in order, so
 * the effect shows that the first was dealt with.
 */
#include "link/FrameCollector.h"

#include <cmath>
#include <limits>

using namespace orvo::test;

namespace
{
// Kind byte, length of the event in one byte, then the raw MIDI bytes.
juce::MemoryBlock notesMessage (std::initializer_list<uint8_t> event)
{
    auto m = bytes ({ 'M', (uint8_t) event.size() });
    m.append (event.begin(), event.size());
    return m;
}

// The text goes out with its closing zero, so an empty item is still one byte long after the kind.
juce::MemoryBlock shareMessage (int kind, const char* item)
{
    auto m = bytes ({ 'L', (uint8_t) kind });
    m.append (item, std::strlen (item) + 1);
    return m;
}

// JUCE's stream writes numbers in little-endian order. The message is 1 + 8 + 8 + 1 + 1 = 19
// bytes, with the meter at offsets 17 and 18.
juce::MemoryBlock beatClock (double beat, double tempo, int numerator, int denominator)
{
    juce::MemoryOutputStream out;
    out.writeByte ('U');
    out.writeDouble (beat);
    out.writeDouble (tempo);
    out.writeByte ((char) numerator);
    out.writeByte ((char) denominator);
    return out.getMemoryBlock();
}

juce::MemoryBlock ping (juce::uint32 counter)
{
    juce::MemoryOutputStream out;
    out.writeByte ('p');
    out.writeInt ((int) counter);
    return out.getMemoryBlock();
}

// The answer names the player who pinged and repeats the counter, so a reader can match it to one
// particular ping.
juce::MemoryBlock pong (int64_t pinger, juce::uint32 counter)
{
    juce::MemoryOutputStream out;
    out.writeByte ('q');
    out.writeInt64 (pinger);
    out.writeInt ((int) counter);
    return out.getMemoryBlock();
}

// The two halves form one stamp, the high one first, which decides between competing choices.
juce::MemoryBlock syncSourceMessage (juce::uint32 high, juce::uint32 low, int64_t id)
{
    juce::MemoryOutputStream out;
    out.writeByte ('Y');
    out.writeInt ((int) high);
    out.writeInt ((int) low);
    out.writeInt64 (id);
    return out.getMemoryBlock();
}

// Takes as many values as the caller gives; a message with fewer than three is valid too.
juce::MemoryBlock motionMessage (std::initializer_list<float> values)
{
    juce::MemoryOutputStream out;
    out.writeByte ('T');
    for (const float v : values)
        out.writeFloat (v);
    return out.getMemoryBlock();
}

// The inner messages of the envelopes of player id with that kind.
std::vector<juce::MemoryBlock> innerOf (const std::vector<juce::MemoryBlock>& frames, int64_t id, char kind)
{
    // An envelope is 'F', the player's id in eight little-endian bytes and then the inner message,
    // so its kind stands at offset 9 and 10 bytes is the least that can hold one. The size is
    // tested first, before those bytes are read.
    std::vector<juce::MemoryBlock> found;
    for (const auto& f : frames)
    {
        if (f.getSize() < 10 || f[0] != 'F' || f[9] != kind)
            continue;
        // The copy starts at offset 9, so offsets in the result count from the inner kind byte.
        if ((int64_t) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (f.getData()) + 1) == id)
            found.emplace_back (static_cast<const char*> (f.getData()) + 9, f.getSize() - 9);
    }
    return found;
}

// Runs the message loop until n inner messages of that player and kind came
// (other frames are dropped).
std::vector<juce::MemoryBlock> collect (FrameCollector& seen, int64_t id, char kind, size_t n)
{
    // Taking empties the collector, so frames of another player or kind are gone for later checks.
    // The result may hold more than n, or fewer after a timeout, and callers check its size before
    // they index.
    std::vector<juce::MemoryBlock> found;
    pumpUntil ([&] {
        const auto got = innerOf (seen.take(), id, kind);
        found.insert (found.end(), got.begin(), got.end());
        return found.size() >= n;
    });
    return found;
}

// A host, two joiners of real processors, and raw clients that speak for
// players of their own.
class BandTest : public LinkTrioTest
{
protected:
    static int64_t idOf (Link& link) { return (int64_t) link.ownId; }

    // A host that starts its room in band mode.
    void startBandHost()
    {
        // The band is switched on before the start, so the first joiner already meets a room in
        // band mode.
        host().setBand (true);
        startHost();
        ASSERT_TRUE (host().band.load());
    }

    void join (Link& link)
    {
        // Being linked isn't enough: the band state comes with the welcome, and the tests need
        // both in place.
        link.joinLan (hostAddress(), code);
        ASSERT_TRUE (pumpUntil ([&] { return link.status.load() == LinkStatus::linked && link.band.load(); }));
    }

    // A raw client linked as player id, once the host has welcomed it: the
    // welcome opens with the band state and leaves in one update.
    std::unique_ptr<RawClient> bandClient (int64_t id)
    {
        auto client = linkedClient (id);
        if (client == nullptr)
            return nullptr;
        // Frames before the band state are dropped. The rest of the welcome stays unread on the
        // socket, so a collector made afterwards sees it first.
        for (;;)
        {
            // Waits by pumping, since the host's update that sends the welcome runs on the message
            // loop. Going straight to the read would leave that loop standing still.
            pumpUntil ([&] {
                pollfd pfd { client->handle(), POLLIN, 0 };
                return ::poll (&pfd, 1, 0) > 0;
            });
            const auto message = client->readMessage();
            if (! message)
                return nullptr;
            if (! message->isEmpty() && (*message)[0] == 'E')
                return client;
        }
    }

    // One pass of every link's 15 ms work (parameters, band clock, pings).
    void tick()
    {
        // Moving the test clock makes the pass due, and the real sleep gives the links' threads
        // time to run it. The message loop isn't pumped here, so work that belongs there waits for
        // the next pumpUntil.
        clock.advance (Link::slowPassMs);
        juce::Thread::sleep (20);
    }

    // Hands out a copy made under the lock, so the caller can read its fields together without
    // holding it. Two calls may show two different moments. A player without a record gives
    // nullopt, which is not the same as a record whose slot is -1.
    static std::optional<Link::BandPlayer> record (Link& link, int64_t id)
    {
        const juce::ScopedLock sl (link.bandPlayersLock);
        for (const auto& p : link.bandPlayers)
            if (p.id == id)
                return p;
        return std::nullopt;
    }

    // Passing false looks the layer up without creating it, so asking doesn't change what is being
    // tested.
    static juce::String layerSound (LodestarProcessor& p, int slot)
    {
        auto* layer = p.ensureLayer (slot, false);
        return layer != nullptr ? layer->presets.currentPresetName() : juce::String ("(no layer)");
    }

    // Whose record says it plays on a layer holding that sound.
    static bool playsOnLayer (Link& link, LodestarProcessor& p, int64_t id, const juce::String& sound)
    {
        // The record and the layer are both asked, because a record can name a sound that its
        // layer hasn't loaded yet. A player waiting without a slot has -1 here and doesn't count.
        const auto r = record (link, id);
        return r && r->slot >= 0 && r->soundName == sound && layerSound (p, r->slot) == sound;
    }

    // Also used to throw away older events, so that a later count covers just the notes sent after
    // it.
    static std::vector<LinkEventFifo::Slot> drain (LinkEventFifo& fifo)
    {
        std::vector<LinkEventFifo::Slot> slots;
        LinkEventFifo::Slot slot;
        while (fifo.pop (slot))
            slots.push_back (slot);
        return slots;
    }

};
} // namespace

//==============================================================================
TEST_F (BandTest, EveryPlayerSoundsOnItsOwnLayerWithItsOwnSound)
{
    hostProcessor->presets.selectPreset (3);
    joinProcessor->presets.selectPreset (5);
    secondProcessor->presets.selectPreset (7);
    const auto hostSound = hostProcessor->presets.currentPresetName();
    const auto joinSound = joinProcessor->presets.currentPresetName();
    const auto secondSound = secondProcessor->presets.currentPresetName();
    // If the two sounds had the same name, the checks below couldn't tell a player's own sound
    // from the one on its layer.
    ASSERT_NE (hostSound, joinSound);
    const auto hostId = idOf (host()), joinId = idOf (joiner());

    startBandHost();
    join (joiner());

    // The joiner hears the host on layer 0 and keeps its own sound; the host
    // hears the joiner the same way.
    ASSERT_TRUE (pumpUntil ([&] { return playsOnLayer (joiner(), *joinProcessor, hostId, hostSound); }));
    EXPECT_EQ (record (joiner(), hostId)->slot, 0);
    EXPECT_EQ (joinProcessor->presets.currentPresetName(), joinSound);
    ASSERT_TRUE (pumpUntil ([&] { return playsOnLayer (host(), *hostProcessor, joinId, joinSound); }));
    EXPECT_EQ (hostProcessor->presets.currentPresetName(), hostSound);
    EXPECT_TRUE (joinProcessor->linkActive.load());
    // A player who hasn't given a name is shown under the name of its sound.
    EXPECT_TRUE (pumpUntil ([&] { return joinProcessor->layerPlayerNames[0] == hostSound; }));

    // The host's notes play on the joiner's layer 0 only.
    auto* hostLayer = joinProcessor->ensureLayer (0, false);
    runBlock (*hostProcessor, { { 0x90, 60, 100 } });
    // The note crosses the link and is then played by an audio block, so the joiner has to keep
    // running blocks until the key goes down.
    ASSERT_TRUE (blocksUntil (*joinProcessor, [&] { return keyDown (*hostLayer, 60); }));
    // Checked after the note has reached the layer, when it would also have shown on the joiner's
    // own sound.
    EXPECT_FALSE (keyDown (*joinProcessor, 60));

    // A newcomer's catch-up carries every present player's sound and name.
    joiner().setPlayerName ("Ann");
    // The host must know the name before the newcomer joins. Otherwise the name could reach it as
    // an ordinary change and the catch-up would go untested.
    ASSERT_TRUE (pumpUntil ([&] { return record (host(), joinId) && record (host(), joinId)->name == "Ann"; }));
    join (second());
    ASSERT_TRUE (pumpUntil ([&] {
        return playsOnLayer (second(), *secondProcessor, hostId, hostSound)
            && playsOnLayer (second(), *secondProcessor, joinId, joinSound) && record (second(), joinId)->name == "Ann";
    }));
    EXPECT_EQ (secondProcessor->presets.currentPresetName(), secondSound);
    // Which of the two players gets which slot at the newcomer isn't fixed here, so the slot is
    // read from the record.
    const auto annSlot = (size_t) record (second(), joinId)->slot;
    EXPECT_TRUE (pumpUntil ([&] { return secondProcessor->layerPlayerNames[annSlot] == "Ann"; }));

    // Band mode off: the layers go and every joiner takes the host's sound.
    host().setBand (false);
    ASSERT_TRUE (pumpUntil ([&] {
        return ! joiner().band.load() && ! second().band.load() && joinProcessor->presets.currentPresetName() == hostSound
            && secondProcessor->presets.currentPresetName() == hostSound;
    }));
    // Covers all three slots on the three processors, whether or not a slot had been in use.
    for (auto* p : { hostProcessor.get(), joinProcessor.get(), secondProcessor.get() })
        for (int slot = 0; slot < 3; ++slot)
            EXPECT_EQ (p->ensureLayer (slot, false), nullptr);
    EXPECT_TRUE (joiner().bandPlayers.empty());
    EXPECT_FALSE (joinProcessor->linkActive.load());
}

TEST_F (BandTest, AFourthPlayerWaitsForASlotAndThenGetsItsSound)
{
    // Four players' sounds, each from a preset of a scratch processor.
    LodestarProcessor scratch;
    std::vector<juce::MemoryBlock> sounds;
    std::vector<juce::String> names;
    std::vector<float> lastValues;
    for (int i = 0; i < 4; ++i)
    {
        // The sounds are taken one after another from the same processor, which ends on preset 13,
        // the fourth player's. The values read after the loop are therefore those its layer must
        // show at the end.
        scratch.presets.selectPreset (10 + i);
        sounds.push_back (Link::bandSoundInfo (scratch));
        names.push_back (scratch.presets.currentPresetName());
    }
    for (auto* parameter : scratch.getParameters())
        lastValues.push_back (parameter->getValue());
    // Set after the sounds were taken, so the chord table has to reach the layer through its own
    // message.
    LodestarProcessor::magicTableFromVar (scratch.magicTable, true, juce::JSON::parse ("[[0, 4, 7], [0, 3, 7, 10]]"));

    startBandHost();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 4; ++i)
    {
        clients.push_back (bandClient (0x71 + i));
        ASSERT_NE (clients.back(), nullptr);
    }

    for (int i = 0; i < 3; ++i)
    {
        // Each sound is waited for before the next is sent. That fixes the order of the slots: 0
        // for 0x71, 1 for 0x72 and 2 for 0x73.
        clients[(size_t) i]->sendFrame (Link::wrapForBand (0x71 + i, sounds[(size_t) i]));
        ASSERT_TRUE (pumpUntil ([&] { return playsOnLayer (host(), *hostProcessor, 0x71 + i, names[(size_t) i]); }));
        EXPECT_EQ (record (host(), 0x71 + i)->slot, i);
    }

    // The fourth gets a record without a slot; its sound and a chord table
    // (with 4000 bytes after it) wait, and its notes are dropped.
    auto table = host().sendChordTable (scratch);
    table.setSize (table.getSize() + 4000, true);
    clients[3]->sendFrame (Link::wrapForBand (0x74, sounds[3]));
    clients[3]->sendFrame (Link::wrapForBand (0x74, table));
    // The table was sent after the sound on the same connection, so once it is stored the sound
    // has been handled as well.
    ASSERT_TRUE (pumpUntil ([&] {
        const auto r = record (host(), 0x74);
        return r && ! r->pendingChordTable.isEmpty();
    }));
    auto waiting = *record (host(), 0x74);
    EXPECT_EQ (waiting.slot, -1);
    EXPECT_EQ (waiting.pendingSoundName, names[3]);
    EXPECT_EQ (waiting.pendingValues.size(), (size_t) scratch.getParameters().size());
    // Although the message is more than 4000 bytes long, 119 bytes are kept for the waiting table.
    EXPECT_EQ (waiting.pendingChordTable.getSize(), 119u);

    drain (host().incomingNotes);
    clients[3]->sendFrame (Link::wrapForBand (0x74, notesMessage ({ 0x90, 62, 90 })));
    clients[0]->sendFrame (Link::wrapForBand (0x71, notesMessage ({ 0x90, 60, 90 })));
    ASSERT_TRUE (waitUntil ([&] { return host().incomingNotes.numReady() > 0; }));
    auto heard = drain (host().incomingNotes);
    ASSERT_EQ (heard.size(), 1u);
    EXPECT_EQ (heard[0].bytes[1], 60);
    // Target 0 stands for the host's own sound, so the layer in slot 0 has target 1.
    EXPECT_EQ (heard[0].target, 1);

    // The first player leaves: the fourth's next message takes its slot, and
    // the waiting sound and table go onto that layer.
    clients[0].reset();
    // The record of the player who left is still there, marked with the time it went. Its slot can
    // already be given to someone who is waiting.
    ASSERT_TRUE (pumpUntil ([&] { return record (host(), 0x71)->goneAt != 0; }));
    // A freed slot isn't handed over by itself; it is this message that claims it. The note that
    // claims the slot is played too, on target 1.
    clients[3]->sendFrame (Link::wrapForBand (0x74, notesMessage ({ 0x90, 62, 90 })));
    ASSERT_TRUE (waitUntil ([&] { return host().incomingNotes.numReady() > 0; }));
    heard = drain (host().incomingNotes);
    ASSERT_EQ (heard.size(), 1u);
    EXPECT_EQ (heard[0].target, 1);
    EXPECT_EQ (record (host(), 0x74)->slot, 0);

    // The note is heard as soon as the slot is taken, while the waiting sound is put on the layer
    // afterwards, so this has to be waited for.
    ASSERT_TRUE (pumpUntil ([&] { return layerSound (*hostProcessor, 0) == names[3]; }));
    auto* layer = hostProcessor->ensureLayer (0, false);
    // Counts the parameters that differ and reports one number, instead of a failure for each. The
    // values must match exactly, not just closely.
    int differing = 0;
    for (int i = 0; i < (int) lastValues.size(); ++i)
        differing += layer->getParameters()[i]->getValue() != lastValues[(size_t) i] ? 1 : 0;
    EXPECT_EQ (differing, 0);
    EXPECT_TRUE (LodestarProcessor::magicTableOn (layer->magicTable));
    EXPECT_EQ (juce::JSON::toString (LodestarProcessor::magicTableToVar (layer->magicTable)[1], true), "[0, 3, 7, 10]");
    // The waiting values are cleared once the layer has them, so they can't be put on it a second
    // time.
    EXPECT_TRUE (record (host(), 0x74)->pendingValues.empty());
}

TEST_F (BandTest, APlayerBackWithinTwentySecondsKeepsItsRecordAndSlot)
{
    startBandHost();
    auto client = bandClient (0x71);
    ASSERT_NE (client, nullptr);
    client->sendFrame (Link::wrapForBand (0x71, Link::bandSoundInfo (*joinProcessor)));
    ASSERT_TRUE (pumpUntil ([&] { return record (host(), 0x71) && hostProcessor->ensureLayer (0, false) != nullptr; }));
    // A level other than the default of 1 shows later whether the old record was kept or a new one
    // made.
    host().setPlayerMix (0x71, 0.5f, false);
    EXPECT_FLOAT_EQ (hostProcessor->layerLevels[0].load(), 0.5f);

    const auto comesBack = [&]
    {
        // The old client was destroyed, so this is a new connection that gives the same player id.
        client = bandClient (0x71);
        ASSERT_NE (client, nullptr);
        // A note-off is a message from the player that makes no sound. The wait for goneAt to be 0
        // ends once the host counts the player as present again.
        client->sendFrame (Link::wrapForBand (0x71, notesMessage ({ 0x80, 60, 0 })));
        ASSERT_TRUE (pumpUntil ([&] { return record (host(), 0x71) && record (host(), 0x71)->goneAt == 0; }));
    };

    client.reset();
    // The leave must be on record before the clock moves. Otherwise the absence would be counted
    // from the later time and the 19 seconds would not have passed for it.
    ASSERT_TRUE (pumpUntil ([&] { return record (host(), 0x71)->goneAt != 0; }));
    clock.advance (19000);
    // Runs the check for expired players now, at 19 of the 20 seconds, instead of waiting for the
    // link's own update.
    host().update();
    ASSERT_TRUE (record (host(), 0x71).has_value());
    comesBack();
    EXPECT_EQ (record (host(), 0x71)->slot, 0);
    EXPECT_FLOAT_EQ (record (host(), 0x71)->gain, 0.5f);

    // Gone for longer: the record and its layer go, and it starts anew.
    client.reset();
    ASSERT_TRUE (pumpUntil ([&] { return record (host(), 0x71)->goneAt != 0; }));
    // One millisecond past the limit of 20000, so the record and its layer are dropped.
    clock.advance (20001);
    host().update();
    EXPECT_FALSE (record (host(), 0x71).has_value());
    EXPECT_EQ (hostProcessor->ensureLayer (0, false), nullptr);
    comesBack();
    EXPECT_EQ (record (host(), 0x71)->slot, 0);
    // The slot number is the same as before, but the gain is back at 1: neither the record nor the
    // slot's level hands the old 0.5 to the newcomer.
    EXPECT_FLOAT_EQ (record (host(), 0x71)->gain, 1.0f);
    EXPECT_FLOAT_EQ (hostProcessor->layerLevels[0].load(), 1.0f);
}

TEST_F (BandTest, NamesAreCleanedAndSharesReachThePage)
{
    startBandHost();
    auto client = bandClient (0x1f2e);
    ASSERT_NE (client, nullptr);
    FrameCollector seen (*client);
    const auto hostId = idOf (host());

    // Spaces at the ends are trimmed and the tab is removed without a space in its place, which
    // gives "MoJo".
    host().setPlayerName ("  Mo\tJo  ");
    host().setPlayerName (juce::String::repeatedString ("n", 40));
    const auto named = collect (seen, hostId, 'I', 2);
    ASSERT_EQ (named.size(), 2u);
    EXPECT_EQ (named[0], Link::playerNameMessage ("MoJo"));
    // The 40 letters don't go out whole: the message is 32 bytes long, its kind byte included.
    EXPECT_EQ (named[1].getSize(), 32u);

    // A peer's name and items lose their breaks; kind 4 is no item.
    client->sendFrame (Link::wrapForBand (0x1f2e, Link::playerNameMessage (" Z\toe\r\n")));
    // Sent after the name on the same connection, so the share can already be shown as coming from
    // "Zoe".
    client->sendFrame (Link::wrapForBand (0x1f2e, shareMessage (2, "take\tone")));
    ASSERT_TRUE (pumpUntil ([&] { return host().shareChanges.load() == 1; }));
    {
        // The share is replaced while frames are handled, so it is read under the lock. The inner
        // block lets the lock go before the message loop runs again.
        const juce::ScopedLock sl (host().bandPlayersLock);
        EXPECT_EQ (juce::JSON::toString (host().latestShare, true),
                   R"({"kind": 2, "text": "takeone", "id": "1f2e", "who": "Zoe"})");
    }
    // The count goes from 1 to 2 for these two frames, not to 3: kind 4 is passed over, while an
    // empty text of kind 3 is still a share.
    client->sendFrame (Link::wrapForBand (0x1f2e, shareMessage (4, "nothing")));
    client->sendFrame (Link::wrapForBand (0x1f2e, shareMessage (3, "")));
    ASSERT_TRUE (pumpUntil ([&] { return host().shareChanges.load() == 2; }));
    {
        const juce::ScopedLock sl (host().bandPlayersLock);
        EXPECT_EQ (host().latestShare["kind"], juce::var (3));
    }

    host().share (2, "my take");
    const auto shared = collect (seen, hostId, 'L', 1);
    ASSERT_EQ (shared.size(), 1u);
    EXPECT_EQ (shared[0], shareMessage (2, "my take"));
}

TEST_F (BandTest, AJoinerSpeaksOnlyForItself)
{
    startBandHost();
    join (joiner());
    const auto hostId = idOf (host()), joinId = idOf (joiner());
    auto client = bandClient (77);
    ASSERT_NE (client, nullptr);
    // Both records must exist before the false messages go out, as the checks below look for a
    // changed name in them.
    ASSERT_TRUE (pumpUntil ([&] { return record (host(), joinId) && record (joiner(), hostId); }));

    client->sendFrame (Link::wrapForBand (hostId, Link::playerNameMessage ("evil")));
    client->sendFrame (Link::wrapForBand (joinId, Link::playerNameMessage ("evil")));
    client->sendFrame (Link::wrapForBand (joinId, notesMessage ({ 0x90, 60, 100 })));
    // The true message goes last. When its name has travelled through the host to the joiner, the
    // three before it have been read and turned away.
    client->sendFrame (Link::wrapForBand (77, Link::playerNameMessage ("ok")));
    ASSERT_TRUE (pumpUntil ([&] { return record (joiner(), 77) && record (joiner(), 77)->name == "ok"; }));
    EXPECT_EQ (record (joiner(), hostId)->name, "");
    EXPECT_EQ (record (host(), joinId)->name, "");
    EXPECT_EQ (host().incomingNotes.numReady(), 0);

    // A stranger that names the joiner's device and goes away unlinked
    // leaves the joiner in the band.
    const int before = peerCount (host());
    {
        RawClient stranger;
        ASSERT_TRUE (stranger.connect (host().port));
        stranger.sendFrame (hello (3, host().layoutHash(), joinId));
        // Waiting for the host's reply makes sure the hello with the joiner's id was read before
        // the connection ends.
        ASSERT_TRUE (stranger.readMessage().has_value());
    }
    ASSERT_TRUE (pumpUntil ([&] { return peerCount (host()) == before; }));
    EXPECT_EQ (record (host(), joinId)->goneAt, 0u);
}

TEST_F (BandTest, TheSourceSendsItsBeatAsOfNow)
{
    startBandHost();
    auto client = bandClient (77);
    ASSERT_NE (client, nullptr);
    FrameCollector seen (*client);
    const auto hostId = idOf (host());
    // A pass sends at most one clock and a pass that pings says its time:
    // once that ping is in, nothing of an earlier pass is still on its way.
    clock.advance (Link::bandPingIntervalMs);
    // A ping's counter is the link's clock time, so the ping carrying this value comes from the
    // pass that the advance above made due.
    const auto pingedAt = clock.now.load();
    size_t clocksSoFar = 0;
    ASSERT_TRUE (pumpUntil ([&] {
        const auto frames = seen.take();
        // Clocks are counted in the same take that looks for the ping, because taking removes
        // them. At least one must have come, so the next one can't be the very first.
        clocksSoFar += innerOf (frames, hostId, 'U').size();
        for (const auto& p : innerOf (frames, hostId, 'p'))
            if (p.getSize() >= 5 && (juce::uint32) juce::ByteOrder::littleEndianInt (static_cast<const char*> (p.getData()) + 1) == pingedAt)
                return true;
        return false;
    }));
    ASSERT_GT (clocksSoFar, 0u);

    // The last block began half a second ago at beat 16, at 120 BPM.
    auto& hp = *hostProcessor;
    const auto before = juce::Time::getHighResolutionTicks();
    // The tempo last: a changed tempo goes out at once.
    hp.blockStartBeat = 16.0;
    // At 120 BPM two beats pass in a second, so half a second after beat 16 the song stands at
    // beat 17.
    hp.blockStartTime = before - juce::Time::secondsToHighResolutionTicks (0.5);
    hp.currentBpm = 120.0;
    clock.advance (250);
    const auto clocks = collect (seen, hostId, 'U', 1);
    ASSERT_FALSE (clocks.empty());
    // Measured after the clock has arrived, so the upper bound allows for the whole delay. If 0.1
    // s went by, the beat may be up to 17.0 + 2.0 * 0.1 = 17.2.
    const auto after = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - before);

    ASSERT_EQ (clocks[0].getSize(), 19u);
    juce::MemoryInputStream in (clocks[0], false);
    in.skipNextBytes (1);
    const double beat = in.readDouble();
    EXPECT_GE (beat, 17.0);
    EXPECT_LE (beat, 17.0 + 2.0 * after);
    EXPECT_EQ (in.readDouble(), 120.0);
    EXPECT_EQ (in.readByte(), 4);
    EXPECT_EQ (in.readByte(), 4);

    // Nothing new to tell: no clock until 250 ms have passed; a new meter
    // goes out at once.
    tick();
    EXPECT_TRUE (innerOf (seen.takeAfter (100), hostId, 'U').empty());
    host().setOwnMeter (7, 8);
    tick();
    const auto metered = collect (seen, hostId, 'U', 1);
    ASSERT_FALSE (metered.empty());
    EXPECT_EQ (metered[0][17], 7);
    EXPECT_EQ (metered[0][18], 8);
}

TEST_F (BandTest, AFollowerTakesTheSourcesClockInRangeAndItsTempoStaysLocal)
{
    startBandHost();
    auto source = bandClient (77);
    auto other = bandClient (78);
    ASSERT_NE (source, nullptr);
    ASSERT_NE (other, nullptr);
    FrameCollector seen (*source);
    // Makes player 77 the source, since the clock of a player who isn't the source is ignored.
    source->sendFrame (syncSourceMessage (5, 9, 77));
    ASSERT_TRUE (pumpUntil ([&] { return host().syncSource.load() == 77; }));
    EXPECT_EQ (host().syncSequence.load(), Link::makeStamp (5, 9));

    // Each clock is followed by a ping whose answer shows it was read.
    juce::uint32 pings = 0;
    const auto sendAndWait = [&] (RawClient& from, int64_t id, const juce::MemoryBlock& message)
    {
        // The host reads the clock before the ping, so the answer shows that the clock was dealt
        // with. That makes it possible to check that a refused one changed nothing. The counter is
        // new each time, so an older answer can't end the wait.
        from.sendFrame (Link::wrapForBand (id, message));
        from.sendFrame (Link::wrapForBand (id, ping (++pings)));
        const auto answered = [&] {
            for (const auto& p : innerOf (seen.take(), idOf (host()), 'q'))
                if (p == pong (id, pings))
                    return true;
            return false;
        };
        ASSERT_TRUE (pumpUntil (answered));
    };

    struct Case
    {
        double beat, tempo;
        int numerator, denominator;
        bool taken;
        int meterAfter;
    };
    // A meter is kept as beats * 100 + unit: 7/8 is 708. Tempos of 19.9 and 1000 and a beat of
    // 2.0e9 refuse the whole message, meter included, while 20 and 999 are still in range. In the
    // last case 5/6 is no meter the link takes, so the tempo changes to 150 and the meter stays
    // 304.
    const Case cases[] = {
        { 8.0, 19.9, 7, 8, false, 0 },  { 8.0, 1000.0, 7, 8, false, 0 }, { 2.0e9, 120.0, 7, 8, false, 0 },
        { 8.0, 20.0, 7, 8, true, 708 }, { 9.0, 999.0, 3, 4, true, 304 }, { 10.0, 150.0, 5, 6, true, 304 },
    };
    for (const auto& c : cases)
    {
        // A clock that is taken raises this count by exactly two, and a refused one leaves it
        // alone.
        const auto stamps = hostProcessor->linkBeatSequence.load();
        const auto tempoBefore = host().remoteTempo.load();
        sendAndWait (*source, 77, beatClock (c.beat, c.tempo, c.numerator, c.denominator));
        SCOPED_TRACE (c.tempo);
        EXPECT_EQ (host().remoteTempo.load(), c.taken ? c.tempo : tempoBefore);
        EXPECT_EQ (host().remoteMeter.load(), c.meterAfter);
        EXPECT_EQ (hostProcessor->linkBeatSequence.load(), stamps + (c.taken ? 2u : 0u));
        if (c.taken)
        {
            EXPECT_EQ (hostProcessor->linkStampBeat.load(), c.beat);
        }
    }

    // Not the source: ignored.
    seen.take();
    other->sendFrame (Link::wrapForBand (78, beatClock (1.0, 100.0, 4, 4)));
    sendAndWait (*source, 77, ping (0));
    EXPECT_EQ (host().remoteTempo.load(), 150.0);

    // The host follows the source's tempo, meter and clock, and tells nobody.
    auto* tempo = hostProcessor->parameters.getParameter ("tempo");
    // The tempo parameter is changed on the message loop, later than remoteTempo, so it has to be
    // waited for. getValue is on the 0 to 1 scale and is converted to BPM first.
    ASSERT_TRUE (pumpUntil ([&] { return tempo->convertFrom0to1 (tempo->getValue()) == 150.0f; }));
    EXPECT_FALSE (hostProcessor->linkOwnClock.load());
    EXPECT_EQ (hostProcessor->linkMeterBeats.load(), 3);
    EXPECT_EQ (hostProcessor->linkMeterUnit.load(), 4);
    const auto frames = seen.takeAfter (200);
    // A 'P' could go out inside an envelope or as a plain frame, so both forms are looked for.
    EXPECT_TRUE (innerOf (frames, idOf (host()), 'P').empty());
    for (const char kind : FrameCollector::kindsOf (frames))
        EXPECT_NE (kind, 'P');
    EXPECT_EQ (host().stateJson()["bpm"], juce::var (150.0));
    EXPECT_EQ (host().stateJson()["meter"], juce::var ("3/4"));
}

TEST_F (BandTest, TheNewerSyncChoiceWinsAndALeavingSourceFallsBack)
{
    startBandHost();
    join (joiner());
    join (second());
    const auto hostId = idOf (host()), joinId = idOf (joiner()), secondId = idOf (second());
    // The joiners must know each other before either is chosen, because a choice naming a player a
    // link doesn't know may be ignored.
    ASSERT_TRUE (pumpUntil ([&] { return record (second(), joinId) && record (joiner(), secondId); }));
    for (auto* link : { &host(), &joiner(), &second() })
        EXPECT_EQ (link->syncSource.load(), hostId);

    // Both joiners choose themselves at once.
    joiner().chooseSyncSource (joinId);
    second().chooseSyncSource (secondId);
    // Either stamp can be the larger one, so the expected winner is worked out from the stamps and
    // not from the order of the two calls.
    const auto winner = joiner().syncSequence.load() > second().syncSequence.load() ? joinId : secondId;
    ASSERT_TRUE (pumpUntil ([&] {
        return host().syncSource.load() == winner && joiner().syncSource.load() == winner
            && second().syncSource.load() == winner;
    }));
    EXPECT_TRUE (pumpUntil ([&] { return (winner == joinId ? joiner() : second()).stateJson()["syncMe"] == juce::var (true); }));

    // The joiner leads in 3/4, then leaves.
    joiner().chooseSyncSource (joinId);
    ASSERT_TRUE (pumpUntil ([&] { return host().syncSource.load() == joinId && second().syncSource.load() == joinId; }));
    joiner().setOwnMeter (3, 4);
    tick();
    ASSERT_TRUE (pumpUntil ([&] { return host().remoteMeter.load() == 304 && second().remoteMeter.load() == 304; }));
    joiner().stop();
    ASSERT_TRUE (pumpUntil ([&] { return host().syncSource.load() == hostId && second().syncSource.load() == hostId; }));
    // The host becomes the source and goes on in the meter of the one who left, 3/4. The other
    // joiner only follows, so its own meter stays 4/4.
    EXPECT_EQ (host().ownMeter.load(), 304);
    EXPECT_EQ (second().ownMeter.load(), 404);
    EXPECT_TRUE (pumpUntil ([&] { return hostProcessor->linkOwnClock.load(); }));
}

// A choice can reach the message thread after its player's leave was handled
// on the network thread.
TEST_F (BandTest, AChoiceNamingAPlayerWhoLeftIsIgnored)
{
    startBandHost();
    join (joiner());
    const auto hostId = idOf (host()), joinId = idOf (joiner());
    auto client = bandClient (77);
    ASSERT_NE (client, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return record (host(), joinId).has_value(); }));
    joiner().stop();
    // The host keeps the record of someone who left for a while, so a choice naming the joiner
    // does find a record. It has to be turned down because goneAt is set.
    ASSERT_TRUE (pumpUntil ([&] { return record (host(), joinId) && record (host(), joinId)->goneAt != 0; }));

    const auto choice = [] (juce::uint32 high, int64_t id)
    {
        juce::MemoryOutputStream out;
        out.writeByte ((char) LinkSyncSource);
        out.writeInt ((int) high);
        out.writeInt (1);
        out.writeInt64 ((juce::int64) id);
        return out.getMemoryBlock();
    };
    // Had the first of each pair been taken, its newer sequence would have
    // turned the second away.
    client->sendFrame (choice (50, joinId));
    client->sendFrame (choice (49, 77));
    EXPECT_TRUE (pumpUntil ([&] { return host().syncSource.load() == 77; }));
    // Goes through the same again with the host as the valid choice. Both stamps have to be above
    // 49, which is now the current one. Once the host is the source, it runs on its own clock.
    client->sendFrame (choice (60, joinId));
    client->sendFrame (choice (59, hostId));
    EXPECT_TRUE (pumpUntil ([&] { return host().syncSource.load() == hostId && hostProcessor->linkOwnClock.load(); }));
}

TEST_F (BandTest, PingsAreAnsweredAtMost32TimesASecondAndRoundTripsGiveMs)
{
    startBandHost();
    auto client = bandClient (77);
    ASSERT_NE (client, nullptr);
    FrameCollector seen (*client);
    const auto hostId = idOf (host());

    // The test clock stands still meanwhile, so all 40 pings fall into the same second.
    for (juce::uint32 n = 0; n < 40; ++n)
        client->sendFrame (Link::wrapForBand (77, ping (n)));
    // The 32 answers, then a moment in which no more come.
    auto pongs = collect (seen, hostId, 'q', 32);
    for (const auto& late : innerOf (seen.takeAfter (300), hostId, 'q'))
        pongs.push_back (late);
    // Neither fewer nor more: the first 32 are answered, and the other 8 are dropped, not answered
    // later.
    EXPECT_EQ (pongs.size(), 32u);
    // A second later the count starts again, and a single ping gets its answer.
    clock.advance (1000);
    client->sendFrame (Link::wrapForBand (77, ping (99)));
    EXPECT_EQ (collect (seen, hostId, 'q', 1), std::vector<juce::MemoryBlock> { pong (77, 99) });

    // Answers to the host's pings: too late, then five fresh ones of six.
    client->sendFrame (Link::wrapForBand (77, notesMessage ({ 0x80, 60, 0 })));
    ASSERT_TRUE (waitUntil ([&] { return record (host(), 77).has_value(); }));
    const auto msOf = [&]
    {
        const auto players = host().stateJson()["players"];
        // The page shows -1 for a player without a usable time, so a wrong number of players is
        // given another value.
        return players.size() == 1 ? (int) players[0]["ms"] : -100;
    };
    const auto answer = [&] (juce::uint32 rtt)
    {
        // Read before the answer is sent, so the rise by one belongs to this answer. The result is
        // false if the host doesn't count it within half a second.
        const int count = record (host(), 77)->pongCount;
        // The counter of a ping is the time it was sent. Taking rtt off the current time makes the
        // host see a round trip of exactly that length.
        client->sendFrame (Link::wrapForBand (77, pong (hostId, clock.now.load() - rtt)));
        return waitUntil ([&] { return record (host(), 77)->pongCount == count + 1; }, 500);
    };
    // At 5001 ms the answer is too old to count, so there is still nothing to show.
    EXPECT_FALSE (answer (5001));
    EXPECT_EQ (msOf(), -1);
    for (const juce::uint32 rtt : { 100u, 300u, 200u })
        ASSERT_TRUE (answer (rtt));
    // The middle one of 100, 200 and 300 is 200, and half of a round trip is shown: 100 ms.
    EXPECT_EQ (msOf(), 100);
    for (const juce::uint32 rtt : { 50u, 400u, 1001u })
        ASSERT_TRUE (answer (rtt));
    // 1001 replaced 100: 50, 200, 300, 400, 1001.
    EXPECT_EQ (msOf(), 150);
    // A time that isn't renewed for just over seven seconds is no longer shown.
    clock.advance (7001);
    EXPECT_EQ (msOf(), -1);
}

TEST_F (BandTest, MotionGoesToTheLayerOrTheProcessorAndFades)
{
    startBandHost();
    auto client = bandClient (77);
    ASSERT_NE (client, nullptr);
    client->sendFrame (Link::wrapForBand (77, motionMessage ({ 0.5f, std::numeric_limits<float>::quiet_NaN(), 2.0f })));
    ASSERT_TRUE (pumpUntil ([&] {
        auto* layer = hostProcessor->ensureLayer (0, false);
        return layer != nullptr && layer->motionInputs[0].load() == 0.5f;
    }));
    auto* layer = hostProcessor->ensureLayer (0, false);
    // A value that is not a number becomes 0, and 2.0 is held to 1.0. Neither keeps the valid 0.5
    // in the same message from being used.
    EXPECT_EQ (layer->motionInputs[1].load(), 0.0f);
    EXPECT_EQ (layer->motionInputs[2].load(), 1.0f);
    // The player's motion moves its layer and leaves the host's own sound at rest.
    EXPECT_EQ (hostProcessor->motionInputs[0].load(), 0.0f);
    // Just over half a second without new motion lets the layer go back to rest when the host
    // updates.
    clock.advance (501);
    host().update();
    EXPECT_EQ (layer->motionInputs[0].load(), 0.0f);

    // Outside band mode a plain motion message moves this processor.
    host().setBand (false);
    // Sent without an envelope. A negative value inside the range passes unchanged.
    client->sendFrame (motionMessage ({ -0.25f }));
    ASSERT_TRUE (waitUntil ([&] { return hostProcessor->motionInputs[0].load() == -0.25f; }));
}

TEST_F (BandTest, OutsideBandModeAnEnvelopeIsItsPlainMessage)
{
    startHost();
    joiner().joinLan (hostAddress(), code);
    ASSERT_TRUE (pumpUntil ([&] { return joiner().status.load() == LinkStatus::linked; }));
    auto client = bandClient (77);
    ASSERT_NE (client, nullptr);

    // Only the host switches the band; a joiner's choice is kept for later.
    {
        // The block ends the collector before the client is destroyed further down: its thread
        // reads from that client until it is joined.
        FrameCollector seen (*client);
        joiner().setBand (true);
        // The wish is stored apart from the mode in force, so the joiner's setting is remembered
        // without changing the room.
        EXPECT_TRUE (joiner().bandWanted.load());
        EXPECT_FALSE (joiner().band.load());
        for (const char kind : FrameCollector::kindsOf (seen.takeAfter (200)))
            EXPECT_TRUE (kind != 'E' && kind != 'F' && kind != 'Y') << kind;
        EXPECT_FALSE (host().band.load());
    }

    // The envelope of the sender's own id plays on the host's own sound; one
    // naming someone else does nothing.
    drain (host().incomingNotes);
    // The envelope in the name of 78 goes first. When note 60 arrives, 61 has been read, so a
    // queue holding one event shows that it was dropped.
    client->sendFrame (Link::wrapForBand (78, notesMessage ({ 0x90, 61, 90 })));
    client->sendFrame (Link::wrapForBand (77, notesMessage ({ 0x90, 60, 90 })));
    ASSERT_TRUE (waitUntil ([&] { return host().incomingNotes.numReady() > 0; }));
    const auto heard = drain (host().incomingNotes);
    ASSERT_EQ (heard.size(), 1u);
    EXPECT_EQ (heard[0].bytes[1], 60);
    // Without the band no layers are used: target 0 is the host's own sound.
    EXPECT_EQ (heard[0].target, 0);
    EXPECT_TRUE (host().bandPlayers.empty());
    // The peer's notes are tracked as its own, so its loss releases them.
    client.reset();
    ASSERT_TRUE (waitUntil ([&] {
        for (const auto& s : drain (host().incomingNotes))
            if ((s.bytes[0] & 0xf0) == 0x80 && s.bytes[1] == 60)
                return true;
        return false;
    }));
}
