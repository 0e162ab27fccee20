#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/ChooserResult.h"
#include "editor/EditorPresetFileChooser.h"
#include "editor/EditorSeams.h"
#include "editor/PageControls.h"
#include "foundation/UiSettings.h"
#include "platform/web/WebBrowserComponent.h"
#include "presets/PresetFileFlows.h"
#include "recording/MomentJobs.h"
#include "recording/TakeDelivery.h"
#include "recording/VideoJobs.h"
#include "services/Benchmark.h"
#include "services/CentralRequest.h"
#include "services/Feedback.h"
#include "services/LangPacks.h"
#include "services/PieceList.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class Link;
class LodestarProcessor;
class StandaloneDevices;

// The processor's editor: the page in the embedded browser, and everything
// the page talks to. Created by the processor on the message thread, deleted
// by the host or the standalone window. Everything here runs on the message
// thread; callbacks that may come later hold a safe pointer or a weak
// reference and do nothing once the editor is gone.
class LodestarEditor : public juce::AudioProcessorEditor,
                       public juce::Timer
{
public:
    using Browser = Platform::WebBrowserComponent;
    using Completion = Browser::NativeFunctionCompletion;

    // Keeps the editor, and in the standalone program its window, at the
    // design aspect ratio within half and twice the design size.
    class WindowFit : public juce::ComponentBoundsConstrainer
    {
    public:
        // In the standalone program: a maximised window is taken as it is,
        // and a size the system sets (snapping, tiling) that the limits would
        // make larger shrinks to the ratio inside it instead.
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                          const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                          bool isStretchingBottom, bool isStretchingRight) override;

        // True while the standalone window is maximised; empty until
        // setDesignWidth installs it.
        std::function<bool()> skipTest;
        bool standalone = false;
    };

    // seams: what tests give in place of the desktop and the clock.
    explicit LodestarEditor (LodestarProcessor& processor, EditorSeams seams = {});
    ~LodestarEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    // The event pump, once per frame.
    void timerCallback() override;

    // The one place where every name of the page interface is registered:
    // the page events, then the native functions, in the page's table order.
    Browser::Options createWebOptions();

    // Answers every request under the browser's root.
    std::optional<Browser::Resource> serveResource (const juce::String& path);

    //==========================================================================
    // Operations the native functions share.

    // The page's title for a chooser, else the fallback.
    juce::String chooserTitle (const juce::String& key, const juce::String& fallback) const;

    // Opens one of the editor's choosers (or the caller's) and notes the time.
    // The callback runs once, when the chooser closes, and only while the
    // editor exists. Only one chooser is open at a time: launching another
    // one first answers the open one as closed without a choice (its chooser
    // may already be gone, and JUCE drops the callback of a deleted chooser).
    void launchChooser (juce::FileChooser& chooser, int flags, ChooserCallback callback);

    // 0 while an own chooser is open (for at most 600,000 ms after it
    // opened), else the milliseconds since the last one closed, at most
    // 1073741824; -1 when none has closed yet.
    int msSinceOwnChooser();

    // Standalone program only: writes the user's sound (the borrowed one
    // while a demo or a preview plays) as the holder's "filterState" and
    // saves the holder's settings at once.
    void saveFilterState();

    // The millisecond counter of the editor's clock.
    juce::uint32 now() const { return seams.clock(); }

    bool isStandalone() const noexcept;

    //==========================================================================
    // Window fitting and zoom.

    // Design width 1040, 1280, 1700 or 2100 (else 1280), saved as "width";
    // sets the window fit's limits and ratio and applies the zoom.
    void setDesignWidth (int width);
    // Zoom 0.5..2, fitted to the display's user area; the requested zoom is
    // kept even where the screen limits the size.
    void setZoom (double zoom);
    // Saves "zoom" from the size the user gave the window, once it has been
    // left alone for a second (every tick).
    void saveZoomWhenSettled();
    // The display's refresh rate, 30..240; 60 when it reports none.
    int displayRefreshRate();
    // The timer at the "frameRate" setting, or the display's rate below 1.
    void updateTimerRate();
    // The timer at rate per second (at most 30 while the idle cap is set);
    // stopped for a rate below 1.
    void startTimerAtRate (int rate);
    // The standalone window is maximised; false in the plug-in.
    bool isMaximised() const;
    // Standalone: moves the window back inside the display's user area.
    void keepWindowOnScreen();

    //==========================================================================
    // Page events.
    void noteOnListener (const juce::var& payload);
    void noteOffListener (const juce::var& payload);
    void panicListener (const juce::var& payload);
    void frameAckListener (const juce::var& payload);
    void viewListener (const juce::var& payload);
    void wheelHoldListener (const juce::var& payload);
    void controllerListener (const juce::var& payload);
    void letGoListener (const juce::var& payload);

    // Both note listeners: {note, velocity}; velocity 0.8 when missing or not
    // a number, else held to 0.05..1.
    void playPageNote (const juce::var& payload, bool on);

    //==========================================================================
    // Native functions.
    void tempoLockFunction (const juce::Array<juce::var>& args, Completion completion);
    void demoFunction (const juce::Array<juce::var>& args, Completion completion);
    void zoomFunction (const juce::Array<juce::var>& args, Completion completion);
    void widthFunction (const juce::Array<juce::var>& args, Completion completion);
    void heightFunction (const juce::Array<juce::var>& args, Completion completion);
    void frameRateFunction (const juce::Array<juce::var>& args, Completion completion);
    void cameraFunction (const juce::Array<juce::var>& args, Completion completion);
    void historyFunction (const juce::Array<juce::var>& args, Completion completion);
    void randomizeFunction (const juce::Array<juce::var>& args, Completion completion);
    void tuningFunction (const juce::Array<juce::var>& args, Completion completion);
    void macroNamesFunction (const juce::Array<juce::var>& args, Completion completion);
    void chordFunction (const juce::Array<juce::var>& args, Completion completion);
    void midiLearnFunction (const juce::Array<juce::var>& args, Completion completion);
    void chooserTitlesFunction (const juce::Array<juce::var>& args, Completion completion);
    void polyphonyFunction (const juce::Array<juce::var>& args, Completion completion);
    void qualityFunction (const juce::Array<juce::var>& args, Completion completion);
    void sessionFunction (const juce::Array<juce::var>& args, Completion completion);
    void momentFunction (const juce::Array<juce::var>& args, Completion completion);
    void linkFunction (const juce::Array<juce::var>& args, Completion completion);
    void benchmarkFunction (const juce::Array<juce::var>& args, Completion completion);
    void multicoreFunction (const juce::Array<juce::var>& args, Completion completion);
    void fingerPressureFunction (const juce::Array<juce::var>& args, Completion completion);
    void motionFunction (const juce::Array<juce::var>& args, Completion completion);
    void openStoreFunction (const juce::Array<juce::var>& args, Completion completion);
    void ownerNameFunction (const juce::Array<juce::var>& args, Completion completion);
    void giveFunction (const juce::Array<juce::var>& args, Completion completion);
    void quietFunction (const juce::Array<juce::var>& args, Completion completion);
    void motionNotesFunction (const juce::Array<juce::var>& args, Completion completion);
    void motionZeroFunction (const juce::Array<juce::var>& args, Completion completion);
    void motionHoldFunction (const juce::Array<juce::var>& args, Completion completion);
    void motionReadFunction (const juce::Array<juce::var>& args, Completion completion);
    void engineSleepFunction (const juce::Array<juce::var>& args, Completion completion);
    void logFunction (const juce::Array<juce::var>& args, Completion completion);
    void reportFunction (const juce::Array<juce::var>& args, Completion completion);
    void audioSettingsFunction (const juce::Array<juce::var>& args, Completion completion);
    void aboutFunction (const juce::Array<juce::var>& args, Completion completion);
    void performanceFunction (const juce::Array<juce::var>& args, Completion completion);
    void presetStateFunction (const juce::Array<juce::var>& args, Completion completion);
    void presetLoadFunction (const juce::Array<juce::var>& args, Completion completion);
    void presetSaveFunction (const juce::Array<juce::var>& args, Completion completion);
    void presetCategoryFunction (const juce::Array<juce::var>& args, Completion completion);
    void presetDeleteFunction (const juce::Array<juce::var>& args, Completion completion);
    void presetRestoreFunction (const juce::Array<juce::var>& args, Completion completion);
    void presetRenameFunction (const juce::Array<juce::var>& args, Completion completion);
    void soundFunction (const juce::Array<juce::var>& args, Completion completion);
    void splitFunction (const juce::Array<juce::var>& args, Completion completion);
    void piecesFunction (const juce::Array<juce::var>& args, Completion completion);
    void langsFunction (const juce::Array<juce::var>& args, Completion completion);
    void widgetFunction (const juce::Array<juce::var>& args, Completion completion);
    void openedFileFunction (const juce::Array<juce::var>& args, Completion completion);
    void presetFileFunction (const juce::Array<juce::var>& args, Completion completion);
    void benchSoundFunction (const juce::Array<juce::var>& args, Completion completion);

    //==========================================================================
    // State shared by the page events, the native functions and the timer
    // (message thread only). Times are readings of now().

    LodestarProcessor& processor;
    const EditorSeams seams;
    // A token for the editor's life: late steps that hold it weakly end
    // quietly once the editor has gone (stopTakeListening).
    const std::shared_ptr<const void> lifeToken;

    // Frame pacing and what the page shows (the page's "frameAck" and "view").
    bool touchedView = true, readingView = false;
    int frameNumber = 0, lastAcknowledgedFrame = 0;
    juce::uint32 lastFrameTime = 0;
    bool scopeView = true, dynamicsView = true, eqView = false, lastEqActive = false;
    std::array<int32_t, 4> lastDynamicsPeaks {};

    // Settings read at construction.
    bool cameraClear = false, fingerPressure = false, motion = false;
    float motionRange = 30.0f;

    // The choosers: the Scala tuning's; the recording, moment and preset
    // files'; the report's attachments. A new chooser replaces the slot's.
    std::unique_ptr<juce::FileChooser> scalaChooser, fileChooser, attachmentChooser;
    // The page's chooser titles by key.
    juce::NamedValueSet chooserTitles;
    juce::uint32 chooserOpenedAt = 0, chooserClosedAt = 0;

    std::shared_ptr<UiSettings> settings;

    // The page's layout size and the zoom it is shown at.
    int designWidth = 1280, designHeight = 760;
    double zoom = 1.0;
    bool zoomLimitedByScreen = false, resizing = false;
    WindowFit windowFit;
    bool wasMaximised = false;
    juce::uint32 lastResizeTime = 0;
    bool zoomSavePending = false;
    int frameRateSetting = 60, timerRate = 60;
    bool idleCap = false, firstTickDone = false;

    PageControls pageControls;

    //==========================================================================
    // Presets (LodestarEditorPresets.cpp).

    // A preset or bank file opened with the program: examined like an import;
    // the answer is sent as "openedFile" and kept until the page takes it.
    void handleOpenedFile (const juce::String& text);

    // The "presetFile" flows, whose dialogs open through launchChooser.
    EditorPresetFileChooser presetFileChooser { *this };
    PresetFileFlows presetFiles;
    // The last opened file's answer, until "openedFile" takes it; void for none.
    juce::var pendingOpenedFile;

    //==========================================================================
    // Sound editing (LodestarEditorSoundEditing.cpp).

    // {"canUndo", "canRedo", "slot": "A" or "B"} of the sound history.
    juce::var historyState() const;

    //==========================================================================
    // Language packs (LodestarEditorLanguagePacks.cpp): the "langs" event
    // with LangState.
    LangPacks langPacks;
    void sendLangs();

    //==========================================================================
    // Piece list (LodestarEditorPieces.cpp): the "pieces" event with the
    // cached list's text.
    PieceList pieceList;
    void sendPieces();

    //==========================================================================
    // Engine benchmark (LodestarEditorBenchmark.cpp): the job that runs, or
    // the last one that ran.
    std::unique_ptr<Benchmark::Job> benchmarkJob;

    //==========================================================================
    // Shell functions (LodestarEditorShell.cpp): the page log's window (its
    // start, and the messages counted in it).
    juce::uint32 pageLogWindowStart = 0;
    int pageLogCount = 0;

    //==========================================================================
    // Demo function (LodestarEditorDemo.cpp): the demonstration began parked
    // (every note stopped, the latched keys struck again at its end).
    bool demoParked = false;
    // "begin": borrows the sound, freezes the history, lets presets bring
    // their tempo, and stops the notes (parked) or the latched keys.
    void beginDemo (bool parked);
    // "queue" [_, events, length, yield, quantum, mode]: false when the
    // numbers or events are unusable, or the player is still busy.
    bool loadDemoQueue (const juce::Array<juce::var>& args);
    // "end": puts the user's sound back in one "params" event (restore), or
    // keeps the demonstration's sound; the sound is no longer borrowed.
    void endDemo (bool restore);

    //==========================================================================
    // Session function (LodestarEditorSession.cpp): the take's status and
    // delivery, the dialogs of the recording and moment features (in the
    // fileChooser slot), and a band partner's take waiting for its bar.

    // Opens a recording or moment dialog through launchChooser.
    ChooserPort recordingChooserPort();
    // The last dialog that port opened, as asked.
    ChooserRequest lastChooserRequest;
    TakeDelivery takeDelivery;
    // The take status of the recorder (made on first use), not saved.
    juce::var takeStatus();
    // The take name a "join" left for the next bar start; "" for none.
    juce::String pendingJoin;
    int lastBarBeat = -1;
    // The pump's step: starts the joined take at the bar's first beat (at
    // once without a beat clock) and sends "sessionJoined".
    void startPendingJoin();

    //==========================================================================
    // Moment function and moment sending (LodestarEditorMoment.cpp,
    // LodestarEditorMomentSending.cpp): the held moment and its jobs, the
    // videos made of it, and the view's state.
    MomentJobs moments;
    VideoJobs videos;
    bool momentTilt = false;
    juce::uint32 praisedAt = 0; // on the editor's clock; 0: no praise
    bool shareCancelled = false;

    // A live capture with sound, and nothing played since.
    bool momentIsCurrent() const;
    // Ends every sounding note, mutes the processor's own output and opens the view.
    void silenceAndOpenMoment();
    // "pick": the recent playing (or what is still current) as the moment.
    juce::var pickMoment();
    // "trim" [_, from, to, fadeIn, fadeOut], on the take or the live capture.
    void trimMoment (const juce::Array<juce::var>& args, Completion completion);
    // "close": the output heard again, playback and the video render
    // stopped. The clip is freed a little later, once it has faded out.
    void closeMomentView();
    void releaseMomentPlaybackLater();
    // "send" [_, options]: saves the moment as audio or video where the user picks.
    void sendMoment (const juce::Array<juce::var>& args, Completion completion);

    //==========================================================================
    // Event pump (LodestarEditorTimer.cpp): each tick sends the page what
    // changed since the last one.

    // The visualisation frame: built when something shows (live values,
    // scope, spectrum, dynamics) and the page drew the last frame or 500 ms
    // passed; sent when it holds news.
    void scopeFrame (juce::uint32 time, bool voicesSounding, bool audible);
    // The page's "seqStep": step + 16 x (pattern + 4 x chain), where chain is
    // 0 without a chain and the chain slot + 1 with one; -1 without a step.
    static int packSeqStep (int step, int pattern, int chainSlot) noexcept;

    // Steps of a tick, in tick order.
    void sendPlayedKeys();
    void sendLinkEvents (Link& link);
    void pollSound (juce::uint32 time);
    void sendPanic (Link& link);
    void sendBeat();
    bool sendControllers();
    void capWhenIdle (juce::uint32 time, bool active);
    void sendMidiMap();
    void sendPresetState (Link& link);
    // Sends an event to the page; dropped while the browser is hidden.
    void emit (const juce::Identifier& event, const juce::var& payload);

    // What was sent last, to send only changes.
    bool lastLiveActive = false, lastScopeActive = false;
    std::vector<double> lastLiveValues;
    std::array<uint64_t, 2> lastHeldKeys {};
    int lastDynamicsLevel = 0, lastStrikeCount = 0;
    bool lastDynamicsFlag = false;
    int lastPresetStateCount = -1, lastMidiMapCount = -1, lastSeqStep = -1, lastPanicCount = 0;
    bool lastBeatLamp = false;
    int lastLinkStateCount = -1, lastRemoteNotesCount = 0, lastWheelHoldCount = -1, lastLinkNewsCount = 0;
    int lastLinkSoundCount = 0;
    juce::uint32 lastHistoryPoll = 0, lastActivity = 0, lastPresetTick = 0;

    //==========================================================================
    // Motion functions (LodestarEditorMotion.cpp): motion messages from a
    // Link peer arrived within the last 500 ms (makes the Link).
    bool remoteMotionActive();

    //==========================================================================
    // Feedback and tickets (LodestarEditorReport.cpp, LodestarEditorTickets.cpp).

    // One "send": the page's completion with its answer, and what the
    // offline path needs. It answers once, from the request's completion or
    // when a newer send replaces it.
    struct PendingSend
    {
        Completion completion;
        juce::var answer;
        juce::MemoryBlock package;
        ProblemReport::Feedback draft;
        bool answered = false;
    };

    // "" when added, else "many", "read", "big" or "type". Local files only.
    juce::String addAttachment (const juce::URL& url);
    // {"name", "size", "kind", "ext"[, "thumb"]} per attachment.
    juce::var attachmentList() const;
    void attachChosenFiles (const ChooserResult& chosen, Completion completion, juce::var answer);
    void handleFeedbackSent (int status, const juce::var& reply, PendingSend& send);
    // The package as "Orvo feedback <time>.zip" in Documents/LODESTAR21/Reports,
    // the folder shown and a mail prepared for it.
    void saveFeedbackOffline (const juce::MemoryBlock& package, const ProblemReport::Feedback& draft,
                              juce::DynamicObject& answer);
    // lang + "/" for a language other than "en" of 2 to 12 letters, digits
    // and inner "-"; else "".
    static juce::String languagePathPrefix (const juce::String& lang);

    // Starts a status request for the open tickets when one is due; force
    // is the page's "refresh".
    void checkCentralNews (bool force);
    // asked: the code + "." + key pairs that went whole into the request.
    void handleCentralStatus (int status, const juce::var& reply, const juce::StringArray& asked);

    std::vector<ProblemReport::Attachment> attachments;
    std::unique_ptr<ProblemReport::Central::Request> feedbackRequest, statusRequest;
    std::shared_ptr<PendingSend> pendingSend;
    // Tickets with unread news, until "newsSeen".
    juce::Array<juce::var> news;
    bool automaticCheckDone = false;
    juce::uint32 lastStatusRequestAt = 0, constructedAt = 0;

    //==========================================================================
    // Standalone device care (LodestarEditorDevices.cpp). In the plug-in the
    // host owns the devices and all of it does nothing.

    // Once a second: the processor's engine report, then the device and its
    // new xruns in the log.
    void logXruns();
    // Reopens a device that has not delivered a quarter of the blocks its
    // rate should have brought, with a growing pause between tries.
    void watchAudioDevice();
    // "<type> · <device>, <rate> Hz, buffer <samples>[, xruns <n>]", "no
    // audio device", or "" in the plug-in.
    juce::String audioDeviceDescription (bool withXruns);
    // Opens the MIDI inputs seen for the first time while none is open, and
    // remembers every input ever seen ("midiInputsSeen").
    void enableMidiInputs();
    // About once a second: runs enableMidiInputs when the list of MIDI
    // inputs changed (JUCE 7 does not tell).
    void watchMidiInputs();
    // The holder when it plays this editor's processor; null otherwise.
    StandaloneDevices* ownStandalone() const;

    juce::uint32 stallCheckTime = 0, lastBlockCount = 0;
    int stallInterval = 2000;
    juce::uint32 deviceLogTime = 0;
    juce::String lastDeviceDescription;
    int xrunBaseline = -1;
    juce::uint32 midiWatchTime = 0;
    juce::Array<juce::MidiDeviceInfo> lastMidiInputs;

private:
    // One launched chooser, until it is answered.
    struct ChooserLaunch
    {
        ChooserCallback callback;
        bool answered = false;
    };
    void chooserClosed (std::shared_ptr<ChooserLaunch> launch, const juce::Array<juce::URL>& chosen);
    std::shared_ptr<ChooserLaunch> openChooserLaunch;

    // Construction steps.
    void readSettings();
    // Standalone: hides the window's "Options" button and keeps the window
    // on screen, once the window has taken the new size.
    void fitStandaloneWindowLater();

    std::unique_ptr<Browser> browser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LodestarEditor)
};
