// The browser options: the page interface's registrations in table order.

#include "editor/LodestarEditor.h"

#include "platform/UserPlaces.h"

namespace
{
// Connects the names the page calls to the editor's member functions. Two tables pair each name
// with a member pointer, and createWebOptions walks them and registers a lambda per entry that
// calls the member on this editor. Events go one way and carry a single payload; native functions
// take an argument list and answer through a completion. The options have to be finished before
// the browser is built from them.
struct PageEvent
{
    const char* name;
    void (LodestarEditor::*listener) (const juce::var&);
};

// One function the page can call and get an answer from. The name is kept as a plain pointer,
// which holds because the entries use string literals.
struct NativeFunction
{
    const char* name;
    void (LodestarEditor::*function) (const juce::Array<juce::var>&, LodestarEditor::Completion);
};

// The tables stand outside the class, so the listeners, the functions and Completion have to be
// public members. The names are matched as text at run time: a misspelt one compiles, but the
// page's event reaches nothing.
constexpr PageEvent pageEvents[] = {
        { "noteOn", &LodestarEditor::noteOnListener },
        { "noteOff", &LodestarEditor::noteOffListener },
        { "panic", &LodestarEditor::panicListener },
        { "frameAck", &LodestarEditor::frameAckListener },
        { "view", &LodestarEditor::viewListener },
        { "wheelHold", &LodestarEditor::wheelHoldListener },
        { "controller", &LodestarEditor::controllerListener },
        { "letGo", &LodestarEditor::letGoListener },
};

// A new function needs a line here and a member with this signature. "session" and "moment" are
// listed too, so the page gets their "not-built" answer instead of finding no function.
constexpr NativeFunction nativeFunctions[] = {
        { "tempoLock", &LodestarEditor::tempoLockFunction },
        { "demo", &LodestarEditor::demoFunction },
        { "zoom", &LodestarEditor::zoomFunction },
        { "width", &LodestarEditor::widthFunction },
        { "height", &LodestarEditor::heightFunction },
        { "frameRate", &LodestarEditor::frameRateFunction },
        { "camera", &LodestarEditor::cameraFunction },
        { "history", &LodestarEditor::historyFunction },
        { "randomize", &LodestarEditor::randomizeFunction },
        { "tuning", &LodestarEditor::tuningFunction },
        { "macroNames", &LodestarEditor::macroNamesFunction },
        { "chord", &LodestarEditor::chordFunction },
        { "midiLearn", &LodestarEditor::midiLearnFunction },
        { "chooserTitles", &LodestarEditor::chooserTitlesFunction },
        { "polyphony", &LodestarEditor::polyphonyFunction },
        { "quality", &LodestarEditor::qualityFunction },
        { "session", &LodestarEditor::sessionFunction },
        { "moment", &LodestarEditor::momentFunction },
        { "link", &LodestarEditor::linkFunction },
        { "benchmark", &LodestarEditor::benchmarkFunction },
        { "multicore", &LodestarEditor::multicoreFunction },
        { "fingerPressure", &LodestarEditor::fingerPressureFunction },
        { "motion", &LodestarEditor::motionFunction },
        { "openStore", &LodestarEditor::openStoreFunction },
        { "ownerName", &LodestarEditor::ownerNameFunction },
        { "give", &LodestarEditor::giveFunction },
        { "quiet", &LodestarEditor::quietFunction },
        { "motionNotes", &LodestarEditor::motionNotesFunction },
        { "motionZero", &LodestarEditor::motionZeroFunction },
        { "motionHold", &LodestarEditor::motionHoldFunction },
        { "motionRead", &LodestarEditor::motionReadFunction },
        { "engineSleep", &LodestarEditor::engineSleepFunction },
        { "log", &LodestarEditor::logFunction },
        { "report", &LodestarEditor::reportFunction },
        { "audioSettings", &LodestarEditor::audioSettingsFunction },
        { "about", &LodestarEditor::aboutFunction },
        { "performance", &LodestarEditor::performanceFunction },
        { "presetState", &LodestarEditor::presetStateFunction },
        { "presetLoad", &LodestarEditor::presetLoadFunction },
        { "presetSave", &LodestarEditor::presetSaveFunction },
        { "presetCategory", &LodestarEditor::presetCategoryFunction },
        { "presetDelete", &LodestarEditor::presetDeleteFunction },
        { "presetRestore", &LodestarEditor::presetRestoreFunction },
        { "presetRename", &LodestarEditor::presetRenameFunction },
        { "sound", &LodestarEditor::soundFunction },
        { "split", &LodestarEditor::splitFunction },
        { "pieces", &LodestarEditor::piecesFunction },
        { "langs", &LodestarEditor::langsFunction },
        { "widget", &LodestarEditor::widgetFunction },
        { "openedFile", &LodestarEditor::openedFileFunction },
        { "presetFile", &LodestarEditor::presetFileFunction },
        { "benchSound", &LodestarEditor::benchSoundFunction },
};
} // namespace

// The page stays loaded while the browser is hidden; by default JUCE leaves the page then, and its
// state would go. The resource provider and the callbacks below hold this, so the editor must
// outlive the browser made from these options.
LodestarEditor::Browser::Options LodestarEditor::createWebOptions()
{
    using Options = Browser::Options;

    // One profile for the program and the plug-in.
    auto options = Options()
                       .withBackend (Options::Backend::webview2)
                       .withWinWebView2Options (Options::WinWebView2().withUserDataFolder (
                           Platform::userConfigFolder().getChildFile ("WebView")))
                       .withNativeIntegrationEnabled()
                       .withKeepPageLoadedWhenBrowserIsHidden()
                       .withResourceProvider ([this] (const juce::String& path) { return serveResource (path); });

    // Each with... call returns a changed copy, so the result has to be assigned back or the
    // registration is lost. The member pointer is copied into the lambda, which runs long after
    // the loop has ended.
    for (auto& event : pageEvents)
        options = options.withEventListener (event.name, [this, listener = event.listener] (const juce::var& payload) {
            (this->*listener) (payload);
        });

    // The completion is moved on to the member, which then has to call it, at once or later: the
    // page's call stays pending until it does.
    for (auto& native : nativeFunctions)
        options = options.withNativeFunction (
            native.name, [this, function = native.function] (const juce::Array<juce::var>& args, Completion completion) {
                (this->*function) (args, std::move (completion));
            });

    // Comes last, so pageControls adds its part to options that already hold both tables.
    return pageControls.buildOptions (options);
}
