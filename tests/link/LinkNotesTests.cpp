#include "link/FrameCollector.h"

#include <vector>

using namespace orvo::test;

namespace
{
// Takes what waits in a FIFO and puts it back, so the audio block still gets it.
std::vector<Event> peek (LinkEventFifo& fifo)
{
    std::vector<LinkEventFifo::Slot> slots;
    LinkEventFifo::Slot slot;
    while (fifo.pop (slot))
        slots.push_back (slot);
    std::vector<Event> events;
    for (const auto& s : slots)
    {
        events.emplace_back (s.bytes.begin(), s.bytes.begin() + s.length);
        fifo.push (s.bytes.data(), s.length, s.target);
    }
    return events;
}

std::vector<Event> drain (LinkEventFifo& fifo)
{
    std::vector<Event> events;
    LinkEventFifo::Slot slot;
    while (fifo.pop (slot))
        events.emplace_back (slot.bytes.begin(), slot.bytes.begin() + slot.length);
    return events;
}

juce::MemoryBlock notesMessage (std::initializer_list<uint8_t> body)
{
    auto m = text ("M");
    m.append (body.begin(), body.size());
    return m;
}

// A host, a joiner and a second joiner of real processors, each prepared
// and played block by block on the test's thread.
class LinkNotesTest : public LinkTrioTest
{
protected:
    // Links both joiners and lets every side take its welcome.
    void linkAll()
    {
        startHost();
        joiner().joinLan (hostAddress(), code);
        second().joinLan (hostAddress(), code);
        ASSERT_TRUE (pumpUntil ([&] {
            return host().linkedPeerCount() == 2 && joiner().status.load() == LinkStatus::linked
                && second().status.load() == LinkStatus::linked && joinProcessor->statesRestored.load() > 0
                && secondProcessor->statesRestored.load() > 0;
        }));
        // The welcome's controller notes reach the joiners' blocks first.
        for (auto* p : { hostProcessor.get(), joinProcessor.get(), secondProcessor.get() })
            for (int i = 0; i < 4; ++i)
                runBlock (*p);
    }

};
} // namespace

//==============================================================================
TEST_F (LinkNotesTest, NotesPlayedOnOneSideSoundOnEveryOther)
{
    linkAll();

    runBlock (*hostProcessor, { { 0x90, 60, 100 } });
    ASSERT_TRUE (blocksUntil (*joinProcessor, [&] { return joiner().remoteNoteOn[60].load(); }));
    EXPECT_TRUE (keyDown (*joinProcessor, 60));
    EXPECT_TRUE (blocksUntil (*secondProcessor, [&] { return second().remoteNoteOn[60].load(); }));

    // A joiner's note reaches the host, and the host passes it on.
    runBlock (*joinProcessor, { { 0x90, 64, 90 } });
    ASSERT_TRUE (blocksUntil (*hostProcessor, [&] { return host().remoteNoteOn[64].load(); }));
    EXPECT_TRUE (keyDown (*hostProcessor, 64));
    ASSERT_TRUE (blocksUntil (*secondProcessor, [&] { return second().remoteNoteOn[64].load(); }));
    EXPECT_TRUE (keyDown (*secondProcessor, 64));
    // The sender hears no echo of its own note.
    for (int i = 0; i < 20; ++i)
        runBlock (*joinProcessor);
    EXPECT_FALSE (joiner().remoteNoteOn[64].load());

    runBlock (*joinProcessor, { { 0x80, 64, 0 } });
    EXPECT_TRUE (blocksUntil (*secondProcessor, [&] { return ! second().remoteNoteOn[64].load(); }));

    // Every engine shares its notes with the two other players.
    ASSERT_TRUE (pumpUntil ([&] { return host().publishedPeerCount.load() == 2; }));
    EXPECT_EQ (hostProcessor->maxNotesLinked(), juce::jmax (1, hostProcessor->maxNotes() / 3));
}

TEST_F (LinkNotesTest, ALostPeersNotesBendAndPedalAreReleasedEverywhere)
{
    linkAll();

    // Keys 60 and 64 on channel 2, the wheel bent on channel 1, the pedal down on channel 2.
    runBlock (*joinProcessor, { { 0x91, 60, 100 }, { 0x91, 64, 100 }, { 0xe0, 0x00, 0x50 }, { 0xb1, 64, 127 } });
    for (auto* p : { hostProcessor.get(), secondProcessor.get() })
    {
        auto& link = *p->getLink();
        ASSERT_TRUE (blocksUntil (*p, [&] { return link.remoteNoteOn[60].load() && link.remoteNoteOn[64].load(); }));
        for (int i = 0; i < 4; ++i)
            runBlock (*p); // the bend and the pedal came in the same message
        ASSERT_TRUE (keyDown (*p, 60) && keyDown (*p, 64));
    }

    joiner().stop();

    const std::vector<Event> released { { 0x81, 60, 0 }, { 0x81, 64, 0 }, { 0xe0, 0x00, 0x40 }, { 0xb1, 64, 0 } };
    ASSERT_TRUE (waitUntil ([&] { return host().notesReleased.load(); }));
    EXPECT_EQ (peek (host().incomingNotes), released);
    ASSERT_TRUE (waitUntil ([&] { return second().incomingNotes.numReady() >= 4; }));
    EXPECT_EQ (peek (second().incomingNotes), released);

    for (auto* p : { hostProcessor.get(), secondProcessor.get() })
    {
        EXPECT_TRUE (blocksUntil (*p, [&] { return p->activeVoices.load() == 0; }, 20000));
        EXPECT_FALSE (keyDown (*p, 60) || keyDown (*p, 64));
        EXPECT_EQ (p->synth.countSoundingNotes (-1), 0);
        EXPECT_FALSE (p->getLink()->remoteNoteOn[60].load() || p->getLink()->remoteNoteOn[64].load());
    }
}

TEST_F (LinkNotesTest, ReadingAPeersNotesKeepsWhatItHolds)
{
    auto& link = host();
    Link::Peer peer (link, false, 0);

    // Each message in turn; key and held: what the peer then holds of that
    // key (channel + 1), bends: its mask of wheels away from the centre.
    struct Case
    {
        const char* what;
        juce::MemoryBlock message;
        std::vector<Event> delivered;
        int key = -1, held = 0;
        int bends = -1;
    };
    const Case cases[] = {
        { "a note-on holds the key on its channel", notesMessage ({ 3, 0x91, 60, 100 }), { { 0x91, 60, 100 } }, 60, 2 },
        { "a note-on of velocity 0 lets it go", notesMessage ({ 3, 0x91, 60, 0 }), { { 0x91, 60, 0 } }, 60, 0 },
        { "a bend of 8191 is away from the centre", notesMessage ({ 3, 0xe2, 0x7f, 0x3f }), { { 0xe2, 0x7f, 0x3f } }, -1, 0, 1 << 2 },
        { "a bend of 8192 is the centre", notesMessage ({ 3, 0xe2, 0x00, 0x40 }), { { 0xe2, 0x00, 0x40 } }, -1, 0, 0 },
        { "a two-byte note-on is skipped, the next event read", notesMessage ({ 2, 0x90, 60, 3, 0x90, 62, 80 }),
          { { 0x90, 62, 80 } }, 62, 1 },
        { "program change and channel pressure take two bytes", notesMessage ({ 2, 0xc0, 5, 2, 0xd3, 40, 3, 0xc0, 5, 1 }),
          { { 0xc0, 5 }, { 0xd3, 40 } } },
        { "system messages and high data bytes are skipped", notesMessage ({ 1, 0xf8, 3, 0x90, 0x80, 1, 3, 0xb0, 64, 64 }),
          { { 0xb0, 64, 64 } } },
        { "a length byte of 0 stops the message", notesMessage ({ 3, 0x90, 50, 1, 0, 3, 0x90, 51, 1 }), { { 0x90, 50, 1 } },
          51, 0 },
        { "a length byte of 4 stops the message", notesMessage ({ 3, 0x90, 52, 1, 4, 0x90, 53, 1, 0 }), { { 0x90, 52, 1 } },
          53, 0 },
        { "an event running past the end stops the message", notesMessage ({ 3, 0x80, 50, 0, 3, 0x90, 54 }),
          { { 0x80, 50, 0 } }, 50, 0 },
    };

    for (const auto& c : cases)
    {
        link.readPeerNotes (c.message, peer);
        EXPECT_EQ (drain (link.incomingNotes), c.delivered) << c.what;
        if (c.key >= 0)
        {
            EXPECT_EQ (peer.heldNotes[(size_t) c.key].load(), c.held) << c.what;
        }
        if (c.bends >= 0)
        {
            EXPECT_EQ (peer.bendMask.load(), (juce::uint32) c.bends) << c.what;
        }
    }

    // Only what is still held goes when the peer goes: notes first, then the pedal.
    link.releasePeerNotes (peer);
    EXPECT_EQ (drain (link.incomingNotes), (std::vector<Event> { { 0x80, 52, 0 }, { 0x80, 62, 0 }, { 0xb0, 64, 0 } }));
    EXPECT_TRUE (link.notesReleased.load());
    link.releasePeerNotes (peer);
    EXPECT_TRUE (drain (link.incomingNotes).empty()) << "a second release finds nothing held";
}

TEST_F (LinkNotesTest, TheWelcomeCarriesTheHostsWheelsAndHeldWheels)
{
    startHost();
    host().wheelHoldMask = 0x15;
    runBlock (*hostProcessor, { { 0xe3, 0x10, 0x4e }, { 0xb0, 1, 33 }, { 0xb5, 74, 90 } });
    // Sent to nobody before the client links.
    ASSERT_TRUE (waitUntil ([&] { return host().outgoingNotes.numReady() == 0; }));

    auto client = linkedClient();
    ASSERT_NE (client, nullptr);
    FrameCollector seen (*client);
    const auto welcome = seen.takeWelcome();
    const auto at = [&] (char kind) {
        for (const auto& m : welcome)
            if (! m.isEmpty() && m[0] == kind)
                return m;
        return juce::MemoryBlock();
    };
    EXPECT_EQ (FrameCollector::kindsOf (welcome), (std::vector<char> { 'E', 'S', 'C', 'W', 'M', 'G' }));
    EXPECT_EQ (at ('W'), bytes ({ 'W', 0x15 }));
    // The wheels on channel 1 whatever channel they were played on.
    EXPECT_EQ (at ('M'), notesMessage ({ 3, 0xe0, 0x10, 0x4e, 3, 0xb0, 1, 33, 3, 0xb0, 74, 90 }));
}

TEST_F (LinkNotesTest, WheelHoldAndPanicArriveButNeverGoBack)
{
    startHost();
    auto sender = linkedClient (11);
    auto other = linkedClient (12);
    ASSERT_NE (sender, nullptr);
    ASSERT_NE (other, nullptr);
    FrameCollector fromHost (*sender), toOther (*other);
    fromHost.takeWelcome();
    toOther.takeWelcome();

    // A held wheel: stored as a signed byte, passed to the other joiner, not sent back.
    const int changes = host().wheelHoldChanges.load();
    sender->sendFrame (bytes ({ 'W', 0x85 }));
    ASSERT_TRUE (pumpUntil ([&] { return host().wheelHoldChanges.load() == changes + 1; }));
    EXPECT_EQ (host().wheelHoldMask.load(), -123);
    EXPECT_EQ (toOther.takeAtLeast (1), std::vector<juce::MemoryBlock> { bytes ({ 'W', 0x85 }) });

    // A panic: the note the peer played stops here; the flag keeps it from going back.
    sender->sendFrame (notesMessage ({ 3, 0x90, 67, 100 }));
    ASSERT_TRUE (blocksUntil (*hostProcessor, [&] { return keyDown (*hostProcessor, 67); }));
    const int panics = hostProcessor->panicCount.load();
    sender->sendFrame (text ("Q"));
    ASSERT_TRUE (pumpUntil ([&] { return hostProcessor->panicFromLink.load(); }));
    ASSERT_TRUE (blocksUntil (*hostProcessor, [&] { return hostProcessor->panicCount.load() > panics; }));
    EXPECT_FALSE (keyDown (*hostProcessor, 67));
    EXPECT_TRUE (blocksUntil (*hostProcessor, [&] { return hostProcessor->activeVoices.load() == 0; }));

    const auto passedOn = FrameCollector::kindsOf (toOther.takeAtLeast (2));
    EXPECT_EQ (passedOn, (std::vector<char> { 'M', 'Q' }));
    EXPECT_TRUE (FrameCollector::kindsOf (fromHost.takeAfter (100)).empty()) << "nothing comes back to the sender";

    // Our own panic goes to every player.
    host().sendPanic();
    EXPECT_EQ (fromHost.takeAtLeast (1), std::vector<juce::MemoryBlock> { text ("Q") });
    EXPECT_EQ (toOther.takeAtLeast (1), std::vector<juce::MemoryBlock> { text ("Q") });
}

TEST_F (LinkNotesTest, AJoinersPanicStopsTheHostsNotes)
{
    startHost();
    joiner().joinLan (hostAddress(), code);
    ASSERT_TRUE (pumpUntil ([&] { return joiner().status.load() == LinkStatus::linked && host().linkedPeerCount() == 1; }));

    runBlock (*hostProcessor, { { 0x90, 60, 100 } });
    ASSERT_TRUE (keyDown (*hostProcessor, 60));
    joiner().sendPanic();
    ASSERT_TRUE (pumpUntil ([&] { return hostProcessor->panicFromLink.load(); }));
    runBlock (*hostProcessor);
    EXPECT_FALSE (keyDown (*hostProcessor, 60));
}
