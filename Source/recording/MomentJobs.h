#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "recording/MomentFrame.h"
#include "recording/OwnerToken.h"
#include "recording/SaveTargetChooser.h"
#include "recording/SessionRecorder.h"

class LodestarProcessor;

// The editor's moment: the one moment the page's moment panel shows (a
// capture of the processor's moment buffer, the last two minutes of a take,
// or a preview phrase), the background jobs that read takes and render
// previews, trimming, the data the page draws and plays, saving the moment as
// an audio file, and the kept moment on disk.
//
// The editor owns one, built with its processor, the way it opens dialogs and
// a token it holds for its own life. Everything here runs on the message
// thread except the job bodies, which work only on the values copied into
// their closures. A job's completion installs its result only while the token
// lives, this object exists and its request is still the newest; otherwise it
// answers {"stale": true}, or nothing at all once the editor has gone.
class MomentJobs
{
public:
    using Completion = std::function<void (const juce::var&)>;

    // The live moment put aside while a take or a preview is shown.
    struct StashedMoment
    {
        juce::AudioBuffer<float> audio;
        std::vector<MomentFrame> frames;
        double rate = 48000.0;
        int32_t stamp = 0;
        bool fromKept = false;
        bool valid = false;
    };

    // The page's fades for a trim, in seconds.
    struct MomentRange
    {
        double fadeInSeconds = 0.0;
        double fadeOutSeconds = 0.0;
    };

    // What a job's completion needs to find its way back.
    using Owner = OwnerToken<MomentJobs>;

    struct LoadJob
    {
        Owner owner;
        juce::File takeWav;
        int64_t from = 0;
        int64_t to = 0;
        int request = 0;
        Completion completion;
        MomentRange range;
    };

    struct LoadResult
    {
        Owner owner;
        std::shared_ptr<juce::AudioBuffer<float>> buffer;
        int64_t from = 0;
        int64_t to = 0;
        int request = 0;
        Completion completion;
        MomentRange range;
    };

    struct ShapeJob
    {
        Owner owner;
        juce::File takeWav;
        int request = 0;
        Completion completion;
    };

    struct ShapeResult
    {
        Owner owner;
        std::shared_ptr<juce::AudioBuffer<float>> buffer;
        std::shared_ptr<SessionRecorder::TakeShape> shape;
        int64_t from = 0;
        juce::File takeWav;
        double rate = 48000.0;
        int request = 0;
        Completion completion;
    };

    struct PreviewJob
    {
        Owner owner;
        std::shared_ptr<LodestarProcessor> processor;
        juce::String kind;
        int transpose = 0;
        int request = 0;
        std::shared_ptr<std::atomic<int>> latestRequest;
        Completion completion;
    };

    struct PreviewResult
    {
        Owner owner;
        std::shared_ptr<LodestarProcessor> processor;
        std::shared_ptr<juce::AudioBuffer<float>> buffer;
        int request = 0;
        Completion completion;
    };

    // What the "save this moment" dialog's result carries.
    struct MomentJobClosure
    {
        Completion completion;
        juce::var reply; // a juce::DynamicObject; gets "ok"
        juce::String format;
        juce::String extension;
    };

    // What the kept-moment writer carries to its thread.
    struct KeepMomentTask
    {
        juce::File folder;
        std::shared_ptr<const juce::AudioBuffer<float>> audio;
        std::shared_ptr<const std::vector<MomentFrame>> frames;
        double rate = 48000.0;
    };

    MomentJobs (LodestarProcessor& processor, ChooserPort port, std::weak_ptr<const void> editorLife);
    // Running jobs go on; their completions find nothing and answer nothing.
    // A preview render stops at its next block.
    ~MomentJobs();

    //==========================================================================
    // The moment as held and shown.

    juce::AudioBuffer<float> momentAudio { 2, 0 };  // as shown, trimmed and saved
    juce::MemoryBlock momentWav;                    // served to the page as "moment.wav"
    juce::AudioBuffer<float> momentSource { 2, 0 }; // the whole held moment before the trim
    std::vector<MomentFrame> momentFrames;          // the frames of momentAudio
    std::vector<MomentFrame> sourceFrames;          // the frames of momentSource
    double momentRate = 48000.0;
    bool momentHeld = false;      // a capture or a take excerpt with sound
    int32_t momentStamp = 0;      // the processor's lastOwnSoundTime when it was taken
    bool momentFromTake = false;  // momentSource was read from a take's WAV
    bool momentFromKept = false;  // the live moment came back from the kept files
    SessionRecorder::TakeShape takeShape;
    juce::File takeFile;
    int64_t sourceOffset = 0;     // the take frame where momentSource begins
    StashedMoment stashedMoment;
    bool momentPanelOpen = false;
    int32_t momentRequest = 0;    // the newest request; only grows
    std::shared_ptr<std::atomic<int>> latestRequest = std::make_shared<std::atomic<int>> (0);

    // The processor's lastOwnSoundTime as a moment stamp.
    int32_t currentStamp() const noexcept;

    //==========================================================================
    // Requests that run a job. Each takes the next request number and answers
    // only through its completion.

    // [from, to) of the held take's WAV, trimmed with range.
    void startLoad (int64_t from, int64_t to, MomentRange range, Completion completion);
    // A take's shape and its last 120 s.
    void startShape (const juce::File& takeWav, Completion completion);
    // The preview phrase on a processor made by makePreviewProcessor.
    void startPreview (std::shared_ptr<LodestarProcessor> previewProcessor, const juce::String& kind, int transpose,
                       Completion completion);
    // A private processor with the main processor's current sound, ready for
    // the preview of kind.
    std::shared_ptr<LodestarProcessor> makePreviewProcessor (const juce::String& kind) const;

    // The trim of a take-backed moment, take frames [from, to): cut at once
    // and answered with the moment data when the range lies in the loaded
    // audio, else loaded (at most 120 s from from) by a job.
    void trimTake (int64_t from, int64_t to, MomentRange range, Completion completion);

    // Job bodies (their own threads) and their completions (message thread).
    static void momentLoadJob (LoadJob job);
    void momentAudioReady (const LoadResult& result);
    static void momentShapeJob (ShapeJob job);
    void momentShapeReady (const ShapeResult& result);
    static void momentPreviewJob (PreviewJob job);
    void momentPreviewReady (const PreviewResult& result);

    // momentAudio := take frames [from, to) cut out of momentSource, with a
    // 10 ms ramp where the cut meets the edge of the loaded audio inside the
    // take. Clears momentFrames.
    void applyMomentRange (int64_t from, int64_t to, const MomentRange& range);
    // Puts a live moment that is still the newest playing aside.
    void stashLiveMoment();
    // The held moment comes from a take whose WAV is still there.
    bool momentFileReady() const;

    //==========================================================================
    // What the page gets.

    // {seconds, left, right, bright, pitch, wheel, pressure, motion, video};
    // rebuilds momentWav first.
    juce::var momentDataJson();
    // Adds {overview, total, range, span, take} to data when it is an object
    // and a take is held; otherwise data unchanged.
    juce::var momentOverviewJson (juce::var data) const;

    //==========================================================================
    // Saving the moment's audio where the user picks.

    // ".ogg" for "ogg", ".wav" for "wav", else ".flac".
    static juce::String momentSaveExtension (const juce::String& format);
    // Opens the dialog; the file chosen gets the format's extension, asking
    // again when that names another file that exists.
    void saveMoment (ChooserRequest request, const juce::String& format, juce::var reply, Completion completion);
    // The dialog's result: writes momentAudio (FLAC unless the format is
    // "ogg" or "wav") and answers the reply with "ok".
    void momentSaveChosen (const juce::URL& chosen, const MomentJobClosure& closure);

    //==========================================================================
    // The kept moment. keepMomentOnDisk writes the live moment (held, or
    // stashed while a take or a preview is shown) on a job and returns its
    // stamp, 0 when there was nothing to keep. armKeptRestore sets the
    // pending flag with the stamp the kept moment belongs to;
    // restoreKeptMoment then puts it back once, when the processor has
    // played nothing since and no moment of that playing is held.
    int32_t keepMomentOnDisk();
    static void writeKeptMomentJob (const KeepMomentTask& task);
    void armKeptRestore (int32_t stamp);
    void restoreKeptMoment();

    // Where the kept moment lives; tests point it elsewhere.
    juce::File keptFolder = SessionRecorder::keptMomentFolder();

private:
    int nextRequest();
    Owner owner() const;
    static void answerStale (const Completion& completion);
    template <typename Job>
    bool launch (Job job, void (*body) (Job));
    // Hands a job's result to its completion on the message thread.
    template <typename Result>
    static void post (Result result, void (MomentJobs::*ready) (const Result&));
    // The whole buffer as source and shown moment, without frames.
    void showWhole (const std::shared_ptr<juce::AudioBuffer<float>>& buffer);

    LodestarProcessor& processor;
    ChooserPort port;
    std::weak_ptr<const void> editorLife;
    std::shared_ptr<MomentJobs*> self;

    bool restorePending = false;
    int32_t keptStamp = 0;

    JUCE_DECLARE_NON_COPYABLE (MomentJobs)
};
