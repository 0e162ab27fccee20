#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "recording/OwnerToken.h"
#include "recording/SaveTargetChooser.h"

class LodestarProcessor;
class MomentJobs;
namespace MomentRender
{
struct Job;
}

// The picture a data URL carries ("data:image/png;base64,..."), as ARGB; a
// null picture when the text has no "," or doesn't decode.
juce::Image imageFromDataUrl (const juce::var& value);

// The editor's moment videos: at most one render at a time on an "Orvo
// video" thread, shared by every request for the same video (the page may
// render ahead with "prepare" and save later), a request for another video
// cancelling the running one and starting once it has stopped, and saving a
// made video where the user picks, with the sound's preset beside it and the
// share text on the clipboard.
//
// The editor owns one, built with its processor, its moment (momentAudio and
// momentRate are read from it), the way it opens dialogs, the token it holds
// for its own life, and the desktop's clipboard and file browser. Message
// thread only, except the render and delivery bodies. A render's end that
// arrives once the token has gone is dropped; a delivery already under way
// still copies its file but answers nothing.
class VideoJobs
{
public:
    using Completion = std::function<void (const juce::var&)>;
    using Render = std::function<bool()>;
    using Maker = std::function<Render()>;
    using Done = std::function<void (bool made)>;
    // The share link's applyTo: the text with its long link made short (it
    // may wait for the central service); empty when the share has no link.
    using ShareLink = std::function<juce::String (const juce::String& text)>;

    struct Desktop
    {
        std::function<void (const juce::String&)> copyToClipboard;
        std::function<void (const juce::File&)> revealFile;
    };

    // What saving a video carries from the "send" request to its answer.
    struct VideoShare
    {
        Completion completion;
        juce::var reply; // a juce::DynamicObject; gets "ok" and maybe "copied"
        juce::String text;
        juce::File presetFile; // none: no preset travels with the video
        ShareLink link;
        int64_t key = 0;
        juce::File video; // where the render writes
        Maker maker;
    };

    // What a completion needs to find its way back.
    using Owner = OwnerToken<VideoJobs>;

    struct Delivery
    {
        VideoShare share;
        juce::File target;
        Owner owner;
        std::shared_ptr<const void> filesInUse; // keeps this editor's files until the copy is done
    };

    VideoJobs (LodestarProcessor& processor, const MomentJobs& moment, ChooserPort port,
               std::weak_ptr<const void> editorLife, Desktop desktop);
    // Deletes this editor's video and preset files, or leaves that to the
    // last render or delivery still using them.
    ~VideoJobs();

    //==========================================================================
    // The render state.
    int64_t videoJobId = 0; // key of the current or last render; 0: none
    bool videoRunning = false;
    bool videoMade = false;     // the last render of videoJobId made its file
    bool videoCancelled = false;
    std::vector<Done> videoWaiters;
    Done videoPending; // the request waiting for the running render to stop
    int32_t videoRunToken = 0;
    int32_t videoRunCounter = 0;

    // This editor's own files in the private temporary folder: the video a
    // render writes and the preset that travels with a shared video. Empty
    // when that folder can't be made.
    juce::File videoFile() const;
    juce::File presetFile() const;

    //==========================================================================
    // A maker of render functions for the page's options and the moment as
    // it is now; each render writes out and returns whether it made a video.
    Maker videoSetup (const juce::var& options, const juce::File& out);
    // The render job videoSetup makes from the options.
    std::shared_ptr<MomentRender::Job> renderJobFor (const juce::var& options) const;
    // Makes sure the video of jobId exists at file; done (may be empty) is
    // told whether it was made.
    void ensureVideo (int64_t jobId, const juce::File& file, Maker makeJob, Done done);
    void videoFinished (int64_t jobId, bool ok);
    // Gives up the waiting request and stops the running render.
    void cancelVideo();
    void keepCancelling (int32_t token);

    // "prepare": renders ahead into videoFile() when the options ask for a
    // video of a moment with sound; otherwise stops any render. True when a
    // render was asked for.
    bool prepareVideo (const juce::var& options);

    // The "save this moment" dialog for a video (".mp4" forced, asking again
    // when that names another file that exists), then momentVideoChosen.
    void saveVideo (ChooserRequest request, VideoShare share);
    void momentVideoChosen (const juce::URL& chosen, const VideoShare& share);
    void momentVideoRendered (bool made, const Delivery& delivery);
    // On a video thread: copies the made video to the target and applies
    // the share link, then posts momentShareDone.
    static void momentVideoDelivered (Delivery delivery, bool made);
    void momentShareDone (bool ok, const Delivery& delivery, const juce::String& text);

    // The current sound as preset text with the page's card in it.
    juce::String momentPresetJson (const juce::var& card) const;

private:
    struct OwnFiles;
    Owner owner() const;
    static void answer (const VideoShare& share, bool ok, bool copied);

    LodestarProcessor& processor;
    const MomentJobs& moment;
    ChooserPort port;
    std::weak_ptr<const void> editorLife;
    Desktop desktop;
    std::shared_ptr<OwnFiles> files;
    std::shared_ptr<VideoJobs*> self;
    struct CancelKeeper;
    std::unique_ptr<CancelKeeper> cancelKeeper;

    JUCE_DECLARE_NON_COPYABLE (VideoJobs)
};
