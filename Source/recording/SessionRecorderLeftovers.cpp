// Take locks, the clean-up of recordings left by earlier processes, and the
// recovery of a take a crash left behind.

#include "recording/SessionRecorder.h"

#include "platform/UserPlaces.h"
#include "processor/LodestarProcessor.h"
#include "recording/WavFile.h"

#include <cstring>
#include <map>
#include <set>

namespace
{
// Decides which takes in the temp folder a running recorder still holds, deletes old files of the
// others, and turns a take left by a crash back into a loaded one. A take is in use when its lock
// name is in a set shared by this process, or when a named lock of that name cannot be entered.
// The sweep, run once per process, asks this before it picks a candidate or deletes a file, then
// publishes the candidate's path. Recovery claims the same lock name, repairs the WAV header and
// fills the recorder's state from the audio.
std::mutex& takeLocksMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Read and changed only with takeLocksMutex held.
std::set<juce::String>& takeLocksHeld()
{
    static std::set<juce::String> held;
    return held;
}

// Built from single bytes, so neither the machine's byte order nor the alignment of p matters.
// Four bytes must be readable: 24 08 00 00 in hex gives 0x824, or 2084.
uint32_t readLE32 (const uint8_t* p) noexcept
{
    return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24;
}

// The WAV a file belongs to: "<stem>.take", "<stem>.saved" and
// "<stem>-export.flac" all belong to "<stem>.wav".
juce::String takeKeyOf (const juce::File& file)
{
    return file.getFileNameWithoutExtension().upToFirstOccurrenceOf ("-export", false, false) + ".wav";
}
} // namespace

std::mutex& SessionRecorder::recoveredTakeMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Empty when there is no take to offer. The reference comes back without a lock, so hold
// recoveredTakeMutex for as long as it is used.
juce::String& SessionRecorder::recoveredTakePath()
{
    static juce::String path;
    return path;
}

//==============================================================================
juce::String SessionRecorder::lockNameFor (const juce::File& file)
{
    // The folder and extension are left out, so a take's .wav and .take files share one lock name.
    return "orvo-take-" + file.getFileNameWithoutExtension();
}

// The lock is taken under the process's mutex, so this process's own
// isFileInUse probe cannot hold it at the moment a take enters it.
void SessionRecorder::lockTake()
{
    // Must come before the guard below: unlockTake locks the same mutex, which is not recursive.
    unlockTake();
    if (sessionWav == juce::File())
        return;

    const auto name = lockNameFor (sessionWav);
    const std::lock_guard<std::mutex> guard (takeLocksMutex());
    takeLock = std::make_unique<NamedLock> (name);
    takeLock->tryEnter(); // a take runs without its lock all the same
    // Entered even when tryEnter failed, so isFileInUse still reports this take as in use within
    // the process.
    takeLocksHeld().insert (name);
    takeLockName = name;
}

void SessionRecorder::unlockTake()
{
    // The named lock goes first and the name second: a probe that runs in between still finds the
    // name in the set and reports the take as in use.
    takeLock.reset();
    const std::lock_guard<std::mutex> guard (takeLocksMutex());
    if (takeLockName.isNotEmpty())
        takeLocksHeld().erase (takeLockName);
    takeLockName.clear();
}

bool SessionRecorder::isFileInUse (const juce::File& file)
{
    const auto name = lockNameFor (file);
    const std::lock_guard<std::mutex> guard (takeLocksMutex());
    if (takeLocksHeld().count (name) > 0)
        return true;

    // No recorder here has the take, so a lock that cannot be entered is held elsewhere. The probe
    // lets go at once, so the answer holds only for the moment it is given.
    NamedLock probe (name);
    if (! probe.tryEnter())
        return true;
    probe.exit();
    return false;
}

//==============================================================================
int SessionRecorder::removeLeftovers (bool recover)
{
    // Only the first call in the process sweeps. Later calls return 0, and their recover argument
    // has no effect.
    static std::once_flag once;
    int removed = 0;
    std::call_once (once, [&] { removed = removeLeftoversNow (recover); });
    return removed;
}

int SessionRecorder::removeLeftoversNow (bool recover)
{
    const auto folder = Platform::privateTempFolder();
    SweepResult result;
    if (folder != juce::File())
        result = sweepTempFolder (folder, juce::Time::currentTimeMillis(), leftoverAgeSeconds, recover,
                                  [] (const juce::File& f) { return isFileInUse (f); });

    // Also clears the path when nothing was found or recovery was not asked for.
    const std::lock_guard<std::mutex> guard (recoveredTakeMutex());
    recoveredTakePath() = recover && result.candidate != juce::File() ? result.candidate.getFullPathName()
                                                                       : juce::String();
    return result.deleted;
}

// Works in two passes: the first picks the newest recoverable WAV, the second deletes by age, so
// the candidate is known before anything goes. The clock and the in-use test are passed in.
// Returns the candidate and the number of files deleted, not takes.
SessionRecorder::SweepResult SessionRecorder::sweepTempFolder (const juce::File& folder, juce::int64 nowMs,
                                                               double ageLimitSeconds, bool wantCandidate,
                                                               const std::function<bool (const juce::File&)>& inUse)
{
    SweepResult result;
    const auto files = folder.findChildFiles (juce::File::findFiles, false, "orvo-session-audio*");

    // One answer per take, keyed by its WAV name, so inUse is asked once for x.wav, x.take and
    // x-export.flac together.
    std::map<juce::String, bool> used;
    const auto isUsed = [&] (const juce::File& file)
    {
        const auto key = takeKeyOf (file);
        auto found = used.find (key);
        if (found == used.end())
            found = used.emplace (key, inUse (folder.getChildFile (key))).first;
        return found->second;
    };

    if (wantCandidate)
        for (const auto& file : files)
        {
            const auto stem = file.getFileNameWithoutExtension();
            if (file.getFileExtension() != ".wav" || stem.contains ("-export") || file.getSize() <= 1000
                || folder.getChildFile (stem + ".saved").existsAsFile() || isUsed (file))
                continue;
            if (result.candidate == juce::File()
                || file.getLastModificationTime() > result.candidate.getLastModificationTime())
                result.candidate = file;
        }

    const auto candidateTake = result.candidate == juce::File()
                                   ? juce::File()
                                   : result.candidate.withFileExtension (".take");
    for (const auto& file : files)
    {
        // The candidate and its .take file stay however old they are, since recovery reads both.
        if (file == result.candidate || file == candidateTake)
            continue;
        const double ageSeconds = (double) (nowMs - file.getLastModificationTime().toMilliseconds()) / 1000.0;
        // The age is tested first, so young files cost no lock probe. A file stamped later than
        // nowMs has a negative age and stays under any positive limit.
        if (ageSeconds >= ageLimitSeconds && ! isUsed (file) && file.deleteFile())
            ++result.deleted;
    }
    return result;
}

//==============================================================================
bool SessionRecorder::repairWav (const juce::File& wav)
{
    const int64_t size = wav.getSize();
    uint8_t head[8192] {};
    int read = 0;
    {
        juce::FileInputStream in (wav);
        if (! in.openedOk() || size < 44)
            return false;
        // Only the start of the file is read, and the stream closes with this block, before the
        // file is opened again for writing.
        read = in.read (head, (int) juce::jmin<int64_t> (size, (int64_t) sizeof (head)));
    }
    if (read < 20 || std::memcmp (head, "RIFF", 4) != 0 || std::memcmp (head + 8, "WAVE", 4) != 0)
        return false;

    int64_t pos = 12;
    uint32_t blockAlign = 0;
    for (;;)
    {
        const uint8_t* chunk = head + pos;
        const uint32_t chunkSize = readLE32 (chunk + 4);

        if (std::memcmp (chunk, "data", 4) == 0)
        {
            if (blockAlign == 0)
                return false;
            // Whole frames only. With 1000047 bytes, the data chunk at 36 and 4-byte frames,
            // 1000003 bytes follow the chunk header: the remainder is 3, the data size 1000000 and
            // the RIFF size 1000036.
            const int64_t remainder = (size - pos - 8) % blockAlign;
            const int64_t dataSize = size - pos - 8 - remainder;

            // The header already states a size that the file can hold, so nothing is written. A
            // size of 0, or one beyond the end of the file, is replaced below.
            if (chunkSize != 0 && size >= pos + 8 + (int64_t) chunkSize)
                return true;
            if (dataSize > 4294967231LL)
                return false;

            // Opened without truncating: only the two sizes change. A trailing
            // partial frame stays, outside both.
            juce::FileOutputStream out (wav, 16384);
            if (! out.openedOk())
                return false;
            bool ok = out.setPosition (4) && out.writeInt ((int) (uint32_t) (size - remainder - 8));
            // ok is tested last, so this size is written even when the first write failed.
            ok = out.setPosition (pos + 4) && out.writeInt ((int) (uint32_t) dataSize) && ok;
            out.flush();
            return ok && out.getStatus().wasOk();
        }

        // The frame size sits 12 bytes into the chunk's body, after its 8-byte header. It has to
        // be found before the data chunk, or the repair gives up.
        if (std::memcmp (chunk, "fmt ", 4) == 0 && read >= pos + 22)
            blockAlign = (uint32_t) chunk[20] | (uint32_t) chunk[21] << 8;

        // Chunks are padded to an even length: a chunk of 5 bytes moves pos on by 8 + 5 + 1 = 14.
        pos += 8 + (int64_t) chunkSize + (chunkSize & 1);
        // The next pass reads an 8-byte chunk header, which must lie within the bytes read.
        if (read < pos + 8)
            return false;
    }
}

//==============================================================================
void SessionRecorder::recoverTake (const juce::File& wav)
{
    // The lock first: when another recorder has this take, it is theirs and
    // its files are left alone.
    const auto name = lockNameFor (wav);
    auto lock = std::make_unique<NamedLock> (name);
    {
        const std::lock_guard<std::mutex> guard (takeLocksMutex());
        if (takeLocksHeld().count (name) > 0 || ! lock->tryEnter())
            return;
        takeLocksHeld().insert (name);
    }
    // The recorder's earlier take is let go only now, once the new one is certain to be ours.
    unlockTake();
    sessionWav = wav;
    takeLock = std::move (lock);
    takeLockName = name;

    const auto giveUp = [this]
    {
        // Runs while sessionWav still names the take; the name is cleared afterwards.
        discardTakeFiles();
        sessionWav = juce::File();
    };

    // Named by when it was last written, before the repair touches the file.
    const auto lastWritten = wav.getLastModificationTime();
    if (! repairWav (wav))
        return giveUp();

    auto reader = openWavFile (wav);
    if (reader == nullptr || reader->lengthInSamples < 1 || ! (reader->sampleRate > 0.0))
        return giveUp();

    takeRate = reader->sampleRate;
    sampleClock = reader->lengthInSamples;
    reader.reset();

    takeName = "Orvo " + lastWritten.formatted ("%Y-%m-%d %H.%M");

    const auto& params = processor.getParameters();
    firstValues.resize ((size_t) params.size());
    // Defaults stand in for the knob values until the take file is read.
    for (int i = 0; i < params.size(); ++i)
        firstValues[(size_t) i] = params[i]->getDefaultValue();
    lastValues = firstValues;
    takeValues = juce::var();
    takeMacros.clear();

    readTakeFile (takeFileFor (".take"), params.size());

    ended = true;
    recovered = true;
}
