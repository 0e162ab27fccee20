/*
 * Builds, configures and tears down the editor around its embedded page. The constructor wires the
 * dialog titles, creates the browser and loads the page, then starts the language packs and
 * applies the saved settings, which size the editor and set the timer rate. MIDI inputs wait for a
 * later turn of the message loop. The destructor stops the timer and the notes, puts back a
 * borrowed sound, and then deletes the browser.
 */
#include "editor/LodestarEditor.h"

#include "Parameters.h"
#include "editor/DesignSizes.h"
#include "platform/OutsideOpener.h"
#include "processor/LodestarProcessor.h"

namespace
{
constexpr double defaultZoom = 1.25;

VideoJobs::Desktop momentDesktop()
{
    return { [] (const juce::String& text) { juce::SystemClipboard::copyTextToClipboard (text); },
             [] (const juce::File& file) { Platform::openOutside (file.getParentDirectory().getFullPathName()); } };
}
constexpr int defaultFrameRate = 60;

LangPacks::Config langPacksConfig (const EditorSeams& seams)
{
    auto config = LangPacks::programConfig();
    // withDefaults has already filled the key, so the fallback only covers seams that skipped it.
    config.modulusHex = seams.langSigningKey.value_or (juce::String());
    return config;
}
} // namespace

// Members initialise in declaration order: seams precede langPacks, which needs their key, and
// moments precedes videos, which takes it.
LodestarEditor::LodestarEditor (LodestarProcessor& p, EditorSeams s)
    : juce::AudioProcessorEditor (p),
      processor (p),
      seams (s.withDefaults()),
      lifeToken (std::make_shared<int> (0)),
      settings (UiSettings::shared()),
      pageControls (p.parameters, Params::sliderIds(), PageControls::toggleIds(), PageControls::choiceIds()),
      presetFiles (p.presets, presetFileChooser),
      langPacks (langPacksConfig (seams)),
      takeDelivery (p, recordingChooserPort(), lifeToken),
      moments (p, recordingChooserPort(), lifeToken),
      videos (p, moments, recordingChooserPort(), lifeToken, momentDesktop())
{
    stallCheckTime = now();
    constructedAt = now();
    presetFiles.chooserTitle = [this] (const juce::String& key, const juce::String& fallback) {
        return chooserTitle (key, fallback);
    };
    // A copy, so the presetFiles title function must be set first.
    takeDelivery.chooserTitle = presetFiles.chooserTitle;

    // The view helper gets an environment of its own (Platform::PageView),
    // so nothing here touches the process environment, which a host's
    // threads may be reading.
    browser = std::make_unique<Browser> (createWebOptions());

    // The rate is 0 until the processor has been prepared; 48000 stands in.
    const double rate = processor.getSampleRate();
    processor.momentBuffer.prepare (rate > 0.0 ? rate : 48000.0);

    addAndMakeVisible (*browser);
    browser->goToURL (browser->getResourceProviderRoot());

    langPacks.begin ([safe = juce::Component::SafePointer<LodestarEditor> (this)] {
        if (safe != nullptr)
            safe->sendLangs();
    });

    setResizable (true, true);
    readSettings();

    // Posted, so it runs after the constructor has returned; the editor may be gone by then.
    juce::MessageManager::callAsync ([editor = juce::Component::SafePointer<LodestarEditor> (this)] {
        if (editor != nullptr)
            editor->enableMidiInputs();
    });
}

LodestarEditor::~LodestarEditor()
{
    stopTimer();
    // A host closing its window with the moment view open would leave the
    // instrument muted and the moment looping.
    if (moments.momentPanelOpen)
        closeMomentView();
    processor.releasePageNotes();
    processor.takePlayer.stop();

    // A demo or a preview still holds the engine: the user's own sound comes
    // back before anything can save the borrowed one.
    if (processor.borrowedState.getSize() > 0)
    {
        processor.demoPlayer.requestStop();
        processor.restoreState (processor.borrowedState.getData(), (int) processor.borrowedState.getSize());
        processor.history.requestPreviewRestore();
        // Emptied only after restoreState has read its memory. The save comes last, when the sound
        // is no longer marked as borrowed.
        processor.borrowedState.reset();
        processor.presets.soundBorrowed = false;
        saveFilterState();
    }

    // Deleted while the editor is still whole, because page calls and resource requests lead back
    // into it.
    browser.reset();
}

void LodestarEditor::readSettings()
{
    auto& file = settings->file;
    // Zoom and height are read before setDesignWidth, which sets the aspect ratio and applies the
    // zoom. A stored height of 800 is not a design size and becomes 760.
    zoom = file.getDoubleValue ("zoom", defaultZoom);
    designHeight = DesignSizes::height (file.getIntValue ("height", DesignSizes::defaultHeight));
    cameraClear = file.getBoolValue ("cameraClear", false);
    fingerPressure = file.getBoolValue ("fingerPressure", false);
    motion = file.getBoolValue ("motion", false);
    motionRange = (float) file.getDoubleValue ("motionRange", 30.0);
    if (! std::isfinite (motionRange)) // a hand-edited file must not reach the audio thread's angles
        motionRange = 30.0f;
    processor.motionRange = motionRange;

    setDesignWidth (file.getIntValue ("width", DesignSizes::defaultWidth));

    frameRateSetting = file.getIntValue ("frameRate", defaultFrameRate);
    updateTimerRate();
}

bool LodestarEditor::isStandalone() const noexcept
{
    return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

void LodestarEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

