/*
 * Checks what happens to recordings that outlive their program: the header of a crashed WAV is
 * repaired, the temp folder is swept, and a new standalone recorder takes an unsaved take over. A
 * sweep picks at most one candidate and puts its path into a process-wide slot guarded by
 * recoveredTakeMutex(); the next recorder claims the take from there and clears the slot. A named
 * lock tells whether a take is still in use elsewhere. The tests set up the other side by hand,
 * with made-up files, ages and locks in an isolated home.
 */
#include "recording/RecorderFixture.h"

#include "platform/NamedLock.h"
#include "platform/UserPlaces.h"

#include <map>

// Left-over recordings: repairing a crashed WAV, the start-up sweep, taking a
// crashed take over, and what a recorder leaves behind when it goes.
namespace
{
using orvo::test::RecorderFixture;

// A four-letter chunk id and a 32-bit value; writeInt() writes little-endian on any host, as RIFF
// wants.
void putLE (juce::MemoryOutputStream& out, const char* id, uint32_t value)
{
    out.write (id, 4);
    out.writeInt ((int) value);
}

// A plain 44-byte float WAV header whose data size reads 0, as a crash
// leaves it, followed by dataBytes of samples.
juce::MemoryBlock crashedWav (int dataBytes, float sample = 0.25f)
{
    juce::MemoryOutputStream out;
    putLE (out, "RIFF", 0);
    out.write ("WAVE", 4);
    putLE (out, "fmt ", 16);
    // Format tag 3 is IEEE float. After it come 2 channels, the rate, 48000 * 8 bytes per second,
    // 8 bytes per frame and 32 bits per sample. The frame size lands at offset 32 of the file.
    out.writeShort (3);
    out.writeShort (2);
    out.writeInt (48000);
    out.writeInt (48000 * 8);
    out.writeShort (8);
    out.writeShort (32);
    putLE (out, "data", 0);
    // Whole floats first, then zero bytes for the rest: 1003 gives 250 floats and 3 bytes, which
    // is a frame cut off in the middle.
    for (int i = 0; i < dataBytes / 4; ++i)
        out.writeFloat (sample);
    out.writeRepeatedByte (0, (size_t) (dataBytes % 4));
    return out.getMemoryBlock();
}

// Puts the value together byte by byte, so neither the host's byte order nor the alignment of the
// offset matters.
uint32_t le32At (const juce::MemoryBlock& b, size_t at)
{
    const auto* p = static_cast<const uint8_t*> (b.getData()) + at;
    return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24;
}

juce::MemoryBlock contentOf (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}

class SessionRecorderLeftoversTest : public ::testing::Test
{
protected:
    // A file of the given size whose last change lies hoursOld ago.
    juce::File make (const juce::String& name, int bytes, double hoursOld)
    {
        auto f = folder.getChildFile (name);
        juce::MemoryBlock data ((size_t) bytes, true);
        // replaceWithData() with no bytes deletes the file, so an empty marker has to be made with
        // create().
        if (bytes == 0)
            f.create();
        else
            f.replaceWithData (data.getData(), data.getSize());
        // Set last, because writing stamps the file with the present time. Calling make() again
        // with the same name gives the file a new age.
        f.setLastModificationTime (juce::Time (now - (juce::int64) (hoursOld * 3600000.0)));
        return f;
    }

    // By default no file counts as in use; a test passes its own inUse to change that or to watch
    // the questions.
    SessionRecorder::SweepResult sweep (bool wantCandidate,
                                        std::function<bool (const juce::File&)> inUse = [] (const juce::File&) { return false; })
    {
        return SessionRecorder::sweepTempFolder (folder, now, SessionRecorder::leftoverAgeSeconds, wantCandidate, inUse);
    }

    bool has (const juce::String& name) const { return folder.getChildFile (name).existsAsFile(); }

    // Declared first, so that privateTempFolder() is asked with the isolated home in place.
    orvo::test::IsolatedHome home;
    juce::File folder = Platform::privateTempFolder();
    // Read once and used for both the ages and the sweep, so a file made 48.0 hours old sits
    // exactly on the limit however long the test takes.
    const juce::int64 now = juce::Time::currentTimeMillis();
};
} // namespace

TEST (SessionRecorderRepairWav, SizesArePutRightOrTheFileRefused)
{
    const orvo::test::IsolatedHome home;
    const juce::File dir (home.path().string());

    // The crash file: 1003 bytes of samples, the last 3 a partial frame.
    const auto crashed = dir.getChildFile ("crashed.wav");
    const auto original = crashedWav (1003);
    crashed.replaceWithData (original.getData(), original.getSize());
    ASSERT_EQ (crashed.getSize(), 1047);
    EXPECT_TRUE (SessionRecorder::repairWav (crashed));
    const auto repaired = contentOf (crashed);
    ASSERT_EQ (repaired.getSize(), 1047u);
    // 1003 bytes hold 125 whole frames of 8 bytes, so the data size becomes 1000 and the RIFF size
    // 36 more. The 3 stray bytes stay in the file, outside the declared data.
    EXPECT_EQ (le32At (repaired, 4), 1036u);
    EXPECT_EQ (le32At (repaired, 40), 1000u);
    EXPECT_EQ (std::memcmp (repaired.begin() + 44, original.begin() + 44, 1003), 0);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (crashed.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 125);

    // A whole file, as JUCE's writer finishes it, is not touched.
    const auto whole = dir.getChildFile ("whole.wav");
    {
        juce::AudioBuffer<float> audio (2, 333);
        audio.clear();
        // The writer has to be gone before the file is read, hence the block: its destructor
        // finishes the header and closes the stream it owns.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (whole), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, 333);
    }
    const auto before = contentOf (whole);
    EXPECT_TRUE (SessionRecorder::repairWav (whole));
    EXPECT_EQ (contentOf (whole), before);

    struct Refused
    {
        const char* label;
        juce::MemoryBlock bytes;
    };
    // Each of these files breaks one thing in the header. Offset 12 holds the id of the first
    // chunk, so here the data chunk is met before any frame size is known.
    auto dataFirst = crashedWav (200);
    std::memcpy (static_cast<char*> (dataFirst.getData()) + 12, "data", 4);
    auto notRiff = crashedWav (200);
    std::memcpy (notRiff.getData(), "RIFX", 4);
    auto noAlign = crashedWav (200);
    // Low byte of the frame size, normally 8. With 0 there is no whole frame to round the data
    // size down to.
    static_cast<uint8_t*> (noAlign.getData())[32] = 0;
    juce::MemoryBlock short43 = crashedWav (0);
    // One byte short of the 44-byte header.
    short43.setSize (43);
    const Refused refused[] = {
        { "43 bytes", short43 },
        { "data before fmt", dataFirst },
        { "not RIFF", notRiff },
        { "block align 0", noAlign },
    };
    for (const auto& r : refused)
    {
        const auto f = dir.getChildFile ("refused.wav");
        f.replaceWithData (r.bytes.getData(), r.bytes.getSize());
        EXPECT_FALSE (SessionRecorder::repairWav (f)) << r.label;
        // A refused file must be left byte for byte as it was.
        EXPECT_EQ (contentOf (f), r.bytes) << r.label;
    }
    EXPECT_FALSE (SessionRecorder::repairWav (dir.getChildFile ("missing.wav")));
}

TEST_F (SessionRecorderLeftoversTest, NewestUnsavedTakeIsTheCandidateAndOthersGoAtTwoDays)
{
    ASSERT_NE (folder, juce::File());
    make ("orvo-session-audio-aaaa.wav", 5000, 1.0);
    make ("orvo-session-audio-aaaa.take", 100, 1.0);
    make ("orvo-session-audio-bbbb.wav", 5000, 0.2);
    make ("orvo-session-audio-bbbb.take", 100, 0.2);
    make ("orvo-session-audio-cccc.wav", 5000, 0.1); // saved: never a candidate
    make ("orvo-session-audio-cccc.saved", 0, 0.1);
    make ("orvo-session-audio-dddd.wav", 1000, 0.0); // too small
    make ("other.wav", 5000, 100.0);

    // aaaa is older than bbbb, cccc has a .saved file beside it and dddd is too small, which
    // leaves bbbb. The recorder's files are all far under 48 hours, so none goes; other.wav is old
    // enough but does not have a recorder's name.
    auto result = sweep (true);
    EXPECT_EQ (result.candidate.getFileName(), "orvo-session-audio-bbbb.wav");
    EXPECT_EQ (result.deleted, 0);

    // At 48 hours the older take goes; the candidate stays whatever its age.
    make ("orvo-session-audio-aaaa.wav", 5000, 48.0);
    make ("orvo-session-audio-aaaa.take", 100, 49.0);
    make ("orvo-session-audio-bbbb.wav", 5000, 47.9);
    // At 100 hours this would go on its own, but it belongs to the candidate and is spared with
    // it.
    make ("orvo-session-audio-bbbb.take", 100, 100.0);
    result = sweep (true);
    EXPECT_EQ (result.candidate.getFileName(), "orvo-session-audio-bbbb.wav");
    EXPECT_EQ (result.deleted, 2);
    EXPECT_FALSE (has ("orvo-session-audio-aaaa.wav"));
    EXPECT_FALSE (has ("orvo-session-audio-aaaa.take"));
    EXPECT_TRUE (has ("orvo-session-audio-bbbb.take"));
    EXPECT_TRUE (has ("other.wav"));

    // Without recovery (the plug-in) nothing is a candidate; old files still go.
    result = sweep (false);
    EXPECT_EQ (result.candidate, juce::File());
    EXPECT_EQ (result.deleted, 1);
    EXPECT_FALSE (has ("orvo-session-audio-bbbb.take"));
    EXPECT_TRUE (has ("orvo-session-audio-bbbb.wav"));
}

TEST_F (SessionRecorderLeftoversTest, ExportsAreInUseExactlyWhenTheirTakeIs)
{
    // 50 hours is past the limit and 500 bytes is too small for a candidate, so only the lock can
    // save these files.
    for (const auto* name : { "orvo-session-audio-ffff.wav", "orvo-session-audio-ffff.take",
                              "orvo-session-audio-ffff-export.flac", "orvo-session-audio-ffff-export.ogg" })
        make (name, 500, 50.0);

    std::map<juce::String, int> asked;
    const auto counting = [&asked] (const juce::File& f)
    {
        ++asked[f.getFileName()];
        return SessionRecorder::isFileInUse (f);
    };

    {
        // The name is orvo-take- plus the WAV's name without its extension; isFileInUse()
        // recognises a live take by this lock.
        NamedLock other ("orvo-take-orvo-session-audio-ffff"); // another process's live take
        ASSERT_TRUE (other.tryEnter());
        const auto result = sweep (true, counting);
        EXPECT_EQ (result.deleted, 0);
        EXPECT_TRUE (has ("orvo-session-audio-ffff-export.flac"));
        // A single question, about the WAV, settles all four files: the take file and the exports
        // follow its answer.
        EXPECT_EQ (asked, (std::map<juce::String, int> { { "orvo-session-audio-ffff.wav", 1 } }));
    }

    // The lock went with the block above, so the same four files are now deleted.
    const auto result = sweep (true, counting);
    EXPECT_EQ (result.deleted, 4);
    EXPECT_FALSE (has ("orvo-session-audio-ffff-export.flac"));
}

TEST_F (SessionRecorderLeftoversTest, CleanUpRunsOncePerProcess)
{
    SessionRecorder::removeLeftovers (true); // whichever call was first, the flag is set now
    make ("orvo-session-audio-eeee.wav", 5000, 60.0);
    make ("orvo-session-audio-eeee-export.wav", 5000, 60.0);
    // With the flag set this call does nothing, though both files are past the limit.
    EXPECT_EQ (SessionRecorder::removeLeftovers (true), 0);
    EXPECT_TRUE (has ("orvo-session-audio-eeee-export.wav"));

    // removeLeftoversNow() does not heed the flag. The WAV becomes the candidate and is spared at
    // 60 hours, while its export is deleted.
    EXPECT_EQ (SessionRecorder::removeLeftoversNow (true), 1);
    EXPECT_FALSE (has ("orvo-session-audio-eeee-export.wav"));
    {
        // The path is shared by the whole process, so it is read under its mutex. The block lets
        // go of it before the next sweep, which sets the path again.
        const std::lock_guard<std::mutex> lock (SessionRecorder::recoveredTakeMutex());
        EXPECT_EQ (SessionRecorder::recoveredTakePath(), folder.getChildFile ("orvo-session-audio-eeee.wav").getFullPathName());
    }
    EXPECT_EQ (SessionRecorder::removeLeftoversNow (false), 1); // no longer spared as the candidate
    EXPECT_FALSE (has ("orvo-session-audio-eeee.wav"));
    const std::lock_guard<std::mutex> lock (SessionRecorder::recoveredTakeMutex());
    EXPECT_TRUE (SessionRecorder::recoveredTakePath().isEmpty());
}

//==============================================================================
namespace
{
// Recorders that start with a left-over take in the temp folder. The WAV has to be in place and
// offered before makeProcessor(), as the new recorder takes it over while it is being made.
class SessionRecorderRecoveryTest : public RecorderFixture
{
protected:
    // Does not call the base SetUp: each test makes its processor itself, once its files are in
    // place.
    void SetUp() override
    {
        settings->file.setValue ("multicore", false);
        // The process's own clean-up has run, so only what a test offers is taken over.
        SessionRecorder::removeLeftovers (false);
    }

    juce::File leaveCrashedTake (int dataBytes)
    {
        auto wav = Platform::privateTempFolder().getChildFile ("orvo-session-audio-12ab34cd.wav");
        const auto bytes = crashedWav (dataBytes);
        wav.replaceWithData (bytes.getData(), bytes.getSize());
        // juce::Time counts months from 0, so 4 is May; the recovered take is named after this
        // time, 2024-05-05 06.07.
        wav.setLastModificationTime (juce::Time (2024, 4, 5, 6, 7));
        return wav;
    }

    // Does a sweep's part by hand, putting the path where the next recorder looks for one.
    void offer (const juce::File& wav)
    {
        const std::lock_guard<std::mutex> lock (SessionRecorder::recoveredTakeMutex());
        SessionRecorder::recoveredTakePath() = wav.getFullPathName();
    }
};
} // namespace

TEST_F (SessionRecorderRecoveryTest, FirstRecorderTakesTheLeftOverTakeOverAndKeepsItUnsaved)
{
    // 4800 frames of 8 bytes and 5 stray bytes, so the recorder must come up with its clock at
    // 4800.
    const auto wav = leaveCrashedTake (8 * 4800 + 5);
    // Nothing is deleted although the file dates from 2024: as the candidate it is spared, and its
    // path is offered.
    ASSERT_EQ (SessionRecorder::removeLeftoversNow (true), 0);

    processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    auto* taken = processor->getSessionRecorder();
    EXPECT_TRUE (taken->recovered);
    EXPECT_TRUE (taken->ended.load());
    EXPECT_FALSE (taken->recording.load());
    EXPECT_EQ (taken->sessionWav, wav);
    EXPECT_EQ (taken->sampleClock.load(), 4800);
    EXPECT_EQ (taken->takeRate, 48000.0);
    EXPECT_EQ (taken->takeName, "Orvo 2024-05-05 06.07");
    EXPECT_TRUE (taken->incomingEvents.empty()); // no take file
    EXPECT_TRUE (taken->hasTakeAudio());
    // The new recorder holds the take's lock, so a sweep in another process would leave the files
    // alone.
    EXPECT_TRUE (SessionRecorder::isFileInUse (wav));
    {
        const std::lock_guard<std::mutex> lock (SessionRecorder::recoveredTakeMutex());
        // Cleared once the take is claimed, so a second recorder in this process is not offered
        // the same one.
        EXPECT_TRUE (SessionRecorder::recoveredTakePath().isEmpty());
    }
    const auto& params = processor->getParameters();
    // With no .take file to give the starting values, the parameters' defaults are used.
    for (int i = 0; i < params.size(); ++i)
        ASSERT_EQ (taken->firstValues[(size_t) i], params[i]->getDefaultValue());

    // Unsaved at close: kept, and offered again at the next start.
    processor.reset();
    EXPECT_TRUE (wav.existsAsFile());
    EXPECT_FALSE (SessionRecorder::isFileInUse (wav));
    SessionRecorder::removeLeftoversNow (true);
    const std::lock_guard<std::mutex> lock (SessionRecorder::recoveredTakeMutex());
    EXPECT_EQ (SessionRecorder::recoveredTakePath(), wav.getFullPathName());
}

TEST_F (SessionRecorderRecoveryTest, TakeLockedElsewhereIsLeftAlone)
{
    const auto wav = leaveCrashedTake (4000);
    const auto take = wav.withFileExtension (".take");
    take.replaceWithText ("OTK1{}");
    const auto before = contentOf (wav);
    offer (wav);

    NamedLock other (SessionRecorder::lockNameFor (wav));
    ASSERT_TRUE (other.tryEnter());
    // With the lock held elsewhere the recorder starts empty and does not touch the WAV, not even
    // to repair its header.
    processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    auto* r = processor->getSessionRecorder();
    EXPECT_FALSE (r->recovered);
    EXPECT_FALSE (r->ended.load());
    EXPECT_EQ (r->sessionWav, juce::File());
    processor.reset();
    EXPECT_EQ (contentOf (wav), before);
    EXPECT_TRUE (take.existsAsFile());
}

TEST_F (SessionRecorderRecoveryTest, UnreadableLeftOverIsDeletedWithItsTakeFile)
{
    const auto wav = leaveCrashedTake (4000);
    std::unique_ptr<juce::FileOutputStream> out (wav.createOutputStream());
    // createOutputStream() opens at the end of the file, so the position is set back to overwrite
    // the id of the first chunk. repairWav() refuses a header of that kind.
    ASSERT_TRUE (out->setPosition (12));
    out->write ("data", 4);
    // Closes the file, so that the recorder reads the changed bytes.
    out.reset();
    const auto take = wav.withFileExtension (".take");
    take.replaceWithText ("OTK1{}");
    offer (wav);

    processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_FALSE (processor->getSessionRecorder()->recovered);
    EXPECT_FALSE (wav.exists());
    EXPECT_FALSE (take.exists());
    // A failed takeover must not keep the lock.
    EXPECT_FALSE (SessionRecorder::isFileInUse (wav));
}

TEST_F (SessionRecorderRecoveryTest, ClosingKeepsOnlyAnUnsavedStandaloneTake)
{
    struct Case
    {
        const char* label;
        juce::AudioProcessor::WrapperType type;
        bool saved, stop, kept;
    };
    // Only an unsaved standalone take survives closing, whether it was stopped or still running. A
    // saved one and one made in a plug-in are deleted.
    const Case cases[] = {
        { "standalone, unsaved", juce::AudioProcessor::wrapperType_Standalone, false, true, true },
        { "standalone, still recording", juce::AudioProcessor::wrapperType_Standalone, false, false, true },
        { "standalone, saved", juce::AudioProcessor::wrapperType_Standalone, true, true, false },
        { "plug-in, unsaved", juce::AudioProcessor::wrapperType_VST3, false, true, false },
    };
    for (const auto& c : cases)
    {
        processor = makeProcessor (c.type);
        recorder = processor->getSessionRecorder();
        recorder->startTake ("closing");
        block ({ { juce::MidiMessage::noteOn (1, 60, 0.8f), 0 } });
        blocks (20);
        if (c.stop)
            recorder->stopTake();
        if (c.saved)
            recorder->markSaved();
        // Copied now, because the recorder goes with the processor and these paths are checked
        // afterwards.
        const auto wav = recorder->sessionWav;
        const auto take = recorder->takeFileFor (".take");
        const auto saved = recorder->takeFileFor (".saved");
        const auto exported = recorder->takeFileFor ("-export.flac");
        // The content does not matter: an export is deleted at closing in all four cases, and so
        // is the .saved marker.
        exported.replaceWithText ("x");
        EXPECT_EQ (saved.existsAsFile(), c.saved) << c.label;

        processor.reset();
        EXPECT_EQ (wav.existsAsFile(), c.kept) << c.label;
        EXPECT_EQ (take.existsAsFile(), c.kept) << c.label;
        EXPECT_FALSE (exported.exists()) << c.label;
        EXPECT_FALSE (saved.exists()) << c.label;
        EXPECT_FALSE (SessionRecorder::isFileInUse (wav)) << c.label;
        if (c.kept)
        {
            // The audio of a take that ended with the program is readable.
            ASSERT_TRUE (SessionRecorder::repairWav (wav)) << c.label;
            juce::WavAudioFormat format;
            std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
            ASSERT_NE (reader, nullptr) << c.label;
            // The block with the note and the 20 after it: no block is lost, even when the take
            // was still running at closing.
            EXPECT_EQ (reader->lengthInSamples, 21 * samples) << c.label;
            // Removed so that the next case starts without a left-over from this one.
            wav.deleteFile();
            take.deleteFile();
        }
    }
}
