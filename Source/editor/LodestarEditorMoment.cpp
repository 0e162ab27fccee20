// "moment": capturing the recent playing, previews, take excerpts, trimming,
// playback through the processor and the view's state. The sending actions
// are in LodestarEditorMomentSending.cpp.

#include "editor/LodestarEditor.h"

#include <cmath>

#include "editor/PageValues.h"
#include "link/Link.h"
#include "platform/MomentVideo.h"
#include "processor/LodestarProcessor.h"
#include "recording/MomentAnalysis.h"

namespace
{
// "ready" holds while the last own sound is less than 120 seconds old; a moment that is still
// current keeps it true after that.
constexpr juce::uint32 momentMemoryMs = 120000;
constexpr double trimGapSeconds = 4.0;
constexpr float trimGainDb = 12.0f;
// A praise counts for 90 seconds, and playing of less than 6 seconds after it is short enough to
// be passed over for what came before.
constexpr double praiseWindowSeconds = 90.0;
constexpr double shortPlayingSeconds = 6.0;
constexpr double longestTakeExcerptSeconds = 120.0;
constexpr int releaseDelayMs = 300;
constexpr int longestShift = 36;

juce::var emptyObject()
{
    return new juce::DynamicObject();
}

// A page number as a fraction; anything that is not a finite number is 0.
double fractionOf (const juce::var& value)
{
    const double v = value;
    return std::isfinite (v) ? v : 0.0;
}

double secondsOf (const juce::Array<juce::var>& args, int index)
{
    // A missing element counts as 0, so a trim sent without fades gets none.
    return args.size() > index ? fractionOf (args[index]) : 0.0;
}

int samplesIn (const juce::AudioBuffer<float>& audio)
{
    // A buffer without channels can still report a length, so it is counted as empty here.
    return audio.getNumChannels() > 0 ? audio.getNumSamples() : 0;
}

juce::var roundedPeaks (const std::vector<float>& peaks)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) peaks.size());
    // Three decimals keep the answer short: 0.12345 is sent as 0.123.
    for (const float peak : peaks)
        list.add (std::round ((double) peak * 1000.0) / 1000.0);
    return list;
}
} // namespace

// The held moment can be used again only while its stamp, set at capture, equals the present one.
// Otherwise pickMoment() captures anew.
bool LodestarEditor::momentIsCurrent() const
{
    return moments.momentHeld && samplesIn (moments.momentSource) > 0 && moments.momentStamp == moments.currentStamp();
}

// Entering the view stops the sounding notes and mutes the output until closeMomentView() lifts
// the mute. The hold flag is set ahead of the panic request, so the request is never raised
// without it.
void LodestarEditor::silenceAndOpenMoment()
{
    processor.keepHoldsOnPanic = true;
    processor.panicRequest = true;
    processor.outputMuted = true;
    moments.momentPanelOpen = true;
}

// Each action answers through completion exactly once here or hands it on by move, after which it
// must not be used again; that is why every branch returns. An unknown action, or "trim" with
// fewer than three elements, gets an empty object.
void LodestarEditor::momentFunction (const juce::Array<juce::var>& args, Completion completion)
{
    const auto action = args.isEmpty() ? juce::String() : args[0].toString();

    if (action == "ready")
    {
        const auto stamp = processor.lastOwnSoundTime.load();
        // A stamp of 0 means no sound of its own yet, so it must not be measured as an age.
        completion ((stamp != 0 && now() - stamp < momentMemoryMs) || momentIsCurrent());
        return;
    }

    if (action == "progress")
    {
        completion ((double) Platform::momentVideoProgress());
        return;
    }

    if (action == "cancel")
    {
        videos.cancelVideo();
        // The flag stays set until sendMoment() clears it for the next share.
        shareCancelled = true;
        completion (true);
        return;
    }

    if (action == "listen")
    {
        // Without audio, "listen" counts as off: the null buffer is the same call that
        // closeMomentView() uses to end playback, and the page is told false.
        const bool on = args.size() > 1 && (bool) args[1] && samplesIn (moments.momentAudio) > 0;
        processor.playBuffer (on ? &moments.momentAudio : nullptr, moments.momentRate);
        completion (on);
        return;
    }

    if (action == "listenAt")
    {
        completion (processor.auditionProgress.load());
        return;
    }

    if (action == "prepare")
    {
        completion (videos.prepareVideo (args.size() > 1 ? args[1] : juce::var()));
        return;
    }

    if (action == "tilt")
    {
        momentTilt = args.size() > 1 && (bool) args[1];
        completion (momentTilt);
        return;
    }

    if (action == "angles")
    {
        juce::Array<juce::var> angles;
        for (const auto& angle : processor.viewAngles)
            angles.add ((double) angle.load());
        completion (angles);
        return;
    }

    if (action == "praised")
    {
        // At least 1, because 0 means "no praise" to pickMoment().
        praisedAt = std::max<juce::uint32> (1, now());
        completion (true);
        return;
    }

    if (action == "close")
    {
        // Closing marks the panel as closed, which the delayed release checks before it frees the
        // clip.
        closeMomentView();
        releaseMomentPlaybackLater();
        completion (true);
        return;
    }

    if (action == "taste")
    {
        // A kind that is missing, void or undefined becomes "chords"; without this test it would
        // turn into some other text.
        const auto kind = args.size() > 1 && ! args[1].isVoid() && ! args[1].isUndefined() ? args[1].toString()
                                                                                              : juce::String ("chords");
        // A shift of 40 is held to 36, and one of -50 to -36.
        const int shift = args.size() > 2 ? juce::jlimit (-longestShift, longestShift, pageInt (args[2])) : 0;
        silenceAndOpenMoment();
        moments.startPreview (moments.makePreviewProcessor (kind), kind, shift, std::move (completion));
        return;
    }

    if (action == "pick")
    {
        completion (pickMoment());
        return;
    }

    if (action == "take")
    {
        auto* recorder = processor.recorderForAudioThread();
        const auto file = recorder != nullptr ? recorder->lastTakeAudioFile() : juce::File();
        // With no recorder or no take the answer is empty, and this comes before the output is
        // muted or the view opened.
        if (file.getFullPathName().isEmpty())
        {
            completion (emptyObject());
            return;
        }
        silenceAndOpenMoment();
        moments.startShape (file, std::move (completion));
        return;
    }

    if (action == "trim" && args.size() >= 3)
    {
        trimMoment (args, std::move (completion));
        return;
    }

    if (action == "send")
    {
        sendMoment (args, std::move (completion));
        return;
    }

    completion (emptyObject());
}

// Answers with the moment for the view, capturing a new one only if the held one is out of date.
// The working copy is reset to the untrimmed source either way, so picking again undoes a trim.
juce::var LodestarEditor::pickMoment()
{
    processor.getLink()->share (1, {});

    // A praise is used up by one pick; -1 marks that there was none and fails the window test
    // below.
    const double praisedAgo = praisedAt != 0 ? (double) (now() - praisedAt) / 1000.0 : -1.0;
    praisedAt = 0;

    const bool current = momentIsCurrent();
    const bool keepTake = current && moments.momentFromTake;

    if (! current)
    {
        double rate = 48000.0;
        std::vector<MomentFrame> frames;
        auto audio = processor.momentBuffer.read (rate, &frames);

        juce::Range<int> kept;
        juce::AudioBuffer<float> moment;
        bool found = false;
        if (praisedAgo >= 0.0 && praisedAgo < praiseWindowSeconds && samplesIn (audio) > 0)
        {
            // The playing since the praise is short: the praise was for what came before it.
            juce::Range<int> recent;
            // Example: the praise was 20 seconds ago and the latest playing began 10 seconds
            // before the buffer's end and lasts 5. It began after the praise and is under 6
            // seconds, so the moment is sought in the audio before it. Had it begun 30 seconds
            // before the end, it would itself be the praised playing.
            const auto latest = trimMomentAudio (audio, rate, trimGapSeconds, &recent, trimGainDb);
            const int s = recent.getStart();
            if (samplesIn (latest) > 0 && s > 0 && (double) (audio.getNumSamples() - s) / rate <= praisedAgo
                && (double) latest.getNumSamples() / rate < shortPlayingSeconds)
            {
                // This buffer refers to the first s samples of audio without copying them, so
                // audio must outlive it. Both start at sample 0, which lets kept also serve to cut
                // the frames.
                const juce::AudioBuffer<float> before (audio.getArrayOfWritePointers(), audio.getNumChannels(), s);
                moment = trimMomentAudio (before, rate, trimGapSeconds, &kept, trimGainDb);
                found = samplesIn (moment) > 0;
            }
        }
        if (! found)
        {
            // The search before the praise may have left a range here without finding sound, so it
            // is cleared before the whole buffer is trimmed.
            kept = {};
            moment = samplesIn (audio) > 0 ? trimMomentAudio (audio, rate, trimGapSeconds, &kept, trimGainDb)
                                           : juce::AudioBuffer<float> (2, 0);
        }

        moments.momentSource = std::move (moment);
        moments.momentRate = rate;
        // Cut by the same range as the audio, so that picture and sound stay together.
        moments.sourceFrames = sliceMomentFrames (frames, kept, rate);
        moments.momentHeld = samplesIn (moments.momentSource) > 0;
        moments.momentFromTake = false;
        moments.momentFromKept = false;
        moments.momentStamp = moments.currentStamp();
    }

    silenceAndOpenMoment();

    // Trimming replaces only these copies; the source stays whole for the next trim.
    moments.momentAudio = moments.momentSource;
    moments.momentFrames = moments.sourceFrames;

    auto data = moments.momentDataJson();
    auto* object = data.getDynamicObject();
    object->setProperty ("overview", roundedPeaks (peakEnvelope120 (moments.momentSource)));
    // In seconds: 96000 samples at 48000 a second give 2.0.
    object->setProperty ("total", (double) samplesIn (moments.momentSource) / moments.momentRate);
    if (keepTake && moments.momentFileReady())
        data = moments.momentOverviewJson (data);
    else
        moments.takeShape = {};
    object->setProperty ("same", current);
    if (keepTake)
        object->setProperty ("take", true);
    return data;
}

// Elements 1 and 2 are the start and end as fractions of the whole, 3 and 4 the fades in seconds.
// A take with its file ready is cut by trimTake(), which gets the completion; any other moment is
// cut in memory and answered at once.
void LodestarEditor::trimMoment (const juce::Array<juce::var>& args, Completion completion)
{
    const MomentJobs::MomentRange fades { secondsOf (args, 3), secondsOf (args, 4) };

    if (moments.momentFromTake && moments.momentFileReady())
    {
        const auto& shape = moments.takeShape;
        const auto longest = (int64_t) (shape.rate * longestTakeExcerptSeconds);
        const auto span = shape.end - shape.start;
        const auto at = [&] (const juce::var& value) {
            // With a shape from 1000 to 5000, the fraction 0.25 gives 1000 + 4000 * 0.25 = 2000.
            return shape.start + (int64_t) ((double) span * juce::jlimit (0.0, 1.0, fractionOf (value)));
        };
        const auto from = at (args[1]);
        auto to = at (args[2]);
        // An end before the start gives an empty range. Otherwise the end stops at the take's end
        // or 120 seconds after the start, whichever comes first.
        to = to < from ? from : std::min ({ to, from + longest, shape.end });
        moments.trimTake (from, to, fades, std::move (completion));
        return;
    }

    const int n = samplesIn (moments.momentSource);
    const auto at = [n] (const juce::var& value) {
        return (int) juce::jlimit (0.0, (double) n, (double) n * fractionOf (value));
    };
    const int from = at (args[1]);
    int to = at (args[2]);
    to = to < from ? from : std::min (to, n);

    // Cut from the source and not from the last result, so a trim can be widened again and fades
    // do not pile up.
    moments.momentAudio = cutMomentRange (moments.momentSource, moments.momentRate, from, to, fades.fadeInSeconds,
                                          fades.fadeOutSeconds);
    moments.momentFrames = sliceMomentFrames (moments.sourceFrames, { from, std::max (from, to) }, moments.momentRate);
    completion (moments.momentDataJson());
}

// Undoes silenceAndOpenMoment(): the mute is lifted and the three restrike requests are raised,
// then the video work and the clip are stopped. Freeing the clip is left to
// releaseMomentPlaybackLater().
void LodestarEditor::closeMomentView()
{
    processor.outputMuted = false;
    processor.restrikeRequest = true;
    processor.layersRestrikeRequest = true;
    processor.splitRestrikeRequest = true;
    moments.momentPanelOpen = false;
    videos.cancelVideo();
    processor.playBuffer (nullptr, 0.0);
    momentTilt = false;
    moments.momentWav.reset();
}

void LodestarEditor::releaseMomentPlaybackLater()
{
    // The clip fades out in the audio block first; a view opened again
    // meanwhile keeps it.
    juce::Timer::callAfterDelay (releaseDelayMs, [editor = juce::Component::SafePointer<LodestarEditor> (this)] {
        // The editor may be gone after the delay, so the pointer is tested first. A clip still
        // playing is not released either.
        if (editor != nullptr && ! editor->moments.momentPanelOpen && ! editor->processor.auditionPlaying.load())
            editor->processor.releaseAudition();
    });
}
