/*
 * Checks the environment handed to the page helper process, and the life of a real page in a
 * window. In the second test the page reports its visibility state through the bridge, and the
 * test hides and shows the browser and waits for the matching report. Helper processes are counted
 * while the browser lives and again once it is gone.
 */
#include <gtest/gtest.h>

#include "platform/web/BridgeClient.h"
#include "platform/web/PageView.h"
#include "platform/web/WebBrowserComponent.h"
#include "support/ChildProcesses.h"
#include "support/IgnoreXErrors.h"

#include <unistd.h>

using Platform::PageView;
using Platform::WebBrowserComponent;

namespace
{
TEST (PageView, HelperEnvironmentLeavesOutInspectorsAndOtherEnginesAndHoldsGtkToX11)
{
    // Names are matched whole, so the inspector variable with a longer name stays, while an entry
    // without an equals sign goes. The null pointer ends the list, as in environ.
    const char* env[] = { "HOME=/home/a",
                          "WEBKIT_INSPECTOR_SERVER=0.0.0.0:9222",
                          "WEBKIT_INSPECTOR_HTTP_SERVER=0.0.0.0:9223",
                          "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--x",
                          "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=/x",
                          "WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER=p",
                          "GDK_BACKEND=wayland",
                          "WEBKIT_INSPECTOR_SERVER_EXTRA=kept",
                          "NOEQUALS",
                          "DISPLAY=:5",
                          nullptr };
    const auto result = PageView::helperEnvironment (env);
    // The order counts: kept entries stay in their input order, and the X11 setting comes last
    // instead of in the place of the old one.
    const std::vector<std::string> expected { "HOME=/home/a", "WEBKIT_INSPECTOR_SERVER_EXTRA=kept", "DISPLAY=:5",
                                              "GDK_BACKEND=x11" };
    EXPECT_EQ (result, expected);
}

// Children of this process that run orvo-pageview and have not ended.
int runningHelpers()
{
    int count = 0;
    // State Z is a process that has exited but has not been waited for yet.
    for (const auto& child : orvo::test::childProcesses())
        if (child.name == "orvo-pageview" && child.state != 'Z')
            ++count;
    return count;
}

// The page tells what document.visibilityState says, at load and on changes.
constexpr const char* visibilityPage = R"(<!DOCTYPE html><html><head>
<script src="__bridge__/backend.js"></script>
<script>
const say = () => window.__JUCE__.backend.emitEvent("visibility", document.visibilityState);
say();
document.addEventListener("visibilitychange", say);
</script></head><body style="background: #2060a0"></body></html>)";

TEST (PageViewOnScreen, ThePageFollowsTheBrowsersVisibilityAndTheHelperEndsWithIt)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    orvo::test::ignoreXErrors();

    // Declared outside the block below because the browser's listener writes to it by reference
    // until the browser is destroyed.
    juce::StringArray states;
    auto options = WebBrowserComponent::Options()
                       .withResourceProvider ([] (const juce::String& path) -> std::optional<WebBrowserComponent::Resource> {
                           if (path != "/")
                               return std::nullopt;
                           WebBrowserComponent::Resource r;
                           for (const char* c = visibilityPage; *c != 0; ++c)
                               r.data.push_back ((std::byte) *c);
                           r.mimeType = "text/html";
                           return r;
                       })
                       .withEventListener ("visibility", [&] (const juce::var& v) { states.add (v.toString()); });

    {
        auto browser = std::make_unique<WebBrowserComponent> (options);
        browser->setSize (400, 300);
        juce::DocumentWindow window ("page", juce::Colours::black, 0);
        window.setContentNonOwned (browser.get(), true);
        window.addToDesktop();
        window.setVisible (true);
        browser->goToURL (browser->getResourceProviderRoot());

        // Gives an empty string before the first report. The waits compare the latest report
        // alone, so an earlier "hidden" during loading does no harm.
        const auto last = [&] { return states.isEmpty() ? juce::String() : states[states.size() - 1]; };
        ASSERT_TRUE (orvo::test::pumpUntil ([&] { return last() == "visible"; }, 20000)) << states.joinIntoString (",");
        EXPECT_EQ (runningHelpers(), 1);

        browser->setVisible (false);
        EXPECT_TRUE (orvo::test::pumpUntil ([&] { return last() == "hidden"; })) << states.joinIntoString (",");
        browser->setVisible (true);
        EXPECT_TRUE (orvo::test::pumpUntil ([&] { return last() == "visible"; })) << states.joinIntoString (",");

        // The window does not own the browser, so it lets go of it before both are destroyed at
        // the end of the block.
        window.clearContentComponent();
    }
    // There is no pumping before this count, so the helper must have ended by the time the
    // browser's destructor returns.
    EXPECT_EQ (runningHelpers(), 0);
}
} // namespace
