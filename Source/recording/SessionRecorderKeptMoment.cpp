// The kept moment: a moment's audio and frames on disk, so that it outlives
// the editor and the program for a day.

#include "recording/SessionRecorder.h"

#include "platform/UserPlaces.h"
#include "recording/MomentBuffer.h"
#include "recording/WavFile.h"

namespace
{
constexpr int gesturesMark = MomentFrame::numValues; // the file's first value
constexpr int frameBytes = (int) sizeof (MomentFrame);
constexpr double freshHours = 24.0;
constexpr double aheadSeconds = 60.0;

juce::File keptWav (const juce::File& folder) { return folder.getChildFile ("kept.wav"); }
juce::File keptGestures (const juce::File& folder) { return folder.getChildFile ("kept.gestures"); }

bool isKeptWavUsable (const juce::AudioFormatReader* reader)
{
    if (reader == nullptr || reader->numChannels != 2)
        return false;
    const double rate = reader->sampleRate;
    if (! (rate >= 8000.0 && rate <= 192000.0))
        return false;
    const auto length = reader->lengthInSamples;
    return length >= 1 && length <= 1 + (juce::int64) (MomentBuffer::heldSeconds * rate);
}

// The frames of a gestures file for audio of that length: none when the file
// is missing, short or not ours, and never more than two beyond the audio's
// 10 ms slots, so only that much is read however large the file is.
std::vector<MomentFrame> readGestures (const juce::File& file, juce::int64 audioFrames, double rate)
{
    const juce::int64 size = file.getSize();
    if (size <= 4)
        return {};
    juce::FileInputStream in (file);
    if (! in.openedOk() || in.readInt() != gesturesMark)
        return {};

    const auto wanted = 2 + (juce::int64) ((double) audioFrames / rate * 100.0);
    const auto count = (size_t) juce::jmin (wanted, (size - 4) / frameBytes);
    juce::MemoryBlock data;
    in.readIntoMemoryBlock (data, (juce::int64) count * frameBytes);

    // A file cut short while it is read leaves the rest of the values at 0.
    std::vector<MomentFrame> frames (count);
    const auto* bytes = static_cast<const uint8_t*> (data.getData());
    const size_t values = data.getSize() / 2;
    for (size_t v = 0; v < values && v < count * MomentFrame::numValues; ++v)
        frames[v / MomentFrame::numValues].values[v % MomentFrame::numValues] =
            (std::int16_t) juce::ByteOrder::littleEndianShort (bytes + 2 * v);
    return frames;
}

bool writeGestures (const juce::File& file, const std::vector<MomentFrame>& frames)
{
    juce::FileOutputStream out (file, 16384);
    if (! out.openedOk())
        return false;
    out.writeInt (gesturesMark);
    for (const auto& frame : frames)
        for (auto value : frame.values)
            out.writeShort (value);
    out.flush();
    return out.getStatus().wasOk();
}
} // namespace

juce::File SessionRecorder::keptMomentFolder()
{
    return Platform::userConfigFolder().getChildFile ("Moment");
}

juce::CriticalSection& SessionRecorder::keptMomentLock()
{
    static juce::CriticalSection lock;
    return lock;
}

void SessionRecorder::deleteKeptMoment (const juce::File& folder)
{
    const juce::ScopedLock lock (keptMomentLock());
    for (const auto& file : { keptWav (folder), keptGestures (folder) })
        if (file.existsAsFile())
            file.deleteFile();
}

bool SessionRecorder::keptMomentIsFresh (const juce::File& folder)
{
    const juce::ScopedLock lock (keptMomentLock());
    const auto wav = keptWav (folder);
    if (! wav.existsAsFile())
        return false;

    const double age = (juce::Time::getCurrentTime() - wav.getLastModificationTime()).inSeconds();
    if (age / 3600.0 < freshHours && age > -aheadSeconds)
        return true;
    deleteKeptMoment (folder);
    return false;
}

bool SessionRecorder::writeKeptMoment (const juce::File& folder, const juce::AudioBuffer<float>& audio, double rate,
                                       const std::vector<MomentFrame>& frames)
{
    const juce::ScopedLock lock (keptMomentLock());
    if (audio.getNumSamples() == 0 || audio.getNumChannels() == 0)
        return false;
    if (! folder.createDirectory())
        return false;

    // Each file is written beside its target; the temporary files go when
    // these do, whatever happened.
    const juce::TemporaryFile wavPart (keptWav (folder));
    const juce::TemporaryFile gesturesPart (keptGestures (folder));
    if (! writeAudioFile (audio, rate, "wav16", wavPart.getFile()))
        return false;
    if (! writeGestures (gesturesPart.getFile(), frames))
        return false;
    return gesturesPart.overwriteTargetFileWithTemporary() && wavPart.overwriteTargetFileWithTemporary();
}

bool SessionRecorder::readKeptMoment (const juce::File& folder, juce::AudioBuffer<float>& audio, double& rate,
                                      std::vector<MomentFrame>& frames)
{
    const juce::ScopedLock lock (keptMomentLock());
    if (! keptMomentIsFresh (folder))
        return false;

    auto reader = openWavFile (keptWav (folder));
    if (! isKeptWavUsable (reader.get()))
    {
        reader.reset();
        deleteKeptMoment (folder);
        return false;
    }

    rate = reader->sampleRate;
    const auto length = reader->lengthInSamples;
    audio.setSize (2, (int) length);
    if (! reader->read (&audio, 0, (int) length, 0, true, true))
        return false;

    frames = readGestures (keptGestures (folder), length, rate);
    return true;
}
