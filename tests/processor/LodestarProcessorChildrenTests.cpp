/*
 * Exercises a LodestarProcessor that owns child processors, a split sound for the upper keys and
 * up to three layers, and the note exchange with a Link. Tests call the audio steps directly:
 * renderSplit moves split notes out of the block's MIDI to the child, renderLayers feeds each
 * layer from its own MIDI queue, and shareBlockNotes and takeRemoteNotes carry notes to and from
 * the Link's fifos. Requests to the children travel as atomic flags that the next render consumes.
 * The parent has to be prepared first, because children take their rate and block size from it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "link/Link.h"
#include "processor/LodestarProcessor.h"
#include "support/IsolatedHome.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int samples = 64;
// Its name isn't a listed preset and it carries no "random" flag, so splitState reports an empty
// name for it.
const juce::String plainSound = R"({"name": "Not Listed", "values": {"attack": 0.01}})";

// What the host does before the first block, plus the render buffers the
// children draw into.
void prepare (LodestarProcessor& p)
{
    // In JUCE prepareToPlay doesn't store the rate itself, so it is set first. getSampleRate would
    // otherwise not return it.
    p.setRateAndBufferSizeDetails (rate, samples);
    p.prepareToPlay (rate, samples);
    // Sized for exactly one block of 64 samples. A longer block would not fit, which is why the
    // split is skipped for one.
    for (auto* buffer : { &p.splitRender, &p.layerRender, &p.layerSumAll, &p.layerSumHeard })
        buffer->setSize (2, samples);
}

void setRaw (LodestarProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.getValueTree().getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// Reads the value in the parameter's own units, not the 0 to 1 value that setValueNotifyingHost
// takes.
float raw (LodestarProcessor& p, const char* id)
{
    return p.getValueTree().getRawParameterValue (id)->load();
}

// Asks whether the synth counts the key as held, which is a different question from whether a
// voice is sounding. The note must be from 0 to 127.
bool holds (LodestarProcessor& p, int note)
{
    return p.synth.heldNotes()[(size_t) note];
}

// Voices still sounding that are neither releasing nor being cut.
int voicesHeld (LodestarProcessor& p)
{
    int held = 0;
    for (int i = 0; i < p.synth.getNumVoices(); ++i)
    {
        const int state = p.synth.voiceAt (i)->ampEnv.state;
        // The comparison adds 1 for a voice in one of the three listed envelope states and 0 for
        // any other.
        held += state == Envelope::attack || state == Envelope::decay || state == Envelope::sustaining;
    }
    return held;
}

bool anyPedalDown (LodestarProcessor& p)
{
    for (int i = 0; i < p.synth.getNumVoices(); ++i)
        if (const auto* v = p.synth.getVoice (i); v->isVoiceActive() && v->isSustainPedalDown())
            return true;
    return false;
}

// Compares the raw bytes and ignores the position in the block, so channel, note and velocity must
// all match. A note-on at 0.5 is not found by searching for one at 0.8.
bool contains (const juce::MidiBuffer& midi, const juce::MidiMessage& wanted)
{
    for (const auto metadata : midi)
    {
        const auto m = metadata.getMessage();
        if (m.getRawDataSize() == wanted.getRawDataSize()
            && std::memcmp (m.getRawData(), wanted.getRawData(), (size_t) m.getRawDataSize()) == 0)
            return true;
    }
    return false;
}

class LodestarProcessorChildrenTest : public ::testing::Test
{
protected:
    void SetUp() override { prepare (parent); }

    // Returns the child through the pointer that the audio side reads, so a test sees what a
    // render would use.
    LodestarProcessor* takeSplit (const juce::String& text = plainSound)
    {
        EXPECT_TRUE (parent.setSplitSound (text));
        return parent.splitChildForAudio.load();
    }

    void renderSplit (juce::MidiBuffer& midi, bool panic = false)
    {
        parent.renderSplit (midi, samples, panic, false);
    }

    // Declared before the parent, so the isolated home exists when the processor is built and
    // outlives it.
    orvo::test::IsolatedHome home;
    LodestarProcessor parent;
};
} // namespace

//==============================================================================
TEST_F (LodestarProcessorChildrenTest, SplitSoundBuildsOneConfiguredChildAndReusesIt)
{
    // Text that does not load leaves everything as it was.
    parent.splitSoundText = "before";
    EXPECT_FALSE (parent.setSplitSound ("not json"));
    EXPECT_EQ (parent.splitChildForAudio.load(), nullptr);
    EXPECT_EQ (parent.splitSoundText, "before");

    // Switched on to show that the child doesn't take it over. The child stays single and borrows
    // the parent's workers instead of starting its own.
    parent.multicore = true;
    auto* child = takeSplit();
    ASSERT_NE (child, nullptr);
    EXPECT_TRUE (child->isChild.load());
    EXPECT_FALSE (child->multicore.load());
    EXPECT_EQ (child->synth.workers.shared, &parent.synth.workers);
    // The child gets the parent's polyphony, but no more than 32 voices.
    EXPECT_EQ (child->getPolyphony(), std::min (parent.getPolyphony(), 32));
    EXPECT_EQ (child->getSampleRate(), rate);
    EXPECT_EQ (child->blockSize, samples);
    EXPECT_EQ (parent.splitSoundText, plainSound);

    // A later sound goes into the same child and stops its old notes.
    const juce::String second = R"({"name": "Second", "values": {"attack": 0.2}})";
    // Cleared first, so the check below proves that the second sound raised the request.
    child->allNotesOffRequest = false;
    EXPECT_TRUE (parent.setSplitSound (second));
    EXPECT_EQ (parent.splitChildForAudio.load(), child);
    EXPECT_TRUE (child->allNotesOffRequest.load());
    EXPECT_EQ (parent.splitSoundText, second);

    // Valid JSON, but an array instead of an object. It is refused like unreadable text, and the
    // last good sound stays.
    EXPECT_FALSE (parent.setSplitSound ("[1, 2]"));
    EXPECT_EQ (parent.splitSoundText, second);

    // A child never gets children of its own.
    EXPECT_FALSE (child->setSplitSound (plainSound));
    EXPECT_EQ (child->splitChildForAudio.load(), nullptr);
}

// The first sound is set without history, and only the second goes through the undoable call.
// Undoing that one step must bring the first text back.
TEST_F (LodestarProcessorChildrenTest, HistoryRestoresTheSplitSound)
{
    takeSplit();
    parent.setSplitSoundUndoable (R"({"name": "Later", "values": {"attack": 0.3}})");
    ASSERT_TRUE (parent.history.canUndo());
    parent.history.undo();
    EXPECT_EQ (parent.splitSoundText, plainSound);
}

TEST_F (LodestarProcessorChildrenTest, SetSplitClampsTheKeyAndStopsTheOldSide)
{
    // The key is limited to 1 to 127, and it is stored even though the split can't go on without a
    // child.
    parent.setSplit (true, 200);
    EXPECT_EQ (parent.splitKey.load(), 127);
    EXPECT_FALSE (parent.splitOn.load()); // no split child yet
    parent.setSplit (true, 0);
    EXPECT_EQ (parent.splitKey.load(), 1);

    auto* child = takeSplit();
    parent.setSplit (true, 60);
    EXPECT_TRUE (parent.splitOn.load());
    // Going from off to on asks for no release, since nothing was routed to the child while the
    // split was off.
    EXPECT_FALSE (child->allNotesOffRequest.load());

    parent.setSplit (true, 60);
    EXPECT_FALSE (child->allNotesOffRequest.load()); // nothing changed

    parent.setSplit (true, 62);
    // Reading with exchange also lowers the flag, so the next check sees only what the next
    // setSplit did.
    EXPECT_TRUE (child->allNotesOffRequest.exchange (false));

    parent.setSplit (false, 62);
    EXPECT_TRUE (child->allNotesOffRequest.exchange (false));

    parent.setSplit (false, 50);
    EXPECT_FALSE (child->allNotesOffRequest.load()); // it was already off
}

TEST_F (LodestarProcessorChildrenTest, SplitStateForThePage)
{
    auto state = parent.splitState();
    // The text is compared as a whole, so the order of the properties matters as well as their
    // values.
    EXPECT_EQ (juce::JSON::toString (state, true), R"({"on": false, "key": 60, "has": false, "name": "", "paused": false})");

    takeSplit();
    parent.setSplit (true, 48);
    parent.splitPaused = true;
    state = parent.splitState();
    EXPECT_EQ (juce::JSON::toString (state, true), R"({"on": true, "key": 48, "has": true, "name": "", "paused": true})");

    // A named custom sound is shown by its name.
    takeSplit (R"({"name": "Glass Pad", "random": true, "values": {"attack": 0.1}})");
    EXPECT_EQ (parent.splitState()["name"].toString(), "Glass Pad");

    // Runs only when presets were found. It takes the current preset's JSON and swaps in the first
    // listed name, which gives a split sound that the list knows.
    if (! parent.presets.entries.empty())
    {
        const auto listed = parent.presets.entries.front().name;
        takeSplit (parent.presets.currentPresetJson (false, true).replace ("\"" + parent.presets.currentPresetName() + "\"",
                                                                             "\"" + listed + "\""));
        EXPECT_EQ (parent.splitState()["name"].toString(), listed);
    }
}

TEST_F (LodestarProcessorChildrenTest, KeysDownJoinsTheSplitChildAndFollowsTheGenerators)
{
    auto* child = takeSplit();
    parent.setSplit (true, 60);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 40, 0.8f), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 100, 0.8f), 0);
    // The split goes first and takes note 100 out of the MIDI, so the parent's own block below
    // sees only note 40.
    renderSplit (midi);
    juce::AudioBuffer<float> audio (2, samples);
    parent.processBlock (audio, midi);

    ASSERT_TRUE (holds (parent, 40));
    ASSERT_TRUE (holds (*child, 100));
    auto mask = parent.keysDown();
    // The mask is two 64-bit words. Key 40 is bit 40 of the first, and key 100 is bit 100 - 64 =
    // 36 of the second.
    EXPECT_EQ (mask[0], uint64_t { 1 } << 40);
    EXPECT_EQ (mask[1], uint64_t { 1 } << (100 - 64));

    // With the arpeggiator on, the keys the player holds, not what it plays.
    setRaw (parent, "arpOn", 1.0f);
    for (auto& word : parent.generatorKeys)
        word = 0;
    // The generator keys are kept in 32-bit words, so key 45 is bit 13 of the second word here but
    // bit 45 of the first word in the mask. Note 40 is still held in the synth and must not show,
    // while the child's key 100 stays.
    parent.generatorKeys[1] = 1u << (45 - 32);
    mask = parent.keysDown();
    EXPECT_EQ (mask[0], uint64_t { 1 } << 45);
    EXPECT_EQ (mask[1], uint64_t { 1 } << (100 - 64));
}

TEST_F (LodestarProcessorChildrenTest, LayersAreMadeOnlyWhereAsked)
{
    EXPECT_EQ (LodestarProcessor::maxLayers(), 3);
    // Valid layers are 0 to 2, and anything else gives null. With false as the second argument the
    // call only looks a layer up and never makes one.
    EXPECT_EQ (parent.ensureLayer (3, true), nullptr);
    EXPECT_EQ (parent.ensureLayer (-1, true), nullptr);
    EXPECT_EQ (parent.ensureLayer (0, false), nullptr);

    auto* layer = parent.ensureLayer (1, true);
    ASSERT_NE (layer, nullptr);
    EXPECT_EQ (parent.ensureLayer (1, false), layer);
    EXPECT_EQ (parent.ensureLayer (1, true), layer);
    EXPECT_TRUE (layer->isChild.load());
    EXPECT_EQ (layer->synth.workers.shared, &parent.synth.workers);
    EXPECT_EQ (layer->blockSize, samples);
    // A layer is a child as well, and children don't get layers of their own.
    EXPECT_EQ (layer->ensureLayer (0, true), nullptr);

    parent.removeLayer (1);
    EXPECT_EQ (parent.ensureLayer (1, false), nullptr);
    parent.removeLayer (7); // nothing there, nothing happens

    // Levels are clamped to 0 to 1, and they can be set for a layer that doesn't exist yet.
    parent.setLayerMix (2, 1.5f, true);
    EXPECT_EQ (parent.layerLevels[2].load(), 1.0f);
    EXPECT_TRUE (parent.layerSwitches[2].load());
    parent.setLayerMix (2, -0.5f, false);
    EXPECT_EQ (parent.layerLevels[2].load(), 0.0f);
    EXPECT_FALSE (parent.layerSwitches[2].load());
    // One past the last layer: the call must simply do nothing.
    parent.setLayerMix (3, 0.5f, true);
}

//==============================================================================
TEST_F (LodestarProcessorChildrenTest, NotesEndWhereTheyStarted)
{
    auto* child = takeSplit();
    parent.setSplit (true, 60);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 59, 0.8f), 3);
    // The bend belongs to no key, so both sides need it. Note 64 lies above the split key and goes
    // to the child alone, while 59 stays with the parent.
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 5);
    renderSplit (midi);

    EXPECT_TRUE (holds (*child, 64));
    EXPECT_FALSE (holds (*child, 59));
    EXPECT_GT (child->voiceControls.pitchBend, 0.0f);
    EXPECT_FALSE (contains (midi, juce::MidiMessage::noteOn (1, 64, 0.8f)));
    EXPECT_TRUE (contains (midi, juce::MidiMessage::noteOn (1, 59, 0.8f)));
    EXPECT_TRUE (contains (midi, juce::MidiMessage::pitchWheel (1, 12000)));
    EXPECT_TRUE (parent.splitRendered);

    // The split goes off (without the child being told); the note-off still
    // finds its note on the child, and a new note 64 stays here.
    parent.splitOn = false;
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 64), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.5f), 1);
    renderSplit (midi);
    EXPECT_FALSE (holds (*child, 64));
    EXPECT_FALSE (contains (midi, juce::MidiMessage::noteOff (1, 64)));
    EXPECT_TRUE (contains (midi, juce::MidiMessage::noteOn (1, 64, 0.5f)));

    // Nothing routed: the block's MIDI is left alone.
    midi.clear();
    // Note 64 is no longer counted on the child, so this release belongs to the parent and stays
    // in the MIDI.
    midi.addEvent (juce::MidiMessage::noteOff (1, 64), 0);
    renderSplit (midi);
    EXPECT_TRUE (contains (midi, juce::MidiMessage::noteOff (1, 64)));
}

TEST_F (LodestarProcessorChildrenTest, AllNotesOffAndPanicForgetTheRouting)
{
    auto* child = takeSplit();
    parent.setSplit (true, 60);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 70, 0.8f), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 71, 0.8f), 0);
    renderSplit (midi);
    // splitCounts holds, for each key, how many notes were sent to the child and are still waiting
    // for their note-off.
    EXPECT_EQ (parent.splitCounts[70], 1);

    midi.clear();
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    renderSplit (midi);
    EXPECT_EQ (parent.splitCounts[70], 0);
    EXPECT_TRUE (contains (midi, juce::MidiMessage::allNotesOff (1))); // both sides get it

    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOn (1, 72, 0.8f), 0);
    renderSplit (midi);
    EXPECT_EQ (parent.splitCounts[72], 1);
    midi.clear();
    const int panics = child->panicCount.load();
    // A panic clears the counts as well. Left behind, they would send a later note-off to a child
    // that no longer holds the note.
    parent.renderSplit (midi, samples, true, true);
    EXPECT_EQ (parent.splitCounts[72], 0);
    EXPECT_EQ (child->panicCount.load(), panics + 1); // the child's own block took it

    // The request is good for one render, which lowers it.
    parent.splitRestrikeRequest = true;
    renderSplit (midi);
    EXPECT_FALSE (parent.splitRestrikeRequest.load());
}

TEST_F (LodestarProcessorChildrenTest, MacrosFollowTheParentUnlessTheSoundChanged)
{
    auto* child = takeSplit();
    juce::MidiBuffer midi;

    setRaw (parent, "macro3", 0.2f);
    setRaw (*child, "macro3", 0.7f);
    // The first render only remembers the parent's values. Pushing them here would overwrite the
    // 0.7 that the split sound came with.
    renderSplit (midi); // first look: nothing pushed
    EXPECT_FLOAT_EQ (raw (*child, "macro3"), 0.7f);

    setRaw (parent, "macro3", 0.5f);
    setRaw (parent, "hold", 1.0f);
    // The parent's macro moved from 0.2 to 0.5 since the last look, so it is passed on. Hold and
    // tempo follow the parent too.
    renderSplit (midi);
    EXPECT_FLOAT_EQ (raw (*child, "macro3"), 0.5f);
    EXPECT_EQ (raw (*child, "hold"), raw (parent, "hold"));
    EXPECT_EQ (raw (*child, "tempo"), raw (parent, "tempo"));

    // A new preset on the parent moves its macros without touching the split sound's.
    setRaw (*child, "macro3", 0.1f);
    // Loading moves the parent's macro3 to 0.9, but the child keeps its 0.1: after a preset change
    // the new values are remembered and not pushed.
    ASSERT_TRUE (parent.presets.loadPresetJson (R"({"name": "Other", "values": {"macro3": 0.9, "macro4": 0.8}})"));
    renderSplit (midi);
    EXPECT_FLOAT_EQ (raw (*child, "macro3"), 0.1f);

    // So does a restored state.
    setRaw (parent, "macro4", 0.3f);
    ++parent.restoreCounter;
    renderSplit (midi);
    EXPECT_NE (raw (*child, "macro4"), 0.3f);

    // A move made after the restore is passed on again, which shows that the remembered values
    // were brought up to date.
    setRaw (parent, "macro4", 0.6f);
    renderSplit (midi);
    EXPECT_FLOAT_EQ (raw (*child, "macro4"), 0.6f);
}

// 128 samples are twice what the render buffers hold. The note lies above the split key but stays
// in the parent's MIDI, so it isn't lost.
TEST_F (LodestarProcessorChildrenTest, SplitIsSkippedForLongBlocks)
{
    takeSplit();
    parent.setSplit (true, 60);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 80, 0.8f), 0);
    parent.renderSplit (midi, samples * 2, false, false);
    EXPECT_FALSE (parent.splitRendered);
    EXPECT_TRUE (contains (midi, juce::MidiMessage::noteOn (1, 80, 0.8f)));
}

//==============================================================================
TEST_F (LodestarProcessorChildrenTest, PlayerLeftSilencesTheLayer)
{
    auto* layer = parent.ensureLayer (0, true);
    ASSERT_NE (layer, nullptr);

    // Each layer has its own queue, filled before the render and emptied by it.
    auto& midi = parent.layerMidi[0];
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    // A second channel is used, so the release below has to reach more than channel 1.
    midi.addEvent (juce::MidiMessage::noteOn (16, 67, 0.8f), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 16000), 0);
    parent.renderLayers (samples, false, false);
    ASSERT_TRUE (holds (*layer, 60));
    ASSERT_TRUE (holds (*layer, 67));
    ASSERT_GT (voicesHeld (*layer), 0);
    EXPECT_TRUE (midi.isEmpty());

    // This single flag has to end the notes on both channels, lift the pedal and centre the bend.
    // With the pedal still down, released notes would go on sounding.
    parent.layerNotesOff[0] = true;
    parent.renderLayers (samples, false, false);
    EXPECT_FALSE (parent.layerNotesOff[0].load());
    EXPECT_EQ (voicesHeld (*layer), 0);
    EXPECT_FALSE (anyPedalDown (*layer));
    EXPECT_EQ (layer->voiceControls.pitchBend, 0.0f);
    EXPECT_TRUE (midi.isEmpty());
}

TEST_F (LodestarProcessorChildrenTest, BusyLayerLockDelaysButNeverLosesANoteOff)
{
    auto* layer = parent.ensureLayer (0, true);
    parent.layerMidi[0].addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    parent.renderLayers (samples, false, false);
    ASSERT_TRUE (holds (*layer, 60));

    {
        // The test holds the lock on the same thread. A SpinLock can't be taken twice, so
        // renderLayers has to try it and move on; waiting here would never end.
        const juce::SpinLock::ScopedLockType busy (parent.layerLock);
        parent.layerMidi[0].addEvent (juce::MidiMessage::noteOff (1, 60), 17);
        parent.renderLayers (samples, false, false);
        EXPECT_FALSE (parent.layersRendered);
        EXPECT_TRUE (holds (*layer, 60));
        // The queue is kept when the layer can't be rendered, so the release waits for a later
        // block.
        EXPECT_TRUE (contains (parent.layerMidi[0], juce::MidiMessage::noteOff (1, 60)));

        // A backlog that would outgrow the buffer keeps only its releases.
        for (int i = 0; parent.layerMidi[0].data.size() < LodestarProcessor::midiBufferBytes / 2; ++i)
            parent.layerMidi[0].addEvent (juce::MidiMessage::noteOn (1, 20 + i % 20, 0.5f), 0);
        // Once the backlog is half the buffer's size, the waiting note-ons are thrown away. A
        // missed start is only silence, but a missed release would leave a note hanging.
        parent.renderLayers (samples, false, false);
        EXPECT_EQ (parent.layerMidi[0].getNumEvents(), 1);
        EXPECT_TRUE (contains (parent.layerMidi[0], juce::MidiMessage::noteOff (1, 60)));
    }

    // With the lock free again, the release that was kept reaches the layer, and the queue is
    // empty.
    parent.renderLayers (samples, false, false);
    EXPECT_FALSE (holds (*layer, 60));
    EXPECT_TRUE (parent.layerMidi[0].isEmpty());
}

TEST_F (LodestarProcessorChildrenTest, LayerSumsKeepSwitchedOffLayersForTheBandMix)
{
    auto* first = parent.ensureLayer (0, true);
    auto* second = parent.ensureLayer (1, true);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    // The first layer is heard at half level. The second is switched off but keeps its level of
    // 0.25, with which it still enters the full sum.
    parent.setLayerMix (0, 0.5f, true);
    parent.setLayerMix (1, 0.25f, false);

    bool sounded = false;
    // The notes start in the first block only, and the following blocks give the attack time to
    // become audible.
    for (int block = 0; block < 8; ++block)
    {
        if (block == 0)
        {
            parent.layerMidi[0].addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
            parent.layerMidi[1].addEvent (juce::MidiMessage::noteOn (1, 67, 1.0f), 0);
        }
        parent.renderLayers (samples, false, false);
        ASSERT_TRUE (parent.layersRendered);
        EXPECT_TRUE (parent.someLayerOff);

        // Layer 2 rendered last, so what only the band mix has is its output.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < samples; ++i)
            {
                const float offLayer = parent.layerSumAll.getSample (ch, i) - parent.layerSumHeard.getSample (ch, i);
                // The two sums differ only by the switched-off layer at its level: a rendered
                // sample of 0.4 leaves a difference of 0.1.
                EXPECT_NEAR (offLayer, 0.25f * parent.layerRender.getSample (ch, i), 1e-6f);
                // Remembers that the layer made sound at all, because the comparison above would
                // also hold for silence.
                sounded = sounded || std::abs (parent.layerRender.getSample (ch, i)) > 1e-4f;
            }
    }
    EXPECT_TRUE (sounded);

    // A panic reaches every layer's own block.
    const int panics[] = { first->panicCount.load(), second->panicCount.load() };
    parent.layersRestrikeRequest = true;
    parent.renderLayers (samples, true, true);
    EXPECT_EQ (first->panicCount.load(), panics[0] + 1);
    EXPECT_EQ (second->panicCount.load(), panics[1] + 1);
    EXPECT_FALSE (parent.layersRestrikeRequest.load());
    EXPECT_EQ (second->parentRecorderSource, 3);
}

// Up to 0.8 the value passes unchanged. Above it the excess is divided by 0.2 and bent by tanh:
// 1.0 gives 0.8 + 0.2 * tanh(1), about 0.95, and -3.0 gives tanh(11) and lands almost at -1. The
// output never goes beyond 1.
TEST_F (LodestarProcessorChildrenTest, SoftClipBendsOnlyAboveTheKnee)
{
    struct Case { float in, out; };
    for (const auto c : { Case { 0.0f, 0.0f }, Case { 0.5f, 0.5f }, Case { -0.8f, -0.8f },
                          Case { 1.0f, 0.8f + 0.2f * std::tanh (1.0f) }, Case { -3.0f, -(0.8f + 0.2f * std::tanh (11.0f)) } })
        EXPECT_FLOAT_EQ (LodestarProcessor::softClip (c.in), c.out) << c.in;
    EXPECT_LE (LodestarProcessor::softClip (100.0f), 1.0f);
}

//==============================================================================
namespace
{
// Empties the fifo in order, so a check that follows starts with nothing left over.
std::vector<juce::MidiMessage> drain (LinkEventFifo& fifo)
{
    std::vector<juce::MidiMessage> out;
    LinkEventFifo::Slot slot;
    while (fifo.pop (slot))
        out.emplace_back (slot.bytes.data(), (int) slot.length, 0.0);
    return out;
}

// Queues a message as if a peer had sent it. Target 0 is the main sound, and 1 to 3 are the layers
// at index 0 to 2.
void pushRemote (Link& link, const juce::MidiMessage& m, int target)
{
    link.incomingNotes.push (m.getRawData(), m.getRawDataSize(), target);
}
} // namespace

TEST_F (LodestarProcessorChildrenTest, SharingKeepsSplitSideNotesLocal)
{
    Link link (parent);
    // Set by hand, so notes are shared without starting a real session.
    link.running = true;

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 72, 0.8f), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 48, 0.8f), 1);
    midi.addEvent (juce::MidiMessage::aftertouchChange (1, 72, 40), 2);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 3);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 33), 4);
    midi.addEvent (juce::MidiMessage::programChange (1, 5), 5);
    midi.addEvent (juce::MidiMessage::noteOff (1, 72), 6);
    midi.addEvent (juce::MidiMessage::noteOff (1, 48), 7);
    // Split on at key 60. Of the eight events four leave: note 48 on and off, the bend and
    // controller 74. Note 72 and its aftertouch belong to the split side and stay local, and the
    // program change isn't shared.
    parent.shareBlockNotes (link, midi, true, 60);

    const auto sent = drain (link.outgoingNotes);
    ASSERT_EQ (sent.size(), 4u);
    EXPECT_TRUE (sent[0].isNoteOn() && sent[0].getNoteNumber() == 48);
    EXPECT_TRUE (sent[1].isPitchWheel());
    EXPECT_TRUE (sent[2].isControllerOfType (74));
    EXPECT_TRUE (sent[3].isNoteOff() && sent[3].getNoteNumber() == 48);
    // The last bend and controller values are remembered as they pass.
    EXPECT_EQ (link.lastPitchBend.load(), 9000);
    EXPECT_EQ (link.lastSlide.load(), 33);

    // An all-notes-off forgets the held split notes, so their note-offs go out.
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOn (1, 80, 0.8f), 0);
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 1);
    midi.addEvent (juce::MidiMessage::noteOff (1, 80), 2);
    parent.shareBlockNotes (link, midi, true, 60);
    const auto after = drain (link.outgoingNotes);
    ASSERT_EQ (after.size(), 2u);
    EXPECT_TRUE (after[0].isAllNotesOff());
    EXPECT_TRUE (after[1].isNoteOff() && after[1].getNoteNumber() == 80);

    // Without a session nothing leaves, though the controller memory still follows.
    link.running = false;
    midi.clear();
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 99), 0);
    // Called with the split off and no session running: the fifo must stay empty while the mod
    // wheel value is still stored.
    parent.shareBlockNotes (link, midi, false, 60);
    EXPECT_EQ (link.outgoingNotes.numReady(), 0);
    EXPECT_EQ (link.lastModWheel.load(), 99);
}

TEST_F (LodestarProcessorChildrenTest, AFullFifoDropsWithoutWaiting)
{
    Link link (parent);
    link.running = true;
    const auto on = juce::MidiMessage::noteOn (1, 50, 0.5f);
    // Fills every slot, so the next push finds no room.
    for (int i = 0; i < LinkEventFifo::numSlots; ++i)
        link.outgoingNotes.push (on.getRawData(), 3, 0);
    ASSERT_EQ (link.outgoingNotes.numReady(), LinkEventFifo::numSlots);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOff (1, 50), 0);
    parent.shareBlockNotes (link, midi, false, 60);
    // The note-off is dropped and nothing already queued is overwritten. The audio thread must not
    // wait for a reader to make room.
    EXPECT_EQ (link.outgoingNotes.numReady(), LinkEventFifo::numSlots);

    const auto sent = drain (link.outgoingNotes);
    EXPECT_TRUE (sent.back().isNoteOn());

    // Longer messages never enter.
    const uint8_t sysex[] = { 0xf0, 1, 2, 0xf7 };
    link.outgoingNotes.push (sysex, 4, 0);
    EXPECT_EQ (link.outgoingNotes.numReady(), 0);
}

TEST_F (LodestarProcessorChildrenTest, RemoteNotesReachTheirSound)
{
    Link link (parent);
    link.running = true;
    pushRemote (link, juce::MidiMessage::noteOn (1, 62, 0.8f), 2);
    pushRemote (link, juce::MidiMessage::noteOn (1, 65, 0.8f), 0);
    pushRemote (link, juce::MidiMessage::pitchWheel (1, 4000), 0);
    // No sound has target 9, so this note reaches neither the block nor a layer.
    pushRemote (link, juce::MidiMessage::noteOn (1, 70, 0.8f), 9);

    juce::MidiBuffer midi;
    parent.takeRemoteNotes (link, midi, parent.layerMidi.data());

    EXPECT_TRUE (contains (parent.layerMidi[1], juce::MidiMessage::noteOn (1, 62, 0.8f)));
    EXPECT_TRUE (parent.layerMidi[0].isEmpty());
    EXPECT_TRUE (parent.layerMidi[2].isEmpty());
    EXPECT_FALSE (contains (midi, juce::MidiMessage::noteOn (1, 62, 0.8f)));
    EXPECT_TRUE (contains (midi, juce::MidiMessage::noteOn (1, 65, 0.8f)));
    EXPECT_TRUE (contains (midi, juce::MidiMessage::pitchWheel (1, 4000)));
    // Only note 65 and the bend were meant for the main sound.
    EXPECT_EQ (midi.getNumEvents(), 2);
    EXPECT_EQ (link.lastPitchBend.load(), 4000);
    EXPECT_TRUE (link.remoteNoteOn[62].load());
    EXPECT_TRUE (link.remoteNoteOn[65].load());
    EXPECT_TRUE (link.remoteNoteOn[70].load()); // an unknown source still marks the note
    // One change for each of the three note-ons; the bend doesn't count.
    EXPECT_EQ (link.remoteNoteChanges.load(), 3);
    EXPECT_EQ (link.incomingNotes.numReady(), 0);

    // A peer's malformed bytes are dropped.
    const uint8_t badNote[] = { 0x90, 0xff, 0x40 };
    link.incomingNotes.push (badNote, 3, 0);
    const uint8_t shortNote[] = { 0x90, 0x40 };
    link.incomingNotes.push (shortNote, 2, 0);
    midi.clear();
    parent.takeRemoteNotes (link, midi, parent.layerMidi.data());
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (link.remoteNoteChanges.load(), 3);
}

// Events can still be queued when a session ends. Those that end or reset something are let
// through so that nothing hangs, and those that would start something are dropped.
TEST_F (LodestarProcessorChildrenTest, AfterStopOnlyReleasesArrive)
{
    Link link (parent);
    link.running = false;
    pushRemote (link, juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    pushRemote (link, juce::MidiMessage::noteOff (1, 61), 0);
    // A note-on with velocity 0 is a note-off in MIDI, so it passes and goes to the first layer.
    pushRemote (link, juce::MidiMessage::noteOn (1, 62, 0.0f), 1);
    // 8192 is the wheel's centre and counts as a reset, while 9000 would leave the sound bent and
    // is dropped.
    pushRemote (link, juce::MidiMessage::pitchWheel (1, 8192), 0);
    pushRemote (link, juce::MidiMessage::pitchWheel (1, 9000), 0);
    // Pedal up passes and goes to the third layer. Pedal down on the next line and the mod wheel
    // after it do not.
    pushRemote (link, juce::MidiMessage::controllerEvent (1, 64, 0), 3);
    pushRemote (link, juce::MidiMessage::controllerEvent (1, 64, 127), 0);
    pushRemote (link, juce::MidiMessage::controllerEvent (1, 1, 50), 0);

    juce::MidiBuffer midi;
    parent.takeRemoteNotes (link, midi, parent.layerMidi.data());

    // Of the events for the main sound only the note-off and the centred bend remain.
    EXPECT_EQ (midi.getNumEvents(), 2);
    EXPECT_TRUE (contains (midi, juce::MidiMessage::noteOff (1, 61)));
    EXPECT_TRUE (contains (midi, juce::MidiMessage::pitchWheel (1, 8192)));
    EXPECT_EQ (parent.layerMidi[0].getNumEvents(), 1);
    EXPECT_EQ (parent.layerMidi[2].getNumEvents(), 1);
    EXPECT_TRUE (contains (parent.layerMidi[2], juce::MidiMessage::controllerEvent (1, 64, 0)));
    EXPECT_FALSE (link.remoteNoteOn[60].load());
    // Dropped events are taken out of the fifo too, so they can't turn up in a later session.
    EXPECT_EQ (link.incomingNotes.numReady(), 0);
}
