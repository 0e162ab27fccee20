// "session": the page's remote control of the session recorder, and the
// pump's start of a take a band partner asked to join.

#include "editor/LodestarEditor.h"

#include <mutex>

#include "link/Link.h"
#include "processor/LodestarProcessor.h"
#include "recording/SessionRecorder.h"
#include "recording/TakeListening.h"

namespace
{
// Lets the page start, stop, play back and export takes of the session recorder. Each word of
// sessionFunction that applies answers and returns, and one whose condition fails falls through to
// the take status at the end. Joining a partner's take is split in two: "join" only stores the
// cleaned name, and startPendingJoin, called repeatedly, starts the take when a bar begins.
constexpr int longestJoinName = 120;

// The recovered path is shared between threads, so it is read only while its mutex is held.
bool recoveredTakeWaiting()
{
    const std::lock_guard<std::mutex> lock (SessionRecorder::recoveredTakeMutex());
    return SessionRecorder::recoveredTakePath().isNotEmpty();
}

// The partner's take name without line breaks, tabs or path separators.
juce::String joinName (const juce::var& value)
{
    // Trimming comes last, so a space left at the end by the cut is removed too.
    return value.toString().removeCharacters ("\r\n\t/\\").substring (0, longestJoinName).trim();
}
} // namespace

ChooserPort LodestarEditor::recordingChooserPort()
{
    return [this] (const ChooserRequest& request, std::function<void (const juce::URL&)> chosen) {
        lastChooserRequest = request;
        // The member keeps the chooser alive while its dialog is open; a second request replaces
        // it.
        fileChooser = std::make_unique<juce::FileChooser> (request.title, request.initialFile, request.patterns);
        launchChooser (*fileChooser, request.flags, [chosen = std::move (chosen)] (const ChooserResult& result) {
            chosen (result.getURLResult());
        });
    };
}

juce::var LodestarEditor::takeStatus()
{
    return TakeDelivery::takeStatusJson (*processor.getSessionRecorder(), false);
}

void LodestarEditor::sessionFunction (const juce::Array<juce::var>& args, Completion completion)
{
    const auto action = args.isEmpty() ? juce::String() : args[0].toString();

    // Only a take a crashed run left behind makes the recorder here.
    if (action == "leftover" && processor.recorderForAudioThread() == nullptr && ! recoveredTakeWaiting())
    {
        completion ({});
        return;
    }

    auto& recorder = *processor.getSessionRecorder();

    if (action == "progress")
    {
        // -1 stands for no export running, so the page can tell that from an export still at 0.
        completion (recorder.exporting.load() ? (double) recorder.exportProgress.load() : -1.0);
        return;
    }

    if (action == "listen")
    {
        bool started = false;
        // Playing needs a true second argument; the optional third is the start in seconds.
        // Without the flag, or when playing could not start, the player is stopped, so one word
        // serves as both play and stop.
        if (args.size() > 1 && (bool) args[1])
        {
            const auto file = recorder.lastTakeAudioFile();
            // The processor has no sample rate before it is prepared, so 48000 is used until then.
            const double rate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 48000.0;
            const double start = args.size() > 2 ? (double) args[2] : 0.0;
            started = file.getFullPathName().isNotEmpty() && processor.takePlayer.play (file, rate, start);
        }
        if (! started)
            stopTakeListening (processor.takePlayer, lifeToken);
        completion (started);
        return;
    }

    if (action == "listenAt")
    {
        auto& player = processor.takePlayer;
        // A player that reached the end may still have its playing flag set, so both flags are
        // checked. The page's next question about the position then also stops the finished
        // player.
        const bool playing = player.playing.load() && ! player.finished.load();
        if (! playing)
            stopTakeListening (player, lifeToken);

        const double takeRate = recorder.takeRate > 0.0 ? recorder.takeRate : 48000.0;
        auto* answer = new juce::DynamicObject();
        juce::var result (answer);
        answer->setProperty ("playing", playing);
        answer->setProperty ("at", player.positionSeconds.load());
        // The length is the recorded sample count over the take's rate: 96,000 samples at 48,000
        // are 2 seconds.
        answer->setProperty ("length", (double) recorder.sampleClock.load() / takeRate);
        completion (result);
        return;
    }

    if (action == "start")
    {
        processor.takePlayer.stop();
        recorder.startTake ({});
        // The name is read from the recorder, so the take has to be started before it is shared.
        processor.getLink()->share (2, recorder.takeName);
        completion (takeStatus());
        return;
    }

    if (action == "stop")
    {
        recorder.stopTake();
        processor.getLink()->share (3, {});
        completion (takeStatus());
        return;
    }

    if (action == "join" && args.size() >= 2 && ! recorder.recording.load())
    {
        // Nothing is recorded yet. A name with nothing left after cleaning stores no request, and
        // a second join before the bar begins replaces the first.
        pendingJoin = joinName (args[1]);
        completion (takeStatus());
        return;
    }

    if (action == "audio" && recorder.hasTakeAudio())
    {
        const auto format = args.size() > 1 && ! args[1].isVoid() ? args[1].toString() : juce::String ("wav");
        const bool fade = args.size() > 2 && (bool) args[2];
        // When the export starts, the callback has the completion and answers later. Only a
        // refused start is answered here, so the page gets one reply.
        if (! recorder.exportAudioAsync (format, fade, takeDelivery.shareAudioCallback (completion)))
            completion (takeStatus());
        return;
    }

    if (action == "export" && recorder.ended.load() && ! recorder.recording.load())
    {
        takeDelivery.exportSession (completion);
        return;
    }

    // "share", a word that found no take, and every other word.
    completion (takeStatus());
}

// Has to be called often enough to see the beat change. It starts the stored take at a bar's
// beginning, or at once when the beat is -1. Unlike "start", it does not share the take over the
// link.
void LodestarEditor::startPendingJoin()
{
    const int beat = processor.beatInBar.load();
    // For the beats 3, 0, 0, 1 only the first 0 begins a bar.
    const bool barStarts = beat == -1 || (beat == 0 && lastBarBeat != 0);
    // Remembered even when no join waits; otherwise a request arriving in the middle of beat 0
    // would take that beat for a new bar.
    lastBarBeat = beat;

    if (pendingJoin.isEmpty() || ! barStarts)
        return;

    auto& recorder = *processor.getSessionRecorder();
    if (! recorder.recording.load())
        recorder.startTake (pendingJoin);
    // Cleared even when a take was already running, so an old request cannot start another take at
    // a later bar.
    pendingJoin.clear();
    emit ("sessionJoined", true);
}
