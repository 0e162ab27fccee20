#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

#include "recording/SaveTargetChooser.h"

class LodestarProcessor;
class SessionRecorder;

// The editor's side of a take: the take status that answers the page's
// session calls, saving the take's exported audio where the user picks, and
// writing the session package. The editor owns one and hands it the way it
// opens dialogs and a token it holds for its own life; a dialog result or an
// export that arrives once the token has gone answers nothing. Message
// thread only.
class TakeDelivery
{
public:
    // Answers the page once.
    using Reply = std::function<void (const juce::var&)>;
    // Builds the answer from whether the file was saved.
    using MakeAnswer = std::function<juce::var (bool saved)>;

    TakeDelivery (LodestarProcessor& processor, ChooserPort port, std::weak_ptr<const void> editorLife);

    // {recording, take, seconds, notes, moves, played, limit, audio, dropped,
    // recovered, saved, inDaw}. With saved, the take is marked saved too.
    static juce::var takeStatusJson (SessionRecorder& recorder, bool saved);

    // What the audio action's export callback carries.
    struct ShareAudio
    {
        std::weak_ptr<const void> editor;
        Reply reply;
        SessionRecorder* recorder = nullptr;
        juce::String takeName;
    };
    // The done callback for SessionRecorder::exportAudioAsync: the exported
    // file goes to the "Save the recording" dialog, named after the take at
    // this moment; a failed export answers the status at once.
    std::function<void (juce::File)> shareAudioCallback (Reply reply);
    void sessionShareAudio (const juce::File& exported, const ShareAudio& carried);

    // Opens the "Save the recording" dialog in the music folder for a copy
    // of source; the answer is make (whether the copy was saved), with
    // "failed" added when it was not.
    void deliverAudio (const juce::String& name, const juce::File& source, Reply reply, MakeAnswer make);

    struct DeliverAudioChoice
    {
        Reply reply;
        MakeAnswer make;
        juce::String sourcePath;
    };
    // The dialog's result: copies the source to the chosen file, given the
    // source's extension. A failed copy leaves an existing file as it was.
    void deliverAudioChosen (const juce::URL& chosen, const DeliverAudioChoice& choice);

    // Marks the take saved when a share of its package finishes, unless the
    // take has been replaced meanwhile; empty while no recorder exists.
    std::function<void()> takeSavedWhenShared();

    // Opens the "Export session" dialog for the ended take, starting at the
    // take's name with ".zip" in the Documents folder.
    void exportSession (Reply reply);

    struct SessionExportChoice
    {
        Reply reply;
        SessionRecorder* recorder = nullptr;
        juce::String takeName;
        uint32_t takeSerial = 0; // SessionRecorder::takeSerial when the dialog opened
    };
    // The dialog's result: writes the package as a ".zip" file and answers
    // the take status, saved when it was written, with "failed" when not
    // (also when another take has replaced that one meanwhile).
    void sessionExportChosen (const juce::URL& chosen, const SessionExportChoice& choice);

    // The title the page gave a dialog's key; unset: the fallback.
    std::function<juce::String (const juce::String& key, const juce::String& fallback)> chooserTitle;

private:
    juce::String titleFor (const juce::String& key, const juce::String& fallback) const;

    LodestarProcessor& processor;
    ChooserPort port;
    std::weak_ptr<const void> editorLife;

    JUCE_DECLARE_NON_COPYABLE (TakeDelivery)
};
