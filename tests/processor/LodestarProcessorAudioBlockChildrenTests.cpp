/*
 * Drives a whole processor one audio block at a time and checks where notes and sound end up.
 * Played notes enter through the MIDI buffer and peers' notes through the link's incoming queue;
 * results show in the held notes, the output peak, the outgoing queue and the moment buffer. Flags
 * and queued notes take effect only when a block runs, so the tests set them, call block() and
 * then look.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "link/Link.h"
#include "processor/LodestarProcessor.h"
#include "support/IsolatedHome.h"

// The audio block with the split child, the layer children and the link's
// note exchange in it: what a player hears and what the peers receive.
namespace
{
constexpr double rate = 48000.0;
constexpr int samples = 256;
const juce::String plainSound = R"({"name": "Not Listed", "values": {"attack": 0.001}})";

bool holds (LodestarProcessor& p, int note)
{
    return p.synth.heldNotes()[(size_t) note];
}

// Empties the outgoing queue, so a second call sees only what was sent since. The mask drops the
// channel, and a note-on with velocity 0 is skipped because it means a release.
std::vector<int> sharedNoteOns (Link& link)
{
    std::vector<int> notes;
    LinkEventFifo::Slot slot;
    while (link.outgoingNotes.pop (slot))
        if ((slot.bytes[0] & 0xf0) == 0x90 && slot.bytes[2] > 0)
            notes.push_back (slot.bytes[1]);
    return notes;
}

// Target 0 is the processor's own sound and a higher number is the layer one below it, so target 2
// plays on layer index 1.
void pushRemote (Link& link, const juce::MidiMessage& m, int target)
{
    link.incomingNotes.push (m.getRawData(), m.getRawDataSize(), target);
}

class AudioBlockChildrenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Written before the processor is constructed, so it runs under these settings from the
        // start.
        settings->file.setValue ("multicore", false);
        settings->file.setValue ("eco", false);
        parent = std::make_unique<LodestarProcessor>();
        parent->momentBuffer.prepare (rate);
        parent->setRateAndBufferSizeDetails (rate, samples);
        parent->prepareToPlay (rate, samples);
    }

    // One block; returns the output's peak.
    float block (std::initializer_list<juce::MidiMessage> events = {})
    {
        // The storage is reused and not cleared, so processBlock gets the last block's samples as
        // input. A peak of zero therefore also depends on it overwriting them.
        audio.setSize (2, samples, false, false, true);
        midi.clear();
        for (const auto& m : events)
            midi.addEvent (m, 0);
        parent->processBlock (audio, midi);
        return audio.getMagnitude (0, samples);
    }

    // Lets time pass without new events and returns the highest peak. Four blocks are 1024
    // samples, about 21 ms.
    float blocks (int count)
    {
        float peak = 0.0f;
        for (int i = 0; i < count; ++i)
            peak = std::max (peak, block());
        return peak;
    }

    // The split sound is loaded before the split is switched on, and the child is fetched last,
    // once both are in place.
    LodestarProcessor& splitAt (int key)
    {
        EXPECT_TRUE (parent->setSplitSound (plainSound));
        parent->setSplit (true, key);
        return *parent->splitChildForAudio.load();
    }

    // Sets the running flag by hand, so no real session or peer is needed.
    Link& activeLink()
    {
        auto& link = *parent->getLink();
        link.running = true;
        return link;
    }

    // Members are built in this order and destroyed in reverse: the isolated home exists before
    // the shared settings are fetched and outlives the processor.
    orvo::test::IsolatedHome home;
    std::shared_ptr<UiSettings> settings = UiSettings::shared();
    std::unique_ptr<LodestarProcessor> parent;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
};
} // namespace

TEST_F (AudioBlockChildrenTest, SplitKeyboardPlaysUpperKeysOnTheSplitSound)
{
    auto& child = splitAt (60);

    EXPECT_GT (std::max (block ({ juce::MidiMessage::noteOn (1, 64, 0.9f), juce::MidiMessage::noteOn (1, 59, 0.9f) }),
                         blocks (4)),
               0.001f);
    EXPECT_TRUE (holds (child, 64));
    EXPECT_FALSE (holds (child, 59));
    EXPECT_TRUE (holds (*parent, 59));
    EXPECT_FALSE (holds (*parent, 64));

    // The split's output alone reaches the player while the lower key is let go.
    block ({ juce::MidiMessage::noteOff (1, 59) });
    EXPECT_TRUE (parent->splitRendered);

    // With the split off, the upper note still ends on the sound it started on.
    parent->splitOn = false;
    block ({ juce::MidiMessage::noteOff (1, 64) });
    EXPECT_FALSE (holds (child, 64));
    // The same key now starts on the parent: a note-on follows the current split state, while a
    // release follows the sound its note began on.
    block ({ juce::MidiMessage::noteOn (1, 64, 0.9f) });
    EXPECT_TRUE (holds (*parent, 64));
    EXPECT_FALSE (holds (child, 64));
}

TEST_F (AudioBlockChildrenTest, LinkSharesPlayedNotesButKeepsSplitNotesLocal)
{
    splitAt (60);
    auto& link = activeLink();

    block ({ juce::MidiMessage::noteOn (1, 48, 0.8f), juce::MidiMessage::noteOn (1, 72, 0.8f) });
    // Key 72 lies above the split at 60 and plays on the child, so only 48 goes out.
    EXPECT_EQ (sharedNoteOns (link), std::vector<int> ({ 48 }));

    // Without a session nothing leaves.
    link.running = false;
    block ({ juce::MidiMessage::noteOn (1, 50, 0.8f) });
    // The earlier call drained the queue, so anything found here would come from the block just
    // run.
    EXPECT_TRUE (sharedNoteOns (link).empty());
}

TEST_F (AudioBlockChildrenTest, RemoteNotesPlayOnThisSoundOrTheirLayer)
{
    auto* layer = parent->ensureLayer (1, true);
    ASSERT_NE (layer, nullptr);
    parent->setLayerMix (1, 1.0f, true);
    auto& link = activeLink();

    pushRemote (link, juce::MidiMessage::noteOn (1, 62, 0.9f), 2);
    pushRemote (link, juce::MidiMessage::noteOn (1, 50, 0.9f), 0);
    block();

    EXPECT_TRUE (holds (*layer, 62));
    EXPECT_FALSE (holds (*parent, 62));
    EXPECT_TRUE (holds (*parent, 50));
    // The flags go by note number alone, so a note sent to a layer is marked just like one for
    // this sound.
    EXPECT_TRUE (link.remoteNoteOn[50].load());
    EXPECT_TRUE (link.remoteNoteOn[62].load());
    EXPECT_TRUE (parent->layersRendered);
    // A peer's note is not sent back to the peers.
    EXPECT_TRUE (sharedNoteOns (link).empty());
}

TEST_F (AudioBlockChildrenTest, SwitchedOffLayerIsLeftOutLocallyButKeptInTheMoment)
{
    auto* layer = parent->ensureLayer (0, true);
    ASSERT_NE (layer, nullptr);
    parent->setLayerMix (0, 1.0f, false);
    auto& link = activeLink();

    pushRemote (link, juce::MidiMessage::noteOn (1, 57, 1.0f), 1);
    // The output must be exactly zero over 31 blocks, about 165 ms, although the layer holds the
    // note.
    EXPECT_EQ (std::max (block(), blocks (30)), 0.0f);
    ASSERT_TRUE (holds (*layer, 57));
    EXPECT_TRUE (parent->someLayerOff);

    double momentRate = 0.0;
    const auto moment = parent->momentBuffer.read (momentRate);
    ASSERT_GT (moment.getNumSamples(), 0);
    EXPECT_GT (moment.getMagnitude (0, 0, moment.getNumSamples()), 0.001f);

    // Switched on, the player hears it too.
    parent->setLayerMix (0, 1.0f, true);
    // No new note is sent: the layer kept playing while switched off, so its held note becomes
    // audible at once.
    EXPECT_GT (blocks (4), 0.001f);
}

TEST_F (AudioBlockChildrenTest, StoppedLinkDeliversOnlyReleases)
{
    auto& link = activeLink();
    pushRemote (link, juce::MidiMessage::noteOn (1, 50, 0.9f), 0);
    block();
    ASSERT_TRUE (holds (*parent, 50));

    link.running = false;
    pushRemote (link, juce::MidiMessage::noteOff (1, 50), 0);
    pushRemote (link, juce::MidiMessage::noteOn (1, 52, 0.9f), 0);
    block();
    EXPECT_FALSE (holds (*parent, 50));
    EXPECT_FALSE (holds (*parent, 52));
    // The note-on was taken out and dropped, not left waiting to sound when the link runs again.
    EXPECT_EQ (link.incomingNotes.numReady(), 0);
}

TEST_F (AudioBlockChildrenTest, HeldRemoteNotesWaitForTheLinkToReleaseThem)
{
    auto* hold = parent->getValueTree().getParameter ("hold");
    ASSERT_NE (hold, nullptr);
    hold->setValueNotifyingHost (1.0f);

    auto& link = activeLink();
    pushRemote (link, juce::MidiMessage::noteOn (1, 55, 0.9f), 0);
    block();
    pushRemote (link, juce::MidiMessage::noteOff (1, 55), 0);
    block();
    EXPECT_TRUE (holds (*parent, 55)) << "hold keeps the peer's note after its key is up";

    // A one-shot request: the next block ends the held notes and resets the flag itself.
    link.notesReleased = true;
    block();
    EXPECT_FALSE (link.notesReleased.load());
    EXPECT_FALSE (holds (*parent, 55));
}

TEST_F (AudioBlockChildrenTest, LocalMuteSilencesOnlyWhatThePlayerHears)
{
    auto& link = activeLink();
    block ({ juce::MidiMessage::noteOn (1, 60, 1.0f) });
    ASSERT_GT (blocks (4), 0.001f);

    link.muted = true;
    // The peak covers the first muted block too, so the mute acts at once, without a fade.
    EXPECT_EQ (blocks (30), 0.0f);

    double momentRate = 0.0;
    const auto moment = parent->momentBuffer.read (momentRate);
    // The last 20 blocks lie within the 30 muted ones, so sound found there was recorded during
    // the mute and not before it.
    const int tail = std::min (moment.getNumSamples(), 20 * samples);
    EXPECT_GT (moment.getMagnitude (0, moment.getNumSamples() - tail, tail), 0.001f);
}

TEST_F (AudioBlockChildrenTest, LinkPanicStopsThisSoundButNotTheLayers)
{
    auto* layer = parent->ensureLayer (0, true);
    ASSERT_NE (layer, nullptr);
    activeLink();
    // Set apart from the link's running flag, which activeLink() switches on; this is the one the
    // panic goes by here.
    parent->linkActive = true;
    block ({ juce::MidiMessage::noteOn (1, 60, 1.0f) });

    // The counts are compared with their values before the request, so panics from setting up do
    // not matter.
    const int layerPanics = layer->panicCount.load();
    const int ownPanics = parent->panicCount.load();
    parent->panicRequest = true;
    block();
    EXPECT_EQ (parent->panicCount.load(), ownPanics + 1);
    EXPECT_EQ (layer->panicCount.load(), layerPanics);
    EXPECT_FALSE (holds (*parent, 60));

    // An ordinary panic, without the link, reaches the layers as well.
    parent->linkActive = false;
    parent->panicRequest = true;
    block();
    EXPECT_EQ (layer->panicCount.load(), layerPanics + 1);
}

// The split applies to the player's own keys only: 72 is above 60, yet a peer's note for target 0
// plays on the parent, and its release has to arrive there as well.
TEST_F (AudioBlockChildrenTest, PeersNotesStayOnThisSoundAboveTheSplit)
{
    auto& child = splitAt (60);
    auto& link = activeLink();

    pushRemote (link, juce::MidiMessage::noteOn (1, 72, 0.9f), 0);
    block();
    EXPECT_TRUE (holds (*parent, 72));
    EXPECT_FALSE (holds (child, 72));

    pushRemote (link, juce::MidiMessage::noteOff (1, 72), 0);
    block();
    EXPECT_FALSE (holds (*parent, 72));
}
