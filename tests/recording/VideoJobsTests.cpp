/*
 * Takes the editor's video state through requests, cancels, saves and late ends. A request carries
 * a key, its render runs on a thread of its own, and the end comes back through the message loop,
 * so the tests pump messages while they wait. Where timing matters, a Gate stands in for the
 * render and the test decides when and how it ends; saving and the separate files are also tried
 * with real renders of made-up sound and pictures. Answers depend on a token that stands for the
 * open editor, and dropping it must silence them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "foundation/JsonGuard.h"
#include "platform/MomentVideoLinux.h"
#include "platform/UserPlaces.h"
#include "processor/LodestarProcessor.h"
#include "recording/FakeDialogs.h"
#include "recording/MomentFingerprint.h"
#include "recording/MomentJobs.h"
#include "recording/MomentPictures.h"
#include "recording/MomentRenderJob.h"
#include "recording/MomentThreads.h"
#include "recording/VideoJobs.h"
#include "support/IsolatedHome.h"

// The editor's one-render-at-a-time video state with made-up renders that
// the test lets finish, the page's options as a render job, and saving a
// real render with its preset and share text.
namespace
{
using orvo::test::FakeDialogs;

// A render that starts, then waits until the test lets it end (at the
// latest when the gate goes).
struct Gate
{
    // Counts every run and never goes down, so a test can tell that a render did not start at all;
    // inside counts just the runs under way. They are atomic because the render's thread writes
    // them and the test reads them.
    std::atomic<int> started { 0 };
    std::atomic<int> inside { 0 };
    std::atomic<bool> open { false };
    std::atomic<bool> result { true };

    // A running render still uses this object through its captured pointer, so the gate opens and
    // waits for it to leave before the members go.
    ~Gate()
    {
        open = true;
        while (inside.load() > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    // Two layers: the maker is called to get a render, and the render does the work when it is
    // run. The file is captured by value but the gate by pointer, so the gate has to outlive both.
    VideoJobs::Maker maker (const juce::File& out)
    {
        return [this, out]
        {
            return VideoJobs::Render ([this, out]
                                      {
                                          // Counted before started, so a test that has seen the
                                          // start can rely on the destructor to wait for this run.
                                          ++inside;
                                          ++started;
                                          while (! open.load())
                                              std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                          const bool ok = result.load();
                                          if (ok)
                                              out.replaceWithText ("a video of more than a few bytes");
                                          // The last use of the gate. The file is written and the
                                          // result read before it, and only the local ok is used
                                          // after, because the destructor may finish as soon as
                                          // this reaches 0.
                                          --inside;
                                          return ok;
                                      });
        };
    }

    void finish (bool ok)
    {
        // Set before the gate opens: the render reads the result once it sees open, and the other
        // order could hand it the old one.
        result = ok;
        open = true;
    }
};

// The form in which the page sends its pictures: a PNG as Base64 after the comma.
juce::String dataUrl (const juce::Image& image)
{
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (image, png);
    return "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize());
}

// The object is reference counted and the returned var takes hold of it, so nothing has to delete
// it. Copies of that var share the same object.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> entries)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : entries)
        o->setProperty (name, value);
    return o;
}

class VideoJobsTest : public ::testing::Test
{
protected:
    // The moment has to exist before the jobs, which keep a reference to it. The cancel flag
    // belongs to the whole process, so one left up by an earlier test would reach into this one.
    void SetUp() override
    {
        folder = juce::File (home.path().string()).getChildFile ("saved");
        ASSERT_TRUE (folder.createDirectory());
        out = folder.getChildFile ("rendered.mp4");
        moment = std::make_unique<MomentJobs> (processor, dialogs.port(), editor);
        jobs = makeJobs (editor);
        MomentVideoLinux::cancelRequested = false;
    }

    // The jobs go first, then the threads are waited for, then messages they left behind are run
    // while the processor and the moment still exist.
    void TearDown() override
    {
        jobs.reset();
        EXPECT_TRUE (MomentThreads::waitForAll (20000, false));
        pump (20);
    }

    // Each call makes a separate instance on the same processor and moment, with its own token for
    // its life. Instead of the real clipboard and file manager, the two desktop calls write to
    // lists that the tests compare.
    std::unique_ptr<VideoJobs> makeJobs (std::weak_ptr<const void> life)
    {
        return std::make_unique<VideoJobs> (processor, *moment, dialogs.port(), life,
                                            VideoJobs::Desktop { [this] (const juce::String& t) { clipboard.add (t); },
                                                                 [this] (const juce::File& f) { revealed.add (f.getFullPathName()); } });
    }

    static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    // Counts the time it asked for in steps of 5 ms and not the clock, so slow messages stretch
    // the limit. The condition is looked at once more at the end.
    static bool pumpUntil (const std::function<bool()>& done, int ms = 20000)
    {
        for (int waited = 0; waited < ms && ! done(); waited += 5)
            pump (5);
        return done();
    }

    // Keeps a reference, so the vector must outlive the request. It collects every answer, which
    // lets a test see that there was exactly one and not merely a last one.
    VideoJobs::Done record (std::vector<bool>& into)
    {
        return [&into] (bool made) { into.push_back (made); };
    }

    // A moment of seconds of sound and options with pictures of the page's kind.
    juce::var realMoment (double seconds)
    {
        // Writes the sound straight into the moment, with no recording: 1.0 s becomes 48000 frames
        // of a quiet sine in both channels, and 0.06 radians a frame is about 458 Hz. The audio
        // must be in place before a key is made from it.
        moment->momentRate = 48000.0;
        moment->momentAudio.setSize (2, (int) (seconds * 48000.0));
        for (int i = 0; i < moment->momentAudio.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                moment->momentAudio.setSample (c, i, 0.3f * std::sin ((float) i * 0.06f));
        return object ({ { "kind", "video" },
                         { "png", dataUrl (momentpictures::noise (96, 80, 1)) },
                         { "lit", dataUrl (momentpictures::noise (96, 80, 2)) },
                         { "over", dataUrl (momentpictures::overlay (96, 80)) },
                         { "x0", 10 },
                         { "x1", 86 },
                         { "gy", 40 },
                         { "text", "hear this" } });
    }

    orvo::test::IsolatedHome home;
    LodestarProcessor processor;
    // Stands for the open editor. The jobs get only the weak pointer below, so a reset here is all
    // it takes to close the editor in a test.
    std::shared_ptr<int> editorToken = std::make_shared<int> (0);
    std::weak_ptr<const void> editor = editorToken;
    FakeDialogs dialogs;
    std::unique_ptr<MomentJobs> moment;
    std::unique_ptr<VideoJobs> jobs;
    juce::File folder, out;
    juce::StringArray clipboard, revealed;
};

TEST_F (VideoJobsTest, ASaveWhileTheSameVideoRendersWaitsForItAndAMadeFileIsReused)
{
    Gate first, second, third;
    std::vector<bool> save;
    // Nobody is to be told about this one. The next call has the same key and joins the running
    // render, so its own maker is never used.
    jobs->ensureVideo (7, out, first.maker (out), {}); // "prepare"
    jobs->ensureVideo (7, out, second.maker (out), record (save));
    ASSERT_TRUE (pumpUntil ([&] { return first.started == 1; }));
    EXPECT_TRUE (jobs->videoRunning);

    first.finish (true);
    ASSERT_TRUE (pumpUntil ([&] { return ! save.empty(); }));
    EXPECT_EQ (save, std::vector<bool> { true });
    // One render served both requests: the save was answered by the first one's end.
    EXPECT_EQ (second.started, 0);
    EXPECT_TRUE (jobs->videoMade);

    // Made and still there: answered without rendering.
    std::vector<bool> again;
    jobs->ensureVideo (7, out, third.maker (out), record (again));
    ASSERT_TRUE (pumpUntil ([&] { return ! again.empty(); }));
    EXPECT_EQ (again, std::vector<bool> { true });
    EXPECT_EQ (third.started, 0);

    // Deleted meanwhile: rendered again.
    ASSERT_TRUE (out.deleteFile());
    std::vector<bool> afresh;
    jobs->ensureVideo (7, out, third.maker (out), record (afresh));
    ASSERT_TRUE (pumpUntil ([&] { return third.started == 1; }));
    third.finish (true);
    ASSERT_TRUE (pumpUntil ([&] { return ! afresh.empty(); }));
    EXPECT_EQ (afresh, std::vector<bool> { true });
}

TEST_F (VideoJobsTest, AnotherVideoCancelsTheRenderAndOnlyTheLastWaitingOneStarts)
{
    Gate a, b, c;
    std::vector<bool> toldA, toldB, toldC;
    jobs->ensureVideo (1, out, a.maker (out), record (toldA));
    // The render must be running before the next request, or there would be nothing to cancel.
    ASSERT_TRUE (pumpUntil ([&] { return a.started == 1; }));

    jobs->ensureVideo (2, out, b.maker (out), record (toldB));
    EXPECT_TRUE (jobs->videoCancelled);
    EXPECT_TRUE (MomentVideoLinux::cancelRequested.load());
    // There is room for one waiting request. Key 3 takes the place of key 2, whose caller hears
    // false at once, without any message being pumped.
    jobs->ensureVideo (3, out, c.maker (out), record (toldC));
    EXPECT_EQ (toldB, std::vector<bool> { false }); // replaced while it waited

    a.finish (true); // made, but after its cancel: not a video of key 1
    // The gate takes no notice of the cancel flag, so the first render runs on until the test ends
    // it. The third starts only after that, as there is never more than one at a time.
    ASSERT_TRUE (pumpUntil ([&] { return c.started == 1; }));
    EXPECT_EQ (toldA, std::vector<bool> { false });
    EXPECT_EQ (b.started, 0);
    EXPECT_EQ (jobs->videoJobId, 3);
    c.finish (true);
    ASSERT_TRUE (pumpUntil ([&] { return ! toldC.empty(); }));
    EXPECT_EQ (toldC, std::vector<bool> { true });
}

TEST_F (VideoJobsTest, ACancelTellsEveryoneAndKeepsTheFlagUpWhileTheRunLasts)
{
    Gate a, b, again;
    std::vector<bool> toldA, toldB;
    jobs->ensureVideo (5, out, a.maker (out), record (toldA));
    ASSERT_TRUE (pumpUntil ([&] { return a.started == 1; }));
    jobs->ensureVideo (6, out, b.maker (out), record (toldB));

    jobs->cancelVideo();
    // The waiting request is answered inside cancelVideo itself, while the running one hears false
    // only when its render ends, further down.
    EXPECT_EQ (toldB, std::vector<bool> { false });
    EXPECT_TRUE (MomentVideoLinux::cancelRequested.load());

    // A run that starts clears the flag; it comes back while the run lasts.
    MomentVideoLinux::cancelRequested = false;
    // Long enough for the flag to be raised again while the cancelled run is still going.
    pump (400);
    EXPECT_TRUE (MomentVideoLinux::cancelRequested.load());

    a.finish (true);
    ASSERT_TRUE (pumpUntil ([&] { return ! toldA.empty(); }));
    EXPECT_EQ (toldA, std::vector<bool> { false });
    EXPECT_EQ (b.started, 0);
    // With the run over the flag has to stay down, or it would cancel whatever renders next.
    MomentVideoLinux::cancelRequested = false;
    pump (400);
    EXPECT_FALSE (MomentVideoLinux::cancelRequested.load());

    // The cancelled key is forgotten: it renders again.
    jobs->ensureVideo (5, out, again.maker (out), {});
    ASSERT_TRUE (pumpUntil ([&] { return again.started == 1; }));
    // A render that fails also ends the running state, but leaves nothing marked as made.
    again.finish (false);
    ASSERT_TRUE (pumpUntil ([&] { return ! jobs->videoRunning; }));
    EXPECT_FALSE (jobs->videoMade);

    // "prepare" for anything but a video of a moment with sound stops renders.
    Gate d;
    jobs->ensureVideo (8, out, d.maker (out), {});
    ASSERT_TRUE (pumpUntil ([&] { return d.started == 1; }));
    EXPECT_FALSE (jobs->prepareVideo (object ({ { "kind", "audio" } })));
    EXPECT_TRUE (jobs->videoCancelled);
    d.finish (true);
}

TEST_F (VideoJobsTest, ThePagesOptionsBecomeTheRenderJob)
{
    struct Case
    {
        juce::var options;
        std::array<int, 4> colors;
        std::vector<float> moves;
        int x0;
    };
    const std::array<int, 4> defaults { 0x1c1c1a, 0xff9550, 0xf0e8d6, 0xfff4e0 };
    // Colours count only when there are exactly four entries. The first list has a trailing comma
    // and so a fourth, empty entry that reads as 0, and its # signs are optional; three or five
    // entries give the defaults. Moves may have any length: an empty entry is 0, so ",," is three
    // zeros, while an empty text is no moves at all.
    const Case cases[] = {
        { object ({ { "colors", "#ff9550,#000001,abc," }, { "moves", "1,,2.5" } }), { 0xff9550, 1, 0xabc, 0 }, { 1.0f, 0.0f, 2.5f }, 0 },
        { object ({ { "colors", "1,2,3" }, { "moves", "" }, { "x0", 40 } }), defaults, {}, 40 },
        { object ({ { "colors", "1,2,3,4,5" }, { "moves", ",," } }), defaults, { 0.0f, 0.0f, 0.0f }, 0 },
    };
    for (const auto& c : cases)
    {
        const auto job = jobs->renderJobFor (c.options);
        EXPECT_EQ (job->colors, c.colors) << juce::JSON::toString (c.options, true);
        EXPECT_EQ (job->moves, c.moves) << juce::JSON::toString (c.options, true);
        EXPECT_EQ (job->x0, c.x0);
        // No case gives x1, and a number that is missing reads as 0.
        EXPECT_EQ (job->x1, 0);
        EXPECT_FALSE (job->party);
    }

    // Pictures: a PNG data URL, one that doesn't decode, none; emojis; the party.
    const auto png = momentpictures::solid (12, 10, juce::Colours::orange);
    const auto job = jobs->renderJobFor (object ({ { "png", dataUrl (png) },
                                                   { "lit", "data:image/png;base64,@@@not base64" },
                                                   { "over", "no comma at all" },
                                                   { "emojis", juce::Array<juce::var> { object ({ { "png", dataUrl (png) } }) } },
                                                   { "effects", "party" } }));
    ASSERT_TRUE (job->png.isValid());
    EXPECT_EQ (job->png.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (job->png.getBounds(), png.getBounds());
    EXPECT_EQ (job->png.getPixelAt (3, 3), png.getPixelAt (3, 3));
    // Bad Base64, a text without a comma and a picture not given at all end the same way, as an
    // invalid image, and the rest of the job is still filled in.
    EXPECT_FALSE (job->lit.isValid());
    EXPECT_FALSE (job->over.isValid());
    EXPECT_FALSE (job->end.isValid());
    ASSERT_EQ (job->emojis.size(), 1u);
    EXPECT_TRUE (job->emojis[0].png.isValid());
    EXPECT_FALSE (job->emojis[0].glow.isValid());
    EXPECT_TRUE (job->party);
}

TEST_F (VideoJobsTest, ASavedVideoGoesWhereChosenWithItsPresetAndTheShortLinkOnTheClipboard)
{
    auto options = realMoment (1.0);
    ASSERT_NE (jobs->videoFile(), juce::File());
    // The preset has to be on disk before the save, which puts a copy of it next to the video.
    ASSERT_TRUE (jobs->presetFile().replaceWithText (jobs->momentPresetJson (object ({ { "title", "Warm pad" } }))));

    std::vector<juce::var> answers;
    VideoJobs::VideoShare share;
    share.completion = [&answers] (const juce::var& v) { answers.push_back (v); };
    share.reply = object ({});
    share.text = "hear https://orvo.example/s#long/p.recipe";
    share.presetFile = jobs->presetFile();
    share.link = [] (const juce::String& text) { return text.replace ("https://orvo.example/s#long/p.recipe", "https://orvo.example/s/K3Y"); };
    // The key is made from the options, the sound and its rate, so a change in the options asks
    // for a new render and does not reuse the old file.
    share.key = momentFingerprint (options, moment->momentAudio, moment->momentRate);
    share.video = jobs->videoFile();
    share.maker = jobs->videoSetup (options, share.video);

    jobs->saveVideo ({ "Save this sound", folder.getChildFile ("Orvo moment.mp4"), "*.mp4", saveDialogFlags }, share);
    // The chosen name has no extension. The video becomes clip.mp4 and the preset clip.orvopreset
    // beside it.
    dialogs.answer (folder.getChildFile ("clip"));
    ASSERT_TRUE (pumpUntil ([&] { return ! answers.empty(); }));

    ASSERT_EQ (answers.size(), 1u);
    EXPECT_TRUE ((bool) answers[0]["ok"]);
    EXPECT_TRUE ((bool) answers[0]["copied"]);
    const auto target = folder.getChildFile ("clip.mp4");
    // Rules out an empty or barely started file; the encoder's exact size is of no interest.
    EXPECT_GT (target.getSize(), 1000);
    EXPECT_EQ (clipboard, juce::StringArray { "hear https://orvo.example/s/K3Y" });
    EXPECT_EQ (revealed, juce::StringArray { target.getFullPathName() });
    EXPECT_TRUE (jobs->videoFile().existsAsFile()); // copied, so a later save finds it

    const auto preset = parseJsonSafely (folder.getChildFile ("clip.orvopreset").loadFileAsString());
    EXPECT_EQ (preset["card"]["title"].toString(), "Warm pad");
    ASSERT_NE (preset.getDynamicObject(), nullptr);
    // The card is not everything in the file: other properties have to be saved along with it.
    EXPECT_GT (preset.getDynamicObject()->getProperties().size(), 1);

    // Without the pictures the page draws there is no video to save.
    std::vector<juce::var> failed;
    share.completion = [&failed] (const juce::var& v) { failed.push_back (v); };
    // A fresh object for each save. The earlier answer shares the old one, so its ok and copied
    // would otherwise still be there.
    share.reply = object ({});
    // Changes a copy, so the good options keep their picture. The broken picture also gives
    // another key, which keeps the video made above from being handed out for it.
    auto broken = options.getDynamicObject()->clone();
    broken->setProperty ("png", "data:image/png;base64,not a picture");
    share.key = momentFingerprint (juce::var (broken.get()), moment->momentAudio, moment->momentRate);
    share.maker = jobs->videoSetup (juce::var (broken.get()), share.video);
    jobs->saveVideo ({ "Save this moment", folder, "*.mp4", saveDialogFlags }, share);
    dialogs.answer (folder.getChildFile ("broken.mp4"));
    ASSERT_TRUE (pumpUntil ([&] { return ! failed.empty(); }));
    EXPECT_FALSE ((bool) failed[0]["ok"]);
    // A failed save has no copied property at all, not one that is false, and it leaves no file
    // under the chosen name.
    EXPECT_FALSE (failed[0].hasProperty ("copied"));
    EXPECT_FALSE (folder.getChildFile ("broken.mp4").exists());

    // A cancelled dialog: not ok, nothing rendered.
    std::vector<juce::var> cancelled;
    share.completion = [&cancelled] (const juce::var& v) { cancelled.push_back (v); };
    share.reply = object ({});
    jobs->saveVideo ({ "Save this moment", folder, "*.mp4", saveDialogFlags }, share);
    dialogs.answer (std::nullopt);
    // Answered inside the dialog's callback: no message is pumped between the cancel and this
    // check.
    ASSERT_EQ (cancelled.size(), 1u);
    EXPECT_FALSE ((bool) cancelled[0]["ok"]);
}

TEST_F (VideoJobsTest, EachEditorHasItsOwnFilesAndALateEndAnswersNoOne)
{
    // Two instances: two names in the private folder, each removed with its owner.
    auto token = std::make_shared<int> (0);
    auto other = makeJobs (token);
    const auto mine = jobs->videoFile();
    const auto theirs = other->videoFile();
    EXPECT_NE (mine, theirs);
    EXPECT_NE (jobs->presetFile(), other->presetFile());
    EXPECT_EQ (mine.getParentDirectory(), Platform::privateTempFolder());
    EXPECT_TRUE (mine.getFileName().startsWith ("orvo-moment-"));
    EXPECT_TRUE (jobs->presetFile().getFileName().startsWith ("orvo-sound-"));
    EXPECT_TRUE (jobs->presetFile().hasFileExtension (".orvopreset"));

    // One renders for real; the other's file stays as it was.
    ASSERT_TRUE (theirs.replaceWithText ("their video"));
    ASSERT_TRUE (jobs->prepareVideo (realMoment (0.5)));
    ASSERT_TRUE (pumpUntil ([&] { return ! jobs->videoRunning; }));
    EXPECT_TRUE (jobs->videoMade);
    EXPECT_GT (mine.getSize(), 1000);
    EXPECT_EQ (theirs.loadFileAsString(), "their video");
    other.reset();
    EXPECT_FALSE (theirs.exists());

    // The token goes during a render: its end is dropped.
    Gate gate;
    std::vector<bool> told;
    jobs->ensureVideo (9, out, gate.maker (out), record (told));
    ASSERT_TRUE (pumpUntil ([&] { return gate.started == 1; }));
    editorToken.reset();
    gate.finish (true);
    // The render has ended by now, and the pump after it gives its end the chance to arrive, so an
    // empty list means it was dropped and not just late.
    ASSERT_TRUE (MomentThreads::waitForAll (10000, false));
    pump (50);
    EXPECT_TRUE (told.empty());
    // Still true because the dropped end would have been the one to clear it.
    EXPECT_TRUE (jobs->videoRunning);

    // A delivery under way when the token goes copies but answers nothing.
    auto life = std::make_shared<int> (0);
    auto third = makeJobs (life);
    Gate made;
    // Opened beforehand, so this render goes straight through and the test can hold up the
    // delivery after it instead.
    made.finish (true);
    std::atomic<bool> linkReached { false }, linkGoOn { false };
    std::vector<juce::var> answers;
    VideoJobs::VideoShare share;
    share.completion = [&answers] (const juce::var& v) { answers.push_back (v); };
    share.reply = object ({});
    share.text = "a text";
    // Holds the delivery at a known point. It has to run on another thread, because the test's own
    // thread keeps pumping and later sets linkGoOn to release it.
    share.link = [&] (const juce::String& text)
    {
        linkReached = true;
        while (! linkGoOn.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return text;
    };
    share.key = 11;
    share.video = out;
    share.maker = made.maker (out);
    third->saveVideo ({ "Save this moment", folder, "*.mp4", saveDialogFlags }, share);
    dialogs.answer (folder.getChildFile ("late.mp4"));
    ASSERT_TRUE (pumpUntil ([&] { return linkReached.load(); }));
    // Both the token and the instance go while the delivery waits in link, so the rest of it must
    // work from what it holds itself. Only then is it let go.
    life.reset();
    third.reset();
    linkGoOn = true;
    ASSERT_TRUE (MomentThreads::waitForAll (10000, false));
    pump (50);
    EXPECT_TRUE (answers.empty());
    EXPECT_TRUE (folder.getChildFile ("late.mp4").existsAsFile());
    // The copy is finished because the user asked for that file, but with the editor gone neither
    // the page nor the clipboard is touched.
    EXPECT_TRUE (clipboard.isEmpty());
}
} // namespace
