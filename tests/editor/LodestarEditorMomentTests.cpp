// The "moment" function: capturing the recent playing, praise, trimming live
// and on a take, previews, playback, and closing the view.

#include <gtest/gtest.h>

#include <atomic>

#include "editor/MomentRig.h"
#include "recording/WavFixture.h"

using orvo::test::MomentRig;
using orvo::test::text;

namespace
{
// An answer without "seconds", such as "{}", reads as 0.0.
double secondsOf (const juce::var& data)
{
    return (double) data["seconds"];
}
} // namespace

TEST (LodestarEditorMoment, ReadyWhileTheMemoryHoldsThePlayingOrTheCaptureIsCurrent)
{
    MomentRig m;
    EXPECT_FALSE ((bool) m.moment (MomentRig::args ("ready"))); // nothing played yet

    m.play (1.0);
    EXPECT_TRUE ((bool) m.moment (MomentRig::args ("ready")));
    // Checks the exact limit: 119,999 ms after the playing it is still ready, and one more
    // millisecond ends it.
    m.rig.advance (119999);
    EXPECT_TRUE ((bool) m.moment (MomentRig::args ("ready")));
    m.rig.advance (1);
    EXPECT_FALSE ((bool) m.moment (MomentRig::args ("ready"))); // two minutes after the last sound

    // A capture of that playing stays ready as long as nothing new was played.
    MomentRig n;
    n.play (1.0);
    n.moment (MomentRig::args ("pick"));
    // Well past the 120,000 ms limit, so only the capture can keep it ready.
    n.rig.advance (200000);
    EXPECT_TRUE ((bool) n.moment (MomentRig::args ("ready")));
}

TEST (LodestarEditorMoment, PickCapturesSilencesAndOpensAndIsTheSameUntilNewPlaying)
{
    MomentRig m;
    m.play (1.5);
    m.rest (0.5);

    const auto first = m.moment (MomentRig::args ("pick"));
    EXPECT_FALSE ((bool) first["same"]);
    // Of the 0.5 s rest only 50 ms are kept: 1.5 + 0.05 = 1.55.
    EXPECT_NEAR (secondsOf (first), 1.55, 0.005); // 50 ms after the last sound
    EXPECT_NEAR ((double) first["total"], secondsOf (first), 1.0e-9);
    EXPECT_EQ (first["overview"].size(), 120);
    // A plain WAV header takes 44 bytes, so anything above that means there are samples.
    EXPECT_GT (m.rig.editor->moments.momentWav.getSize(), 44u); // served as "moment.wav"
    // Opening the view silences the instrument: the output is muted and the sounding notes are
    // stopped, while the holds are kept.
    EXPECT_TRUE (m.processor.outputMuted.load());
    EXPECT_TRUE (m.processor.panicRequest.load());
    EXPECT_TRUE (m.processor.keepHoldsOnPanic.load());
    EXPECT_TRUE (m.rig.editor->moments.momentPanelOpen);

    // A trim, then a pick without new playing: the same source, whole again.
    m.moment (MomentRig::args ("trim", 0.25, 0.75));
    const auto again = m.moment (MomentRig::args ("pick"));
    EXPECT_TRUE ((bool) again["same"]);
    // The trim changed only the cut; the source stayed complete, so the pick can give back its
    // full length.
    EXPECT_DOUBLE_EQ (secondsOf (again), secondsOf (first));

    m.play (0.5, 0.5f, 880.0);
    const auto fresh = m.moment (MomentRig::args ("pick"));
    EXPECT_FALSE ((bool) fresh["same"]);
    // 1.5 s + 0.5 s rest + 0.5 s = 2.5 s. No rest follows this time, so there is no 50 ms tail to
    // add.
    EXPECT_NEAR (secondsOf (fresh), 2.5, 0.005); // the new playing joins the old one (no 4 s gap)
}

TEST (LodestarEditorMoment, ShortPlayingAfterAPraisePicksWhatCameBefore)
{
    struct Case
    {
        const char* what;
        double restBeforePraise; // after the first phrase of 1 s
        double restAfterPraise;
        double secondPhrase;
        double expectedSeconds;
    };
    // The 5 s rest is longer than the 4 s gap that separates playing, so the two phrases do not
    // join. The expected lengths are the chosen phrase plus the short tail: about 1 s for the
    // phrase before the praise, 7 s or 3 s for the new one.
    const Case cases[] = {
        { "3 s of new playing: the phrase before the praise", 5.0, 0.2, 3.0, 1.06 },
        { "7 s of new playing: the recent playing", 5.0, 0.2, 7.0, 7.06 },
        { "a praise 95 s old: the recent playing", 5.0, 95.0, 3.0, 3.06 },
    };
    for (const auto& c : cases)
    {
        MomentRig m;
        m.play (1.0, 0.5f, 330.0);
        m.rest (c.restBeforePraise);
        m.moment (MomentRig::args ("praised"));
        m.rest (c.restAfterPraise);
        m.play (c.secondPhrase, 0.3f, 660.0);
        // Leaves room for the 50 ms that the pick keeps after the last sound.
        m.rest (0.1);

        EXPECT_NEAR (secondsOf (m.moment (MomentRig::args ("pick"))), c.expectedSeconds, 0.03) << c.what;
        // Cleared by the pick in all three cases, even where the praise did not decide what was
        // picked.
        EXPECT_EQ (m.rig.editor->praisedAt, 0u); // a praise counts once
    }
}

TEST (LodestarEditorMoment, LiveTrimCutsTheSourceAndAnEmptyRangeStaysAtItsStart)
{
    MomentRig m;
    m.play (2.0);
    const auto whole = secondsOf (m.moment (MomentRig::args ("pick")));
    const int n = m.rig.editor->moments.momentSource.getNumSamples();

    // The last two numbers do not change the length; half of the source remains.
    EXPECT_NEAR (secondsOf (m.moment (MomentRig::args ("trim", 0.25, 0.75, 0.1, 0.1))), whole / 2.0, 0.001);
    // Each end is rounded down by itself, which can differ from rounding the length. With n = 103
    // the cut runs from 25 to 77 and has 52 samples, while half of 103 rounds down to 51.
    EXPECT_EQ (m.rig.editor->moments.momentAudio.getNumSamples(), (int) (n * 0.75) - (int) (n * 0.25));

    // The end lies before the start, which gives an empty cut instead of swapped ends.
    EXPECT_EQ (secondsOf (m.moment (MomentRig::args ("trim", 0.8, 0.2))), 0.0);
    EXPECT_EQ (m.rig.editor->moments.momentAudio.getNumSamples(), 0);

    // Numbers out of range or not numbers at all are held to the source.
    EXPECT_NEAR (secondsOf (m.moment (MomentRig::args ("trim", -3, 7))), whole, 0.001);
    EXPECT_NEAR (secondsOf (m.moment (MomentRig::args ("trim", "x", juce::var()))), 0.0, 0.001);

    // A trim needs both ends; with one number it answers empty, like an unknown action.
    EXPECT_EQ (text (m.moment (MomentRig::args ("trim", 0.5))), "{}");
    EXPECT_EQ (text (m.moment (MomentRig::args ("nonsense"))), "{}");
}

TEST (LodestarEditorMoment, ATakeRangeLongerThanTwoMinutesIsCutToTwoMinutesFromItsStart)
{
    MomentRig m;
    constexpr double takeRate = 8000.0;
    const auto wav = juce::File (m.home.path().string()).getChildFile ("long take.wav");
    // 130 s at 8,000 Hz are 1,040,000 samples for each channel, ten seconds more than a cut may
    // hold.
    ASSERT_TRUE (orvo::test::writeTestWav (wav, takeRate, 2, (int) (130 * takeRate),
                                           [] (int, int i) { return 0.3f * (float) std::sin (i * 0.05); }));

    std::optional<juce::var> shown;
    // Opens the file directly, so the test needs no recording. The answer comes later, hence the
    // pumping below.
    m.rig.editor->moments.startShape (wav, [&shown] (const juce::var& v) { shown = v; });
    for (int waited = 0; ! shown.has_value() && waited < 20000; waited += 5)
        MomentRig::pump (5);
    ASSERT_TRUE (shown.has_value());
    EXPECT_TRUE ((bool) (*shown)["take"]);

    // Waits for the answer, since this cut is not made within the call.
    const auto cut = m.later ("moment", MomentRig::args ("trim", 0.0, 1.0));
    ASSERT_TRUE (cut.has_value());
    EXPECT_NEAR (secondsOf (*cut), 120.0, 0.01);
    // The loaded audio begins at the very start of the take, so it covers 0 to 120 s.
    EXPECT_EQ (m.rig.editor->moments.sourceOffset, 0);

    // Inside the loaded audio the cut is made at once.
    const auto inside = m.moment (MomentRig::args ("trim", 0.5, 0.6));
    // Fractions refer to the whole take, not to the last cut: 0.5 to 0.6 of 130 s is 65 to 78 s,
    // so 13 s. Of the 120 s cut it would be 12 s.
    EXPECT_NEAR (secondsOf (inside), 13.0, 0.01);
}

TEST (LodestarEditorMoment, TakeWithoutARecordedTakeAnswersEmptyAndMakesNoRecorder)
{
    MomentRig m;
    EXPECT_EQ (text (m.moment (MomentRig::args ("take"))), "{}");
    // Asking for a take must not create the recorder as a side effect.
    EXPECT_EQ (m.processor.recorderForAudioThread(), nullptr);
    EXPECT_FALSE (m.rig.editor->moments.momentPanelOpen);
}

TEST (LodestarEditorMoment, TasteHoldsTheShiftToThreeOctavesAndDefaultsToChords)
{
    // The sound's oscillators start at free phases, so renders are compared
    // by their pitch (zero crossings a second) and length, not sample by sample.
    MomentRig m;
    struct Render
    {
        double crossings = 0.0, seconds = 0.0;
    };
    const auto render = [&m] (const juce::Array<juce::var>& args) {
        const auto answer = m.later ("moment", args);
        EXPECT_TRUE (answer.has_value() && (bool) (*answer)["taste"]);
        const auto& audio = m.rig.editor->moments.momentAudio;
        int crossings = 0;
        // Counts changes of sign, two for each cycle: a plain 440 Hz sine would give about 880 a
        // second. Dividing by the length makes renders of different lengths comparable.
        for (int i = 1; i < audio.getNumSamples(); ++i)
            crossings += (audio.getSample (0, i - 1) < 0.0f) != (audio.getSample (0, i) < 0.0f) ? 1 : 0;
        const double seconds = audio.getNumSamples() / 48000.0;
        return Render { seconds > 0.0 ? crossings / seconds : 0.0, seconds };
    };

    const auto held = render (MomentRig::args ("taste", "chords", 50));
    EXPECT_TRUE (m.processor.outputMuted.load());
    EXPECT_TRUE (m.rig.editor->moments.momentPanelOpen);
    const auto top = render (MomentRig::args ("taste", "chords", 36));
    const auto plain = render (MomentRig::args ("taste", "chords", 0));
    // The ratio below divides by this figure.
    ASSERT_GT (plain.crossings, 0.0);
    // 50 unheld would put the chords another octave and more above 36.
    EXPECT_NEAR (held.crossings / top.crossings, 1.0, 0.2);
    // Three octaves multiply the frequency by 8. The bound is much lower, because crossings of a
    // chord follow its pitch only roughly.
    EXPECT_GT (top.crossings / plain.crossings, 3.0);

    // Without a kind and a shift: the chords where they are.
    const auto unnamed = render (MomentRig::args ("taste"));
    EXPECT_GT (unnamed.seconds, 1.0);
    // The same ratio as for the unshifted chords, so the missing shift was taken as 0.
    EXPECT_GT (top.crossings / unnamed.crossings, 3.0);
}

TEST (LodestarEditorMoment, ListeningPlaysTheMomentAndTheSmallActionsAnswerTheirState)
{
    MomentRig m;
    EXPECT_FALSE ((bool) m.moment (MomentRig::args ("listen", true))); // no moment yet
    EXPECT_FALSE (m.processor.auditionPlaying.load());

    m.play (1.0);
    m.moment (MomentRig::args ("pick"));
    EXPECT_TRUE ((bool) m.moment (MomentRig::args ("listen", true)));
    EXPECT_TRUE (m.processor.auditionPlaying.load());
    // The test renders no audio after the start, so the position is still 0.
    EXPECT_EQ ((double) m.moment (MomentRig::args ("listenAt")), 0.0);
    // Without an argument "listen" stops the playback; "tilt" below treats a missing argument as
    // off in the same way.
    EXPECT_FALSE ((bool) m.moment (MomentRig::args ("listen")));
    EXPECT_FALSE (m.processor.auditionPlaying.load());

    EXPECT_TRUE ((bool) m.moment (MomentRig::args ("tilt", true)));
    EXPECT_FALSE ((bool) m.moment (MomentRig::args ("tilt")));
    EXPECT_EQ (text (m.moment (MomentRig::args ("angles"))), "[0,0,0]");
    EXPECT_EQ ((double) m.moment (MomentRig::args ("progress")), 0.0);
    EXPECT_TRUE ((bool) m.moment (MomentRig::args ("cancel")));
    EXPECT_TRUE (m.rig.editor->shareCancelled);
}

TEST (LodestarEditorMoment, CloseUnmutesAndFreesThePlaybackUnlessTheViewOpensAgain)
{
    MomentRig m;
    m.play (1.0);
    m.moment (MomentRig::args ("pick"));
    m.moment (MomentRig::args ("tilt", true));
    m.moment (MomentRig::args ("listen", true));

    EXPECT_TRUE ((bool) m.moment (MomentRig::args ("close")));
    EXPECT_FALSE (m.processor.outputMuted.load());
    // Picking stopped the notes, so closing asks the main sound, the layers and the split to
    // strike again.
    EXPECT_TRUE (m.processor.restrikeRequest.load());
    EXPECT_TRUE (m.processor.layersRestrikeRequest.load());
    EXPECT_TRUE (m.processor.splitRestrikeRequest.load());
    EXPECT_FALSE (m.processor.auditionPlaying.load());
    EXPECT_FALSE (m.rig.editor->momentTilt);
    EXPECT_EQ (m.rig.editor->moments.momentWav.getSize(), 0u);
    // With the data freed, the page finds no "moment.wav" at all, not an empty one.
    EXPECT_FALSE (m.rig.editor->serveResource ("moment.wav").has_value());

    // Opened again within 300 ms: the record stays for the view.
    m.moment (MomentRig::args ("pick"));
    // Longer than the 300 ms after which a close frees the playback, so the earlier close has had
    // its chance to act.
    MomentRig::pump (400);
    EXPECT_NE (m.processor.audition, nullptr);

    m.moment (MomentRig::args ("close"));
    EXPECT_NE (m.processor.audition, nullptr); // the audio block may still fade it out
    MomentRig::pump (400);
    // This time nothing opened the view again, so the delayed release went through.
    EXPECT_EQ (m.processor.audition, nullptr);
}

TEST (LodestarEditorMoment, ClosingTheEditorWithTheViewOpenLetsTheNextNoteBeHeard)
{
    MomentRig m;
    m.play (1.0);
    m.moment (MomentRig::args ("pick"));
    m.moment (MomentRig::args ("listen", true));
    // No "close" was sent: the editor itself has to undo the mute, or the instrument would stay
    // silent without a view to unmute it.
    m.rig.closeEditor();

    EXPECT_FALSE (m.processor.outputMuted.load());
    EXPECT_FALSE (m.processor.auditionPlaying.load());

    auto& p = m.processor;
    // Sets the processor up as a host would, with rate and block size before `prepareToPlay`.
    p.setRateAndBufferSizeDetails (MomentRig::rate, MomentRig::block);
    p.prepareToPlay (MomentRig::rate, MomentRig::block);
    juce::AudioBuffer<float> out (2, MomentRig::block);
    float loudest = 0.0f;
    for (int b = 0; b < 20; ++b)
    {
        juce::MidiBuffer midi;
        // The first two blocks run without a note; the level is then measured only from the block
        // after the note, over 17 blocks.
        if (b == 2)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.9f), 0);
        // The buffer is reused, so the last block's sound must not be left in it as input.
        out.clear();
        p.processBlock (out, midi);
        if (b > 2)
            loudest = std::max (loudest, out.getMagnitude (0, MomentRig::block));
    }
    EXPECT_GT (loudest, 0.01f);
}

TEST (LodestarEditorMoment, AJobThatEndsAfterItsEditorClosedAnswersNothing)
{
    MomentRig m;
    // A completion that is dropped unanswered reaches the page as void.
    std::atomic<int> answers { 0 };
    // Counts only real answers, so a void completion does not fail the test.
    m.rig.sink->call ("moment", MomentRig::args ("taste", "arp"), [&answers] (const juce::var& v) {
        if (! v.isVoid())
            ++answers;
    });
    // Closes right after the request, without waiting for the render; settling then gives the job
    // time to end.
    m.rig.closeEditor();
    MomentRig::settle();
    EXPECT_EQ (answers.load(), 0);
}
