// Video rendering runs: one Job becomes an MP4 file, tried with the
// "hardware" encoder first and the software one after a failure or a stall.

#include "platform/MomentVideoLinux.h"

#include <unistd.h>

#include "foundation/FileLog.h"
#include "recording/MomentComposer.h"
#include "recording/MomentFrame.h"
#include "recording/MomentPreparation.h"

namespace MomentVideoLinux
{
// Set by cancelVideo and cleared when renderVideo starts. Waits and loops poll it, as setting it
// wakes nobody.
std::atomic<bool> cancelRequested { false };
std::atomic<float> progress { 0.0f };
// Set once the hardware encoder has stalled; later renders then start with the software one,
// sparing them the same wait.
std::atomic<bool> hardwareStalled { false };
// Numbers the attempts, so a second attempt never writes to the part file a stalled writer may
// still have open.
std::atomic<int> partCounter { 0 };

namespace
{
constexpr int64_t ticksPerSecond = 10000000; // 100 ns units
// One frame at 30 a second, in the units above: 10,000,000 / 30, rounded down.
constexpr int64_t lastFrameTicks = 333333;
constexpr int soundChunkFrames = 1024;
// Waiting starts above this number, so up to three pictures can be queued. This bounds the memory
// held in uncompressed frames.
constexpr int queuedPicturesBeforeWait = 2;
constexpr std::chrono::milliseconds pollStep { 20 };
// Ten minutes.
constexpr juce::int64 stalePartMs = 600000;

std::mutex limitsLock;
// Callers must hold limitsLock while they use the reference.
Limits& currentLimits()
{
    static Limits held;
    return held;
}

double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// The stall rule; under the writer's lock.
bool hasStalled (const Writer& writer, const Limits& limits)
{
    // Opening the encoder has a limit of its own. Only a busy writer can stall: one that waits for
    // items is not late.
    const double limit = writer.stage == opening ? limits.openingMs : limits.stageMs;
    return writer.busy && now() - writer.stageStart > limit;
}

// Queues one item once the writer has room; a Result.
int queueSample (Writer& writer, Sample item, const Limits& limits)
{
    {
        std::unique_lock<std::mutex> hold (writer.lock);
        // Sound waits here too while pictures fill the queue, though it does not count towards the
        // limit. A writer that is already done also enters the loop, so that the item is refused
        // as failed instead of queued for nobody.
        while (writer.done || writer.picturesQueued > queuedPicturesBeforeWait)
        {
            if (cancelRequested.load())
                return cancelled;
            if (writer.done)
                return failed;
            if (hasStalled (writer, limits))
                return stalled;
            // The wait is timed because a cancel sends no notification and a stall shows only by
            // the clock.
            writer.changed.wait_for (hold, pollStep);
        }
        if (item.video)
            ++writer.picturesQueued;
        writer.queue.push_back (std::move (item));
    }
    writer.changed.notify_all();
    return made;
}

// After the last item: until the writer has ended; a Result.
int waitForWriter (Writer& writer, const Limits& limits)
{
    {
        const std::lock_guard<std::mutex> hold (writer.lock);
        writer.finish = true;
    }
    writer.changed.notify_all();

    std::unique_lock<std::mutex> hold (writer.lock);
    for (;;)
    {
        if (cancelRequested.load())
            return cancelled;
        // Only says that the writer ended; encode reads succeeded to learn how.
        if (writer.done)
            return made;
        if (hasStalled (writer, limits))
            return stalled;
        writer.changed.wait_for (hold, pollStep);
    }
}

// Hands back the memory of a picture the writer is through with, or an empty vector when there is
// none, which copyFrame then sizes.
std::vector<uint8_t> takeSpareBuffer (Writer& writer)
{
    const std::lock_guard<std::mutex> hold (writer.lock);
    if (writer.spare.empty())
        return {};
    auto bytes = std::move (writer.spare.back());
    writer.spare.pop_back();
    return bytes;
}

void copyFrame (const juce::Image& frame, std::vector<uint8_t>& bytes)
{
    const int width = frame.getWidth();
    const int height = frame.getHeight();
    const size_t rowBytes = (size_t) width * 4u;
    bytes.resize (rowBytes * (size_t) height);
    const juce::Image::BitmapData pixels (frame, juce::Image::BitmapData::readOnly);
    // Goes row by row because an image line may be padded beyond width * 4 bytes, while the copy
    // is packed.
    for (int y = 0; y < height; ++y)
        std::memcpy (bytes.data() + rowBytes * (size_t) y, pixels.getLinePointer (y), rowBytes);
}

// Packs a piece of the sound as interleaved 16-bit stereo, low byte first, four bytes per sample
// frame. A mono sound goes to both sides.
Sample soundBlock (const juce::AudioBuffer<float>& sound, int pos, int chunk, int frameIndex, int64_t rate)
{
    Sample item;
    item.video = false;
    item.index = frameIndex;
    item.bytes.resize ((size_t) chunk * 4u);
    const int channels = sound.getNumChannels();
    const float* left = sound.getReadPointer (0);
    const float* right = sound.getReadPointer (channels > 1 ? 1 : 0);
    auto* out = item.bytes.data();
    for (int i = 0; i < chunk; ++i)
    {
        const auto l = (uint16_t) MomentFrame::toValue (left[pos + i]);
        const auto r = (uint16_t) MomentFrame::toValue (right[pos + i]);
        out[4 * i + 0] = (uint8_t) (l & 0xff);
        out[4 * i + 1] = (uint8_t) (l >> 8);
        out[4 * i + 2] = (uint8_t) (r & 0xff);
        out[4 * i + 3] = (uint8_t) (r >> 8);
    }
    // Widened to 64 bits before multiplying, as the product soon exceeds an int. At 48,000 Hz,
    // position 1,024 gives 213,333 ticks.
    item.time = (int64_t) pos * ticksPerSecond / rate;
    item.duration = (int64_t) chunk * ticksPerSecond / rate;
    return item;
}

int64_t frameTime (int j, const MomentRender::Settings& settings)
{
    // The last frame is placed at the total length instead of on the 30 per second grid.
    if (j >= settings.frameCount - 1)
        return (int64_t) (settings.totalSeconds * (double) ticksPerSecond);
    // Multiplying before dividing keeps rounding from adding up: frames 1, 2 and 3 start at
    // 333,333, 666,666 and 1,000,000.
    return (int64_t) j * ticksPerSecond / 30;
}

// Composes and queues every frame with its sound; a Result.
int feedWriter (Writer& writer, const MomentRender::Settings& settings, const Limits& limits)
{
    juce::Image frame (juce::Image::ARGB, settings.width, settings.height, true, juce::SoftwareImageType());
    MomentRender::Composer composer (settings);
    const auto rate = (int64_t) settings.soundRate;
    const int soundLength = settings.sound.getNumSamples();
    const bool endCard = settings.end.isValid();
    int pos = 0;

    for (int j = 0; j < settings.frameCount; ++j)
    {
        // Counted from the start each time, so fractions of a sample do not drift. At 44,100 Hz
        // and 30 frames a second, frame 0 ends at 1,470 and its sound goes out as 1,024 and 446
        // samples, ahead of the picture.
        const int end = std::min ((int) ((double) (j + 1) * settings.soundRate / MomentRender::frameRate), soundLength);
        while (pos < end)
        {
            const int chunk = std::min (end - pos, soundChunkFrames);
            if (const int queued = queueSample (writer, soundBlock (settings.sound, pos, chunk, j, rate), limits); queued != made)
                return queued;
            pos += chunk;
        }
        if (cancelRequested.load())
            return cancelled;

        // Frames beyond the measured levels are drawn as silent.
        const float level = (size_t) j < settings.levels.size() ? settings.levels[(size_t) j] : 0.0f;
        composer.composeFrame (frame, j, settings.audioSeconds, level);
        if (endCard)
            MomentRender::fadeToEndCard (frame, settings.end, j, settings.audioSeconds);

        Sample picture;
        picture.video = true;
        picture.index = j;
        picture.bytes = takeSpareBuffer (writer);
        // The same image is drawn again for the next frame, so the writer gets its own copy.
        copyFrame (frame, picture.bytes);
        picture.time = frameTime (j, settings);
        const int64_t next = j == settings.frameCount - 1 ? picture.time + lastFrameTicks : frameTime (j + 1, settings);
        // A picture lasts until the next one starts, and at least one tick should the two times
        // coincide or run backwards.
        picture.duration = std::max<int64_t> (1, next - picture.time);

        if (const int queued = queueSample (writer, std::move (picture), limits); queued != made)
            return queued;
        // Counts queued frames, so it reaches 1 while the writer may still be finishing the file.
        progress.store ((float) (j + 1) / (float) settings.frameCount);
        if (cancelRequested.load())
            return cancelled;
    }
    return waitForWriter (writer, limits);
}

// Gives names like "clip.mp4.1234-2.part", with the process id and attempt number, in the target's
// own folder so that the finished file need not change folders.
juce::String partFileFor (const juce::String& target, int n)
{
    const juce::File file (target);
    return file.getParentDirectory()
        .getChildFile (file.getFileName() + "." + juce::String ((int) getpid()) + "-" + juce::String (n) + ".part")
        .getFullPathName();
}
} // namespace

//==============================================================================
void setLimits (Limits l)
{
    const std::lock_guard<std::mutex> hold (limitsLock);
    currentLimits() = std::move (l);
}

Limits limits()
{
    // Returns a copy, so a render keeps the same limits even if setLimits is called meanwhile.
    const std::lock_guard<std::mutex> hold (limitsLock);
    return currentLimits();
}

juce::String stageName (int stage)
{
    switch (stage)
    {
        case opening: return "opening";
        case sound: return "sound";
        case picture: return "picture";
        case finishing: return "finishing";
        default: return "closing";
    }
}

void cancelVideo()
{
    cancelRequested.store (true);
}

float videoProgress()
{
    return progress.load();
}

void removeStaleParts (const juce::String& target)
{
    const juce::File file (target);
    const juce::String own = "." + juce::String ((int) getpid()) + "-";
    const auto nowMs = juce::Time::currentTimeMillis();
    for (const auto& entry : juce::RangedDirectoryIterator (file.getParentDirectory(), false, file.getFileName() + ".*.part",
                                                            juce::File::findFiles))
    {
        const auto part = entry.getFile();
        const auto written = part.getLastModificationTime().toMilliseconds();
        // Removes this process's own leftovers at any age, and those of others when old or without
        // a readable time. A recent part of another process stays, since it may still be being
        // written.
        if (part.getFileName().contains (own) || written <= 0 || nowMs - written > stalePartMs)
            part.deleteFile();
    }
}

int encode (const MomentRender::Settings& settings, const juce::String& target, bool hardware, StallReport& report)
{
    if (cancelRequested.load())
        return cancelled;

    const auto limits = MomentVideoLinux::limits();
    // Shared with the writer's thread, which can outlive this call after a stall or a cancel that
    // took too long.
    auto writer = std::make_shared<Writer>();
    const auto part = partFileFor (target, ++partCounter);
    writer->path = part;
    writer->width = settings.width;
    writer->height = settings.height;
    writer->sampleRate = (int) settings.soundRate;
    writer->hardware = hardware;
    writer->stageHook = limits.stageHook;
    // Set before the thread starts, so the first stall check has a valid time to count from.
    writer->stageStart = now();

    if (! Writer::startThread (writer))
        return failed;

    int result = feedWriter (*writer, settings, limits);

    if (result == stalled)
    {
        {
            // The report is taken before the abort, and under the lock because the writer changes
            // these values as it moves on.
            const std::lock_guard<std::mutex> hold (writer->lock);
            report.stage = writer->stage;
            report.index = writer->index;
            report.elapsedMs = (int) (now() - writer->stageStart);
        }
        writer->abort();
    }
    else if (result == cancelled)
    {
        {
            const std::lock_guard<std::mutex> hold (writer->lock);
            // A cancelled writer is first asked to stop and gets cancelWaitMs to end by itself;
            // the abort follows in either case.
            writer->stop = true;
        }
        writer->changed.notify_all();
        const double until = now() + limits.cancelWaitMs;
        {
            std::unique_lock<std::mutex> hold (writer->lock);
            while (! writer->done && now() < until)
                writer->changed.wait_for (hold, pollStep);
        }
        writer->abort();
    }
    else
    {
        const std::lock_guard<std::mutex> hold (writer->lock);
        // Reached when the writer has ended, after the last item or early, so its own verdict
        // decides.
        result = writer->succeeded ? made : failed;
    }

    bool moved = false;
    if (result == made)
    {
        // The last point where a cancel counts: once the part is moved to the target, the attempt
        // stays made.
        if (cancelRequested.load())
            result = cancelled;
        else if (const juce::File partFile (part); partFile.getSize() > 1000 && partFile.moveFileTo (juce::File (target)))
            moved = true;
        else
            result = failed;
    }
    // A stalled writer may still hold it open; it deletes it itself as it ends.
    if (! moved)
        juce::File (part).deleteFile();
    return result;
}

bool renderVideo (const std::shared_ptr<MomentRender::Job>& job, const juce::String& target)
{
    progress.store (0.0f);
    // Cleared once per render, not per attempt, so a cancel during the first attempt also prevents
    // the second.
    cancelRequested.store (false);

    MomentRender::Settings settings;
    if (job == nullptr || ! MomentRender::prepare (*job, settings))
        return false;

    // Removed only after the preparation succeeded; from here on a failed or cancelled render
    // leaves no older video behind.
    juce::File (target).deleteFile();
    removeStaleParts (target);

    const bool softwareOnly = hardwareStalled.load();
    const bool hardwareFirst = ! softwareOnly;
    StallReport report;
    const int first = encode (settings, target, hardwareFirst, report);
    int result = first;

    // A cancelled first attempt is not repeated, nor is a failed one that already used the
    // software encoder.
    if (hardwareFirst && (first == failed || first == stalled) && ! cancelRequested.load())
    {
        // Built before the second attempt, which may overwrite the report with a stall of its own.
        const auto detail = stageName (report.stage) + " " + juce::String (report.index) + " (after "
                            + juce::String (report.elapsedMs) + " ms)";
        if (first == stalled)
            hardwareStalled.store (true);

        progress.store (0.0f);
        const int second = encode (settings, target, false, report);
        const char* outcome = second == made ? "made" : second == cancelled ? "cancelled" : second == stalled ? "stalled too" : "failed too";
        FileLog::shared().write ("app", "video: the hardware encoder "
                                            + (first == stalled ? "stalled at " + detail : juce::String ("failed"))
                                            + ", tried again with the software encoder: " + outcome);
        result = second;
    }
    else if (first == stalled)
    {
        // No second attempt follows here: either the software encoder itself stalled, or a cancel
        // arrived after the hardware one did.
        FileLog::shared().write ("app", juce::String ("video: the ") + (softwareOnly ? "software" : "hardware")
                                            + " encoder stalled at " + stageName (report.stage) + " "
                                            + juce::String (report.index) + " (after " + juce::String (report.elapsedMs)
                                            + " ms), no video");
    }

    progress.store (0.0f);
    return result == made && juce::File (target).getSize() > 1000;
}
} // namespace MomentVideoLinux
