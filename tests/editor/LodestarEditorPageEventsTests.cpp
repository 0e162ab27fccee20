/*
 * Sends events to the editor as the page would and checks what they leave in the processor, its
 * link and the editor itself. Notes wait in a queue for the audio thread, and the tests empty it
 * in that thread's place. Controllers, releases and panic travel as single atomic values or flags
 * instead. Payloads with missing, oversized or non-finite numbers run beside ordinary ones,
 * because each has a set outcome: a default, a clamp or no effect.
 */
#include <gtest/gtest.h>

#include "editor/EditorRig.h"
#include "link/Link.h"

#include <cmath>
#include <limits>

using orvo::test::EditorRig;
using orvo::test::json;

namespace
{
// Takes the page notes waiting for the audio thread.
std::vector<PageNote> takeQueued (LodestarProcessor& p)
{
    std::vector<PageNote> notes;
    // The scope frees the slots when it ends, after the notes are copied, and forEach follows the
    // queue across its wrap.
    const auto scope = p.pageNoteFifo.read (p.pageNoteFifo.getNumReady());
    scope.forEach ([&] (int index) { notes.push_back (p.pageNotes[(size_t) index]); });
    return notes;
}

// Builds the payload by hand because JSON text can't express NaN or infinity.
juce::var noteWithVelocity (int note, double velocity)
{
    auto* object = new juce::DynamicObject();
    // The var shares ownership of the object from here on and frees it with its last reference.
    juce::var payload (object);
    object->setProperty ("note", note);
    object->setProperty ("velocity", velocity);
    return payload;
}

struct NoteCase
{
    const char* what;
    juce::var payload;
    bool on;
    float velocity;
};

TEST (LodestarEditorPageEvents, NotesReachTheProcessorWithTheirVelocityKeptInRange)
{
    EditorRig rig;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A velocity is held between 0.05 and 1, so 0 becomes 0.05 and doesn't turn a note-on into a
    // release. A missing or non-finite one becomes 0.8, for note-offs as well, and a missing note
    // counts as 0.
    const NoteCase cases[] = {
        { "no velocity", json (R"({"note": 60})"), true, 0.8f },
        { "too soft", json (R"({"note": 60, "velocity": 0.01})"), true, 0.05f },
        { "too loud", json (R"({"note": 60, "velocity": 3})"), true, 1.0f },
        { "zero", json (R"({"note": 61, "velocity": 0})"), true, 0.05f },
        { "not a number", noteWithVelocity (62, nan), true, 0.8f },
        { "infinite", noteWithVelocity (63, inf), true, 0.8f },
        { "note-off", json (R"({"note": 64, "velocity": 0.5})"), false, 0.5f },
        { "note-off without velocity", json (R"({"note": 127})"), false, 0.8f },
        { "missing note", json (R"({"velocity": 0.25})"), true, 0.25f },
    };

    for (const auto& c : cases)
    {
        rig.send (c.on ? "noteOn" : "noteOff", c.payload);
        // Empties the queue for each case, so exactly one note must be there every time.
        const auto queued = takeQueued (rig.processor);
        ASSERT_EQ (queued.size(), 1u) << c.what;
        EXPECT_EQ ((int) queued[0].note, (int) c.payload.getProperty ("note", 0)) << c.what;
        EXPECT_EQ (queued[0].on, c.on) << c.what;
        EXPECT_FLOAT_EQ (queued[0].velocity, c.velocity) << c.what;
    }
}

TEST (LodestarEditorPageEvents, NotesOutsideTheKeyboardAreIgnored)
{
    EditorRig rig;
    // The last two values don't fit an int, so the range has to be judged before the number is
    // narrowed.
    for (const char* payload : { R"({"note": 128})", R"({"note": -1})", R"({"note": 1e12})", R"({"note": -1e300})" })
    {
        rig.send ("noteOn", json (payload));
        rig.send ("noteOff", json (payload));
    }
    EXPECT_EQ (rig.processor.pageNoteFifo.getNumReady(), 0);
    // A note-off that is ignored must not fall back to releasing everything.
    EXPECT_FALSE (rig.processor.pageNotesOffRequest.load());
}

TEST (LodestarEditorPageEvents, AFullQueueLosesNoteOnsAndReleasesEveryPageNoteOnANoteOff)
{
    EditorRig rig;
    // Fills every slot: 512 notes over 128 keys, so each key is started four times.
    for (int i = 0; i < LodestarProcessor::pageNoteSlots; ++i)
        rig.send ("noteOn", json (juce::String ("{\"note\": " + juce::String (i % 128) + "}").toRawUTF8()));
    EXPECT_EQ (rig.processor.pageNoteFifo.getNumReady(), 512);

    // A note-on that finds no room is simply lost, which leaves nothing sounding.
    rig.send ("noteOn", json (R"({"note": 5})"));
    EXPECT_EQ (rig.processor.pageNoteFifo.getNumReady(), 512);
    EXPECT_FALSE (rig.processor.pageNotesOffRequest.load());

    // A lost note-off would leave its note held, so it raises the request to release all page
    // notes instead.
    rig.send ("noteOff", json (R"({"note": 5})"));
    EXPECT_EQ (rig.processor.pageNoteFifo.getNumReady(), 512);
    EXPECT_TRUE (rig.processor.pageNotesOffRequest.load());

    // The audio thread's next page step starts the 512 and then ends them all.
    juce::MidiBuffer midi;
    rig.processor.takePageNotes (midi);
    int ons = 0, offs = 0;
    for (const auto event : midi)
        (event.getMessage().isNoteOn() ? ons : offs) += 1;
    EXPECT_EQ (ons, 512);
    // One release for each held key, not one for each of its four starts.
    EXPECT_EQ (offs, 128);
    for (bool held : rig.processor.pageHeldNotes)
        EXPECT_FALSE (held);
}

TEST (LodestarEditorPageEvents, PanicIsOursAndFrameAcksAreKept)
{
    EditorRig rig;
    // Starts as if the last panic had come from the link, so the page's own panic has to clear the
    // mark.
    rig.processor.panicFromLink = true;
    rig.send ("panic", {});
    EXPECT_FALSE (rig.processor.panicFromLink.load());
    EXPECT_TRUE (rig.processor.panicRequest.load());

    rig.send ("frameAck", 7);
    EXPECT_EQ (rig.editor->lastAcknowledgedFrame, 7);
    // An infinite frame number is stored as 0 and doesn't leave the 7 standing.
    rig.send ("frameAck", std::numeric_limits<double>::infinity());
    EXPECT_EQ (rig.editor->lastAcknowledgedFrame, 0);
}

TEST (LodestarEditorPageEvents, ViewSetsTheShownVisualisationsAndResendsTheDynamics)
{
    EditorRig rig;
    auto& e = *rig.editor;

    // Every value here is the opposite of its default, so the empty view sent later has to flip
    // all five: scope, dynamics and touched default to shown, eq and reading to hidden.
    rig.send ("view", json (R"({"scope": false, "dynamics": false, "eq": true, "reading": true, "touched": false})"));
    EXPECT_FALSE (e.scopeView);
    EXPECT_FALSE (e.dynamicsView);
    EXPECT_TRUE (e.eqView);
    EXPECT_TRUE (e.readingView);
    EXPECT_FALSE (e.touchedView);
    EXPECT_TRUE (rig.processor.spectrumOn.load());
    EXPECT_TRUE (e.lastEqActive);

    // Values other than -1, so that the reset shows. With no peaks remembered, the next ones count
    // as new.
    e.lastDynamicsPeaks = { 3, 4, 5, 6 };
    rig.send ("view", json ("{}"));
    EXPECT_TRUE (e.scopeView);
    EXPECT_TRUE (e.dynamicsView);
    EXPECT_TRUE (e.touchedView);
    EXPECT_FALSE (e.eqView);
    EXPECT_FALSE (e.readingView);
    EXPECT_FALSE (rig.processor.spectrumOn.load());
    EXPECT_FALSE (e.lastEqActive);
    EXPECT_EQ (e.lastDynamicsPeaks, (std::array<int32_t, 4> { -1, -1, -1, -1 }));
}

TEST (LodestarEditorPageEvents, ControllersLetGoAndWheelHoldReachTheProcessorAndTheLink)
{
    EditorRig rig;
    auto& p = rig.processor;
    // Marks each slot as holding nothing, so that an unknown or missing type can be seen to write
    // nowhere.
    for (auto& slot : p.pageControllerIn)
        slot = -1;

    rig.send ("controller", json (R"({"type": "mod", "value": 1})"));
    rig.send ("controller", json (R"({"type": "pitch", "value": 0.5})"));
    rig.send ("controller", json (R"({"type": "volume", "value": 1})"));
    rig.send ("controller", json (R"({"value": 1})"));
    EXPECT_EQ (p.pageControllerIn[LodestarProcessor::pageMod].load(), 127);
    // Half way is 8192, the centre of MIDI's 14-bit pitch bend, while mod uses the 7-bit top of
    // 127.
    EXPECT_EQ (p.pageControllerIn[LodestarProcessor::pagePitch].load(), 8192);
    EXPECT_EQ (p.pageControllerIn[LodestarProcessor::pageSlide].load(), -1);
    EXPECT_EQ (p.pageControllerIn[LodestarProcessor::pagePressure].load(), -1);

    rig.send ("letGo", json (R"({"note": 61})"));
    rig.send ("letGo", json (R"({"note": 300})"));
    rig.send ("letGo", json (R"({"note": -3})"));
    // Each word holds 32 notes, and 61 is 32 + 29, so bit 29 of word 1. Notes 300 and -3 set no
    // bit in any word.
    EXPECT_EQ (p.letGoMask[1].load(), 1u << 29);
    EXPECT_EQ (p.letGoMask[0].load() | p.letGoMask[2].load() | p.letGoMask[3].load(), 0u);

    rig.send ("wheelHold", json (R"({"mask": 5})"));
    EXPECT_EQ (p.getLink()->wheelHoldMask.load(), 5);
    // Only the first two bytes are compared: the letter W and the mask as one byte.
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) p.getLink()->sendWheelHold().getData(), 2), "W\x05");
}
} // namespace
