#include <gtest/gtest.h>

#include "editor/LodestarEditor.h"
#include "platform/UserPlaces.h"
#include "platform/web/BridgeClient.h"
#include "platform/web/WebBrowserTestSink.h"
#include "processor/LodestarProcessor.h"

using Platform::WebBrowserTestSink;

namespace
{
// The page's tables, in their order.
constexpr const char* pageEvents = "noteOn,noteOff,panic,frameAck,view,wheelHold,controller,letGo";
constexpr const char* nativeFunctions =
    "tempoLock,demo,zoom,width,height,frameRate,camera,history,randomize,tuning,macroNames,chord,midiLearn,"
    "chooserTitles,polyphony,quality,session,moment,link,benchmark,multicore,fingerPressure,motion,openStore,"
    "ownerName,give,quiet,motionNotes,motionZero,motionHold,motionRead,engineSleep,log,report,audioSettings,about,"
    "performance,presetState,presetLoad,presetSave,presetCategory,presetDelete,presetRestore,presetRename,sound,"
    "split,pieces,langs,widget,openedFile,presetFile,benchSound";

TEST (LodestarEditorShell, RegistersThePageInterfaceInTableOrder)
{
    LodestarProcessor processor;
    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
    ASSERT_NE (dynamic_cast<LodestarEditor*> (editor.get()), nullptr);
    auto* browser = WebBrowserTestSink::findBrowser (*editor);
    ASSERT_NE (browser, nullptr);
    WebBrowserTestSink sink (*browser);

    EXPECT_EQ (sink.listenerNames().joinIntoString (","), pageEvents);
    EXPECT_EQ (sink.functionNames().joinIntoString (","), nativeFunctions);
    EXPECT_EQ (sink.functionNames().size(), 52);

    // Until their features are built, functions say so and events do nothing.
    for (auto& name : sink.functionNames())
    {
        const auto answer = sink.callNow (name, {});
        ASSERT_TRUE (answer.has_value()) << name;
        EXPECT_EQ (juce::JSON::toString (*answer, true), R"({"error": "not-built"})") << name;
    }
    for (auto& name : sink.listenerNames())
        sink.sendFromPage (name, juce::var());
    EXPECT_TRUE (sink.events().empty());
}

TEST (LodestarEditorShell, OptionsKeepTheProfileInThePerUserFolder)
{
    LodestarProcessor processor;
    LodestarEditor editor (processor);
    const auto options = editor.createWebOptions();
    EXPECT_EQ (options.getBackend(), LodestarEditor::Browser::Options::Backend::webview2);
    EXPECT_EQ (options.getWinWebView2BackendOptions().getUserDataFolder(),
               Platform::userConfigFolder().getChildFile ("WebView"));
    EXPECT_TRUE (options.getNativeIntegrationsEnabled());
    EXPECT_TRUE (options.getKeepPageLoadedWhenBrowserIsHidden());
}

TEST (LodestarEditorShell, ServesThePageAtItsRoot)
{
    LodestarProcessor processor;
    LodestarEditor editor (processor);
    auto* browser = WebBrowserTestSink::findBrowser (editor);
    ASSERT_NE (browser, nullptr);
    const auto root = browser->getResourceProviderRoot().fromLastOccurrenceOf (":", false, false)
                          .fromFirstOccurrenceOf ("/", true, false).toStdString();

    const auto page = orvo::test::httpRequest (browser->getPort(), root);
    ASSERT_EQ (page.status, 200);
    EXPECT_EQ (page.headers.at ("content-type"), "text/html");
    EXPECT_NE (page.body.find ("__bridge__/backend.js"), std::string::npos);
}
} // namespace
