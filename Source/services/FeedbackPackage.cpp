// The report text and the zip package of a feedback.

#include "services/Feedback.h"

#include "foundation/FileLog.h"
#include "foundation/FilePrefix.h"
#include "foundation/ProgramVersion.h"
#include "foundation/UiSettings.h"
#include "foundation/XmlGuard.h"
#include "link/Link.h"
#include "platform/PlatformHelpers.h"
#include "processor/LodestarProcessor.h"
#include "services/ServiceEndpoints.h"

#include <cmath>

namespace ProblemReport
{
namespace
{
// Reads of our own files are bounded: the log rotates at 256 KiB, crash
// files and the settings are a few kilobytes.
constexpr size_t logReadLimit = 4 * 1024 * 1024;
constexpr size_t crashReadLimit = 4 * 1024 * 1024;
constexpr size_t settingsReadLimit = 4 * 1024 * 1024;

// Values of the "name" attribute by which settingsWithoutTickets finds the entries to leave out. A
// new setting that holds ticket keys has to be added here, or it travels in the package.
const juce::StringArray ticketSettingKeys { "centralTickets", "centralChecked" };

juce::String wrapperWord (const LodestarProcessor& processor)
{
    switch (processor.wrapperType)
    {
        case juce::AudioProcessor::wrapperType_Standalone:
            return "app";
        case juce::AudioProcessor::wrapperType_VST3:
            return "VST3 in " + juce::String (juce::PluginHostType().getHostDescription());
        case juce::AudioProcessor::wrapperType_AudioUnitv3:
            return "AUv3 in " + juce::String (juce::PluginHostType().getHostDescription());
        default:
            return "test";
    }
}

// Whole values lose their decimals: 48000.0 prints as "48000", while 44100.5 stays "44100.5".
juce::String plainNumber (double value)
{
    return value == std::floor (value) ? juce::String ((juce::int64) value) : juce::String (value);
}

// The maker's site without its scheme, for the "Share:" line.
juce::String siteDomain()
{
    // Text without "://" gives an empty string here, while a host with no path behind it stays
    // whole in the next step.
    auto host = ServiceEndpoints::webHost().fromFirstOccurrenceOf ("://", false, false);
    return host.upToFirstOccurrenceOf ("/", false, false);
}

// Nested values become JSON on one line, which keeps the report's one line per property.
juce::String valueText (const juce::var& value)
{
    if (value.isObject() || value.isArray())
        return juce::JSON::toString (value, true);
    return value.toString();
}

// Folds every kind that is not "idea" or "love" into "problem", so central.json carries one of
// three words whatever the page sent.
juce::String kindForService (const Feedback& draft)
{
    return isProblem (draft.kind) ? juce::String ("problem") : draft.kind;
}

juce::String pageLanguage (const juce::var& page)
{
    if (auto* object = page.getDynamicObject(); object != nullptr && object->hasProperty ("lang"))
        return object->getProperty ("lang").toString();
    return "en";
}

// The settings file as it goes into a package: without the tickets, whose
// keys are the user's secret. Empty when the file is missing or unsafe.
juce::String settingsWithoutTickets (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};
    // A file that does not parse is left out of the package, not copied as it is, since its
    // tickets could not be found and removed.
    const auto bytes = readFilePrefix (file, settingsReadLimit);
    auto xml = parseXmlSafely (bytes.getData(), bytes.getSize());
    if (xml == nullptr)
        return {};

    // A std::function, because the lambda calls itself for nested elements. The root element's own
    // name is not tested.
    std::function<void (juce::XmlElement&)> strip = [&strip] (juce::XmlElement& element) {
        for (auto* child = element.getFirstChildElement(); child != nullptr;)
        {
            // Fetched before the child may be deleted; afterwards the child's link to its
            // neighbour would be gone.
            auto* next = child->getNextElement();
            if (ticketSettingKeys.contains (child->getStringAttribute ("name")))
                element.removeChildElement (child, true);
            else
                strip (*child);
            child = next;
        }
    };
    strip (*xml);
    return xml->toString();
}

// The stream takes its own copy of the bytes (true) and the builder owns the stream. Entries are
// read when the zip is written, long after temporaries passed in here have gone.
void addBytes (juce::ZipFile::Builder& builder, const juce::MemoryBlock& bytes, const juce::String& name,
               int level, juce::Time time)
{
    builder.addEntry (new juce::MemoryInputStream (bytes, true), level, name, time);
}

// These are mostly compressed formats, where another pass costs time and gains little, so they go
// in at level 0. The choice is by kind, so wav and bmp are stored uncompressed as well.
bool isStoredWhole (const Attachment& attachment)
{
    const auto kind = attachmentKind (attachment.type);
    return kind == "image" || kind == "video" || kind == "audio" || attachment.type == "pdf";
}
} // namespace

void addZipEntry (juce::ZipFile::Builder& builder, juce::Time time, const juce::String& text, const juce::String& name)
{
    // The pointer belongs to text and is valid as long as text is; addBytes copies what it points
    // to before this returns.
    const auto utf8 = text.toRawUTF8();
    addBytes (builder, juce::MemoryBlock (utf8, std::strlen (utf8)), name, 6, time);
}

// Reads the processor's present state, so the text describes the moment of the call. buildPackage
// makes it the first entry of the zip. The draft's email is not printed here; it goes into
// central.json.
juce::String reportText (LodestarProcessor& processor, const Feedback& draft)
{
    const bool problem = isProblem (draft.kind);
    juce::String t;
    t << subjectFor (draft.kind) << "\n";
    t << "Time:     " << juce::Time::getCurrentTime().toISO8601 (true) << "\n";
    // The question of sharing arises just for ideas and praise; buildPackage likewise forces
    // "share" to false for a problem.
    if (! problem)
        t << "Share:    "
          << (draft.share ? "yes, may be shared on " + siteDomain() + " without a name" : juce::String ("no, only for us"))
          << "\n";
    t << "\n";

    const auto typed = draft.text.trim();
    t << (problem ? "What happened:\n" : "Message:\n") << (typed.isEmpty() ? juce::String ("(nothing typed)") : typed)
      << "\n\n";

    t << "Version:  Orvo " << programVersionText << " (" << wrapperWord (processor) << ")\n";
    t << "System:   " << Platform::osDescription() << "\n";
    t << "CPU:      " << (juce::SystemStats::getCpuVendor() + " " + juce::SystemStats::getCpuModel()).trim() << ", "
      << juce::SystemStats::getNumCpus() << " cores, " << juce::SystemStats::getMemorySizeInMegabytes()
      << " MB memory\n";

    t << "\nAudio:    " << plainNumber (processor.getSampleRate()) << " Hz, block " << processor.getBlockSize()
      << ", last block " << processor.lastBlockSamples.load() << ", latency " << processor.getLatencySamples()
      << " samples\n";
    if (draft.device.isNotEmpty())
        t << "Device:   " << draft.device << "\n";

    t << "Engine:   " << processor.getPolyphony() << " voices";
    if (processor.multicore.load())
        t << ", MULTICORE";
    if (processor.eco.load())
        t << ", ECO";
    if (processor.engineSleep.load())
        t << ", sleep when silent";
    t << "\n";

    const auto status = processor.engineStatus();
    t << "Load:     cpu " << juce::roundToInt ((double) status.getProperty ("cpu", 0.0)) << "%, late blocks "
      << status.getProperty ("late", 0).toString() << "\n";

    auto& presets = processor.presets;
    // The list of edits is cut at 400 characters, so that a heavily changed sound does not swamp
    // the report.
    t << "Preset:   " << presets.currentPresetName();
    if (presets.modified.load())
        t << " (edited: " << presets.editSummary().joinIntoString (", ").substring (0, 400) << ")";
    t << "\n";

    auto& link = *processor.getLink();
    t << "Link:     " << link.stateJson().getProperty ("status", {}).toString() << ", " << link.linkedPeerCount()
      << " peer(s)\n";

    // Skipped when the page sent no object. Each value is cut at 300 characters after being turned
    // into text, so long JSON may end in the middle.
    if (auto* page = draft.page.getDynamicObject())
    {
        t << "\nInterface:\n";
        for (auto& property : page->getProperties())
            t << "  " << property.name.toString() << ": " << valueText (property.value).substring (0, 300) << "\n";
    }

    if (draft.attachmentCount() > 0)
    {
        t << "\nAttached:\n";
        // Uses the same index and the same naming function as buildPackage, so the names listed
        // here are those of the zip entries. Change both loops together.
        for (size_t i = 0; i < draft.attachments->size(); ++i)
        {
            const auto& attachment = (*draft.attachments)[i];
            t << "  " << attachmentFileName ((int) i, attachment) << " ("
              << juce::File::descriptionOfSizeInBytes ((juce::int64) attachment.data.getSize()) << ")\n";
        }
    }

    t << "\nIncluded: report.txt";
    if (draft.log)
        t << ", orvo.log";
    if (UiSettings::options().getDefaultFile().existsAsFile())
        t << ", Interface.settings";
    if (draft.preset)
        t << ", the current preset";
    if (problem && ! FileLog::shared().crashFiles().isEmpty())
        t << ", crash reports";
    if (draft.attachmentCount() > 0)
        t << ", " << draft.attachmentCount() << " attachment(s)";
    t << "\n";
    return t;
}

// Puts the entries together in memory and writes the zip at the very end. The draft's flags decide
// on the log and the sound, the kind decides on crash files, and the settings go in whenever they
// can be read.
juce::MemoryBlock buildPackage (LodestarProcessor& processor, const Feedback& draft)
{
    auto& log = FileLog::shared();
    log.write ("app", "feedback made (" + draft.kind + ")");
    // Taken once, so the entries made here share one time stamp; crash files keep their own
    // modification time.
    const auto time = juce::Time::getCurrentTime();
    const bool problem = isProblem (draft.kind);

    juce::ZipFile::Builder zip;
    addZipEntry (zip, time, reportText (processor, draft), "report.txt");

    auto* central = new juce::DynamicObject();
    // The var takes over the reference-counted object and frees it. The raw pointer is for filling
    // it in and is valid while centralJson lives.
    const juce::var centralJson (central);
    central->setProperty ("kind", kindForService (draft));
    central->setProperty ("share", draft.share && ! problem);
    central->setProperty ("text", draft.text.trim());
    central->setProperty ("email", draft.email.trim());
    central->setProperty ("version", programVersionText);
    central->setProperty ("platform", Platform::osDescription());
    central->setProperty ("lang", pageLanguage (draft.page));
    central->setProperty ("attachments", draft.attachmentCount());
    addZipEntry (zip, time, juce::JSON::toString (centralJson), "central.json");

    if (draft.log)
    {
        const auto folder = log.logsFolder();
        // The older log comes first, so the joined entry reads in order of time. Each part has its
        // own read limit.
        addZipEntry (zip, time,
                     readFilePrefixText (folder.getChildFile ("orvo.old.log"), logReadLimit)
                         + readFilePrefixText (folder.getChildFile ("orvo.log"), logReadLimit),
                     "orvo.log");
    }

    if (problem)
        for (auto& file : log.crashAndTraceFiles())
            addBytes (zip, readFilePrefix (file, crashReadLimit), file.getFileName(), 6,
                      file.getLastModificationTime());

    const auto settingsFile = UiSettings::options().getDefaultFile();
    if (const auto settingsText = settingsWithoutTickets (settingsFile); settingsText.isNotEmpty())
        addZipEntry (zip, time, settingsText, settingsFile.getFileName());

    if (draft.preset)
    {
        // An unnamed sound still needs an entry name. Characters that file names may not hold are
        // taken out before the extension is added.
        auto name = processor.presets.currentPresetName();
        if (name.isEmpty())
            name = "Current sound";
        addZipEntry (zip, time, processor.presets.currentPresetJson (false, false),
                     juce::File::createLegalFileName (name) + ".orvopreset");
    }

    if (draft.attachments != nullptr)
        for (size_t i = 0; i < draft.attachments->size(); ++i)
        {
            const auto& attachment = (*draft.attachments)[i];
            addBytes (zip, attachment.data, attachmentFileName ((int) i, attachment), isStoredWhole (attachment) ? 0 : 6,
                      time);
        }

    juce::MemoryOutputStream out;
    // The entries' streams are read and compressed here, so everything added above must still be
    // readable at this point; the copies made in addBytes see to that.
    zip.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}
} // namespace ProblemReport
