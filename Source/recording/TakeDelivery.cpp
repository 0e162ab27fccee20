/*
 * Reports a take's state as JSON and carries its audio or its session package to the place the
 * user picks. Exported audio runs from shareAudioCallback through sessionShareAudio and
 * deliverAudio to deliverAudioChosen; the package runs from exportSession to sessionExportChosen.
 * What a dialog's result will need travels in a small struct copied into the callback. Local
 * targets are written as files, other locations through the URL's output stream. takeStatusJson
 * also marks the take saved when told so, which is why the answer is built only after the write
 * has ended.
 */
#include "recording/TakeDelivery.h"

#include <juce_events/juce_events.h>

#include "platform/PlatformHelpers.h"
#include "presets/TextFile.h"
#include "processor/LodestarProcessor.h"
#include "recording/SessionRecorder.h"

namespace
{
// The mask drops the channel, so 0x93 counts as 0x90. A note-on with velocity 0 is a note-off in
// MIDI and is left out.
int countNoteOns (const std::vector<SessionEvent>& events)
{
    int count = 0;
    for (const auto& e : events)
        if ((e.bytes[0] & 0xf0) == 0x90 && e.length >= 3 && e.bytes[2] != 0)
            ++count;
    return count;
}

juce::File fileAt (const juce::String& path)
{
    // juce::File expects an absolute path; an empty or relative one gives an empty File, which
    // then fails to open as a source.
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

// The copy goes to a hidden file beside the target first, so a copy that
// fails part-way leaves the file the user already had.
bool copyReplacing (const juce::File& source, const juce::File& target)
{
    // Choosing the source itself needs no copy; it counts as saved as long as the file exists.
    if (target == source)
        return source.existsAsFile();

    juce::FileInputStream in (source);
    if (! in.openedOk())
        return false;

    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    {
        // This scope closes the stream before the temporary file takes the target's place. On an
        // early return the TemporaryFile deletes what was written so far.
        juce::FileOutputStream out (temp.getFile());
        // -1 reads to the end, so a count below the source's length means the copy was cut short.
        if (! out.openedOk() || out.writeFromInputStream (in, -1) != in.getTotalLength())
            return false;
        out.flush();
        // Buffered bytes may reach the disk only at the flush, so the status is read after it.
        if (! out.getStatus().wasOk())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}

// Somewhere that is not a local file: only what its stream accepts counts.
bool copyToStream (const juce::File& source, const juce::URL& location)
{
    auto out = location.createOutputStream();
    juce::FileInputStream in (source);
    if (out == nullptr || ! in.openedOk())
        return false;

    const bool whole = out->writeFromInputStream (in, -1) == source.getSize();
    out->flush();
    return whole;
}

bool writeToStream (const juce::MemoryBlock& data, const juce::URL& location)
{
    auto out = location.createOutputStream();
    if (out == nullptr || ! out->write (data.getData(), data.getSize()))
        return false;
    out->flush();
    return true;
}

void markFailed (juce::var& answer)
{
    // The var refers to a shared object, so setting the property here changes the caller's answer.
    // An answer that is not an object is left as it is.
    if (auto* object = answer.getDynamicObject())
        object->setProperty ("failed", true);
}
} // namespace

//==============================================================================
TakeDelivery::TakeDelivery (LodestarProcessor& p, ChooserPort chooserPort, std::weak_ptr<const void> life)
    : processor (p), port (std::move (chooserPort)), editorLife (std::move (life))
{
}

juce::String TakeDelivery::titleFor (const juce::String& key, const juce::String& fallback) const
{
    return chooserTitle != nullptr ? chooserTitle (key, fallback) : fallback;
}

juce::var TakeDelivery::takeStatusJson (SessionRecorder& recorder, bool saved)
{
    auto* status = new juce::DynamicObject();
    juce::var result (status);

    // The fallback keeps the division below valid: 96000 samples with no rate set read as 2
    // seconds.
    const double rate = recorder.takeRate > 0.0 ? recorder.takeRate : 48000.0;
    status->setProperty ("recording", recorder.recording.load());
    status->setProperty ("take", recorder.ended.load());
    status->setProperty ("seconds", (double) recorder.sampleClock.load() / rate);
    status->setProperty ("notes", countNoteOns (recorder.incomingEvents));
    status->setProperty ("moves", (int) recorder.parameterMoves.size());
    // Reports 0 when playedMatchesIncoming holds, so a count above 0 also says that the played
    // events differ from the incoming ones.
    status->setProperty ("played", recorder.playedMatchesIncoming() ? 0 : countNoteOns (recorder.playedEvents));
    status->setProperty ("limit", recorder.stopReason);
    status->setProperty ("audio", recorder.hasTakeAudio());
    status->setProperty ("dropped", recorder.droppedBlocks.load());
    status->setProperty ("recovered", recorder.recovered);
    status->setProperty ("saved", saved);
    status->setProperty ("inDaw", ! juce::JUCEApplicationBase::isStandaloneApp());

    // Runs after the fields are read, so the answer describes the take as it stood before the
    // mark.
    if (saved)
        recorder.markSaved();
    return result;
}

//==============================================================================
std::function<void (juce::File)> TakeDelivery::shareAudioCallback (Reply reply)
{
    auto* recorder = processor.getSessionRecorder();
    ShareAudio carried { editorLife, std::move (reply), recorder, recorder->takeName };

    return [this, carried] (juce::File exported)
    {
        // `this` belongs to the editor: touch nothing once it has gone.
        if (carried.editor.expired())
            return;
        sessionShareAudio (exported, carried);
    };
}

void TakeDelivery::sessionShareAudio (const juce::File& exported, const ShareAudio& carried)
{
    // Checked again because this method is public and can be reached without the callback above.
    if (carried.editor.expired() || carried.recorder == nullptr)
        return;

    auto* recorder = carried.recorder;
    if (exported.getFullPathName().isEmpty())
    {
        carried.reply (takeStatusJson (*recorder, false));
        return;
    }

    // The status is built when the dialog has been answered, not here, so it shows the recorder as
    // it is by then.
    deliverAudio (SessionRecorder::takeFileStem (carried.takeName) + exported.getFileExtension(), exported,
                  carried.reply, [recorder] (bool saved) { return takeStatusJson (*recorder, saved); });
}

void TakeDelivery::deliverAudio (const juce::String& name, const juce::File& source, Reply reply, MakeAnswer make)
{
    const auto extension = source.getFileExtension();

    ChooserRequest request;
    request.title = titleFor ("saveRecording", "Save the recording");
    request.initialFile = startFolder (juce::File::userMusicDirectory).getChildFile (name);
    request.patterns = Platform::wildcardFor (extension);
    request.flags = saveDialogFlags;

    DeliverAudioChoice choice { std::move (reply), std::move (make), source.getFullPathName() };
    chooseSaveTarget (port, std::move (request), extension, editorLife,
                      [this, choice] (const juce::URL& chosen) { deliverAudioChosen (chosen, choice); });
}

void TakeDelivery::deliverAudioChosen (const juce::URL& chosen, const DeliverAudioChoice& choice)
{
    // An empty URL means that no target was chosen: the answer says not saved but carries no
    // "failed", which sets it apart from a copy that went wrong.
    if (chosen.isEmpty())
    {
        choice.reply (choice.make (false));
        return;
    }

    const auto source = fileAt (choice.sourcePath);
    const bool ok = chosen.isLocalFile()
                        ? copyReplacing (source, chosen.getLocalFile().withFileExtension (source.getFileExtension()))
                        : copyToStream (source, chosen);

    auto answer = choice.make (ok);
    if (! ok)
        markFailed (answer);
    choice.reply (answer);
}

//==============================================================================
std::function<void()> TakeDelivery::takeSavedWhenShared()
{
    auto* recorder = processor.recorderForAudioThread();
    if (recorder == nullptr)
        return {};

    // The callback holds the processor and not this object. It fetches the recorder again when the
    // share ends, and marks the take only if it has ended, is not being recorded, and still has
    // the name and serial noted here.
    return [life = editorLife, owner = &processor, name = recorder->takeName, serial = recorder->takeSerial()]
    {
        if (life.expired())
            return;
        auto* current = owner->recorderForAudioThread();
        if (current != nullptr && ! current->recording.load() && current->ended.load() && current->takeName == name
            && current->takeSerial() == serial)
            current->markSaved();
    };
}

void TakeDelivery::exportSession (Reply reply)
{
    auto* recorder = processor.getSessionRecorder();

    ChooserRequest request;
    request.title = titleFor ("exportSession", "Export session");
    request.initialFile = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                              .getChildFile (SessionRecorder::takeFileStem (recorder->takeName) + ".zip");
    request.patterns = Platform::wildcardFor (".zip");
    request.flags = saveDialogFlags;

    // Name and serial are noted before the dialog opens, so that sessionExportChosen can tell
    // whether the recorder still holds the same take.
    SessionExportChoice choice { std::move (reply), recorder, recorder->takeName, recorder->takeSerial() };
    chooseSaveTarget (port, std::move (request), ".zip", editorLife,
                      [this, choice] (const juce::URL& chosen) { sessionExportChosen (chosen, choice); });
}

void TakeDelivery::sessionExportChosen (const juce::URL& chosen, const SessionExportChoice& choice)
{
    auto& recorder = *choice.recorder;
    if (chosen.isEmpty())
    {
        choice.reply (takeStatusJson (recorder, false));
        return;
    }

    // A take started while the dialog was open has replaced the one the user
    // meant to export: its events must not go out under the old name.
    const bool sameTake = recorder.ended.load() && ! recorder.recording.load() && recorder.takeName == choice.takeName
                          && recorder.takeSerial() == choice.takeSerial;

    // Stays false when the take was replaced, when the package comes back empty or when writing
    // fails; all three are answered with "failed".
    bool ok = false;
    if (sameTake)
    {
        // The returned block holds the bytes of the whole package, which are written out
        // unchanged.
        const auto zip = recorder.sessionReadme (choice.takeName);
        if (zip.getSize() > 0)
            ok = chosen.isLocalFile() ? writeDataFile (chosen.getLocalFile().withFileExtension (".zip"), zip)
                                      : writeToStream (zip, chosen);
    }

    auto answer = takeStatusJson (recorder, ok);
    if (! ok)
        markFailed (answer);
    choice.reply (answer);
}
