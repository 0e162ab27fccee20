#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace Platform
{
// The page on screen: the orvo-pageview helper program (WebKit2GTK) shown
// as a GtkPlug inside an XEmbed host window of this component. The helper
// starts once the component is on screen, gets the address and the
// visibility changes as lines on its standard input, and ends when that
// input closes: when this component goes, or this process dies.
class PageView : public juce::Component
{
public:
    // profileFolder: the helper's storage and cache.
    explicit PageView (const juce::File& profileFolder);
    // Takes the embedded window away, closes the helper's input and waits
    // briefly for it to end (then kills it).
    ~PageView() override;

    // The address the helper shows (now, or once it has started).
    void load (const juce::String& url);

    // Starts the helper when this is on screen and not started yet, and makes
    // the page's visibility (document.visibilityState) follow pageVisible.
    void update (bool pageVisible);

    // The helper's process id; 0 when none runs.
    pid_t helperProcess() const noexcept { return helper; }

    void resized() override;

    // orvo-pageview beside the module holding this code (the program, or the
    // plug-in's shared library).
    static juce::File helperProgram();

    // The helper's environment: env without the variables that could open
    // the page to other programs (WebKit's inspector servers) or that belong
    // to other browser engines, and with GTK held to X11.
    static std::vector<std::string> helperEnvironment (const char* const* env);

private:
    bool startHelper();
    void stopHelper();
    void tell (const juce::String& line);
    void checkHelperAlive();

    const juce::File profile;
    std::unique_ptr<juce::XEmbedComponent> embed;
    juce::String address;
    pid_t helper = 0;
    int control = -1;
    int starts = 0;
    bool toldVisible = true;
    bool reportedMissing = false;

    JUCE_DECLARE_NON_COPYABLE (PageView)
};
} // namespace Platform
