/*
 * Renders a moment to a video file on a worker thread, one run at a time, and copies the result to
 * where the user wants it. prepareVideo can start the render ahead of the dialog;
 * momentVideoChosen then asks ensureVideo again, which joins or reuses that run if the ids match.
 * Delivery goes through momentVideoRendered, momentVideoDelivered on a worker, and
 * momentShareDone. The run's state has no lock and belongs to the message thread, so workers come
 * back through callAsync and must check owner().reach() before using this object.
 */
#include "recording/VideoJobs.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/JsonGuard.h"
#include "platform/MomentVideo.h"
#include "platform/UserPlaces.h"
#include "processor/LodestarProcessor.h"
#include "recording/MomentFingerprint.h"
#include "recording/MomentJobs.h"
#include "recording/MomentRenderJob.h"
#include "recording/VideoThread.h"

namespace
{
constexpr int keepCancellingMs = 150;

// Empty or non-numeric parts count as 0 and keep their place: "0.5,,1" gives 0.5, 0, 1. Empty text
// gives no numbers.
std::vector<float> numbersIn (const juce::String& text)
{
    juce::StringArray tokens;
    tokens.addTokens (text, ",", "");
    std::vector<float> numbers;
    numbers.reserve ((size_t) tokens.size());
    for (const auto& token : tokens)
        numbers.push_back (token.getFloatValue());
    return numbers;
}
} // namespace

// Decodes the Base64 text after the first comma. Text without a comma, bad Base64 and unreadable
// image data all give a null image.
juce::Image imageFromDataUrl (const juce::var& value)
{
    const auto text = value.toString();
    const int comma = text.indexOfChar (',');
    if (comma < 0)
        return {};

    juce::MemoryOutputStream bytes;
    if (! juce::Base64::convertFromBase64 (bytes, text.substring (comma + 1)))
        return {};
    auto image = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getDataSize());
    return image.isValid() ? image.convertedToFormat (juce::Image::ARGB) : juce::Image();
}

//==============================================================================
// This editor's two files; deleted when the last holder lets go.
struct VideoJobs::OwnFiles
{
    juce::File video;
    juce::File preset;

    // Creates both files empty under one shared id. Without a folder, or after 16 failed attempts,
    // both stay empty Files, which prepareVideo checks for.
    OwnFiles()
    {
        const auto folder = Platform::privateTempFolder();
        if (folder == juce::File())
            return;
        for (int attempt = 0; attempt < 16; ++attempt)
        {
            const auto id = juce::String::toHexString ((int) juce::Random::getSystemRandom().nextInt()).paddedLeft ('0', 8);
            video = folder.getChildFile ("orvo-moment-" + id + ".mp4");
            preset = folder.getChildFile ("orvo-sound-" + id + PresetManager::presetExtension);
            // Made here and only here: a name another editor took at the same time is drawn again.
            if (createNew (video))
            {
                if (createNew (preset))
                    return;
                // The two names are kept as a pair, so a video file whose preset name was taken is
                // given up as well.
                video.deleteFile();
            }
        }
        // The names tried last were not created here; left in place, they would make the
        // destructor delete files that belong to someone else.
        video = preset = juce::File();
    }

    static bool createNew (const juce::File& file)
    {
        // O_EXCL makes creation fail if the name exists, so checking and creating are one step.
        // Mode 0600 limits the file to this user, and O_CLOEXEC keeps the descriptor out of
        // programs started meanwhile.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::close (fd);
        return true;
    }

    ~OwnFiles()
    {
        if (video != juce::File())
            video.deleteFile();
        if (preset != juce::File())
            preset.deleteFile();
    }
};

// Owned rather than a self-deleting delayed call, so nothing waits on the
// message queue once these jobs are gone.
struct VideoJobs::CancelKeeper : juce::Timer
{
    explicit CancelKeeper (VideoJobs& j) : jobs (j) {}

    void timerCallback() override
    {
        // Stops once the cancelled run has ended or another has taken its place, so that a later
        // render is not cancelled by mistake.
        if (! jobs.videoRunning || ! jobs.videoCancelled || jobs.videoRunToken != token)
        {
            stopTimer();
            return;
        }
        Platform::cancelMomentVideo();
    }

    VideoJobs& jobs;
    int32_t token = 0;
};

VideoJobs::VideoJobs (LodestarProcessor& p, const MomentJobs& m, ChooserPort chooserPort, std::weak_ptr<const void> life,
                      Desktop d)
    : processor (p), moment (m), port (std::move (chooserPort)), editorLife (std::move (life)), desktop (std::move (d)),
      files (std::make_shared<OwnFiles>()), self (std::make_shared<VideoJobs*> (this)),
      cancelKeeper (std::make_unique<CancelKeeper> (*this))
{
}

// Defined here because destroying the unique_ptr to CancelKeeper needs the complete type, which
// only this file has.
VideoJobs::~VideoJobs() = default;

juce::File VideoJobs::videoFile() const
{
    return files->video;
}

juce::File VideoJobs::presetFile() const
{
    return files->preset;
}

VideoJobs::Owner VideoJobs::owner() const
{
    return { editorLife, self };
}

//==============================================================================
std::shared_ptr<MomentRender::Job> VideoJobs::renderJobFor (const juce::var& options) const
{
    // The inputs are gathered here, on the message thread, because the render itself runs on a
    // worker.
    auto job = std::make_shared<MomentRender::Job>();
    job->audio = moment.momentAudio;
    job->sampleRate = moment.momentRate;

    job->png = imageFromDataUrl (options["png"]);
    job->lit = imageFromDataUrl (options["lit"]);
    job->over = imageFromDataUrl (options["over"]);
    job->end = imageFromDataUrl (options["end"]);
    job->x0 = (int) options["x0"];
    job->x1 = (int) options["x1"];
    job->gy = (int) options["gy"];
    job->moves = numbersIn (options["moves"].toString());

    if (const auto* emojis = options["emojis"].getArray())
        for (const auto& emoji : *emojis)
            job->emojis.push_back ({ imageFromDataUrl (emoji["png"]), imageFromDataUrl (emoji["glow"]) });

    juce::StringArray colours;
    colours.addTokens (options["colors"].toString(), ",", "");
    // The colours are taken only as a complete set; with any other count the job keeps its own.
    if (colours.size() == (int) job->colors.size())
        for (size_t i = 0; i < job->colors.size(); ++i)
            job->colors[i] = colours[(int) i].getHexValue32();

    job->party = options["effects"].toString() == "party";
    return job;
}

VideoJobs::Maker VideoJobs::videoSetup (const juce::var& options, const juce::File& out)
{
    // The job is built at once, from the options and the moment as they are now. The Maker
    // returned is called by ensureVideo when a run starts, and the Render it gives runs on the
    // worker.
    auto job = renderJobFor (options);
    // Every render holds this editor's files, so they outlive the editor while one runs.
    return [job, out, files = files]() -> Render
    {
        return [job, out, files]
        { return out.getFullPathName().isNotEmpty() && Platform::renderMomentVideo (job, out); };
    };
}

// Brings the video for jobId into being and tells done whether it is there. The same id joins a
// run in progress or reuses a finished file; a different id cancels the current run and waits for
// it to end; otherwise a run starts now. An id of 0 matches nothing and so always renders.
void VideoJobs::ensureVideo (int64_t jobId, const juce::File& file, Maker makeJob, Done done)
{
    if (jobId != 0 && jobId == videoJobId && ! videoCancelled)
    {
        if (videoRunning)
        {
            if (done != nullptr)
                videoWaiters.push_back (std::move (done));
            return;
        }
        // The file exists from the start with no bytes in it, so its size is checked and not just
        // its presence.
        if (videoMade && file.getSize() >= 1)
        {
            // Answered by a later message, so on this path done does not run inside the caller's
            // own call.
            if (done != nullptr)
                juce::MessageManager::callAsync ([done = std::move (done)] { done (true); });
            return;
        }
    }

    if (videoRunning)
    {
        // Must come before videoPending is set: cancelVideo answers the waiting request with
        // false, and would otherwise turn away the new one. Only the latest request waits.
        cancelVideo();
        videoPending = [this, jobId, file, makeJob = std::move (makeJob), done = std::move (done)] (bool start)
        {
            // videoFinished passes true once the old run is over; cancelVideo passes false.
            if (start)
                ensureVideo (jobId, file, makeJob, done);
            else if (done != nullptr)
                done (false);
        };
        return;
    }

    videoJobId = 0;
    videoRunning = videoMade = videoCancelled = false;
    videoWaiters.clear();
    videoPending = nullptr;
    videoRunToken = 0;

    videoJobId = jobId;
    videoRunning = true;
    // Two runs can share an id when a cancelled one is asked for again, so the keeper tells them
    // apart by this token.
    videoRunToken = ++videoRunCounter;
    if (done != nullptr)
        videoWaiters.push_back (std::move (done));

    auto render = makeJob != nullptr ? makeJob() : Render();
    const bool started = render != nullptr && launchVideoThread ([render, jobId, back = owner()]
    {
        const bool ok = render();
        juce::MessageManager::callAsync ([back, jobId, ok]
                                         {
                                             if (auto* jobs = back.reach())
                                                 jobs->videoFinished (jobId, ok);
                                         });
    });
    // With no thread there will be no message later, so the run is ended here and its waiters hear
    // false.
    if (! started)
        videoFinished (jobId, false);
}

void VideoJobs::videoFinished (int64_t jobId, bool ok)
{
    // A result that does not belong to the current run is dropped.
    if (! videoRunning || jobId != videoJobId)
        return;

    videoRunning = false;
    // A render that finishes well after being cancelled still counts as not made.
    videoMade = ok && ! videoCancelled;
    if (videoCancelled)
        videoJobId = 0; // the next request for it renders again

    const bool made = videoMade;
    // The lists are moved out before anyone is called, because a waiter may call ensureVideo and
    // change them. The waiting request comes last, as it starts the next run.
    auto waiters = std::move (videoWaiters);
    videoWaiters.clear();
    auto pending = std::move (videoPending);
    videoPending = nullptr;
    for (auto& waiter : waiters)
        waiter (made);
    if (pending != nullptr)
        pending (true);
}

// Turns away the waiting request and asks the current run to stop. videoRunning stays true until
// videoFinished arrives, so no new run starts over one that is still ending.
void VideoJobs::cancelVideo()
{
    auto pending = std::move (videoPending);
    videoPending = nullptr;
    if (pending != nullptr)
        pending (false);

    if (videoRunning && ! videoCancelled)
    {
        videoCancelled = true;
        Platform::cancelMomentVideo();
        keepCancelling (videoRunToken);
    }
}

void VideoJobs::keepCancelling (int32_t token)
{
    // A run clears the flag as it starts: raise it for as long as the cancelled one lasts.
    cancelKeeper->token = token;
    cancelKeeper->startTimer (keepCancellingMs);
}

// Starts rendering before anyone asks for the file. True means that a video was requested, not
// that it is made; options that cannot give one also cancel the current run.
bool VideoJobs::prepareVideo (const juce::var& options)
{
    const auto out = videoFile();
    if (options.getDynamicObject() == nullptr || options["kind"].toString() != "video"
        || moment.momentAudio.getNumSamples() == 0 || out == juce::File())
    {
        cancelVideo();
        return false;
    }
    // The fingerprint serves as the job id, so calling again with an equal one does not render
    // twice.
    ensureVideo (momentFingerprint (options, moment.momentAudio, moment.momentRate), out, videoSetup (options, out), {});
    return true;
}

//==============================================================================
void VideoJobs::answer (const VideoShare& share, bool ok, bool copied)
{
    // The reply object is filled in place, and completion is called even when the reply is not an
    // object.
    if (auto* reply = share.reply.getDynamicObject())
    {
        reply->setProperty ("ok", ok);
        if (copied)
            reply->setProperty ("copied", true);
    }
    if (share.completion != nullptr)
        share.completion (share.reply);
}

void VideoJobs::saveVideo (ChooserRequest request, VideoShare share)
{
    chooseSaveTarget (port, std::move (request), ".mp4", editorLife, [back = owner(), share = std::move (share)] (const juce::URL& chosen)
                      {
                          if (auto* jobs = back.reach())
                              jobs->momentVideoChosen (chosen, share);
                      });
}

void VideoJobs::momentVideoChosen (const juce::URL& chosen, const VideoShare& share)
{
    // A dismissed dialog gives an empty URL, which is not a local file either, so it is answered
    // in the same way.
    if (! chosen.isLocalFile())
    {
        answer (share, false, false);
        return;
    }

    // Holding files keeps the rendered video on disk until the copy is done, even if the editor
    // closes meanwhile.
    Delivery delivery { share, chosen.getLocalFile().withFileExtension (".mp4"), owner(), files };
    ensureVideo (share.key, share.video, share.maker, [back = owner(), delivery] (bool made)
                 {
                     if (auto* jobs = back.reach())
                         jobs->momentVideoRendered (made, delivery);
                 });
}

void VideoJobs::momentVideoRendered (bool made, const Delivery& delivery)
{
    // Copying a video can take a while, so it runs on a worker. A failed render takes the same way
    // and is answered at the end.
    if (! launchVideoThread ([delivery, made] { momentVideoDelivered (delivery, made); }))
        answer (delivery.share, false, false);
}

void VideoJobs::momentVideoDelivered (Delivery delivery, bool made)
{
    bool ok = false;
    if (made && delivery.target.getParentDirectory().createDirectory().wasOk())
        ok = delivery.share.video.copyFileTo (delivery.target);

    // link runs on the worker, and even when the copy failed, so it must not rely on
    // message-thread state. The text is worked out before delivery is moved into the message
    // below.
    const auto text = delivery.share.link != nullptr ? delivery.share.link (delivery.share.text) : delivery.share.text;
    juce::MessageManager::callAsync ([delivery = std::move (delivery), ok, text]
                                     {
                                         // If the editor has gone, the copied file stays but
                                         // nobody is answered.
                                         if (auto* jobs = delivery.owner.reach())
                                             jobs->momentShareDone (ok, delivery, text);
                                     });
}

void VideoJobs::momentShareDone (bool ok, const Delivery& delivery, const juce::String& text)
{
    // The preset lands beside the video under the same base name. Its copy is an extra: a failure
    // here does not change ok.
    if (ok && delivery.share.presetFile != juce::File())
        delivery.share.presetFile.copyFileTo (delivery.target.withFileExtension (PresetManager::presetExtension));

    bool copied = false;
    if (ok)
    {
        if (desktop.revealFile != nullptr)
            desktop.revealFile (delivery.target);
        if (text.isNotEmpty() && desktop.copyToClipboard != nullptr)
        {
            desktop.copyToClipboard (text);
            // Reported only when there was text and a clipboard function to take it.
            copied = true;
        }
    }
    answer (delivery.share, ok, copied);
}

juce::String VideoJobs::momentPresetJson (const juce::var& card) const
{
    auto value = parseJsonSafely (processor.presets.currentPresetJson (false, false));
    // The card is added only if both it and the parsed preset are objects; otherwise the preset
    // goes out without it.
    if (auto* object = value.getDynamicObject(); object != nullptr && card.getDynamicObject() != nullptr)
        object->setProperty ("card", card);
    return juce::JSON::toString (value);
}
