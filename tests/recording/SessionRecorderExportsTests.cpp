/*
 * Checks that a finished take's audio can be turned into files and read back with the right range,
 * level, format and length. The recorder fixture makes a real take first, then takeAudio()
 * overwrites that take's WAV with a signal known frame by frame, so expected lengths and samples
 * can be worked out by hand. Exports run either directly through exportAudio() or through
 * exportAudioAsync(), whose answer arrives only while the message loop is being run. The last
 * tests need no recorder: they call the static WAV readers on files they write themselves in an
 * isolated home.
 */
#include "recording/RecorderFixture.h"

#include "recording/WavFixture.h"

#include <cmath>
#include <thread>

// Audio files over real files: the export of a take with its silence trimmed
// and its edges faded, the formats, the export thread and its cache, and
// reading a take's WAV back.
namespace
{
using orvo::test::readAll;
using orvo::test::readerFor;
using orvo::test::writeTestWav;

// Frames per second of the takes written here: 10 ms is 480 frames and 50 ms is 2400.
constexpr double rate = 48000.0;

// Starts each test with one finished take, because an export works from the recorder's own session
// WAV and takeAudio() needs its path.
class SessionRecorderExportsTest : public orvo::test::RecorderFixture
{
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        // The take has to be stopped before the tests begin, since a running one exports nothing.
        recorder->startTake ("export");
        blocks (8);
        recorder->stopTake();
        ASSERT_TRUE (recorder->hasTakeAudio());
    }

    // Replaces the finished take's audio: silence, then sound of the given
    // level for soundSeconds, then silence.
    void takeAudio (double before, double soundSeconds, double after, float level = 0.5f)
    {
        // a is the first loud frame and b the first one after the sound: takeAudio (3.0, 1.0, 2.0)
        // gives a = 144000, b = 192000 and total = 288000.
        const int a = (int) (before * rate), b = a + (int) (soundSeconds * rate);
        const int total = b + (int) (after * rate);
        // The right channel is the left one negated, so swapped or doubled channels show in a
        // sample check. With soundSeconds 0, b equals a and the whole file is silent.
        ASSERT_TRUE (writeTestWav (recorder->sessionWav, rate, 2, total,
                                   [a, b, level] (int c, int i) { return i >= a && i < b ? (c == 0 ? level : -level) : 0.0f; }));
    }

    juce::File folder() const { return juce::File (home.path().string()); }

    // Waits for the export's answer on the message thread.
    juce::File awaitDone (bool& called, juce::File& result)
    {
        // Twenty seconds is only a bound for a hung export, which then fails at the EXPECT below
        // instead of blocking the run.
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        // The callback runs inside runDispatchLoopUntil() on this thread, so a plain bool is
        // enough. Sleeping here instead would keep the answer from arriving.
        while (! called && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        EXPECT_TRUE (called);
        return result;
    }

    // Runs an export to its answer and returns whether it was started. When the recorder refuses,
    // no answer is awaited and result keeps what the caller put in it.
    bool exportNow (const juce::String& format, bool fade, juce::File& result)
    {
        bool called = false;
        const bool started = recorder->exportAudioAsync (format, fade, [&] (juce::File f)
        {
            called = true;
            result = f;
        });
        EXPECT_FALSE (called); // never from inside the call
        if (started)
            awaitDone (called, result);
        return started;
    }
};
} // namespace

TEST_F (SessionRecorderExportsTest, ExportKeepsTheSoundWithShortEdgesAndFades)
{
    // The first export shows the trimming alone: its 240-frame edge fades fall inside the silent
    // margins, so the sound itself stays at full level.
    takeAudio (3.0, 1.0, 2.0);
    const auto file = recorder->exportAudio ("wav", false, nullptr, nullptr);
    ASSERT_EQ (file, recorder->takeFileFor ("-export.wav"));

    juce::WavAudioFormat wav;
    auto reader = readerFor (wav, file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->sampleRate, rate);
    // From 10 ms before the first sound to 50 ms after the last.
    ASSERT_EQ (reader->lengthInSamples, 480 + 48000 + 2399);
    const auto out = readAll (*reader);
    // Two steps of a 24-bit sample: 8388608 is 2 to the power of 23, so one step is 1/8388608 of
    // full scale.
    const float step = 1.0f / 8388608.0f * 2.0f;
    // The sound starts at frame 480 of the export, so frame 479 is still zero and frame 480
    // already 0.5. Its last frame is 480 + 47999 = 48479, and 2399 zeros follow.
    EXPECT_EQ (out.getSample (0, 0), 0.0f);
    EXPECT_NEAR (out.getSample (0, 480), 0.5f, step);
    EXPECT_NEAR (out.getSample (1, 480), -0.5f, step);
    EXPECT_EQ (out.getSample (0, 479), 0.0f);
    EXPECT_NEAR (out.getSample (0, 480 + 47999), 0.5f, step);
    EXPECT_EQ (out.getSample (0, 480 + 48000), 0.0f);

    // Fades over a sound that fills the whole take: 1 s long.
    struct Case
    {
        bool fade;
        // Length of the fade at the end in frames: 24000 is 0.5 s and 240 is 5 ms.
        int fadeOut;
        // Expected left sample when this many frames still follow it. The long fade is squared,
        // the short edge linear: with 12000 of 24000 left the first gives 0.5 * 0.25 = 0.125, with
        // 120 of 240 left the second gives 0.25.
        float at (int remaining) const
        {
            const float r = (float) remaining / (float) fadeOut;
            return remaining >= fadeOut ? 0.5f : 0.5f * (fade ? r * r : r);
        }
    };
    // There is no silence to cut and no room for margins, so the export keeps exactly 48000 frames
    // and the fades land on the sound, where they can be measured.
    takeAudio (0.0, 1.0, 0.0);
    for (const Case c : { Case { true, 24000 }, Case { false, 240 } })
    {
        const auto faded = recorder->exportAudio ("wav", c.fade, nullptr, nullptr);
        auto r = readerFor (wav, faded);
        ASSERT_NE (r, nullptr);
        ASSERT_EQ (r->lengthInSamples, 48000);
        const auto audio = readAll (*r);
        // The start has the same linear 240-frame edge with either fade: frame 0 is silent, frame
        // 120 reaches 0.25, and from frame 240 on the level is 0.5.
        for (const int p : { 0, 120, 239, 240, 1000 })
            EXPECT_NEAR (audio.getSample (0, p), 0.5f * juce::jmin (1.0f, (float) p / 240.0f), step) << c.fade << " " << p;
        // Counted back from the end, so remaining 0 is frame 47999, which must be fully silent.
        // The points lie on both sides of 240 and up to 24000, where the two curves reach full
        // level.
        for (const int remaining : { 0, 1, 120, 239, 240, 6000, 12000, 23999, 24000 })
            EXPECT_NEAR (audio.getSample (0, 47999 - remaining), c.at (remaining), step) << c.fade << " " << remaining;
    }
}

// Sends each format word down two paths: writeAudioFile(), which writes a buffer as it is, and
// exportAudio(), which trims the take first. A word that is not known falls back to 24-bit WAV.
TEST_F (SessionRecorderExportsTest, FormatWordsPickCodecAndBits)
{
    takeAudio (0.5, 1.0, 0.5, 0.4f);
    juce::AudioBuffer<float> tone (2, 24000);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            tone.setSample (c, i, 0.4f * (float) std::sin (i * 0.05));

    struct Case
    {
        const char* word;
        std::function<std::unique_ptr<juce::AudioFormat>()> format;
        // Zero skips the bit depth check, and with fileBits 0 the frame count need not match
        // exactly either. The two differ for wav16: a plain file gets 16 bits, while an export of
        // the take stays at 24.
        unsigned int fileBits, exportBits;
        const char* extension;
        float tolerance;
    };
    const Case cases[] = {
        { "wav", [] { return std::make_unique<juce::WavAudioFormat>(); }, 24, 24, ".wav", 1.0e-6f },
        { "wav16", [] { return std::make_unique<juce::WavAudioFormat>(); }, 16, 24, ".wav", 1.0e-4f },
        { "anything", [] { return std::make_unique<juce::WavAudioFormat>(); }, 24, 24, ".wav", 1.0e-6f },
        { "flac", [] { return std::make_unique<juce::FlacAudioFormat>(); }, 24, 24, ".flac", 1.0e-6f },
        { "ogg", [] { return std::make_unique<juce::OggVorbisAudioFormat>(); }, 0, 0, ".ogg", 0.05f },
    };
    // The first three words share the name -export.wav, so the second and third rounds replace the
    // export of the round before.
    for (const auto& c : cases)
    {
        auto format = c.format();
        // The name carries no extension, so only the word can tell writeAudioFile() which codec to
        // use.
        const auto plain = folder().getChildFile (juce::String ("plain-") + c.word);
        // 44.1 kHz differs from the take's 48 kHz, so the rate checks can tell the rate passed in
        // from that of the session WAV.
        ASSERT_TRUE (SessionRecorder::writeAudioFile (tone, 44100.0, c.word, plain)) << c.word;
        auto reader = readerFor (*format, plain);
        ASSERT_NE (reader, nullptr) << c.word;
        EXPECT_EQ (reader->sampleRate, 44100.0) << c.word;
        EXPECT_EQ (reader->numChannels, 2u) << c.word;
        if (c.fileBits > 0)
        {
            EXPECT_EQ (reader->bitsPerSample, c.fileBits) << c.word;
            EXPECT_EQ (reader->lengthInSamples, 24000) << c.word;
        }
        auto back = readAll (*reader);
        // A lossy codec can hand back another number of frames than were written, so the range is
        // cut to what is there.
        EXPECT_NEAR (back.getMagnitude (0, 0, juce::jmin (24000, back.getNumSamples())), 0.4f, c.tolerance * 2.0f) << c.word;

        const auto exported = recorder->exportAudio (c.word, false, nullptr, nullptr);
        EXPECT_EQ (exported, recorder->takeFileFor (juce::String ("-export") + c.extension)) << c.word;
        auto er = readerFor (*format, exported);
        ASSERT_NE (er, nullptr) << c.word;
        EXPECT_EQ (er->sampleRate, rate) << c.word;
        if (c.exportBits > 0)
        {
            EXPECT_EQ (er->bitsPerSample, c.exportBits) << c.word;
        }
        // A tolerance of 0.0 demands the exact frame count from the lossless words; Vorbis may be
        // up to 2048 frames off.
        EXPECT_NEAR ((double) er->lengthInSamples, 480 + 48000 + 2399, c.fileBits > 0 ? 0.0 : 2048.0) << c.word;
        const auto audio = readAll (*er);
        // Frame 24000 lies 23520 frames into the sound, past the 480 frames of lead and far from
        // either edge fade, so it must hold the full level.
        EXPECT_NEAR (audio.getSample (0, 24000), 0.4f, c.tolerance) << c.word;
        EXPECT_NEAR (audio.getSample (1, 24000), -0.4f, c.tolerance) << c.word;
    }
}

// Walks the cache through a hit, a change of key, a missing file and a new take. The order
// matters, as each step builds on the state left by the one before.
TEST_F (SessionRecorderExportsTest, FinishedExportIsCachedUntilItsKeyOrFileChanges)
{
    takeAudio (0.1, 0.5, 0.1);
    juce::File first, again, faded, redone;
    ASSERT_TRUE (exportNow ("ogg", false, first));
    ASSERT_EQ (first, recorder->takeFileFor ("-export.ogg"));
    // An unchanged modification time is the sign that the second request wrote nothing.
    const auto written = first.getLastModificationTime();

    // The same word and fade: the same file at once, no second export.
    bool called = false;
    // A hit still answers through the message loop: called is false when the call returns, and no
    // export is marked as running.
    ASSERT_TRUE (recorder->exportAudioAsync ("ogg", false, [&] (juce::File f) { called = true; again = f; }));
    EXPECT_FALSE (recorder->exporting.load());
    EXPECT_FALSE (called);
    awaitDone (called, again);
    EXPECT_EQ (again, first);
    EXPECT_EQ (first.getLastModificationTime(), written);

    // Another fade word exports again and takes the cache over.
    ASSERT_TRUE (exportNow ("ogg", true, faded));
    // Both exports share one path, since the name depends on the extension and not on the fade.
    // The key must therefore hold the fade, or the unfaded file would be handed out for a faded
    // request.
    EXPECT_EQ (faded, first);
    {
        // exportLock guards the cached key and file; the block releases it before the next export
        // starts.
        const juce::ScopedLock lock (recorder->exportLock);
        EXPECT_EQ (recorder->lastExportKey, "ogg+fade");
    }

    // A cached file that is gone is made again.
    faded.deleteFile();
    ASSERT_TRUE (exportNow ("ogg", true, redone));
    EXPECT_TRUE (redone.existsAsFile());

    // A new take drops the cache with the files.
    recorder->startTake ("next");
    recorder->stopTake();
    const juce::ScopedLock lock (recorder->exportLock);
    EXPECT_TRUE (recorder->lastExportKey.isEmpty());
    EXPECT_EQ (recorder->lastExportFile, juce::File());
    EXPECT_FALSE (redone.exists());
}

TEST_F (SessionRecorderExportsTest, OneExportAtATimeAndACancelledOneAnswersNobody)
{
    // Thirty seconds of sound keep the first export busy, so that the second request meets it
    // while it is still running.
    takeAudio (0.0, 30.0, 0.0, 0.2f);

    bool firstCalled = false, secondCalled = false;
    juce::File result;
    ASSERT_TRUE (recorder->exportAudioAsync ("wav", false, [&] (juce::File f) { firstCalled = true; result = f; }));
    // A refused request returns false and its callback is dropped: secondCalled is still false
    // after the first export has answered.
    EXPECT_FALSE (recorder->exportAudioAsync ("flac", false, [&] (juce::File) { secondCalled = true; }));
    awaitDone (firstCalled, result);
    EXPECT_TRUE (result.existsAsFile());
    EXPECT_FALSE (secondCalled);
    EXPECT_EQ (recorder->exportProgress.load() > 0.9f, true);

    // Cancelled mid-export: the partial file goes and no one hears of it.
    bool cancelledCalled = false;
    // The cache holds the wav export by now, so a flac request has to do the work and can be
    // caught midway.
    ASSERT_TRUE (recorder->exportAudioAsync ("flac", false, [&] (juce::File) { cancelledCalled = true; }));
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    // Waits for the first progress, so the cancel lands in the middle of the work and not before
    // it has begun. The loop also ends when the export finishes, and the ASSERT below catches one
    // that was too quick.
    while (recorder->exportProgress.load() <= 0.0f && recorder->exporting.load() && juce::Time::getMillisecondCounter() < end)
        std::this_thread::yield();
    ASSERT_TRUE (recorder->exporting.load()) << "the export finished before it could be cancelled";
    // Flag and file are checked with no wait in between: when cancelExport() returns, the export
    // has ended and its partial file is gone.
    recorder->cancelExport();
    EXPECT_FALSE (recorder->exporting.load());
    EXPECT_FALSE (recorder->takeFileFor ("-export.flac").exists());
    // Gives a wrongly posted answer 50 ms to be delivered. Without this the next check would pass
    // simply because no message had been run.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (cancelledCalled);
}

TEST_F (SessionRecorderExportsTest, TakesWithoutSoundOrWithoutAudioExportNothing)
{
    // Two seconds without one loud frame: the export is started, finds nothing to keep, and
    // answers with an empty File.
    takeAudio (1.0, 0.0, 1.0);
    // Set to a path no export returns, so the empty File seen afterwards must have come from the
    // callback.
    juce::File result { "/not/yet" };
    ASSERT_TRUE (exportNow ("wav", false, result));
    EXPECT_EQ (result, juce::File());
    EXPECT_FALSE (recorder->takeFileFor ("-export.wav").exists());

    // A silent take still has its WAV to offer. While a take is running there is none, and a
    // direct export returns an empty File as well.
    EXPECT_EQ (recorder->lastTakeAudioFile(), recorder->sessionWav);
    recorder->startTake ("running");
    blocks (8);
    EXPECT_EQ (recorder->lastTakeAudioFile(), juce::File());
    EXPECT_EQ (recorder->exportAudio ("wav", false, nullptr, nullptr), juce::File());
    recorder->stopTake();
    EXPECT_EQ (recorder->lastTakeAudioFile(), recorder->sessionWav);
}

TEST_F (SessionRecorderExportsTest, FailedTargetsAndWritersLeaveNothingBehind)
{
    takeAudio (0.1, 0.2, 0.1);
    juce::AudioBuffer<float> tone (2, 1000);
    tone.clear();

    // A target that cannot be opened.
    const auto folderTarget = folder().getChildFile ("a folder");
    ASSERT_TRUE (folderTarget.createDirectory());
    // The folder x does not exist, so the output file cannot be opened.
    EXPECT_FALSE (SessionRecorder::writeAudioFile (tone, rate, "wav", folderTarget.getChildFile ("x/y.wav")));
    const auto inTheWay = recorder->takeFileFor ("-export.flac");
    // Creating a file inside it turns the export's own path into a folder with something in it,
    // which can neither be opened for writing nor removed like an empty one.
    ASSERT_TRUE (inTheWay.getChildFile ("keeps it").create());
    EXPECT_EQ (recorder->exportAudio ("flac", false, nullptr, nullptr), juce::File());

    // Writers the codecs refuse: FLAC and Vorbis at rates they do not take.
    EXPECT_FALSE (SessionRecorder::writeAudioFile (tone, 1.0e7, "flac", folder().getChildFile ("bad.flac")));
    EXPECT_FALSE (SessionRecorder::writeAudioFile (tone, 0.0, "ogg", folder().getChildFile ("bad.ogg")));
}

TEST_F (SessionRecorderExportsTest, WavImageInMemoryIsSixteenBit)
{
    juce::AudioBuffer<float> audio (2, 300);
    for (int i = 0; i < 300; ++i)
    {
        // Each channel holds one constant of its own, so a single sample per channel checks both
        // level and channel order.
        audio.setSample (0, i, 0.25f);
        audio.setSample (1, i, -0.5f);
    }
    const auto image = SessionRecorder::wavToMemory (audio, 22050.0);
    juce::WavAudioFormat wav;
    // The stream reads image without copying it, so image has to outlive the reader; declared
    // earlier, it is destroyed later. The final true deletes the stream if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (image, false), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_EQ (reader->sampleRate, 22050.0);
    EXPECT_EQ (reader->lengthInSamples, 300);
    const auto back = readAll (*reader);
    // A 16-bit step is about 0.00003, well inside the tolerance of 0.0001.
    EXPECT_NEAR (back.getSample (0, 299), 0.25f, 1.0e-4f);
    EXPECT_NEAR (back.getSample (1, 0), -0.5f, 1.0e-4f);
}

//==============================================================================
namespace
{
// Needs no processor or recorder: readWav() and readWavTail() are static and work on the file they
// are given.
class SessionRecorderReadWavTest : public ::testing::Test
{
protected:
    // Each call writes the same read.wav, so a File returned earlier then refers to the newer
    // contents.
    juce::File wav (int channels, int frames, const std::function<float (int, int)>& value, double fileRate = rate)
    {
        const auto f = folder.getChildFile ("read.wav");
        EXPECT_TRUE (writeTestWav (f, fileRate, channels, frames, value));
        return f;
    }

    // Declared before folder, whose initialiser asks it for its path.
    orvo::test::IsolatedHome home;
    juce::File folder = juce::File (home.path().string());
};
} // namespace

TEST_F (SessionRecorderReadWavTest, ShapeIsTheTrimmedRangeInOneHundredTwentyPeaks)
{
    SessionRecorder::TakeShape shape;
    // One loud frame at 0. The 10 ms before it are clamped to the start of the file, and the 2400
    // frames after it plus one for the exclusive end give exactly 2401.
    ASSERT_TRUE (SessionRecorder::readWav (wav (2, 2401, [] (int, int i) { return i == 0 ? 0.5f : 0.0f; }), shape));
    EXPECT_EQ (shape.rate, rate);
    EXPECT_EQ (shape.start, 0);
    EXPECT_EQ (shape.end, 2401);
    ASSERT_EQ (shape.peaks.size(), 120u);
    // Peaks are relative to the loudest one: 0.5 over 0.5 is 1.0.
    EXPECT_EQ (shape.peaks[0], 1.0f);
    for (size_t i = 1; i < 120; ++i)
        ASSERT_EQ (shape.peaks[i], 0.0f) << i;

    // Sound from 2 s to 128 s of a 130 s file at 8 kHz: a bin is wider than
    // four 250 ms windows, so it is sampled by four of them. A peak inside a
    // window counts, one between windows does not.
    constexpr int slow = 8000;
    // The range runs from 15920 to 1024400, so a bin has 1008480 / 120 = 8404 frames against 4 *
    // 2000 frames of windows. Bin 10 starts at 15920 + 10 * 8404 = 99960 and bin 20 at 184000.
    // Offset 100 is inside its bin's first window; offset 2050 is just past that window's end and
    // before the second one.
    const int seen = 99960 + 100, missed = 184000 + 2050;
    ASSERT_TRUE (SessionRecorder::readWav (wav (2, 130 * slow, [=] (int c, int i)
    {
        if (i < 2 * slow || i >= 128 * slow)
            return 0.0f;
        // Both marks are negative and in the right channel only, so bin 10 also shows that peaks
        // go by magnitude and cover both channels.
        return c == 1 && (i == seen || i == missed) ? -0.8f : 0.2f;
    }, slow), shape));
    EXPECT_EQ (shape.rate, (double) slow);
    // 10 ms and 50 ms are 80 and 400 frames at 8 kHz. The last loud frame is 128 * slow - 1, and
    // the final + 1 makes the end exclusive.
    EXPECT_EQ (shape.start, 2 * slow - 80);
    EXPECT_EQ (shape.end, 128 * slow - 1 + 400 + 1);
    EXPECT_EQ (shape.peaks[10], 1.0f);
    // 0.2 against the loudest peak seen, 0.8. Had the mark at missed been sampled, this bin would
    // read 1.0.
    EXPECT_EQ (shape.peaks[20], 0.25f);
    EXPECT_EQ (shape.peaks[119], 0.25f);

    const std::pair<const char*, juce::File> refused[] = {
        { "mono", wav (1, 4800, [] (int, int) { return 0.5f; }) },
        { "silent", wav (2, 4800, [] (int, int) { return 0.0005f; }) },
        { "missing", folder.getChildFile ("missing.wav") },
        { "folder", folder },
        { "empty path", juce::File() },
    };
    for (const auto& [label, file] : refused)
    {
        SessionRecorder::TakeShape s;
        EXPECT_FALSE (SessionRecorder::readWav (file, s)) << label;
    }
}

TEST_F (SessionRecorderReadWavTest, TailIsLevelledToAFixedPeakWithinItsLimits)
{
    struct Case
    {
        const char* label;
        float peak;
        // First frame and the one after the last, both clamped to the file: -50 to 100 gives 100
        // frames, 40000 to 90000 gives 48000 - 40000 = 8000. An empty or backwards range gives an
        // empty buffer.
        int64_t from, to;
        // Cuts a longer range: 0.5 s at 48 kHz leaves 24000 of the 47000 frames asked for.
        double maxSeconds;
        int frames;    // expected length
        float level;   // expected peak after levelling
    };
    // The target is 0.891, about -1 dBFS, and the gain stops at 10^0.6, about 3.98 or 12 dB. A
    // peak of 0.5 needs a gain of 1.78 and reaches the target; 0.05 would need 17.8, so it ends at
    // about 0.2. Silence stays silent.
    const Case cases[] = {
        { "quiet", 0.05f, 0, 48000, 120.0, 48000, 0.05f * (float) std::pow (10.0, 0.6) },
        { "loud", 1.0f, 0, 48000, 120.0, 48000, 0.891f },
        { "silent", 0.0f, 0, 48000, 120.0, 48000, 0.0f },
        { "limited", 0.5f, 1000, 48000, 0.5, 24000, 0.891f },
        { "clamped start", 0.5f, -50, 100, 120.0, 100, 0.891f },
        { "past the end", 0.5f, 40000, 90000, 120.0, 8000, 0.891f },
        { "backwards", 0.5f, 3000, 2000, 120.0, 0, 0.0f },
        { "empty", 0.5f, 3000, 3000, 120.0, 0, 0.0f },
    };
    for (const auto& c : cases)
    {
        // The full peak returns on each even frame of the left channel, so the non-empty ranges of
        // the table hold it wherever they are cut.
        const auto file = wav (2, 48000, [&c] (int ch, int i) { return i % 2 == 0 ? (ch == 0 ? c.peak : -c.peak * 0.5f) : 0.0f; });
        const auto tail = SessionRecorder::readWavTail (file, c.from, c.to, c.maxSeconds);
        EXPECT_EQ (tail.getNumSamples(), c.frames) << c.label;
        EXPECT_EQ (tail.getNumChannels(), c.frames > 0 ? 2 : 0) << c.label;
        if (c.frames > 0)
        {
            EXPECT_NEAR (tail.getMagnitude (0, c.frames), c.level, 1.0e-4f) << c.label;
        }
    }

    // A mono file gives the same empty buffer as an empty range, rather than being spread to two
    // channels.
    const auto mono = SessionRecorder::readWavTail (wav (1, 4800, [] (int, int) { return 0.5f; }), 0, 4800, 120.0);
    EXPECT_EQ (mono.getNumChannels(), 0);
    EXPECT_EQ (mono.getNumSamples(), 0);
}
