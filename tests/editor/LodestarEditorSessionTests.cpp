// The "session" function and the pump's start of a joined take: real takes
// recorded through the processor's audio block, left-over takes in the
// private temporary folder, and dialogs answered by the test.

#include <gtest/gtest.h>

#include <mutex>

#include "editor/MomentRig.h"
#include "platform/UserPlaces.h"
#include "recording/SessionRecorder.h"
#include "recording/WavFixture.h"

using orvo::test::MomentRig;
using orvo::test::text;

namespace
{
// The properties of a status answer in their order. Comparing with them tells a status from other
// answers, such as void or a bool.
constexpr const char* takeStatusKeys
    = R"(["recording","take","seconds","notes","moves","played","limit","audio","dropped","recovered","saved","inDaw"])";

// Lists an object's property names in stored order as JSON text. A value that is not an object
// gives an empty list, so the comparison fails instead of crashing.
juce::String keysOf (const juce::var& object)
{
    juce::Array<juce::var> keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add (property.name.toString());
    return text (keys);
}

struct Session : MomentRig
{
    Session()
    {
        // The process's own clean-up has run: only a take a test leaves is taken over.
        SessionRecorder::removeLeftovers (false);
        // A host would set these. In JUCE prepareToPlay alone does not store the rate and block
        // size that the processor reports later.
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
    }

    juce::var session (const juce::Array<juce::var>& args) { return call ("session", args); }

    // Pushes blocks through the processor one after another on the calling thread. The note starts
    // with block noteAt and ends 50 blocks later, so render (100, 5) has it from block 5 to block
    // 55; a render that stops before that leaves the note held. With the default of -1 no note
    // starts.
    void render (int blocks, int noteAt = -1)
    {
        juce::AudioBuffer<float> out (2, block);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == noteAt)
                midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 0);
            if (b == noteAt + 50)
                midi.addEvent (juce::MidiMessage::noteOff (1, 64), 0);
            // JUCE uses one buffer for input and output, so without clearing it the last block's
            // sound would come back as input.
            out.clear();
            processor.processBlock (out, midi);
        }
    }

    // A take of one second with a note in it.
    SessionRecorder& recordTake()
    {
        session (MomentRig::args ("start"));
        render (100, 5);
        session (MomentRig::args ("stop"));
        // The reference is for use while this Session lives, since the recorder is reached through
        // its processor.
        auto& recorder = *processor.getSessionRecorder();
        EXPECT_TRUE (recorder.hasTakeAudio());
        return recorder;
    }
};
} // namespace

TEST (LodestarEditorSession, LeftoverMakesARecorderOnlyForATakeACrashLeft)
{
    {
        // The inner scope ends this Session before the next one is built, so the two halves share
        // no rig.
        Session s;
        // Merely asking must not create a recorder: with nothing left over the answer is void and
        // the audio thread still sees none.
        EXPECT_TRUE (s.session (MomentRig::args ("leftover")).isVoid());
        EXPECT_EQ (s.processor.recorderForAudioThread(), nullptr);

        // No arguments: the status, and the recorder exists from now on.
        EXPECT_EQ (keysOf (s.session (MomentRig::args())), takeStatusKeys);
        EXPECT_NE (s.processor.recorderForAudioThread(), nullptr);
        EXPECT_EQ (keysOf (s.session (MomentRig::args ("leftover"))), takeStatusKeys);
    }

    // Built before the file is written, because the constructor clears left-over takes.
    Session s;
    const auto wav = Platform::privateTempFolder().getChildFile ("orvo-session-audio-5e55104a.wav");
    // 48000 frames at 48 kHz make one second of stereo, a sine with a peak of 0.2.
    ASSERT_TRUE (orvo::test::writeTestWav (wav, 48000.0, 2, 48000, [] (int, int i) { return 0.2f * (float) std::sin (i * 0.03); }));
    {
        // The path is shared by the process and guarded by this mutex. The block releases the lock
        // before the session call, which could otherwise wait for it forever if it takes the same
        // lock.
        const std::lock_guard<std::mutex> lock (SessionRecorder::recoveredTakeMutex());
        SessionRecorder::recoveredTakePath() = wav.getFullPathName();
    }
    const auto status = s.session (MomentRig::args ("leftover"));
    // Taking the file over gives a take marked as recovered, but does not count as saving it.
    EXPECT_TRUE ((bool) status["recovered"]);
    EXPECT_TRUE ((bool) status["take"]);
    EXPECT_FALSE ((bool) status["saved"]);
}

TEST (LodestarEditorSession, ListenPlaysTheLastTakeFromTheFractionGivenHeldToTheTake)
{
    Session s;
    EXPECT_FALSE ((bool) s.session (MomentRig::args ("listen", true))); // no take yet
    auto& recorder = s.recordTake();
    // The clock counts the take's samples, so dividing by the take's rate gives its length in
    // seconds.
    const double length = (double) recorder.sampleClock.load() / recorder.takeRate;

    struct Start
    {
        juce::var start;
        double expected;
    };
    // The start is a fraction of the take, held to 0 to 1: 2.5 lands at the end, -1 at the
    // beginning, 0.5 halfway, and a void value starts at 0.
    for (const auto& c : { Start { 2.5, length }, Start { -1, 0.0 }, Start { 0.5, length / 2.0 }, Start { {}, 0.0 } })
    {
        ASSERT_TRUE ((bool) s.session (MomentRig::args ("listen", true, c.start))) << c.start.toString();
        EXPECT_NEAR (s.processor.takePlayer.positionSeconds.load(), c.expected, 1.0e-3) << c.start.toString();
    }

    const auto at = s.session (MomentRig::args ("listenAt"));
    EXPECT_TRUE ((bool) at["playing"]);
    EXPECT_NEAR ((double) at["length"], length, 1.0e-9);

    // Stopping answers false and clears the playing flag within the call. The player's thread may
    // need longer, so it is checked only after pumping.
    EXPECT_FALSE ((bool) s.session (MomentRig::args ("listen", false)));
    EXPECT_FALSE (s.processor.takePlayer.playing.load());
    EXPECT_FALSE ((bool) s.session (MomentRig::args ("listenAt"))["playing"]);
    MomentRig::pump (200); // the soft stops end the player
    EXPECT_FALSE (s.processor.takePlayer.isThreadRunning());
}

TEST (LodestarEditorSession, JoinKeepsACleanNameForTheNextBarAndNothingWhileRecording)
{
    struct Name
    {
        juce::String given, stored;
    };
    // Slashes, backslashes, tabs and line breaks are dropped, not replaced, and the ends are
    // trimmed. In the last case 3 spaces and 297 x make 300 characters; the first 120 are 3 spaces
    // and 117 x, so trimming leaves 117.
    const Name names[] = {
        { "  Ana/s take\n", "Anas take" },
        { "a\\b\tc\r", "abc" },
        { juce::String::repeatedString (" ", 3) + juce::String::repeatedString ("x", 297),
          juce::String::repeatedString ("x", 117) }, // cut to 120 before trimming
    };

    Session s;
    for (const auto& name : names)
    {
        EXPECT_EQ (keysOf (s.session (MomentRig::args ("join", name.given))), takeStatusKeys);
        EXPECT_EQ (s.rig.editor->pendingJoin, name.stored) << name.given;
    }

    // The loop's last name is still pending. Unless it goes, the checks below cannot tell whether
    // join stored a name while recording.
    s.rig.editor->pendingJoin.clear();
    s.session (MomentRig::args ("start"));
    s.session (MomentRig::args ("join", "Ben"));
    EXPECT_TRUE (s.rig.editor->pendingJoin.isEmpty());
    s.session (MomentRig::args ("join"));
    EXPECT_TRUE (s.rig.editor->pendingJoin.isEmpty());
}

TEST (LodestarEditorSession, AJoinedTakeStartsWhenTheBeatWrapsToTheBarsFirstOrAtOnceWithoutAClock)
{
    Session s;
    auto& editor = *s.rig.editor;
    auto& recorder = *s.processor.getSessionRecorder();

    // The beat is set by hand and the timer callback called directly, so each step here is exactly
    // one look at the beat.
    s.processor.beatInBar = 0;
    editor.timerCallback(); // the bar already began: that first beat is not a new one
    s.session (MomentRig::args ("join", "Band take"));
    // The first 0 equals the beat seen before joining, so it is no wrap, and 1, 2 and 3 only climb
    // within the bar. The take starts when the beat falls from 3 back to 0 below.
    for (const int beat : { 0, 1, 2, 3 })
    {
        s.processor.beatInBar = beat;
        editor.timerCallback();
        EXPECT_FALSE (recorder.recording.load()) << beat;
    }
    EXPECT_TRUE (s.rig.events ("sessionJoined").empty());

    s.processor.beatInBar = 0;
    editor.timerCallback();
    EXPECT_TRUE (recorder.recording.load());
    EXPECT_EQ (recorder.takeName, "Band take");
    // The name has moved to the take, so nothing is left pending for the next bar.
    EXPECT_TRUE (editor.pendingJoin.isEmpty());
    ASSERT_EQ (s.rig.events ("sessionJoined").size(), 1u);
    EXPECT_EQ (text (s.rig.events ("sessionJoined")[0]), "true");

    s.session (MomentRig::args ("stop"));
    // A beat of -1 means that no clock runs. No bar line will come, so the next timer callback
    // starts the take.
    s.processor.beatInBar = -1;
    s.session (MomentRig::args ("join", "Free take"));
    editor.timerCallback();
    EXPECT_TRUE (recorder.recording.load());
    EXPECT_EQ (recorder.takeName, "Free take");
}

TEST (LodestarEditorSession, AudioAndExportNeedAnEndedTakeAndAnIdleExporter)
{
    Session s;
    EXPECT_EQ (keysOf (s.session (MomentRig::args ("audio"))), takeStatusKeys); // no take yet
    // With no export running the progress is -1.
    EXPECT_EQ ((double) s.session (MomentRig::args ("progress")), -1.0);
    s.session (MomentRig::args ("start"));
    // While a take is being recorded, export only answers the status and opens no dialog.
    EXPECT_TRUE ((bool) s.session (MomentRig::args ("export"))["recording"]);
    EXPECT_TRUE (s.rig.launches.empty());
    s.session (MomentRig::args ("stop"));

    auto& recorder = s.recordTake();
    recorder.exporting = true; // another export is running
    EXPECT_EQ (keysOf (s.session (MomentRig::args ("audio", "flac"))), takeStatusKeys);
    // Released again, or the real export below would be turned away too.
    recorder.exporting = false;
    EXPECT_TRUE (s.rig.launches.empty());

    // The export goes to the "Save the recording" dialog, named after the take.
    const auto saved = juce::File (s.home.path().string()).getChildFile ("mine.flac");
    // The answer arrives through the callback, after the call has returned. The lambda refers to
    // this variable, so it has to outlive the dialog.
    std::optional<juce::var> answer;
    s.rig.sink->call ("session", MomentRig::args ("audio", "flac"), [&answer] (const juce::var& v) { answer = v; });
    // The dialog need not be open when the call returns, so messages are pumped in steps of 5 ms
    // until it shows, for at most 20000 ms of pumping.
    for (int waited = 0; s.rig.launches.empty() && waited < 20000; waited += 5)
        MomentRig::pump (5);
    ASSERT_EQ (s.rig.launches.size(), 1u);
    EXPECT_EQ (s.rig.editor->lastChooserRequest.title, "Save the recording");
    EXPECT_EQ (s.rig.editor->lastChooserRequest.initialFile.getFileName(),
               SessionRecorder::takeFileStem (recorder.takeName) + ".flac");
    // Choosing the file completes the waiting call: when this returns, the answer has been given
    // and the file is there.
    s.rig.answerChooser (0, { saved });
    ASSERT_TRUE (answer.has_value());
    EXPECT_TRUE ((bool) (*answer)["saved"]);
    EXPECT_TRUE (saved.existsAsFile());

    // The session package's dialog.
    s.rig.sink->call ("session", MomentRig::args ("export"), [] (const juce::var&) {});
    // Unlike the audio export, this dialog is open as soon as the call returns, so there is no
    // wait.
    ASSERT_EQ (s.rig.launches.size(), 2u);
    EXPECT_EQ (s.rig.editor->lastChooserRequest.title, "Export session");
    EXPECT_TRUE (s.rig.editor->lastChooserRequest.initialFile.getFileName().endsWith (".zip"));
}
