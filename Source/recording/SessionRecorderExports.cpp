// Audio files: WAV images in memory, files in three formats, the trimmed and
// faded export of a take on the export thread, and reading a take's WAV back.

#include "recording/SessionRecorder.h"

#include "recording/WavFile.h"

#include <cmath>

namespace
{
// Size of the scratch buffer that the scans and the export share; a single read into it never asks
// for more frames.
constexpr int chunkFrames = SessionRecorder::fileChunkFrames;
// About -60 dBFS; a sample must exceed it on either channel to count as sound.
constexpr float soundLevel = 0.001f;

struct WriterChoice
{
    std::unique_ptr<juce::AudioFormat> format;
    int bits = 24;
    int quality = 0;
};

// The format word picks the codec; "wav16" is 16-bit only for plain files,
// a take's export stays 24-bit.
WriterChoice writerFor (const juce::String& word, bool forExport)
{
    if (word == "flac")
        return { std::make_unique<juce::FlacAudioFormat>(), 24, 0 };
    if (word == "ogg")
        return { std::make_unique<juce::OggVorbisAudioFormat>(), 16, 8 };
    // Any word not matched above ends up here as WAV, so an unknown format is not an error.
    return { std::make_unique<juce::WavAudioFormat>(), word == "wav16" && ! forExport ? 16 : 24, 0 };
}

// A writer that owns the stream, or none (and the stream is gone too).
std::unique_ptr<juce::AudioFormatWriter> makeWriter (juce::AudioFormat& format, std::unique_ptr<juce::OutputStream> stream,
                                                     double rate, int bits, int quality)
{
    // createWriterFor takes ownership only when it succeeds, so the unique_ptr lets go of the
    // stream only after the check.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 2, bits, {}, quality));
    if (writer != nullptr)
        stream.release();
    return writer;
}

// Two channels from any buffer: a mono buffer feeds both, none writes silence.
bool writeStereo (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& audio, int start, int count)
{
    // Nothing to write counts as success.
    if (count <= 0)
        return true;
    if (audio.getNumChannels() == 0)
    {
        juce::AudioBuffer<float> silence (2, count);
        silence.clear();
        return writer.writeFromAudioSampleBuffer (silence, 0, count);
    }
    // With one channel, jmin (1, 0) gives 0, so both pointers read the same data.
    const float* channels[3] = { audio.getReadPointer (0, start),
                                 audio.getReadPointer (juce::jmin (1, audio.getNumChannels() - 1), start), nullptr };
    return writer.writeFromFloatArrays (channels, 2, count);
}

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    return file.existsAsFile() ? openWavFile (file) : nullptr;
}

// Reads channels 0 and 1 without checking, so the buffer must have two.
bool hasSound (const juce::AudioBuffer<float>& b, int i) noexcept
{
    return std::abs (b.getSample (0, i)) > soundLevel || std::abs (b.getSample (1, i)) > soundLevel;
}

// The first frame with sound in [from, to), or -1; cancel is asked before each chunk.
int64_t firstSound (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& buffer, int64_t from, int64_t to,
                    const std::atomic<bool>* cancel)
{
    for (int64_t at = from; at < to; at += chunkFrames)
    {
        // Cancelling also gives -1, so a caller that passes cancel cannot tell it from silence.
        if (cancel != nullptr && cancel->load())
            return -1;
        const int n = (int) juce::jmin<int64_t> (chunkFrames, to - at);
        reader.read (&buffer, 0, n, at, true, true);
        for (int i = 0; i < n; ++i)
            if (hasSound (buffer, i))
                return at + i;
    }
    return -1;
}

// The last frame with sound in [from, to), or -1, reading backward.
int64_t lastSound (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& buffer, int64_t from, int64_t to)
{
    // Chunks are laid from the end: with 4096-frame chunks, [0, 10000) is read as [5904, 10000),
    // [1808, 5904) and [0, 1808).
    for (int64_t end = to; end > from; end -= chunkFrames)
    {
        const int64_t begin = juce::jmax (from, end - chunkFrames);
        const int n = (int) (end - begin);
        reader.read (&buffer, 0, n, begin, true, true);
        for (int i = n; --i >= 0;)
            if (hasSound (buffer, i))
                return begin + i;
    }
    return -1;
}
} // namespace

//==============================================================================
juce::MemoryBlock SessionRecorder::wavToMemory (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::MemoryBlock block;
    juce::WavAudioFormat wav;
    // The stream writes straight into block, so the writer must be destroyed before block is
    // returned. With no writer the block stays empty.
    if (auto writer = makeWriter (wav, std::make_unique<juce::MemoryOutputStream> (block, false), sampleRate, 16, 0))
    {
        writeStereo (*writer, audio, 0, audio.getNumSamples());
        writer.reset(); // completes the header
    }
    return block;
}

bool SessionRecorder::writeAudioFile (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::String& format,
                                      const juce::File& target)
{
    auto choice = writerFor (format, false);
    // FileOutputStream continues at the end of an existing file, so the old one has to go first.
    target.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (target, 32768);
    if (! stream->openedOk())
        return false;

    auto writer = makeWriter (*choice.format, std::move (stream), sampleRate, choice.bits, choice.quality);
    if (writer == nullptr)
        return false;
    const bool ok = writeStereo (*writer, audio, 0, audio.getNumSamples());
    // Closes the file before the caller sees the result; ok covers only the sample writes.
    writer.reset();
    return ok;
}

//==============================================================================
juce::File SessionRecorder::exportAudio (const juce::String& format, bool fade, std::atomic<float>* progress,
                                         std::atomic<bool>* cancel)
{
    // An empty File is the answer whenever there is no export: no take, an unreadable WAV, only
    // silence, a cancel or a failed write.
    if (! hasTakeAudio())
        return {};

    auto reader = openWav (sessionWav);
    if (reader == nullptr || reader->numChannels < 2)
        return {};
    const double rate = reader->sampleRate;
    const int64_t total = reader->lengthInSamples;
    juce::AudioBuffer<float> buffer (2, chunkFrames);

    const int64_t first = firstSound (*reader, buffer, 0, total, cancel);
    if (first < 0)
        return {};
    // Cannot be -1, because the frame at first already counts as sound.
    const int64_t last = lastSound (*reader, buffer, first, total);

    // Keeps 10 ms before the first sound and up to 50 ms after the last. At 48 kHz, sound from
    // 100000 to 200000 gives start 99520, end 202400 and length 102880.
    const int64_t start = juce::jmax<int64_t> (0, first - (int64_t) (rate * 0.01));
    const int64_t end = juce::jmin<int64_t> (total, last + (int64_t) (rate * 0.05));
    const int64_t length = end - start;

    const auto fadeIn = (int64_t) (rate * 0.005);
    // The long fade is 3 seconds but at most half the export: for 102880 frames at 48 kHz that is
    // 51440, not 144000. Without it, a 5 ms ramp still avoids a click at the end.
    const int64_t fadeOut = fade ? juce::jmin<int64_t> ((int64_t) (rate * 3.0), length / 2) : fadeIn;

    auto choice = writerFor (format, true);
    const auto target = takeFileFor ("-export" + choice.format->getFileExtensions()[0]);
    target.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (target, 32768);
    if (! stream->openedOk())
        return {};
    auto writer = makeWriter (*choice.format, std::move (stream), rate, choice.bits, choice.quality);
    if (writer == nullptr)
        return {};

    for (int64_t n = 0; n < length; n += chunkFrames)
    {
        if (cancel != nullptr && cancel->load())
        {
            // The writer must close the file before it is deleted.
            writer.reset();
            target.deleteFile();
            return {};
        }
        if (progress != nullptr)
            progress->store ((float) n / (float) length);

        const int count = (int) juce::jmin<int64_t> (length - n, chunkFrames);
        reader->read (&buffer, 0, count, start + n, true, true);
        for (int i = 0; i < count; ++i)
        {
            // Counted over the whole export, not the chunk, so the ramps run on smoothly across
            // chunk borders.
            const int64_t p = n + i;
            // Zero on the last frame, so the export ends at exactly zero gain.
            const int64_t remaining = length - 1 - p;
            float gain = p < fadeIn ? (float) p / (float) fadeIn : 1.0f;
            if (remaining < fadeOut)
            {
                // Squaring makes the long fade drop faster at first: halfway through, 0.5 becomes
                // 0.25.
                float out = (float) remaining / (float) fadeOut;
                if (fade)
                    out *= out;
                // Multiplied rather than assigned, so both ramps apply where a very short export
                // makes them overlap.
                gain *= out;
            }
            if (gain < 1.0f)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, buffer.getSample (c, i) * gain);
        }

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, count))
            return {}; // the partial file goes with the take's files
    }

    writer.reset(); // finishes the file
    return target;
}

// Returns false only while another export runs. Otherwise done is called on the message thread,
// with an empty File on failure, unless the export is cancelled.
bool SessionRecorder::exportAudioAsync (const juce::String& format, bool fade, std::function<void (juce::File)> done)
{
    if (exporting.load())
        return false;
    // A finished thread stays joinable, and assigning over a joinable std::thread would terminate
    // the program.
    if (exportThread.joinable())
        exportThread.join();

    // The faded and the plain export share one file name, so the key must tell them apart.
    const auto key = fade ? format + "+fade" : format;
    juce::File candidate;
    {
        const juce::ScopedLock lock (exportLock);
        if (key == lastExportKey)
            candidate = lastExportFile;
    }

    // The remembered file may be gone, since a later export with the same extension deletes it
    // before writing.
    if (candidate != juce::File() && candidate.existsAsFile())
    {
        // Posted rather than called directly, so done arrives the same way as after a real export.
        juce::MessageManager::callAsync ([done = std::move (done), candidate] { if (done) done (candidate); });
        return true;
    }

    // All three are set before the thread starts, as the job reads the cancel flag and clears
    // exporting at its end.
    exportCancel = false;
    exportProgress = 0.0f;
    exporting = true;
    exportThread = std::thread ([this, format, fade, key, done = std::move (done)]() mutable
                                { exportAudioJob (format, fade, key, std::move (done)); });
    return true;
}

void SessionRecorder::exportAudioJob (const juce::String& format, bool fade, const juce::String& key,
                                      std::function<void (juce::File)> done)
{
    const auto result = exportAudio (format, fade, &exportProgress, &exportCancel);
    // A failed or cancelled run leaves the previous cache entry in place.
    if (result != juce::File())
    {
        const juce::ScopedLock lock (exportLock);
        lastExportKey = key;
        lastExportFile = result;
    }
    // Cleared before done is posted, so done can start another export; that call then joins this
    // thread.
    exporting = false;

    if (! exportCancel.load())
        juce::MessageManager::callAsync ([done = std::move (done), result] { if (done) done (result); });
}

// Blocks until the job ends. The job checks the flag between chunks, but not during the backward
// scan for the last sound. A result already posted is still delivered.
void SessionRecorder::cancelExport()
{
    exportCancel = true;
    if (exportThread.joinable())
        exportThread.join();
}

juce::File SessionRecorder::lastTakeAudioFile() const
{
    // While recording runs, the WAV is still being written, so it is not handed out.
    return hasTakeAudio() && ! recording.load() ? sessionWav : juce::File();
}

//==============================================================================
bool SessionRecorder::readWav (const juce::File& file, TakeShape& shape)
{
    if (file == juce::File())
        return false;
    auto reader = openWav (file);
    // Written as a negated comparison so that a NaN rate is refused too.
    if (reader == nullptr || reader->numChannels < 2 || ! (reader->sampleRate > 0.0) || reader->lengthInSamples < 1)
        return false;

    const int64_t total = reader->lengthInSamples;
    juce::AudioBuffer<float> buffer (2, chunkFrames);
    const int64_t last = lastSound (*reader, buffer, 0, total);
    if (last < 0)
        return false;
    // The search ends just past last, which is known to have sound, so it always finds a frame.
    const int64_t first = firstSound (*reader, buffer, 0, last + 1, nullptr);

    const double rate = reader->sampleRate;
    shape.rate = rate;
    shape.start = juce::jmax<int64_t> (0, first - (int64_t) (rate * 0.01));
    // The end is exclusive, hence the extra 1 after the 50 ms margin.
    shape.end = juce::jmin<int64_t> (total, last + (int64_t) (rate * 0.05) + 1);
    shape.peaks.assign (120, 0.0f);

    const auto window = (int64_t) (rate * 0.25);
    const int64_t span = shape.end - shape.start;
    const auto peakOf = [&] (int64_t from, int64_t frames, int64_t binEnd)
    {
        // Stays inside both the bin and the scratch buffer; an empty bin has peak 0.
        const int n = (int) juce::jmin<int64_t> (juce::jmin<int64_t> (frames, binEnd - from), chunkFrames);
        if (n <= 0)
            return 0.0f;
        reader->read (&buffer, 0, n, from, true, true);
        return juce::jmax (buffer.getMagnitude (0, 0, n), buffer.getMagnitude (1, 0, n));
    };

    float largest = 0.0f;
    for (int i = 0; i < 120; ++i)
    {
        // Multiplying before dividing leaves no gaps between bins: a span of 1000 gives 0 to 8, 8
        // to 16, 16 to 25, and the last bin ends at exactly 1000.
        const int64_t u = shape.start + span * i / 120;
        const int64_t v = shape.start + span * (i + 1) / 120;
        const int64_t d = v - u;
        float value = 0.0f;
        // Bins longer than a second are only sampled, which keeps long takes quick. At 48 kHz a
        // bin of 96000 frames is read at offsets 0, 24000, 48000 and 72000, up to 12000 frames
        // each, so a peak between the windows is missed.
        if (d > 4 * window)
            for (int k = 0; k < 4; ++k)
                value = juce::jmax (value, peakOf (u + k * d / 4, window, v));
        else
            value = peakOf (u, d, v);
        shape.peaks[(size_t) i] = value;
        largest = juce::jmax (largest, value);
    }

    // Scales the loudest bin to 1; the test avoids dividing by zero when the sampled windows were
    // all silent.
    if (largest > 0.0f)
        for (auto& p : shape.peaks)
            p /= largest;
    return true;
}

juce::AudioBuffer<float> SessionRecorder::readWavTail (const juce::File& file, int64_t from, int64_t to, double maxSeconds)
{
    auto reader = openWav (file);
    if (reader == nullptr || reader->numChannels < 2 || ! (reader->sampleRate > 0.0))
        return {};

    const int64_t total = reader->lengthInSamples;
    const int64_t first = juce::jlimit<int64_t> (0, total, from);
    // When the range is too long, its beginning is kept. At 48 kHz, from 96000 to 480000 with 5
    // seconds allowed stops at 336000.
    const int64_t limit = juce::jmin<int64_t> (first + (int64_t) (maxSeconds * reader->sampleRate), total);
    const int64_t last = juce::jmin (to, limit);
    if (to < first || last <= first)
        return {};

    juce::AudioBuffer<float> out (2, (int) (last - first));
    reader->read (&out, 0, out.getNumSamples(), first, true, true);

    const float peak = out.getMagnitude (0, out.getNumSamples());
    // Brings the peak to 0.891, about -1 dBFS, with the boost capped at 10^0.6, about 3.98 or 12
    // dB. A peak of 0.5 is raised by 1.78, while a peak of 0.1 hits the cap and reaches only
    // 0.398. Louder audio is turned down, and silence is left alone.
    if (peak > 0.0f)
        out.applyGain (juce::jmin (0.891f / peak, (float) std::pow (10.0, 0.6)));
    return out;
}
