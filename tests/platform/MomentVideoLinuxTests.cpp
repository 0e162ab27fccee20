/*
 * Small moments made of noise pictures and a sine tone are rendered to MP4 in a temporary home,
 * and the results are judged by the file, the log and what libavformat reads back. Most control
 * goes through V::setLimits: its stage hook runs as the writer reaches a stage, where it can
 * record, delay, cancel or fail the work, while short time limits turn a delay into a stall. The
 * limits, the hardwareStalled flag and the part counter are shared by the whole process, so the
 * fixture or the test resets what it depends on. Writers run on their own threads and can outlast
 * renderVideo, so tests wait for them before looking for leftover part files after a stall, cancel
 * or failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <unistd.h>

#include "foundation/FileLog.h"
#include "platform/MomentVideoLinux.h"
#include "recording/MomentPictures.h"
#include "recording/MomentThreads.h"
#include "support/IsolatedHome.h"
#include "support/TestChild.h"

extern "C"
{
#include <libavformat/avformat.h>
}

// The MP4 writer and the render runs on FFmpeg: a real render read back with
// libavformat, part files, and stalls, failures and cancels made with the
// writer's stage hook and short time limits.
namespace
{
namespace V = MomentVideoLinux;
using namespace momentpictures;

std::shared_ptr<MomentRender::Job> makeJob (int width, int height, double seconds)
{
    auto job = std::make_shared<MomentRender::Job>();
    job->png = noise (width, height, 1);
    job->lit = noise (width, height, 2);
    job->over = overlay (width, height);
    job->x0 = width / 10;
    job->x1 = width - width / 10;
    job->gy = height / 2;
    // Rounded, so that a length that isn't exact in binary doesn't lose a sample: 899 / 30 s gives
    // 1438400. The right channel is the left one inverted, which keeps the two distinct.
    const int samples = (int) std::lround (seconds * 48000.0);
    job->audio.setSize (2, samples);
    for (int i = 0; i < samples; ++i)
    {
        const auto v = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0);
        job->audio.setSample (0, i, v);
        job->audio.setSample (1, i, -v);
    }
    return job;
}

// What libavformat finds in a file.
struct StreamFacts
{
    AVCodecID codec = AV_CODEC_ID_NONE;
    int packets = 0;
    double seconds = 0.0; // the stream's duration
    double frameRate = 0.0;
    int sampleRate = 0;
    int channels = 0;
    bool dtsRising = true;
    bool ptsDistinct = true;
};

// Gives an empty list when the file can't be opened, so callers check the number of streams before
// they index into it.
std::vector<StreamFacts> readBack (const juce::File& file)
{
    std::vector<StreamFacts> facts;
    AVFormatContext* format = nullptr;
    if (avformat_open_input (&format, file.getFullPathName().toRawUTF8(), nullptr, nullptr) < 0)
        return facts;
    if (avformat_find_stream_info (format, nullptr) >= 0)
    {
        facts.resize (format->nb_streams);
        // Starting at the lowest value lets a first packet with a negative time count as rising,
        // which encoder delay can cause. A packet without a decoding time holds that same value
        // and so counts as not rising.
        std::vector<int64_t> lastDts (format->nb_streams, INT64_MIN);
        std::vector<std::vector<int64_t>> pts (format->nb_streams);
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame (format, packet) >= 0)
        {
            const auto s = (size_t) packet->stream_index;
            facts[s].packets++;
            facts[s].dtsRising = facts[s].dtsRising && packet->dts > lastDts[s];
            lastDts[s] = packet->dts;
            pts[s].push_back (packet->pts);
            // Releases the packet's data before the next read fills the same packet again.
            av_packet_unref (packet);
        }
        av_packet_free (&packet);

        for (unsigned i = 0; i < format->nb_streams; ++i)
        {
            const auto* stream = format->streams[i];
            auto& f = facts[i];
            f.codec = stream->codecpar->codec_id;
            // The duration is counted in time base units: with a base of 1/15000, 30000 units are
            // 2 seconds.
            f.seconds = (double) stream->duration * av_q2d (stream->time_base);
            f.frameRate = av_q2d (stream->avg_frame_rate);
            f.sampleRate = stream->codecpar->sample_rate;
            f.channels = stream->codecpar->ch_layout.nb_channels;
            // Packets arrive in decoding order, where presentation times may go back and forth.
            // Sorting a copy brings equal times next to each other, so one pass finds a duplicate.
            auto sorted = pts[i];
            std::sort (sorted.begin(), sorted.end());
            f.ptsDistinct = std::adjacent_find (sorted.begin(), sorted.end()) == sorted.end();
        }
    }
    avformat_close_input (&format);
    return facts;
}

// Gives each test its own home, an empty video folder and default limits. TearDown waits for the
// writers before the members are destroyed, so none is still working in the folder when the home
// goes away.
class MomentVideo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File (home.path().string()).getChildFile ("videos");
        ASSERT_TRUE (folder.createDirectory());
        target = folder.getChildFile ("moment.mp4");
        // A stall sets this for later renders too, so without the reset the order of the tests
        // would decide which encoder is tried first.
        V::hardwareStalled = false;
        V::setLimits ({});
    }

    void TearDown() override
    {
        V::setLimits ({});
        V::hardwareStalled = false;
        // A stalled writer ends on its own; no test leaves one behind.
        EXPECT_TRUE (MomentThreads::waitForAll (10000, false));
    }

    juce::Array<juce::File> partFiles() const { return folder.findChildFiles (juce::File::findFiles, false, "*.part"); }

    juce::String lastLogLine() const
    {
        const auto lines = FileLog::shared().recentLines (1);
        return lines.isEmpty() ? juce::String() : lines[0];
    }

    // Makes a writer sleep for holdMs at one stage and index, and sets the time limit that covers
    // that stage; opening has a limit of its own. With a hold of 400 ms and a limit of 100 ms the
    // stage overruns. The hook still returns true, so what ends the attempt is the time limit and
    // not a reported failure.
    static V::Limits holdUp (int stage, int index, bool onlyHardware, int holdMs, double limitMs)
    {
        V::Limits limits;
        (stage == V::opening ? limits.openingMs : limits.stageMs) = limitMs;
        // Captured by value because the hook is called long after this function has returned.
        limits.stageHook = [=] (const V::Writer& writer, int s, int i)
        {
            if (s == stage && i == index && (writer.hardware || ! onlyHardware))
                std::this_thread::sleep_for (std::chrono::milliseconds (holdMs));
            return true;
        };
        return limits;
    }

    orvo::test::IsolatedHome home;
    juce::File folder, target;
};

TEST_F (MomentVideo, ATwoSecondMomentBecomesAnMp4WithH264AndAac)
{
    const auto job = makeJob (320, 180, 2.0);
    ASSERT_TRUE (V::renderVideo (job, target.getFullPathName()));
    EXPECT_GT (target.getSize(), 1000);
    EXPECT_EQ (V::videoProgress(), 0.0f);
    EXPECT_TRUE (partFiles().isEmpty());

    const auto facts = readBack (target);
    ASSERT_EQ (facts.size(), 2u);
    // The order of the two streams isn't assumed; whichever isn't H.264 is taken as the sound and
    // checked for AAC below.
    const auto& video = facts[0].codec == AV_CODEC_ID_H264 ? facts[0] : facts[1];
    const auto& sound = facts[0].codec == AV_CODEC_ID_H264 ? facts[1] : facts[0];
    EXPECT_EQ (video.codec, AV_CODEC_ID_H264);
    EXPECT_EQ (sound.codec, AV_CODEC_ID_AAC);

    // One more than 2.0 * 30: pictures 1/30 s apart from 0 up to and including 2.0 s.
    EXPECT_EQ (video.packets, 61);
    EXPECT_NEAR (video.frameRate, 30.0, 0.5);
    EXPECT_GE (video.seconds, 2.0);
    EXPECT_TRUE (video.dtsRising);
    EXPECT_TRUE (video.ptsDistinct);

    EXPECT_EQ (sound.sampleRate, 48000);
    EXPECT_EQ (sound.channels, 2);
    EXPECT_GE (sound.seconds, 2.0 - 0.001);
    EXPECT_TRUE (sound.dtsRising);
}

TEST_F (MomentVideo, TheWriterWritesWhatIsQueuedBeforeItFinishesAndNothingWhenStopped)
{
    for (const bool stop : { false, true })
    {
        auto writer = std::make_shared<V::Writer>();
        writer->path = folder.getChildFile (stop ? "stopped.part" : "three.part").getFullPathName();
        writer->width = 64;
        writer->height = 48;
        if (! stop)
        {
            // Three pictures and their sound wait before the thread starts.
            const std::lock_guard<std::mutex> hold (writer->lock);
            for (int j = 0; j < 3; ++j)
            {
                // Sound goes in ahead of its picture, and each start time is where the previous
                // item ends: 0, 333333, 666666.
                writer->queue.push_back ({ false, j, std::vector<uint8_t> (1600 * 4, 0), j * 333333LL, 333333 });
                writer->queue.push_back ({ true, j, std::vector<uint8_t> (64 * 48 * 4, (uint8_t) (60 * j)), j * 333333LL, 333333 });
                // Counts pictures and not sound blocks, and is kept by whoever fills the queue, so
                // it must go up together with the push.
                ++writer->picturesQueued;
            }
            // Set while six items are still queued: finishing must mean writing those first, not
            // dropping them.
            writer->finish = true;
        }
        // The lock taken above is already released here, so the new thread can get at the queue.
        ASSERT_TRUE (V::Writer::startThread (writer));
        if (stop)
        {
            // Waiting for work when told to stop.
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            const std::lock_guard<std::mutex> hold (writer->lock);
            // Changed under the lock and announced afterwards, so a writer that is about to wait
            // can't miss it.
            writer->stop = true;
        }
        writer->changed.notify_all();

        std::unique_lock<std::mutex> hold (writer->lock);
        // Gives false if done isn't set within 10 seconds, so a hung writer fails the test instead
        // of blocking it.
        ASSERT_TRUE (writer->changed.wait_for (hold, std::chrono::seconds (10), [&] { return writer->done; }));
        EXPECT_EQ (writer->succeeded, ! stop);
        // Both ways out go through closing; a stopped writer differs in that it reports no success
        // and leaves no file.
        EXPECT_EQ (writer->stage, V::closing);
        EXPECT_EQ (juce::File (writer->path).existsAsFile(), ! stop);
        if (! stop)
        {
            EXPECT_EQ (writer->picturesQueued, 0);
            // The three picture buffers are kept for reuse; the sound buffers don't show up here.
            EXPECT_EQ (writer->spare.size(), 3u);
            hold.unlock();
            const auto facts = readBack (juce::File (writer->path));
            ASSERT_EQ (facts.size(), 2u);
            EXPECT_EQ (facts[0].codec == AV_CODEC_ID_H264 ? facts[0].packets : facts[1].packets, 3);
        }
    }
}

TEST_F (MomentVideo, RendersNumberTheirPartFilesAndClearStaleOnes)
{
    juce::StringArray parts;
    V::Limits limits;
    // The names are noted while the writer opens, since the part files are gone by the time
    // renderVideo returns.
    limits.stageHook = [&parts] (const V::Writer& writer, int stage, int)
    {
        if (stage == V::opening)
            parts.add (juce::File (writer.path).getFileName());
        return true;
    };
    V::setLimits (limits);
    // Other tests may have used up numbers already; from 0 the two renders get 1 and 2.
    V::partCounter = 0;

    const auto job = makeJob (96, 80, 0.3);
    ASSERT_TRUE (V::renderVideo (job, target.getFullPathName()));
    ASSERT_TRUE (V::renderVideo (job, target.getFullPathName()));
    const juce::String pid (getpid());
    EXPECT_EQ (parts.joinIntoString (" "), "moment.mp4." + pid + "-1.part moment.mp4." + pid + "-2.part");
    EXPECT_TRUE (partFiles().isEmpty());

    // Another process's part: kept while younger than 10 minutes.
    const auto now = juce::Time::getCurrentTime();
    const auto young = folder.getChildFile ("moment.mp4.999999-3.part");
    const auto old = folder.getChildFile ("moment.mp4.999999-4.part");
    // Carries this process's id, so it goes although it was written just now: the age limit
    // protects the parts of other processes.
    const auto ours = folder.getChildFile ("moment.mp4." + pid + "-9.part");
    // An hour old, yet kept, because its name belongs to another target than the one being
    // cleared.
    const auto otherTarget = folder.getChildFile ("other.mp4.999999-1.part");
    for (const auto& f : { young, old, ours, otherTarget })
        ASSERT_TRUE (f.replaceWithText ("part"));
    ASSERT_TRUE (young.setLastModificationTime (now - juce::RelativeTime::minutes (9)));
    ASSERT_TRUE (old.setLastModificationTime (now - juce::RelativeTime::minutes (11)));
    ASSERT_TRUE (otherTarget.setLastModificationTime (now - juce::RelativeTime::minutes (60)));

    V::removeStaleParts (target.getFullPathName());
    EXPECT_TRUE (young.existsAsFile());
    EXPECT_FALSE (old.existsAsFile());
    EXPECT_FALSE (ours.existsAsFile());
    EXPECT_TRUE (otherTarget.existsAsFile());
}

TEST_F (MomentVideo, AHardwareStallFallsBackToSoftwareForGoodAndASoftwareStallGivesNoVideo)
{
    // Held in opening past its limit: software makes the video.
    V::setLimits (holdUp (V::opening, 0, true, 400, 100.0));
    ASSERT_TRUE (V::renderVideo (makeJob (96, 80, 0.3), target.getFullPathName()));
    const auto line = lastLogLine();
    EXPECT_TRUE (line.contains ("video: the hardware encoder stalled at opening 0 (after ")) << line;
    EXPECT_TRUE (line.endsWith (" ms), tried again with the software encoder: made")) << line;
    const int ms = line.fromFirstOccurrenceOf ("(after ", false, false).getIntValue();
    // The limit of 100 ms has to run out first, and a value of 400 or more would mean the render
    // had sat through the writer's whole sleep instead of giving up on it.
    EXPECT_GE (ms, 100);
    EXPECT_LT (ms, 400);
    EXPECT_TRUE (V::hardwareStalled.load());

    // Later runs start with software.
    std::vector<bool> choices;
    V::Limits watch;
    watch.stageHook = [&choices] (const V::Writer& writer, int stage, int)
    {
        if (stage == V::opening)
            choices.push_back (writer.hardware);
        return true;
    };
    V::setLimits (watch);
    ASSERT_TRUE (V::renderVideo (makeJob (96, 80, 0.3), target.getFullPathName()));
    // A single false means one opening, with software, and no hardware attempt before it.
    EXPECT_EQ (choices, std::vector<bool> { false });

    // Software held on picture 57: no video, said so.
    V::setLimits (holdUp (V::picture, 57, false, 400, 100.0));
    // Exactly one more line is expected: with the flag set from the first part there is no
    // hardware attempt to report. Two seconds make 61 pictures, so picture 57 is reached.
    const auto linesBefore = FileLog::shared().linesWritten();
    EXPECT_FALSE (V::renderVideo (makeJob (96, 80, 2.0), target.getFullPathName()));
    EXPECT_EQ (FileLog::shared().linesWritten(), linesBefore + 1);
    const auto stall = lastLogLine();
    EXPECT_TRUE (stall.contains ("video: the software encoder stalled at picture 57 (after ")) << stall;
    EXPECT_TRUE (stall.endsWith (" ms), no video")) << stall;
    // The video left here by the render before is gone too, so a failed run can't pass off an old
    // file as its result.
    EXPECT_FALSE (target.exists());
    // The held writer may still be asleep when renderVideo returns, so its part file is looked for
    // after its thread has ended.
    ASSERT_TRUE (MomentThreads::waitForAll (10000, false));
    EXPECT_TRUE (partFiles().isEmpty());
}

TEST_F (MomentVideo, ACancelEndsTheRunWithoutRetryAndAFailedWriteLeavesNothing)
{
    {
        V::Limits limits;
        limits.stageHook = [] (const V::Writer& writer, int stage, int index)
        {
            // Cancels from inside the writer but lets the stage itself succeed, so the cancel is
            // the one reason for the run to end.
            if (writer.hardware && stage == V::picture && index == 5)
                V::cancelVideo();
            return true;
        };
        V::setLimits (limits);
        ASSERT_TRUE (target.replaceWithText ("an older video"));
        const auto linesBefore = FileLog::shared().linesWritten();
        EXPECT_FALSE (V::renderVideo (makeJob (96, 80, 1.0), target.getFullPathName()));
        // A cancel isn't reported as a failure or a stall, so the log must not grow, and hardware
        // stays usable for later renders.
        EXPECT_EQ (FileLog::shared().linesWritten(), linesBefore);
        ASSERT_TRUE (MomentThreads::waitForAll (10000, false));
        EXPECT_FALSE (target.exists());
        EXPECT_TRUE (partFiles().isEmpty());
        EXPECT_FALSE (V::hardwareStalled.load());
    }

    // The sixth sound block fails: on hardware only, or on both attempts.
    struct Case
    {
        bool softwareFails;
        const char* outcome;
        bool made;
    };
    for (const auto& c : { Case { false, "made", true }, Case { true, "failed too", false } })
    {
        // Shared so that copies of the hook use one counter, which lives as long as they do.
        auto soundBlocks = std::make_shared<std::atomic<int>> (0);
        V::Limits limits;
        limits.stageHook = [soundBlocks, c] (const V::Writer& writer, int stage, int)
        {
            // Each attempt counts from zero, otherwise the software attempt would start past the
            // failing block and succeed.
            if (stage == V::opening)
                *soundBlocks = 0;
            // fetch_add gives the count before adding: blocks one to five see 0 to 4 and pass, the
            // sixth sees 5 and fails. When software should succeed, its blocks skip the counter.
            if (stage == V::sound && (writer.hardware || c.softwareFails))
                return soundBlocks->fetch_add (1) != 5;
            return true;
        };
        V::setLimits (limits);
        EXPECT_EQ (V::renderVideo (makeJob (96, 80, 1.0), target.getFullPathName()), c.made);
        // Cuts off the start of the log line up to the "app" column, so the message can be
        // compared as a whole.
        EXPECT_EQ (lastLogLine().fromFirstOccurrenceOf ("  app  ", false, false).trim(),
                   juce::String ("video: the hardware encoder failed, tried again with the software encoder: ") + c.outcome);
        ASSERT_TRUE (MomentThreads::waitForAll (10000, false));
        EXPECT_EQ (target.existsAsFile(), c.made);
        EXPECT_TRUE (partFiles().isEmpty());
    }
}

TEST_F (MomentVideo, ProgressIsTheShareOfPicturesHandedOverAndZeroAfterwards)
{
    // 899 / 30 s: 900 frames. The writer holds picture 447; three pictures
    // may wait, so the feeding stops right after handing over picture 449.
    const auto job = makeJob (64, 62, 899.0 / 30.0); // under 64 rows: frames drawn without band threads
    // Starts below any real progress, so a hook that never reaches picture 447 can't look like a
    // result.
    std::atomic<float> seen { -1.0f };
    V::Limits limits;
    limits.stageHook = [&seen] (const V::Writer&, int stage, int index)
    {
        if (stage == V::picture && index == 447)
        {
            const auto until = juce::Time::getMillisecondCounterHiRes() + 10000.0;
            // Pictures 0 to 449 handed over make 450 / 900 = 0.5. The loop waits for the feeding
            // to get there, for 10 seconds at most, and the further 50 ms would show it if
            // progress climbed past that point.
            while (V::videoProgress() < 0.5f && juce::Time::getMillisecondCounterHiRes() < until)
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            seen = V::videoProgress();
        }
        return true;
    };
    V::setLimits (limits);
    ASSERT_TRUE (V::renderVideo (job, target.getFullPathName()));
    EXPECT_FLOAT_EQ (seen.load(), 0.5f);
    EXPECT_EQ (V::videoProgress(), 0.0f);
}

TEST_F (MomentVideo, JucesShutDownStopsARunningRenderAndWaitsForItsThreads)
{
    // Runs in a process of its own, since shutting JUCE down here would take it away from the
    // other tests. The child gets this test's folder, so what it leaves behind can be checked from
    // here.
    orvo::test::TestChild child ({ "videoShutdown", folder.getFullPathName().toStdString() });
    ASSERT_TRUE (child.started());
    const int status = child.wait();
    // The exit code means something only after a normal exit; a child ended by a signal stops the
    // test at this point.
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
    EXPECT_TRUE (partFiles().isEmpty());
    EXPECT_FALSE (target.exists());
}
} // namespace
