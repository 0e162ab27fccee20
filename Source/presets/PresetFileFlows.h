#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

#include "presets/PresetImport.h"

class PresetManager;

// The page's completion for one call: run exactly once with the reply.
using PresetFileCompletion = std::function<void (const juce::var&)>;

// The file dialogs of the preset import and export, behind an interface so
// the flows run (and are tested) without a desktop.
class PresetFileChooser
{
public:
    struct Request
    {
        juce::String title;
        // The folder to start in (open), or the file to suggest (save).
        juce::File initialLocation;
        // Wildcards separated by ';'.
        juce::String patterns;
        // A save dialog that warns before overwriting; otherwise an open
        // dialog in which several files may be chosen.
        bool save = false;
    };

    // The chosen locations, in the dialog's order; none when cancelled.
    using Results = std::function<void (const juce::Array<juce::URL>&)>;

    virtual ~PresetFileChooser() = default;

    // JUCE's file-browser flags for the request: an open dialog for several
    // files, or a save dialog that warns before overwriting.
    static int dialogFlags (const Request& request) noexcept;

    // Opens the dialog and returns at once; done runs on the message thread
    // when it closes.
    virtual void launch (const Request& request, Results done) = 0;
};

// JUCE's dialogs. One at a time: a new one replaces and closes the previous,
// whose results then never arrive.
class NativePresetFileChooser : public PresetFileChooser
{
public:
    void launch (const Request& request, Results done) override;

private:
    std::unique_ptr<juce::FileChooser> chooser;
};

// The page's side of preset import and export: the chooser flows of its
// "presetFile" function, the import waiting for the page's decision on
// conflicts, and the replies. Message thread only.
class PresetFileFlows
{
public:
    PresetFileFlows (PresetManager& presets, PresetFileChooser& chooser);

    // The page's "presetFile" function; args[0] is the action word:
    // "import", "exportAll", "resolve" [replace names, skip names],
    // "cancelImport", "share", "shareAll", anything else exports the sound.
    // The chooser actions answer when their dialog closes.
    void presetFile (const juce::var& args, PresetFileCompletion completion);

    // Writes the bank (exportAll) or the current sound to the first chosen
    // location, given the extension, and answers the result reply; a
    // location that is not a local file fails.
    void finishPresetExport (const juce::Array<juce::URL>& results, const PresetFileCompletion& completion,
                             const juce::String& action, bool exportAll, const juce::String& extension);

    // Reads the chosen files into the pending import, then answers the
    // conflicts (the texts stay pending) or imports them at once.
    void examinePresetImport (const juce::Array<juce::URL>& results, const PresetFileCompletion& completion,
                              const juce::String& action);
    // The same for texts already read (a file opened with the program).
    void examineImportTexts (const juce::StringArray& texts, const PresetFileCompletion& completion,
                             const juce::String& action);

    // Imports the pending texts with the page's decisions and leaves none
    // pending. A single preset with a card that sounds like a factory preset
    // is not stored but reported as that factory preset.
    PresetImportResult importPending (const juce::StringArray& namesToReplace, const juce::StringArray& namesToSkip);

    // The list index of the visible factory preset that sounds like the one
    // pending single preset with a card; -1 otherwise.
    int findFactoryTwin() const;

    // The title the page gave a chooser key, else the fallback. Unset: the fallback.
    std::function<juce::String (const juce::String& key, const juce::String& fallback)> chooserTitle;

    PresetManager& presets;
    // The chosen files' texts, in the chooser's order, until the page decides.
    juce::StringArray pendingImportTexts;
    // The sanitised card of a pending single preset, handed over by the next reply.
    juce::var pendingCard;
    juce::String pendingCardName;
    bool pendingIsFactoryTwin = false;

private:
    void launchImport (const PresetFileCompletion& completion, const juce::String& action);
    void launchExport (const PresetFileCompletion& completion, const juce::String& action, bool exportAll);
    juce::String titleFor (const juce::String& key, const juce::String& fallback) const;

    PresetFileChooser& chooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetFileFlows)
    JUCE_DECLARE_NON_COPYABLE (PresetFileFlows)
};

// One {"name", "count", "changes"} per user preset a pending text would
// overwrite with another sound; none when the import is a factory twin.
juce::var describeImportConflicts (const PresetFileFlows& flows);

// {"action", "count", "skipped", "failed"} ("resolve" is written "import"),
// with "card", "name" and "factory" when a pending card goes with it. The
// pending card is dropped in every case.
juce::var presetImportReply (PresetFileFlows& flows, const juce::String& action, int count, int skipped, int failed);

// {"cancelled": true}
juce::var presetImportCancelledReply();
