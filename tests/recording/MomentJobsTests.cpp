/*
 * The tests start work on a MomentJobs object with a collecting callback, run the message loop,
 * then check both the answers and the object's own fields. Starting a load or a preview raises the
 * request number at once, but its answer arrives only while settle() runs, so checks of installed
 * audio come after it. A trim inside the loaded audio and an answered save dialog call back
 * immediately and need no settling. momentSource holds the loaded audio, and momentAudio is the
 * cut taken from it, which the page's data and the WAV describe.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "processor/LodestarProcessor.h"
#include "recording/FakeDialogs.h"
#include "recording/MomentJobs.h"
#include "recording/MomentThreads.h"
#include "recording/WavFixture.h"
#include "support/IsolatedHome.h"

// The editor's moment with real take WAVs and JUCE's message loop: the
// request numbers and stale answers, the take window and its overview,
// trimming, the data the page draws, saving, previews, the editor going away
// under a job, and the kept moment.
namespace
{
using orvo::test::FakeDialogs;
using orvo::test::writeTestWav;

constexpr double takeRate = 8000.0; // keeps long takes small on disk

class MomentJobsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File (home.path().string()).getChildFile ("takes");
        ASSERT_TRUE (folder.createDirectory());
        // The jobs get only a weak reference to the editor's token, so a test can let the editor
        // go by resetting editorToken.
        jobs = std::make_unique<MomentJobs> (processor, dialogs.port(), editor);
        // Kept moments go under the isolated home too, so a test can find only what it wrote
        // itself.
        jobs->keptFolder = folder.getChildFile ("Moment");
    }

    // Waits before the members are destroyed, so that no job is still running when the processor
    // and the dialogs go.
    void TearDown() override { ASSERT_TRUE (settle()); }

    // Runs the message loop until every moment job has ended and its answer
    // has been delivered.
    static bool settle()
    {
        // The wait comes first because an ended job may still have its answer queued for the
        // message thread; the 20 ms of dispatching then delivers it. The result of the wait is
        // what is returned, so a job that hangs fails the test that called this.
        const bool ended = MomentThreads::waitForAll (20000, false);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        return ended;
    }

    // The callback keeps a reference to the vector, so the vector has to outlive the settle() that
    // delivers the answer. Collecting into a list rather than a single value also shows an answer
    // that came twice or not at all.
    MomentJobs::Completion collect (std::vector<juce::var>& into)
    {
        return [&into] (const juce::var& v) { into.push_back (v); };
    }

    // A stereo take of seconds at takeRate: silence, then sound, then silence.
    juce::File take (const juce::String& name, double silentBefore, double sound, double silentAfter)
    {
        const auto file = folder.getChildFile (name);
        const int a = (int) (silentBefore * takeRate);
        const int b = a + (int) (sound * takeRate);
        const int frames = b + (int) (silentAfter * takeRate);
        // The ripple repeats every 40 frames and adds -0.05 to 0.0475, so the left channel stays
        // between 0.35 and 0.4475 and the right between -0.35 and -0.2525. Neither crosses zero,
        // which puts the edges of the sound exactly at frames a and b.
        EXPECT_TRUE (writeTestWav (file, takeRate, 2, frames, [a, b] (int c, int i)
                                   { return i >= a && i < b ? (c == 0 ? 0.4f : -0.3f) + 0.05f * (float) ((i % 40) - 20) / 20.0f : 0.0f; }));
        return file;
    }

    // Installs a take through the shape job and checks its answer.
    juce::var installTake (const juce::File& file)
    {
        std::vector<juce::var> answers;
        jobs->startShape (file, collect (answers));
        EXPECT_TRUE (settle());
        EXPECT_EQ (answers.size(), 1u);
        // Without an answer this returns a void var, so the caller's checks fail instead of
        // reading past the end of the list.
        return answers.empty() ? juce::var() : answers[0];
    }

    static bool isStale (const juce::var& v)
    {
        auto* object = v.getDynamicObject();
        // Exactly one property is required: an answer that carried moment data next to the stale
        // flag would not count as stale.
        return object != nullptr && object->getProperties().size() == 1 && (bool) v["stale"];
    }

    // Members are destroyed in reverse order, so the jobs go before the dialogs, the token and the
    // processor they were built with. The isolated home comes first, so it is in place before the
    // processor is constructed and outlasts it.
    orvo::test::IsolatedHome home;
    LodestarProcessor processor;
    std::shared_ptr<int> editorToken = std::make_shared<int> (0);
    std::weak_ptr<const void> editor = editorToken;
    FakeDialogs dialogs;
    std::unique_ptr<MomentJobs> jobs;
    juce::File folder;
};

TEST_F (MomentJobsTest, TheNewerOfTwoTakeRequestsWinsAndTheOtherIsStale)
{
    const auto first = take ("first.wav", 0.0, 2.0, 0.0);
    const auto second = take ("second.wav", 0.0, 3.0, 0.0);

    std::vector<juce::var> firstAnswers, secondAnswers;
    jobs->startShape (first, collect (firstAnswers));
    jobs->startShape (second, collect (secondAnswers));
    // Both requests are counted before the message loop has run. latestRequest carries the same
    // number as momentRequest, and the tests keep the two in step.
    EXPECT_EQ (jobs->momentRequest, 2);
    EXPECT_EQ (jobs->latestRequest->load(), 2);
    ASSERT_TRUE (settle());

    // An overtaken request is still answered, exactly once, so its caller is not left waiting.
    ASSERT_EQ (firstAnswers.size(), 1u);
    ASSERT_EQ (secondAnswers.size(), 1u);
    EXPECT_TRUE (isStale (firstAnswers[0]));
    EXPECT_TRUE ((bool) secondAnswers[0]["take"]);
    EXPECT_EQ (jobs->takeFile, second);
    // The takes differ in length, so the 24000 samples here can only come from the second one.
    EXPECT_EQ (jobs->momentSource.getNumSamples(), (int) (3.0 * takeRate));
    EXPECT_EQ (jobs->momentAudio.getNumSamples(), (int) (3.0 * takeRate));
    EXPECT_TRUE (jobs->momentHeld);
    EXPECT_TRUE (jobs->momentFromTake);
    EXPECT_TRUE (jobs->momentFileReady());
}

TEST_F (MomentJobsTest, ATakeLoadsItsLast120SecondsWithTheOverview)
{
    {
        // 10 s of playing between silences: all of it, from the trimmed start.
        const auto data = installTake (take ("short.wav", 1.0, 10.0, 1.0));
        // The margins are 10 ms * 8000 = 80 frames before the sound and 50 ms * 8000 = 400 frames
        // after it. The take therefore runs from frame 7920 to 88400, which is 80480 frames or
        // 10.06 s.
        const int64_t start = (int64_t) takeRate - 80;    // 10 ms before the first sound
        const int64_t end = (int64_t) (11.0 * takeRate) + 400; // 50 ms after the last
        EXPECT_EQ (jobs->takeShape.start, start);
        EXPECT_EQ (jobs->takeShape.end, end);
        EXPECT_EQ (jobs->sourceOffset, start);
        EXPECT_EQ (jobs->momentSource.getNumSamples(), end - start);
        EXPECT_DOUBLE_EQ ((double) data["total"], (double) (end - start) / takeRate);
        // The range is given as fractions of the trimmed take, not of the file, so a take that is
        // loaded whole reads 0 to 1 despite the silences around it.
        EXPECT_DOUBLE_EQ ((double) data["range"][0], 0.0);
        EXPECT_DOUBLE_EQ ((double) data["range"][1], 1.0);
        EXPECT_EQ (data["overview"].size(), 120);
        EXPECT_EQ (data["left"].size(), 160);
    }
    {
        // 300 s of playing: the last 120 s.
        const auto data = installTake (take ("long.wav", 0.0, 300.0, 0.0));
        EXPECT_DOUBLE_EQ ((double) data["total"], 300.0);
        // The loaded part starts at 180 s of 300 s, so the range starts at 180 / 300 = 0.6. Here
        // total stays the length of the whole take, while seconds and span give the loaded 120 s.
        EXPECT_DOUBLE_EQ ((double) data["range"][0], 0.6);
        EXPECT_DOUBLE_EQ ((double) data["range"][1], 1.0);
        EXPECT_DOUBLE_EQ ((double) data["span"], 120.0);
        EXPECT_TRUE ((bool) data["take"]);
        EXPECT_DOUBLE_EQ ((double) data["seconds"], 120.0);
        EXPECT_EQ (jobs->sourceOffset, (int64_t) (180.0 * takeRate));

        juce::StringArray keys;
        for (const auto& p : data.getDynamicObject()->getProperties())
            keys.add (p.name.toString());
        // The joined string fixes the order of the keys as well as their names; the overview's
        // keys follow those of the moment itself.
        EXPECT_EQ (keys.joinIntoString (","), "seconds,left,right,bright,pitch,wheel,pressure,motion,video,overview,total,range,span,take");
    }
    {
        // Not a WAV: an empty moment, held as a take, without overview keys.
        const auto junk = folder.getChildFile ("junk.wav");
        ASSERT_TRUE (junk.replaceWithText ("RIFF? no."));
        const auto data = installTake (junk);
        EXPECT_FALSE (isStale (data));
        EXPECT_DOUBLE_EQ ((double) data["seconds"], 0.0);
        EXPECT_FALSE (data.hasProperty ("overview"));
        EXPECT_FALSE (data.hasProperty ("take"));
        EXPECT_FALSE (jobs->momentHeld);
        // A file that can't be read still replaces the take before it: the long take's shape and
        // audio must be gone, yet the moment counts as coming from a take.
        EXPECT_TRUE (jobs->momentFromTake);
        EXPECT_EQ (jobs->takeShape.start, 0);
        EXPECT_EQ (jobs->takeShape.end, 0);
        EXPECT_EQ (jobs->momentAudio.getNumSamples(), 0);
        EXPECT_FALSE (jobs->momentFileReady());
    }
}

TEST_F (MomentJobsTest, ATrimOutsideTheLoadedAudioLoadsAndOnlyANewerJobMakesItStale)
{
    const auto file = take ("long.wav", 0.0, 200.0, 0.0);
    installTake (file);
    const auto loadedAt = (int64_t) (80.0 * takeRate);
    // The last 120 s of a 200 s take start at 80 s, or frame 640000. The trims below are given in
    // frames of the take file, not of the loaded audio.
    ASSERT_EQ (jobs->sourceOffset, loadedAt);
    const MomentJobs::MomentRange noFades;

    // 40..100 s starts before the loaded 80..200 s: a job.
    std::vector<juce::var> loadAnswers, atOnce;
    jobs->trimTake ((int64_t) (40.0 * takeRate), (int64_t) (100.0 * takeRate), noFades, collect (loadAnswers));
    EXPECT_EQ (jobs->momentRequest, 2);
    EXPECT_TRUE (loadAnswers.empty());

    // 90..115 s lies inside it: answered at once, no new request.
    jobs->trimTake ((int64_t) (90.0 * takeRate), (int64_t) (115.0 * takeRate), noFades, collect (atOnce));
    ASSERT_EQ (atOnce.size(), 1u);
    EXPECT_DOUBLE_EQ ((double) atOnce[0]["seconds"], 25.0);
    // The number has to stay at 2: the load for 40..100 s is still under way, and raising it here
    // would make that load stale.
    EXPECT_EQ (jobs->momentRequest, 2);

    ASSERT_TRUE (settle());
    ASSERT_EQ (loadAnswers.size(), 1u);
    EXPECT_FALSE (isStale (loadAnswers[0]));
    EXPECT_DOUBLE_EQ ((double) loadAnswers[0]["seconds"], 60.0);
    EXPECT_EQ (jobs->sourceOffset, (int64_t) (40.0 * takeRate));
    EXPECT_EQ (jobs->momentSource.getNumSamples(), (int) (60.0 * takeRate));

    // A load overtaken by a take request: stale, and the take is installed.
    std::vector<juce::var> overtaken, shape;
    jobs->trimTake (0, (int64_t) (150.0 * takeRate), noFades, collect (overtaken));
    jobs->startShape (file, collect (shape));
    ASSERT_TRUE (settle());
    ASSERT_EQ (overtaken.size(), 1u);
    EXPECT_TRUE (isStale (overtaken[0]));
    ASSERT_EQ (shape.size(), 1u);
    // The overtaken trim asked for audio from frame 0, so an offset of 80 s shows that it
    // installed nothing, whichever job ended first.
    EXPECT_EQ (jobs->sourceOffset, loadedAt);
    EXPECT_EQ (jobs->momentSource.getNumSamples(), (int) (120.0 * takeRate));

    // A load longer than 120 s is held to 120 s from its start.
    std::vector<juce::var> capped;
    // With 80..200 s loaded, a cut from 0 needs a load. Its limit counts from the requested start,
    // giving 0..120 s, unlike a fresh take, which gets its last 120 s.
    jobs->trimTake (0, (int64_t) (200.0 * takeRate), noFades, collect (capped));
    ASSERT_TRUE (settle());
    ASSERT_EQ (capped.size(), 1u);
    EXPECT_DOUBLE_EQ ((double) capped[0]["seconds"], 120.0);
    EXPECT_EQ (jobs->sourceOffset, 0);
}

TEST_F (MomentJobsTest, ACutRampsOnlyWhereTheLoadedAudioEndsInsideTheTake)
{
    // 50000 frames of a take that starts at frame 1000 are loaded; the cut
    // takes the whole loaded audio, so only these ramps can touch its ends.
    struct Case
    {
        int64_t takeEnd, offset;
        bool rampIn, rampOut;
    };
    const Case cases[] = {
        { 101000, 1000, false, true },  // from the take's start, ending inside the take
        { 101000, 51000, true, false }, // starting inside the take, up to its end
        { 51000, 1000, false, false },  // the whole take
    };

    for (const auto& c : cases)
    {
        // The shape is set by hand as rate, first frame, end frame and overview, so no file or job
        // is needed. In the first case the take spans 1000..101000 and the loaded audio
        // 1000..51000, so only its end lies inside the take.
        jobs->takeShape = { takeRate, 1000, c.takeEnd, std::vector<float> (120, 1.0f) };
        jobs->momentFromTake = true;
        jobs->momentRate = takeRate;
        jobs->sourceOffset = c.offset;
        jobs->momentSource.setSize (2, 50000);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (jobs->momentSource.getWritePointer (ch), 0.5f, 50000);
        // These frames stand for an older cut; the new cut has no source frames to draw on and
        // must leave the list empty.
        jobs->momentFrames.resize (3);

        jobs->applyMomentRange (c.offset, c.offset + 50000, {});
        const auto& cut = jobs->momentAudio;
        const int n = cut.getNumSamples();
        ASSERT_EQ (n, 50000);
        // 10 ms at 8000 Hz is 80 frames. Sample 80 and its mirror n - 81 lie just outside the
        // ramps and must keep the full 0.5, while the samples 40 frames from each end must be
        // lower where there is a ramp.
        const int e = (int) (takeRate * 0.01);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Comparing the outcome with the expected flag checks both directions: a missing ramp
            // fails, and so does one at an end where the take itself begins or stops.
            EXPECT_EQ (cut.getSample (ch, 0) == 0.0f, c.rampIn) << c.offset;
            EXPECT_FLOAT_EQ (cut.getSample (ch, e), 0.5f) << c.offset;
            EXPECT_EQ (cut.getSample (ch, n - 1) < 0.01f, c.rampOut) << c.offset;
            EXPECT_FLOAT_EQ (cut.getSample (ch, n - e - 1), 0.5f) << c.offset;
            EXPECT_EQ (cut.getSample (ch, e / 2) < 0.5f, c.rampIn) << "10 ms long";
            EXPECT_EQ (cut.getSample (ch, n - e / 2) < 0.5f, c.rampOut) << "10 ms long";
        }
        EXPECT_TRUE (jobs->momentFrames.empty());
    }
}

TEST_F (MomentJobsTest, SavingWritesTheFormatTheFileIsNamedFor)
{
    jobs->momentRate = 48000.0;
    jobs->momentAudio.setSize (2, 4800);
    for (int i = 0; i < 4800; ++i)
        for (int ch = 0; ch < 2; ++ch)
            jobs->momentAudio.setSample (ch, i, 0.3f * std::sin ((float) i * 0.05f));

    struct Case
    {
        juce::String format, typed, written;
    };
    // The format decides the extension, not the typed name: an empty format turns mix.wav into
    // mix.flac. Its case matters, since "WAV" gives FLAC while "wav" gives a WAV file.
    const Case cases[] = {
        { "", "mix.wav", "mix.flac" },
        { "WAV", "loud", "loud.flac" },
        { "wav", "mix.flac", "mix.wav" },
        { "ogg", "tune.ogg", "tune.ogg" },
    };
    for (const auto& c : cases)
    {
        std::vector<juce::var> answers;
        juce::var reply (new juce::DynamicObject());
        jobs->saveMoment ({ "Save this moment", folder.getChildFile ("start"), "*", saveDialogFlags }, c.format, reply,
                          collect (answers));
        // The save is finished inside this call, so the answer can be checked without running the
        // message loop.
        dialogs.answer (folder.getChildFile (c.typed));
        ASSERT_EQ (answers.size(), 1u) << c.format;
        EXPECT_TRUE ((bool) answers[0]["ok"]) << c.format;

        const auto written = folder.getChildFile (c.written);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // The manager picks the format by the file's extension and then has to parse the content,
        // so a file encoded differently from its name gives no reader.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (written));
        ASSERT_NE (reader, nullptr) << c.written;
        const auto expected = written.getFileExtension() == ".wav" ? "WAV file" : written.getFileExtension() == ".ogg" ? "Ogg-Vorbis file" : "FLAC file";
        EXPECT_EQ (reader->getFormatName(), expected);
        EXPECT_EQ (reader->numChannels, 2u);
    }

    // Typed without the extension onto a file that exists: asked again there.
    const auto before = dialogs.requests.size();
    std::vector<juce::var> answers;
    jobs->saveMoment ({ "Save this moment", folder, "*.flac", saveDialogFlags }, "", juce::var (new juce::DynamicObject()),
                      collect (answers));
    dialogs.answer (folder.getChildFile ("mix"));
    // The count grows by two: the save's own dialog, then a second one because mix.flac is there
    // from the first case above. No answer may be given while that second dialog is open.
    ASSERT_EQ (dialogs.requests.size(), before + 2);
    EXPECT_EQ (dialogs.requests.back().initialFile, folder.getChildFile ("mix.flac"));
    EXPECT_TRUE (answers.empty());

    // Cancelled: not ok.
    dialogs.answer (std::nullopt);
    ASSERT_EQ (answers.size(), 1u);
    EXPECT_FALSE ((bool) answers[0]["ok"]);
}

TEST_F (MomentJobsTest, APreviewIsShownButNotHeldAndASupersededOneIsStale)
{
    // A live moment that is still the newest playing goes to the stash.
    processor.lastOwnSoundTime = 777;
    jobs->momentHeld = true;
    // A stamp equal to lastOwnSoundTime is what marks the moment as the newest playing. The single
    // sample of 0.5 at position 10 lets the stash be recognised later.
    jobs->momentStamp = 777;
    jobs->momentSource.setSize (2, 480);
    jobs->momentSource.clear();
    jobs->momentSource.setSample (0, 10, 0.5f);

    std::vector<juce::var> answers;
    jobs->startPreview (jobs->makePreviewProcessor ("melody"), "melody", 0, collect (answers));
    ASSERT_TRUE (settle());
    ASSERT_EQ (answers.size(), 1u);
    const auto& data = answers[0];
    ASSERT_FALSE (isStale (data));
    ASSERT_GT (jobs->momentAudio.getNumSamples(), 48000);
    EXPECT_DOUBLE_EQ ((double) data["total"], jobs->momentAudio.getNumSamples() / 48000.0);
    EXPECT_DOUBLE_EQ ((double) data["seconds"], (double) data["total"]);
    EXPECT_TRUE ((bool) data["taste"]);
    EXPECT_FALSE (jobs->momentHeld);
    EXPECT_FALSE (jobs->momentFromTake);
    EXPECT_EQ (jobs->momentRate, 48000.0);
    EXPECT_TRUE (jobs->stashedMoment.valid);
    EXPECT_EQ (jobs->stashedMoment.audio.getSample (0, 10), 0.5f);
    EXPECT_EQ (jobs->stashedMoment.stamp, 777);

    // A newer request before the preview ends: it stops and is stale.
    const int shown = jobs->momentAudio.getNumSamples();
    std::vector<juce::var> superseded, newer;
    jobs->startPreview (jobs->makePreviewProcessor ("arp"), "arp", 0, collect (superseded));
    // Raises the number the way a newer request would, but without starting a job, so nothing else
    // can change the audio that is compared below.
    jobs->momentRequest += 1;
    jobs->latestRequest->store (jobs->momentRequest);
    ASSERT_TRUE (settle());
    ASSERT_EQ (superseded.size(), 1u);
    EXPECT_TRUE (isStale (superseded[0]));
    // The melody preview is still the one shown, so the stopped one has put none of its audio in
    // place.
    EXPECT_EQ (jobs->momentAudio.getNumSamples(), shown);
}

TEST_F (MomentJobsTest, MomentDataOfAnEmptyAndOfAMovingMoment)
{
    {
        const auto data = jobs->momentDataJson();
        juce::StringArray keys;
        for (const auto& p : data.getDynamicObject()->getProperties())
            keys.add (p.name.toString());
        EXPECT_EQ (keys.joinIntoString (","), "seconds,left,right,bright,pitch,wheel,pressure,motion,video");
        EXPECT_DOUBLE_EQ ((double) data["seconds"], 0.0);
        for (const char* list : { "left", "right", "bright", "pitch", "wheel", "pressure", "motion" })
        {
            ASSERT_TRUE (data[list].isArray()) << list;
            EXPECT_EQ (data[list].size(), 0) << list;
        }
        EXPECT_TRUE ((bool) data["video"]);

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::MemoryInputStream (jobs->momentWav, false), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, 0);
    }
    {
        // 2.0 s with the instrument tilted: 61 video frames of 12 numbers.
        jobs->momentRate = 48000.0;
        jobs->momentAudio.setSize (2, 96000);
        for (int i = 0; i < 96000; ++i)
            for (int ch = 0; ch < 2; ++ch)
                jobs->momentAudio.setSample (ch, i, 0.2f * std::sin ((float) i * 0.03f));
        jobs->momentFrames.assign (200, {});
        for (auto& frame : jobs->momentFrames)
            frame.set (MomentFrame::motion, 0.5);

        const auto data = jobs->momentDataJson();
        EXPECT_DOUBLE_EQ ((double) data["seconds"], 2.0);
        EXPECT_EQ (data["left"].size(), 160);
        // 61 * 12 = 732: one video frame for each 1/30 s of the 2.0 s, plus one for the end.
        ASSERT_EQ (data["motion"].size(), 732);
        // The frame stores 0.5 as 16384, and 16384 / 32767 is about 0.500015, yet the page must
        // get exactly 0.5.
        EXPECT_DOUBLE_EQ ((double) data["motion"][0], 0.5);

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::MemoryInputStream (jobs->momentWav, false), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, 96000);
        EXPECT_EQ (reader->bitsPerSample, 16u);

        // Only what the page played with the keyboard: no motion.
        jobs->momentFrames.assign (200, {});
        EXPECT_EQ (jobs->momentDataJson()["motion"].size(), 0);
    }

    // Not an object, or no take: unchanged.
    jobs->takeShape = { 48000.0, 0, 96000, std::vector<float> (120, 0.5f) };
    EXPECT_EQ (jobs->momentOverviewJson (juce::var (5)), juce::var (5));
    EXPECT_TRUE (jobs->momentOverviewJson (juce::var()).isVoid());
    jobs->takeShape = {};
    const auto plain = jobs->momentOverviewJson (jobs->momentDataJson());
    EXPECT_FALSE (plain.hasProperty ("overview"));
}

TEST_F (MomentJobsTest, AJobThatOutlivesTheEditorInstallsAndAnswersNothing)
{
    const auto file = take ("take.wav", 0.0, 2.0, 0.0);

    // The editor's token goes first.
    std::vector<juce::var> answers;
    jobs->startShape (file, collect (answers));
    // The message loop has not run since the job started, so no answer can have been delivered
    // before the token expires.
    editorToken.reset();
    ASSERT_TRUE (settle());
    EXPECT_TRUE (answers.empty());
    EXPECT_FALSE (jobs->momentFromTake);
    EXPECT_EQ (jobs->momentSource.getNumSamples(), 0);

    // The whole object goes while the job reads.
    auto token = std::make_shared<int> (0);
    auto other = std::make_unique<MomentJobs> (processor, dialogs.port(), token);
    other->startShape (file, collect (answers));
    other->startPreview (other->makePreviewProcessor ("chords"), "chords", 0, collect (answers));
    other.reset();
    token.reset();
    ASSERT_TRUE (settle());
    EXPECT_TRUE (answers.empty());
}

TEST_F (MomentJobsTest, AKeptMomentComesBackOnlyForTheStampItWasKeptFor)
{
    // Keeping needs a held moment whose stamp matches the processor's last sound. The channels get
    // opposite signs so that a swap would show on reading back.
    processor.lastOwnSoundTime = 4242;
    jobs->momentHeld = true;
    jobs->momentStamp = 4242;
    jobs->momentRate = 44100.0;
    jobs->momentSource.setSize (2, 44100);
    for (int i = 0; i < 44100; ++i)
        for (int ch = 0; ch < 2; ++ch)
            jobs->momentSource.setSample (ch, i, ch == 0 ? 0.25f : -0.25f);
    jobs->sourceFrames.assign (100, {});
    jobs->sourceFrames[3].set (MomentFrame::wheel, 0.75);

    // The stamp is returned at once, but the file is written by a job, so the check for kept.wav
    // has to wait for settle().
    EXPECT_EQ (jobs->keepMomentOnDisk(), 4242);
    ASSERT_TRUE (settle());
    ASSERT_TRUE (jobs->keptFolder.getChildFile ("kept.wav").existsAsFile());

    // A new editor: not armed, armed for other playing, armed for this one.
    MomentJobs next (processor, dialogs.port(), editor);
    next.keptFolder = jobs->keptFolder;
    next.restoreKeptMoment();
    EXPECT_EQ (next.momentSource.getNumSamples(), 0);

    // A stamp that is off by one restores nothing, and it does not stop the same object from being
    // armed again with the right one.
    next.armKeptRestore (4241);
    next.restoreKeptMoment();
    EXPECT_EQ (next.momentSource.getNumSamples(), 0);

    next.armKeptRestore (4242);
    next.restoreKeptMoment();
    ASSERT_EQ (next.momentSource.getNumSamples(), 44100);
    EXPECT_EQ (next.momentRate, 44100.0);
    EXPECT_NEAR (next.momentSource.getSample (1, 500), -0.25f, 1.0e-4f);
    ASSERT_EQ (next.sourceFrames.size(), 100u);
    // Frames hold 16-bit integers and must come back equal, while the audio above is allowed a
    // small conversion error.
    EXPECT_EQ (next.sourceFrames[3], jobs->sourceFrames[3]);
    EXPECT_TRUE (next.momentFromKept);
    EXPECT_TRUE (next.momentHeld);
    EXPECT_FALSE (next.momentFromTake);
    EXPECT_EQ (next.momentStamp, 4242);

    // Played since: the stamp no longer matches.
    MomentJobs later (processor, dialogs.port(), editor);
    later.keptFolder = jobs->keptFolder;
    // The armed stamp still matches the kept file; only the processor's newer sound time of 5000
    // rules the restore out.
    processor.lastOwnSoundTime = 5000;
    later.armKeptRestore (4242);
    later.restoreKeptMoment();
    EXPECT_EQ (later.momentSource.getNumSamples(), 0);

    // Nothing live to keep: nothing written.
    MomentJobs empty (processor, dialogs.port(), editor);
    empty.keptFolder = folder.getChildFile ("Other");
    // A result of 0 means that nothing was kept, and then not even the folder may be created.
    EXPECT_EQ (empty.keepMomentOnDisk(), 0);
    ASSERT_TRUE (settle());
    EXPECT_FALSE (empty.keptFolder.exists());
}
} // namespace
