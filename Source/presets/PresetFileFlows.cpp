/*
 * Runs preset import and export as flows that start from presetFile, may wait for a file dialog,
 * and end by handing a reply object to the completion. An export writes one file and answers at
 * once. An import first parks the texts in pendingImportTexts and asks for conflicts; with none it
 * imports straight away, otherwise the texts wait for a later "resolve" or "cancelImport".
 * importPending leaves the card, its name and the factory flag in members, and the next
 * presetImportReply picks them up, so the reply has to be built after the import.
 */
#include "presets/PresetFileFlows.h"

#include "foundation/JsonGuard.h"
#include "platform/PlatformHelpers.h"
#include "presets/PresetCard.h"
#include "presets/PresetFileName.h"
#include "presets/PresetManager.h"
#include "presets/ReadText.h"
#include "presets/TextFile.h"

namespace
{
const juce::String legacyBankExtension { ".ls21bank" };
const juce::String bankExportName { "My Orvo presets" };

// An argument the page left out reads as void.
juce::var argumentAt (const juce::var& args, int index)
{
    if (auto* list = args.getArray())
        if (juce::isPositiveAndBelow (index, list->size()))
            return list->getReference (index);

    return {};
}

juce::StringArray textsOf (const juce::var& value)
{
    juce::StringArray texts;

    // Anything but an array gives an empty list, so a "resolve" call without its name lists
    // imports with no names to replace or skip.
    if (auto* list = value.getArray())
        for (auto& item : *list)
            texts.add (item.toString());

    return texts;
}

juce::File documentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

// The text parsed as a single preset object; void for a bank or anything else.
juce::var singlePresetObject (const juce::String& text)
{
    auto parsed = parseJsonSafely (text);

    // The "presets" key is what marks a bank; such a text carries no single card and has no
    // factory twin.
    if (parsed.getDynamicObject() == nullptr || parsed.hasProperty ("presets"))
        return {};

    return parsed;
}

juce::var conflictObject (const PresetImportConflict& conflict)
{
    juce::Array<juce::var> changes;
    for (auto& line : conflict.changes)
        changes.add (line);

    auto* object = new juce::DynamicObject();
    // The var takes its reference before the properties are set, so the object is owned from here
    // on and is freed with its last holder.
    juce::var result (object);
    object->setProperty ("name", conflict.name);
    object->setProperty ("count", conflict.count);
    object->setProperty ("changes", changes);
    return result;
}

juce::var objectWith (const juce::Identifier& key, const juce::var& value)
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    object->setProperty (key, value);
    return result;
}
} // namespace

//==============================================================================
int PresetFileChooser::dialogFlags (const Request& request) noexcept
{
    using Browser = juce::FileBrowserComponent;

    return request.save ? Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting
                        : Browser::openMode | Browser::canSelectFiles | Browser::canSelectMultipleItems;
}

void NativePresetFileChooser::launch (const Request& request, Results done)
{
    // Kept in a member because the dialog is asynchronous: the chooser has to outlive this call
    // until its callback has run.
    chooser = std::make_unique<juce::FileChooser> (request.title, request.initialLocation, request.patterns);
    chooser->launchAsync (dialogFlags (request), [done = std::move (done)] (const juce::FileChooser& closed)
                          { done (closed.getURLResults()); });
}

//==============================================================================
PresetFileFlows::PresetFileFlows (PresetManager& presetsToUse, PresetFileChooser& chooserToUse)
    : presets (presetsToUse), chooser (chooserToUse)
{
}

void PresetFileFlows::presetFile (const juce::var& args, PresetFileCompletion completion)
{
    const auto action = argumentAt (args, 0).toString();

    if (action == "cancelImport")
    {
        // With the texts gone, a late "resolve" finds nothing to import and answers with counts of
        // 0.
        pendingImportTexts.clear();
        completion (presetImportCancelledReply());
    }
    else if (action == "resolve")
    {
        // Has to run before the reply is built, since it sets the pending card that
        // presetImportReply reads.
        const auto result = importPending (textsOf (argumentAt (args, 1)), textsOf (argumentAt (args, 2)));
        completion (presetImportReply (*this, action, result.count, result.skipped, result.failed));
    }
    else if (action == "share" || action == "shareAll")
    {
        completion (presetImportReply (*this, action, 1, 0, 0));
    }
    else if (action == "import")
    {
        launchImport (completion, action);
    }
    else
    {
        launchExport (completion, action, action == "exportAll");
    }
}

juce::String PresetFileFlows::titleFor (const juce::String& key, const juce::String& fallback) const
{
    return chooserTitle != nullptr ? chooserTitle (key, fallback) : fallback;
}

void PresetFileFlows::launchImport (const PresetFileCompletion& completion, const juce::String& action)
{
    PresetFileChooser::Request request;
    request.title = titleFor ("importPresets", "Import Orvo presets");
    request.initialLocation = documentsFolder();
    request.patterns = "*" + PresetManager::presetExtension + ";*" + PresetManager::bankExtension + ";*"
                     + PresetManager::legacyPresetExtension + ";*" + legacyBankExtension;

    // The dialog may outlive the page that asked; then no one is waiting.
    juce::WeakReference<PresetFileFlows> self (this);
    chooser.launch (request, [self, completion, action] (const juce::Array<juce::URL>& results)
                    {
                        if (self != nullptr)
                            self->examinePresetImport (results, completion, action);
                    });
}

void PresetFileFlows::launchExport (const PresetFileCompletion& completion, const juce::String& action,
                                    bool exportAll)
{
    const auto extension = exportAll ? PresetManager::bankExtension : PresetManager::presetExtension;
    // The stem rule of saving, so a sound named "~Lead" suggests a file in
    // Documents and not in a home folder.
    const auto name = exportAll ? bankExportName : presetFileStem (presets.currentPresetName());

    PresetFileChooser::Request request;
    request.title = exportAll ? titleFor ("exportAll", "Export all your presets")
                              : titleFor ("exportSound", "Export this sound");
    // Folder plus file name, so the save dialog opens in Documents with the name already filled
    // in.
    request.initialLocation = documentsFolder().getChildFile (name + extension);
    request.patterns = Platform::wildcardFor (extension);
    request.save = true;

    // The weak reference turns null when the flows are destroyed, so a dialog closed after that
    // does nothing and its completion is not run.
    juce::WeakReference<PresetFileFlows> self (this);
    chooser.launch (request, [self, completion, action, exportAll, extension] (const juce::Array<juce::URL>& results)
                    {
                        if (self != nullptr)
                            self->finishPresetExport (results, completion, action, exportAll, extension);
                    });
}

//==============================================================================
void PresetFileFlows::finishPresetExport (const juce::Array<juce::URL>& results, const PresetFileCompletion& completion,
                                          const juce::String& action, bool exportAll, const juce::String& extension)
{
    // An empty first URL is treated like no choice at all: the reply is "cancelled", not a failed
    // export.
    if (results.isEmpty() || results.getReference (0).isEmpty())
    {
        completion (presetImportCancelledReply());
        return;
    }

    const auto& location = results.getReference (0);
    bool written = false;

    if (location.isLocalFile())
    {
        // Replaces an extension typed in the dialog, so "Lead.txt" is written with the preset or
        // bank extension and matches the import patterns.
        const auto target = location.getLocalFile().withFileExtension (extension);
        const auto text = exportAll ? presets.bankJson() : presets.currentPresetJson (false, false);
        written = writeTextFile (target, text);
    }

    // Entries from firstUserIndex onwards count as the user's: 120 entries with the index at 100
    // give 20. A negative index is taken as 0, which counts the whole list.
    const auto userPresets = static_cast<int> (presets.entries.size()) - juce::jmax (0, presets.firstUserIndex);
    // A failed write reports count 0 and failed 1, whatever the number of presets in the bank.
    const auto count = written ? (exportAll ? juce::jmax (0, userPresets) : 1) : 0;

    completion (presetImportReply (*this, action, count, 0, written ? 0 : 1));
}

void PresetFileFlows::examinePresetImport (const juce::Array<juce::URL>& results,
                                           const PresetFileCompletion& completion, const juce::String& action)
{
    // A cancelled dialog returns before pendingImportTexts is touched, so an import still waiting
    // for its decision stays as it was.
    if (results.isEmpty())
    {
        completion (presetImportCancelledReply());
        return;
    }

    juce::StringArray texts;
    // Adds one text per URL, so the list has as many entries as files were chosen; the card and
    // twin logic depends on that size being exactly 1.
    for (auto& url : results)
        texts.add (readText (url));

    examineImportTexts (texts, completion, action);
}

void PresetFileFlows::examineImportTexts (const juce::StringArray& texts, const PresetFileCompletion& completion,
                                          const juce::String& action)
{
    // Replaces whatever was pending, and has to come first because describeImportConflicts and
    // importPending both read the texts from this member.
    pendingImportTexts = texts;

    const auto conflicts = describeImportConflicts (*this);
    if (conflicts.size() > 0)
    {
        // No import has run yet, so no pendingCard is set here; it is filled when importPending
        // runs for "resolve".
        completion (objectWith ("conflicts", conflicts));
        return;
    }

    // Without conflicts there is nothing to decide, hence the two empty name lists.
    const auto result = importPending ({}, {});
    auto reply = presetImportReply (*this, action, result.count, result.skipped, result.failed);

    // Tells the page which existing preset the one skipped preset equals. A factory twin takes
    // this path too, with count 0 and skipped 1.
    if (result.skipped == 1 && result.count == 0)
        reply.getDynamicObject()->setProperty ("same", result.name);

    completion (reply);
}

PresetImportResult PresetFileFlows::importPending (const juce::StringArray& namesToReplace,
                                                   const juce::StringArray& namesToSkip)
{
    PresetImportResult result;
    // Cleared first, so that the card or twin flag of an earlier import cannot end up in the reply
    // to this one.
    pendingCard = juce::var();
    pendingIsFactoryTwin = false;

    if (pendingImportTexts.size() == 1)
        if (const auto single = singlePresetObject (pendingImportTexts[0]); ! single.isVoid())
            pendingCard = sanitiseCard (single["card"]);

    // Looked up while the texts are still pending; once they are cleared below, the answer would
    // be -1.
    const auto twin = findFactoryTwin();

    if (twin < 0)
    {
        for (auto& text : pendingImportTexts)
        {
            // The counts add up over the texts, while the name is that of the last one: texts
            // importing 1, 0 and 2 presets give a count of 3 and the third text's name.
            const auto one = presets.importPresets (text, namesToReplace, namesToSkip);
            result.count += one.count;
            result.skipped += one.skipped;
            result.failed += one.failed;
            result.name = one.name;
        }
    }
    else
    {
        // The twin is counted as skipped and importPresets is not called, so nothing is added to
        // the user's presets.
        result.skipped = 1;
        result.name = presets.entries[(size_t) twin].name;
        pendingIsFactoryTwin = true;
    }

    pendingCardName = result.name;
    pendingImportTexts.clear();
    return result;
}

int PresetFileFlows::findFactoryTwin() const
{
    if (pendingImportTexts.size() != 1)
        return -1;

    const auto single = singlePresetObject (pendingImportTexts[0]);
    // sanitiseCard gives void unless the card is an object. An empty object {} still counts as a
    // card, because its fields are filled with defaults.
    if (single.isVoid() || sanitiseCard (single["card"]).getDynamicObject() == nullptr)
        return -1;

    return presets.findSamePreset (pendingImportTexts[0]);
}

//==============================================================================
juce::var describeImportConflicts (const PresetFileFlows& flows)
{
    juce::Array<juce::var> conflicts;

    // importPending will not store a twin, so asking the page about overwriting would be
    // pointless. Both call findFactoryTwin on the same pending texts, which keeps the question and
    // the import in step.
    if (flows.findFactoryTwin() < 0)
        for (auto& text : flows.pendingImportTexts)
            for (auto& conflict : flows.presets.importConflicts (text))
                conflicts.add (conflictObject (conflict));

    return conflicts;
}

juce::var presetImportReply (PresetFileFlows& flows, const juce::String& action, int count, int skipped, int failed)
{
    auto* object = new juce::DynamicObject();
    juce::var reply (object);
    object->setProperty ("action", action == "resolve" ? juce::String ("import") : action);
    object->setProperty ("count", count);
    object->setProperty ("skipped", skipped);
    object->setProperty ("failed", failed);

    // The card goes along when exactly one preset was imported, or for a twin, whose count is 0.
    // If a preset was skipped without being a twin, or a text failed, the reply has no card.
    if (flows.pendingCard.getDynamicObject() != nullptr && (count == 1 || flows.pendingIsFactoryTwin) && failed == 0)
    {
        object->setProperty ("card", flows.pendingCard);
        object->setProperty ("name", flows.pendingCardName);
        object->setProperty ("factory", flows.pendingIsFactoryTwin);
    }

    // Dropped even when it was not sent; otherwise a later "share" reply, which passes count 1,
    // would carry it.
    flows.pendingCard = juce::var();
    return reply;
}

juce::var presetImportCancelledReply()
{
    return objectWith ("cancelled", true);
}
