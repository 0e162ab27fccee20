// What a web page cannot do by itself: chooser titles in the page's
// language, the store page, the user's name, the clipboard, the log file,
// the program's identity and the (absent) home-screen widget.

#include "editor/LodestarEditor.h"

#include "foundation/FileLog.h"
#include "platform/OutsideOpener.h"
#include "platform/PlatformHelpers.h"
#include "services/ServiceEndpoints.h"

namespace
{
// Every chooser that takes its title from the page.
constexpr const char* chooserKeys[] = { "saveRecording", "loadScala",   "exportSession", "saveSound",  "saveMoment",
                                        "addFile",       "importPresets", "exportAll",   "exportSound" };
constexpr int longestTitle = 120;

constexpr juce::uint32 logWindowMs = 60000;
constexpr int logMessagesPerWindow = 20;

#ifdef JucePlugin_Name
constexpr const char* programName = JucePlugin_Name;
constexpr const char* companyName = JucePlugin_Manufacturer;
constexpr const char* versionText = JucePlugin_VersionString;
#else
constexpr const char* programName = "Orvo";
constexpr const char* companyName = "LODESTAR21";
constexpr const char* versionText = "1.2.7";
#endif

// The page's message as one text: strings as they are, anything else as JSON.
juce::String messageText (const juce::var& message)
{
    if (message.isVoid() || message.isUndefined())
        return {};
    if (message.isString())
        return message.toString();
    return juce::JSON::toString (message, true);
}

// The maker's page for the package on its web host; "" when the host is not
// a web address.
juce::String storeWebPage (const juce::String& package)
{
    const auto host = ServiceEndpoints::webHost();
    if (! host.startsWithIgnoreCase ("https://") && ! host.startsWithIgnoreCase ("http://"))
        return {};
    return host + "/store/" + package;
}
} // namespace

void LodestarEditor::chooserTitlesFunction (const juce::Array<juce::var>& args, Completion completion)
{
    if (const auto titles = args[0]; titles.isObject())
        for (const auto* key : chooserKeys)
        {
            const auto title = titles.getProperty (key, {}).toString().trim().substring (0, longestTitle);
            if (title.isNotEmpty())
                chooserTitles.set (key, title);
        }

    completion (true);
}

void LodestarEditor::openStoreFunction (const juce::Array<juce::var>& args, Completion completion)
{
    const juce::String package = args[0].toString() == "chrome" ? "com.android.chrome" : "com.google.android.webview";

    // The store's own link only where the desktop has a program for it;
    // xdg-open would otherwise hand it to a browser that cannot show it.
    const auto storeLink = "market://details?id=" + package;
    if (! (Platform::canOpenOutside (storeLink) && Platform::openOutside (storeLink)))
        if (const auto page = storeWebPage (package); page.isNotEmpty())
            Platform::openOutside (page);

    completion (true);
}

void LodestarEditor::ownerNameFunction (const juce::Array<juce::var>&, Completion completion)
{
    completion (Platform::userDisplayName());
}

void LodestarEditor::giveFunction (const juce::Array<juce::var>& args, Completion completion)
{
    // Copying is the only way of giving there is here.
    if (args[0].toString() == "copy")
        if (const auto text = args[1].toString(); text.isNotEmpty())
            juce::SystemClipboard::copyTextToClipboard (text);

    completion ("copy");
}

void LodestarEditor::logFunction (const juce::Array<juce::var>& args, Completion completion)
{
    const auto time = now();
    if (time - pageLogWindowStart > logWindowMs)
    {
        pageLogWindowStart = time;
        pageLogCount = 0;
    }

    // A page that throws in a loop must not fill the log; the count stops
    // growing once the notice is written.
    pageLogCount = std::min (pageLogCount + 1, logMessagesPerWindow + 2);

    if (pageLogCount <= logMessagesPerWindow)
    {
        if (const auto message = messageText (args[0]); message.isNotEmpty())
            FileLog::shared().write ("js", message);
    }
    else if (pageLogCount == logMessagesPerWindow + 1)
    {
        FileLog::shared().write ("js", "(more errors this minute left out)");
    }

    completion (juce::var());
}

void LodestarEditor::aboutFunction (const juce::Array<juce::var>&, Completion completion)
{
    auto* about = new juce::DynamicObject();
    juce::var answer (about);
    about->setProperty ("name", programName);
    about->setProperty ("company", companyName);
    about->setProperty ("version", versionText);
    completion (answer);
}

void LodestarEditor::widgetFunction (const juce::Array<juce::var>&, Completion completion)
{
    // There is no home-screen widget here; "take" and "update" do nothing.
    completion (juce::var());
}
