#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// One file dialog as the editor opens it: the title, the file (or folder) it
// starts at, its patterns separated by ';', and juce::FileBrowserComponent
// flags.
struct ChooserRequest
{
    juce::String title;
    juce::File initialFile;
    juce::String patterns;
    int flags = 0;
};

// The editor's way of opening a dialog: it shows the request and, once the
// dialog closes, calls back on the message thread with the chosen location,
// an empty URL when the user cancelled.
using ChooserPort = std::function<void (const ChooserRequest&, std::function<void (const juce::URL&)>)>;

// Save mode, files selectable, and a warning before a file is overwritten.
constexpr int saveDialogFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                | juce::FileBrowserComponent::warnAboutOverwriting;

// A save dialog for a file that must carry extension (".zip", ".flac"...).
// A local choice takes that extension; when that makes it another file that
// already exists, the dialog opens again at that name, so the overwrite
// warning the user answers is about the file that will be written. chosen
// gets the final location (a non-local URL as chosen, an empty URL on
// cancel), and nothing at all once owner has expired: the dialog's owner
// and the page that asked are gone. An empty extension takes the choice as
// it is.
void chooseSaveTarget (const ChooserPort& port, ChooserRequest request, const juce::String& extension,
                       std::weak_ptr<const void> owner, std::function<void (const juce::URL&)> chosen);

// The folder a dialog starts in: that special location when it is a folder,
// else the home folder.
juce::File startFolder (juce::File::SpecialLocationType location);
