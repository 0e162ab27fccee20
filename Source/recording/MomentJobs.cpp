/*
 * Moves the shown moment from one source to the next while background jobs read takes and render
 * previews. A start method draws a request number and launches a static job body, which posts its
 * result to the message thread, where the matching ready method installs it or answers stale if a
 * newer request exists. Installed audio lands in momentSource, momentAudio is the part that is
 * shown and saved, and momentDataJson turns that part into a WAV and lists for the page. The ready
 * methods that replace the moment with a take or a preview stash a live one first, so that it can
 * still be kept on disk.
 */
#include "recording/MomentJobs.h"

#include <cmath>

#include <juce_events/juce_events.h>

#include "processor/LodestarProcessor.h"
#include "recording/MomentAnalysis.h"
#include "recording/MomentThreads.h"
#include "recording/PreviewRender.h"

namespace
{
constexpr double longestExcerptSeconds = 120.0;

// Three decimals, worked out in single precision.
double rounded (float v)
{
    // For example 0.12345 becomes 123.45, then 123, then 0.123. The widening to double comes last,
    // so the result is the float nearest to 0.123.
    return (double) (std::round (v * 1000.0f) / 1000.0f);
}

juce::var roundedList (const std::vector<float>& values)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) values.size());
    for (const float v : values)
        list.add (rounded (v));
    return list;
}

juce::var staleAnswer()
{
    // The var returned holds a reference to the new object, which frees it once the last var lets
    // go.
    auto* object = new juce::DynamicObject();
    object->setProperty ("stale", true);
    return object;
}

juce::AudioBuffer<float> copyOf (const std::shared_ptr<juce::AudioBuffer<float>>& buffer)
{
    // A job that read nothing gives two channels of no samples, the same empty state the members
    // start in, so callers need no null check.
    if (buffer == nullptr || buffer->getNumChannels() == 0)
        return juce::AudioBuffer<float> (2, 0);
    return *buffer;
}

int samplesIn (const std::shared_ptr<juce::AudioBuffer<float>>& buffer)
{
    return buffer != nullptr && buffer->getNumChannels() > 0 ? buffer->getNumSamples() : 0;
}
} // namespace

//==============================================================================
MomentJobs::MomentJobs (LodestarProcessor& p, ChooserPort chooserPort, std::weak_ptr<const void> life)
    : processor (p), port (std::move (chooserPort)), editorLife (std::move (life)), self (std::make_shared<MomentJobs*> (this))
{
}

MomentJobs::~MomentJobs()
{
    // Results already queued hold an owner made from this token, and post asks that owner for the
    // object before calling into it. The counter is shared with a running preview job, so it
    // outlives this object, and -1 matches no request because numbers start at 1.
    self.reset();
    // A preview still rendering for this object gives up at its next block.
    latestRequest->store (-1);
}

int32_t MomentJobs::currentStamp() const noexcept
{
    // The time is cut to 32 bits. Stamps are compared here only for equality, never for which is
    // later.
    return (int32_t) processor.lastOwnSoundTime.load();
}

MomentJobs::Owner MomentJobs::owner() const
{
    return { editorLife, self };
}

void MomentJobs::answerStale (const Completion& completion)
{
    if (completion != nullptr)
        completion (staleAnswer());
}

int MomentJobs::nextRequest()
{
    // The number is kept twice: the ready methods compare with momentRequest on the message
    // thread, while a render polls the atomic copy from its own thread.
    ++momentRequest;
    latestRequest->store (momentRequest);
    return momentRequest;
}

template <typename Result>
void MomentJobs::post (Result result, void (MomentJobs::*ready) (const Result&))
{
    // The closure must be copyable for callAsync. The results hold their audio through shared
    // pointers, so a copy of one does not copy samples.
    juce::MessageManager::callAsync ([result = std::move (result), ready]
                                     {
                                         if (auto* jobs = result.owner.reach())
                                             (jobs->*ready) (result);
                                     });
}

void MomentJobs::showWhole (const std::shared_ptr<juce::AudioBuffer<float>>& buffer)
{
    momentSource = copyOf (buffer);
    // Neither a take nor a preview brings frames, and those of the previous moment would be drawn
    // against the wrong audio.
    sourceFrames.clear();
    momentAudio = momentSource;
    momentFrames.clear();
}

template <typename Job>
bool MomentJobs::launch (Job job, void (*body) (Job))
{
    // Copied before job is moved into the thread's closure, since the failure path below could not
    // answer through a moved-from completion.
    auto completion = job.completion;
    if (MomentThreads::launch ([job = std::move (job), body]() mutable { body (std::move (job)); }))
        return true;
    // No thread: the page still gets its one answer.
    answerStale (completion);
    return false;
}

//==============================================================================
void MomentJobs::startLoad (int64_t from, int64_t to, MomentRange range, Completion completion)
{
    const int request = nextRequest();
    // takeFile goes in by value, so the thread keeps reading the same file even if another take is
    // installed meanwhile.
    launch<LoadJob> ({ owner(), takeFile, from, to, request, std::move (completion), range }, &MomentJobs::momentLoadJob);
}

void MomentJobs::startShape (const juce::File& takeWav, Completion completion)
{
    const int request = nextRequest();
    launch<ShapeJob> ({ owner(), takeWav, request, std::move (completion) }, &MomentJobs::momentShapeJob);
}

void MomentJobs::startPreview (std::shared_ptr<LodestarProcessor> previewProcessor, const juce::String& kind,
                               int transpose, Completion completion)
{
    const int request = nextRequest();
    // The job also gets the shared counter, so the render can notice a newer request without
    // touching this object.
    launch<PreviewJob> ({ owner(), std::move (previewProcessor), kind, transpose, request, latestRequest, std::move (completion) },
                        &MomentJobs::momentPreviewJob);
}

std::shared_ptr<LodestarProcessor> MomentJobs::makePreviewProcessor (const juce::String& kind) const
{
    // The sound is handed over as a block of state, which gives the render job a processor of its
    // own while the main one goes on playing.
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    auto preview = std::make_shared<LodestarProcessor>();
    preparePreviewProcessor (*preview, state, kind);
    return preview;
}

void MomentJobs::trimTake (int64_t from, int64_t to, MomentRange range, Completion completion)
{
    // The loaded audio covers take frames sourceOffset to sourceOffset + loaded. With an offset of
    // 480000 and 5760000 samples loaded, any range within 480000..6240000 is cut without reading
    // the file.
    const int64_t loaded = momentSource.getNumSamples();
    if (from >= sourceOffset && to <= sourceOffset + loaded)
    {
        applyMomentRange (from, to, range);
        completion (momentDataJson());
        return;
    }
    // At 48000 Hz this moves to back to at most from + 5760000. The shortened end also travels
    // with the job, so the later trim uses it too.
    to = juce::jmin (to, from + (int64_t) (takeShape.rate * longestExcerptSeconds));
    startLoad (from, to, range, std::move (completion));
}

//==============================================================================
void MomentJobs::momentLoadJob (LoadJob job)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (
        SessionRecorder::readWavTail (job.takeWav, job.from, job.to, longestExcerptSeconds));
    LoadResult result { job.owner, std::move (buffer), job.from, job.to, job.request, std::move (job.completion), job.range };
    post (std::move (result), &MomentJobs::momentAudioReady);
}

void MomentJobs::momentAudioReady (const LoadResult& result)
{
    // Stale also covers a moment that no longer comes from a take, a WAV that has gone and a read
    // that gave no samples. Nothing has been changed by then, so the moment shown stays as it was.
    if (result.request != momentRequest || ! momentFileReady() || samplesIn (result.buffer) == 0)
    {
        answerStale (result.completion);
        return;
    }

    momentSource = copyOf (result.buffer);
    // Has to be set before applyMomentRange, which subtracts it from the take frames to find
    // positions in the new buffer.
    sourceOffset = result.from;
    applyMomentRange (result.from, result.to, result.range);
    result.completion (momentDataJson());
}

void MomentJobs::momentShapeJob (ShapeJob job)
{
    auto shape = std::make_shared<SessionRecorder::TakeShape>();
    auto buffer = std::make_shared<juce::AudioBuffer<float>>();
    int64_t from = 0;
    if (SessionRecorder::readWav (job.takeWav, *shape))
    {
        // A 300 s take at 48000 Hz ending at frame 14400000 starts its excerpt at 8640000. For a
        // take shorter than 120 s the difference falls before the take, and shape->start wins.
        from = juce::jmax (shape->start, shape->end - (int64_t) (shape->rate * longestExcerptSeconds));
        *buffer = SessionRecorder::readWavTail (job.takeWav, from, shape->end, longestExcerptSeconds);
    }

    // Read out first because the list below moves shape away before it reaches the rate.
    const double rate = shape->rate;
    ShapeResult result { job.owner, std::move (buffer), std::move (shape), from, job.takeWav, rate, job.request,
                         std::move (job.completion) };
    post (std::move (result), &MomentJobs::momentShapeReady);
}

void MomentJobs::momentShapeReady (const ShapeResult& result)
{
    if (result.request != momentRequest)
    {
        answerStale (result.completion);
        return;
    }

    // Must come before the assignments below, as it decides from momentHeld, momentStamp and
    // momentFromTake whether the old moment is live.
    stashLiveMoment();
    momentRate = result.rate;
    // A take that could not be read is still installed, but as not held and with empty audio.
    momentHeld = samplesIn (result.buffer) > 0;
    momentFromTake = true;
    // With the present stamp, loaded take audio also keeps restoreKeptMoment from replacing it
    // until the processor sounds again.
    momentStamp = currentStamp();

    showWhole (result.buffer);

    takeShape = result.shape != nullptr ? *result.shape : SessionRecorder::TakeShape {};
    takeFile = result.takeWav;
    sourceOffset = result.from;
    // takeShape and sourceOffset have to be in place by now, since the overview is worked out from
    // them.
    result.completion (momentOverviewJson (momentDataJson()));
}

void MomentJobs::momentPreviewJob (PreviewJob job)
{
    // Captured by value below, so the check stays valid even if MomentJobs goes during the render.
    // Any other number in the counter, a newer request or the destructor's -1, ends the render.
    const auto latest = job.latestRequest;
    const int request = job.request;
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (
        renderPreview (*job.processor, job.kind, job.transpose, [latest, request] { return latest->load() != request; }));

    // The processor goes with the answer, to be released on the message thread.
    PreviewResult result { job.owner, std::move (job.processor), std::move (buffer), request, std::move (job.completion) };
    post (std::move (result), &MomentJobs::momentPreviewReady);
}

void MomentJobs::momentPreviewReady (const PreviewResult& result)
{
    if (result.request != momentRequest)
    {
        answerStale (result.completion);
        return;
    }

    stashLiveMoment();
    momentRate = Preview::sampleRate;
    // Clearing both flags marks the preview as neither take nor live moment: momentFileReady
    // refuses loads, stashLiveMoment will not put the preview aside, and keepMomentOnDisk falls
    // through to the stash.
    momentFromTake = false;
    momentHeld = false;

    showWhole (result.buffer);

    auto data = momentDataJson();
    if (auto* object = data.getDynamicObject())
    {
        object->setProperty ("total", (double) momentSource.getNumSamples() / Preview::sampleRate);
        object->setProperty ("taste", true);
    }
    result.completion (data);
}

//==============================================================================
void MomentJobs::applyMomentRange (int64_t from, int64_t to, const MomentRange& range)
{
    const int64_t n = momentSource.getNumSamples();
    // Take frames become buffer positions, held inside the buffer. With sourceOffset 1000 and 500
    // samples, the range 1200..1600 gives 200..500. After the clamp both fit an int, as n came
    // from one.
    const auto f = juce::jlimit<int64_t> (0, n, from - sourceOffset);
    const auto t = juce::jlimit<int64_t> (0, n, to - sourceOffset);

    momentAudio = cutMomentRange (momentSource, momentRate, (int) f, (int) t, range.fadeInSeconds, range.fadeOutSeconds);

    if (momentAudio.getNumChannels() > 0)
    {
        const int samples = momentAudio.getNumSamples();
        // 10 ms is 480 samples at 48000 Hz. Half the length is the limit so that the two ramps
        // never overlap: a cut of 600 samples gets 300 each.
        const int e = juce::jmin ((int) (momentRate * 0.01), samples / 2);
        if (e > 0)
        {
            // The loaded audio's own edge is not the take's: don't let it click.
            const bool rampIn = f == 0 && takeShape.start < from;
            // A cut that starts or ends where the take itself does gets no ramp here. In a take of
            // 0..14400000 loaded from 8640000, a cut of the whole excerpt ramps in but not out.
            const bool rampOut = t == n && to < takeShape.end;
            for (int c = 0; c < momentAudio.getNumChannels(); ++c)
            {
                if (rampIn)
                    momentAudio.applyGainRamp (c, 0, e, 0.0f, 1.0f);
                if (rampOut)
                    momentAudio.applyGainRamp (c, samples - e, e, 1.0f, 0.0f);
            }
        }
    }
    momentFrames.clear();
}

void MomentJobs::stashLiveMoment()
{
    // A changed stamp means the processor has sounded since, so this moment is no longer the
    // latest playing. On refusal an earlier stash stays as it is.
    if (! momentHeld || momentSource.getNumSamples() == 0 || momentStamp != currentStamp() || momentFromTake)
        return;

    stashedMoment.audio = momentSource;
    stashedMoment.frames = sourceFrames;
    stashedMoment.rate = momentRate;
    stashedMoment.stamp = momentStamp;
    stashedMoment.fromKept = momentFromKept;
    stashedMoment.valid = true;
}

bool MomentJobs::momentFileReady() const
{
    return momentFromTake && takeShape.start < takeShape.end && takeFile.existsAsFile();
}

//==============================================================================
juce::var MomentJobs::momentDataJson()
{
    // Made from the same momentAudio as the lists below, so what the page plays matches what it
    // draws.
    momentWav = SessionRecorder::wavToMemory (momentAudio, momentRate);

    const auto a = momentAnalysis160 (momentAudio, momentRate, momentFrames);
    const double seconds = momentRate > 0.0 ? (double) momentAudio.getNumSamples() / momentRate : 0.0;

    auto* data = new juce::DynamicObject();
    juce::var result (data);
    data->setProperty ("seconds", seconds);
    data->setProperty ("left", roundedList (a.left));
    data->setProperty ("right", roundedList (a.right));
    data->setProperty ("bright", roundedList (a.bright));
    data->setProperty ("pitch", roundedList (a.pitch));
    data->setProperty ("wheel", roundedList (a.wheel));
    data->setProperty ("pressure", roundedList (a.pressure));

    juce::Array<juce::var> motion;
    if (a.motion)
    {
        // The features are flattened into one list, VideoFrameFeature::numValues numbers for each,
        // one feature after another. Without motion the list is sent empty.
        const auto features = videoFrameFeatures (momentFrames, seconds);
        motion.ensureStorageAllocated ((int) features.size() * VideoFrameFeature::numValues);
        for (const auto& feature : features)
            for (const float v : feature.values)
                motion.add (rounded (v));
    }
    data->setProperty ("motion", motion);
    data->setProperty ("video", true);
    return result;
}

juce::var MomentJobs::momentOverviewJson (juce::var data) const
{
    auto* object = data.getDynamicObject();
    // An empty take range would make span zero and the fractions below meaningless.
    if (object == nullptr || takeShape.end <= takeShape.start)
        return data;

    // The range is given as fractions of the take. For a take of 0..14400000 with 5760000 samples
    // loaded from 8640000, it is 0.6 to 1.0.
    const auto span = (double) (takeShape.end - takeShape.start);
    const auto start = (double) (sourceOffset - takeShape.start);
    const auto end = (double) (sourceOffset + momentSource.getNumSamples() - takeShape.start);

    object->setProperty ("overview", roundedList (takeShape.peaks));
    object->setProperty ("total", span / takeShape.rate);
    object->setProperty ("range", juce::Array<juce::var> { start / span, juce::jmin (1.0, end / span) });
    object->setProperty ("span", longestExcerptSeconds);
    object->setProperty ("take", true);
    return data;
}

//==============================================================================
juce::String MomentJobs::momentSaveExtension (const juce::String& format)
{
    if (format == "ogg")
        return ".ogg";
    if (format == "wav")
        return ".wav";
    return ".flac";
}

void MomentJobs::saveMoment (ChooserRequest request, const juce::String& format, juce::var reply, Completion completion)
{
    MomentJobClosure closure { std::move (completion), std::move (reply), format, momentSaveExtension (format) };
    // Copied out because closure is moved into the callback within the same call that needs the
    // extension.
    const auto extension = closure.extension;
    chooseSaveTarget (port, std::move (request), extension, editorLife,
                      [jobs = owner(), closure = std::move (closure)] (const juce::URL& chosen)
                      {
                          if (auto* self = jobs.reach())
                              self->momentSaveChosen (chosen, closure);
                      });
}

void MomentJobs::momentSaveChosen (const juce::URL& chosen, const MomentJobClosure& closure)
{
    bool ok = false;
    juce::File file;
    // A result that is not a local file writes nothing, but the page still gets its reply, with
    // "ok" false.
    if (chosen.isLocalFile())
    {
        file = chosen.getLocalFile().withFileExtension (closure.extension);
        // What is written follows the extension the file gets, so a format
        // word the page got wrong can't put WAV data into a ".flac" file.
        const juce::String written = closure.extension == ".ogg"   ? "ogg"
                                     : closure.extension == ".wav" ? "wav"
                                                                   : "flac";
        // Writes momentAudio as it is when the dialog returns, which includes a trim made while it
        // was open.
        ok = SessionRecorder::writeAudioFile (momentAudio, momentRate, written, file);
    }

    if (auto* object = closure.reply.getDynamicObject())
    {
        object->setProperty ("ok", ok);
        if (ok)
            object->setProperty ("file", file.getFullPathName());
    }
    if (closure.completion != nullptr)
        closure.completion (closure.reply);
}

//==============================================================================
int32_t MomentJobs::keepMomentOnDisk()
{
    KeepMomentTask task;
    task.folder = keptFolder;
    int32_t stamp = 0;
    if (momentHeld && ! momentFromTake && momentSource.getNumSamples() > 0)
    {
        // The job gets its own const copies, so the message thread may replace the moment while
        // the files are being written.
        task.audio = std::make_shared<const juce::AudioBuffer<float>> (momentSource);
        task.frames = std::make_shared<const std::vector<MomentFrame>> (sourceFrames);
        task.rate = momentRate;
        stamp = momentStamp;
    }
    else if (stashedMoment.valid && stashedMoment.audio.getNumSamples() > 0)
    {
        // The stash is written even if the processor has played since. Its old stamp goes with it,
        // and restoreKeptMoment refuses a stamp that is not current.
        task.audio = std::make_shared<const juce::AudioBuffer<float>> (stashedMoment.audio);
        task.frames = std::make_shared<const std::vector<MomentFrame>> (stashedMoment.frames);
        task.rate = stashedMoment.rate;
        stamp = stashedMoment.stamp;
    }
    else
    {
        return 0;
    }

    keptStamp = stamp;
    MomentThreads::launch ([task = std::move (task)] { writeKeptMomentJob (task); });
    return stamp;
}

void MomentJobs::writeKeptMomentJob (const KeepMomentTask& task)
{
    // After a failed write the kept moment is removed, so that a later restore does not pick up a
    // partial one.
    if (task.audio == nullptr || task.frames == nullptr
        || ! SessionRecorder::writeKeptMoment (task.folder, *task.audio, task.rate, *task.frames))
        SessionRecorder::deleteKeptMoment (task.folder);
}

void MomentJobs::armKeptRestore (int32_t stamp)
{
    restorePending = true;
    keptStamp = stamp;
}

void MomentJobs::restoreKeptMoment()
{
    // The flag is used up before any check, so a refused or failed restore is not tried again
    // until armKeptRestore is called.
    const bool pending = std::exchange (restorePending, false);
    const int32_t now = currentStamp();
    if (! pending || (momentSource.getNumSamples() > 0 && momentStamp == now) || keptStamp != now)
        return;

    // Read into locals first, so a failed read leaves the moment shown untouched.
    juce::AudioBuffer<float> audio;
    double rate = 48000.0;
    std::vector<MomentFrame> frames;
    if (! SessionRecorder::readKeptMoment (keptFolder, audio, rate, frames))
        return;

    momentSource = std::move (audio);
    sourceFrames = std::move (frames);
    momentRate = rate;
    momentHeld = momentSource.getNumSamples() > 0;
    momentFromTake = false;
    // Equal to the current stamp after the check above, which lets stashLiveMoment treat the
    // restored moment as live.
    momentStamp = keptStamp;
    momentFromKept = true;
    momentAudio = momentSource;
    momentFrames = sourceFrames;
}
