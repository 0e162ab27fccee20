// Session audio: the WAV writer behind the audio thread, and the take's files
// in the private temporary folder.

#include "recording/SessionRecorder.h"

#include "platform/UserPlaces.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// Carries a take's audio to disk through a ring buffer: push copies stereo blocks in, and
// useTimeSlice drains them into the WAV on the shared thread. A new take first detaches the old
// writer, then deletes that take's files, claims a fresh name and publishes the new writer under
// audioWriterLock. The take's other files take their names from sessionWav, so they must be
// deleted before it is cleared.
SessionRecorder::AudioWriter::AudioWriter (std::unique_ptr<juce::AudioFormatWriter> w, juce::TimeSliceThread& t,
                                           int fifoFrames)
    : writer (std::move (w)), thread (t), fifo (fifoFrames), storage (2, fifoFrames)
{
    storage.clear();
    thread.addTimeSliceClient (this);
}

SessionRecorder::AudioWriter::~AudioWriter()
{
    // Unregister first: this waits for a running time slice, so the drain below is the ring's only
    // reader.
    thread.removeTimeSliceClient (this);
    writeWaiting();
    writer.reset();
}

// All or nothing: a block that does not fit is refused whole, with the ring untouched. The fifo
// keeps one slot free, so it holds one frame less than its size.
bool SessionRecorder::AudioWriter::push (const float* left, const float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return true;
    if (fifo.getFreeSpace() < numSamples)
        return false;

    int start1, size1, start2, size2;
    // A block may wrap round the end: in a ring of 100, 30 frames from position 90 become 10 at 90
    // and 20 at 0.
    fifo.prepareToWrite (numSamples, start1, size1, start2, size2);
    storage.copyFrom (0, start1, left, size1);
    storage.copyFrom (1, start1, right, size1);
    if (size2 > 0)
    {
        storage.copyFrom (0, start2, left + size1, size2);
        storage.copyFrom (1, start2, right + size1, size2);
    }
    // Publishes the frames, so it must follow the copies.
    fifo.finishedWrite (size1 + size2);
    return true;
}

int SessionRecorder::AudioWriter::useTimeSlice()
{
    // The return value is the wait in milliseconds: 10 when idle, 0 to be called again as soon as
    // possible.
    if (fifo.getNumReady() == 0)
        return 10;
    writeWaiting();
    return 0;
}

void SessionRecorder::AudioWriter::writeWaiting()
{
    int start1, size1, start2, size2;
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);

    const auto writePart = [this] (int start, int size)
    {
        if (size <= 0 || writer == nullptr)
            return;
        const float* parts[2] = { storage.getReadPointer (0, start), storage.getReadPointer (1, start) };
        writer->writeFromFloatArrays (parts, 2, size);
    };
    writePart (start1, size1);
    writePart (start2, size2);
    // Frees the space only after writing, so push cannot overwrite frames still being read.
    fifo.finishedRead (size1 + size2);
}

//==============================================================================
void SessionRecorder::startAudioWriter()
{
    // The old writer must have drained and closed its file before that file is deleted.
    waitForAudioWriter();
    droppedBlocks = 0;
    discardTakeFiles();

    sessionWav = juce::File();
    const auto folder = Platform::privateTempFolder();
    if (folder == juce::File() || ! claimNewSessionWav (folder))
        return;
    lockTake();

    auto stream = std::make_unique<juce::FileOutputStream> (sessionWav, 32768);
    if (! stream->openedOk())
        return;

    juce::WavAudioFormat wav;
    // 32 bits makes this a float WAV. The writer owns the stream only on success, hence the
    // release below.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), takeRate, 2, 32, {}, 0));
    if (writer == nullptr)
        return; // the stream is still ours and goes with it
    stream.release();

    // The ring holds 2.5 seconds, for example 120000 frames at 48 kHz.
    takeOverWriter (std::make_unique<AudioWriter> (std::move (writer), audioThread, (int) (takeRate * 2.5)));
}

// The new stem's WAV is created exclusively, so no one else's file is ever
// written; a name already taken gets another stem.
bool SessionRecorder::claimNewSessionWav (const juce::File& folder)
{
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto stem = "orvo-session-audio-" + juce::Uuid().toString().substring (0, 8).toLowerCase();
        auto file = folder.getChildFile (stem + ".wav");
        if (file.exists())
            file = folder.getNonexistentChildFile (stem, ".wav", false);

        // O_EXCL makes check and creation one step, so a name taken since the test above fails
        // with EEXIST and the loop tries again.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
        {
            ::close (fd);
            sessionWav = file;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

void SessionRecorder::takeOverWriter (std::unique_ptr<AudioWriter> writer)
{
    audioWriterLock.enter();
    std::swap (audioWriter, writer);
    audioWriterLock.exit();
    // writer now holds the old one, if any: it goes outside the lock.
}

// Returns only once the old writer, if any, has been drained and destroyed.
void SessionRecorder::waitForAudioWriter()
{
    takeOverWriter (nullptr);
}

//==============================================================================
juce::File SessionRecorder::takeFileFor (const juce::String& extension) const
{
    if (sessionWav == juce::File())
        return {};
    return sessionWav.getSiblingFile (sessionWav.getFileNameWithoutExtension() + extension);
}

void SessionRecorder::discardTakeFiles()
{
    {
        // The export cache is keyed by format and fade, not by take, so it must be emptied here.
        const juce::ScopedLock lock (exportLock);
        lastExportKey.clear();
        lastExportFile = juce::File();
    }
    if (sessionWav != juce::File())
    {
        deleteExports();
        takeFileFor (".take").deleteFile();
        takeFileFor (".saved").deleteFile();
        sessionWav.deleteFile();
    }
    unlockTake();
}

void SessionRecorder::deleteExports()
{
    if (sessionWav == juce::File())
        return;
    // These suffixes must match the names exportAudio builds from each format's file extension.
    for (const auto* suffix : { "-export.wav", "-export.flac", "-export.ogg" })
        takeFileFor (suffix).deleteFile();
}

void SessionRecorder::markSaved()
{
    if (sessionWav != juce::File())
        takeFileFor (".saved").replaceWithText ({});
}
