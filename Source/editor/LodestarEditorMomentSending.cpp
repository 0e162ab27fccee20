// "moment" "send": the moment saved as audio, or as a video with the sound's
// preset beside it and a sound link in the share text.

#include "editor/LodestarEditor.h"

#include "editor/CompactText.h"
#include "editor/MomentShare.h"
#include "platform/StartFolder.h"
#include "presets/PresetCard.h"
#include "processor/LodestarProcessor.h"
#include "recording/MomentFingerprint.h"
#include "services/SoundLink.h"

// Writes the preset file if one was given, then opens a save dialog for either a video or an audio
// file. The completion moves into the chosen job, which answers once this method has handed over.
void LodestarEditor::sendMoment (const juce::Array<juce::var>& args, Completion completion)
{
    // Without audio or options the page gets an empty object and nothing is written.
    if (moments.momentAudio.getNumSamples() == 0 || args.size() < 2)
    {
        completion (new juce::DynamicObject());
        return;
    }

    // Clears a cancel left from an earlier share.
    shareCancelled = false;
    const auto& options = args[1];
    const auto kind = options["kind"].toString();
    const auto format = options["format"].toString();
    auto text = options["text"].toString();
    const auto name = MomentShare::fileName (options["title"].toString(), juce::Time::getCurrentTime());
    const bool video = kind == "video";

    juce::File presetFile;
    juce::String recipe;
    if (options["preset"].isObject())
    {
        const auto card = sanitiseCard (options["preset"]);
        presetFile = videos.presetFile();
        // Written before any dialog opens, so a failure ends the send here. The text is saved as
        // UTF-8 without a byte order mark and with Windows line ends.
        if (presetFile == juce::File() || ! presetFile.replaceWithText (videos.momentPresetJson (card), false, false, "\r\n"))
        {
            completion (new juce::DynamicObject());
            return;
        }
        recipe = compactText (processor.presets.shareRecipe (card));
        // Only a send with a preset fills in the placeholder; otherwise the recipe stays empty and
        // the text is left as it came.
        text = text.replace ("{preset}", recipe);
    }

    ChooserRequest request;
    request.flags = saveDialogFlags;

    if (video)
    {
        // Only a video carries the link; an audio file has no text to put it in.
        VideoJobs::ShareLink link;
        if (const auto parts = MomentShare::soundLinkParts (text, recipe, options["mark"].toString()))
        {
            // Shared, because the function stored in the share keeps using the sound link after
            // this method has returned.
            auto sound = std::make_shared<ProblemReport::Central::SoundLink> (recipe, parts->fragment, parts->longLink,
                                                                             parts->prefix);
            link = [sound] (const juce::String& t) { return sound->applyTo (t); };
        }

        const auto out = videos.videoFile();
        // The braces evaluate from left to right, and completion and link are moved from, so
        // neither may be used below. The fingerprint is taken from the trimmed audio, not from the
        // source, and the same out goes to the share and to the video setup.
        VideoJobs::VideoShare share { std::move (completion), new juce::DynamicObject(), text, presetFile, std::move (link),
                                      momentFingerprint (options, moments.momentAudio, moments.momentRate), out,
                                      videos.videoSetup (options, out) };

        // The title speaks of a sound when a preset file goes with the video, and of a moment
        // otherwise.
        request.title = presetFile != juce::File() ? chooserTitle ("saveSound", "Save this sound")
                                                   : chooserTitle ("saveMoment", "Save this moment");
        request.initialFile = startFolder (juce::File::userMoviesDirectory).getChildFile (name + ".mp4");
        request.patterns = "*.mp4";
        videos.saveVideo (std::move (request), std::move (share));
        return;
    }

    // The suggested name and the dialog's pattern share this extension, so they cannot disagree.
    const auto extension = MomentJobs::momentSaveExtension (format);
    request.title = chooserTitle ("saveMoment", "Save this moment");
    request.initialFile = startFolder (juce::File::userMusicDirectory).getChildFile (name + extension);
    request.patterns = "*" + extension;
    moments.saveMoment (std::move (request), format, new juce::DynamicObject(), std::move (completion));
}
