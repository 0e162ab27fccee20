#include "editor/LodestarEditor.h"

#include "processor/LodestarProcessor.h"

#include <limits>

namespace
{
constexpr double defaultZoom = 1.25;
constexpr int defaultDesignWidth = 1280, defaultDesignHeight = 760;
constexpr std::array<int, 4> designHeights { 680, 760, 850, 950 };
constexpr std::array<int, 4> designWidths { 1040, 1280, 1700, 2100 };

template <size_t n>
int oneOf (const std::array<int, n>& allowed, int value, int fallback)
{
    return std::find (allowed.begin(), allowed.end(), value) != allowed.end() ? value : fallback;
}
} // namespace

LodestarEditor::LodestarEditor (LodestarProcessor& p, EditorSeams s)
    : juce::AudioProcessorEditor (p),
      processor (p),
      seams (s.withDefaults()),
      lifeToken (std::make_shared<int> (0)),
      settings (UiSettings::shared())
{
    // The view helper gets an environment of its own (Platform::PageView),
    // so nothing here touches the process environment, which a host's
    // threads may be reading.
    browser = std::make_unique<Browser> (createWebOptions());

    const double rate = processor.getSampleRate();
    processor.momentBuffer.prepare (rate > 0.0 ? rate : 48000.0);

    addAndMakeVisible (*browser);
    browser->goToURL (browser->getResourceProviderRoot());

    setResizable (true, true);
    readSettings();
}

LodestarEditor::~LodestarEditor()
{
    processor.releasePageNotes();
    processor.takePlayer.stop();

    // A demo or a preview still holds the engine: the user's own sound comes
    // back before anything can save the borrowed one.
    if (processor.borrowedState.getSize() > 0)
    {
        processor.demoPlayer.requestStop();
        processor.restoreState (processor.borrowedState.getData(), (int) processor.borrowedState.getSize());
        processor.history.requestPreviewRestore();
        processor.borrowedState.reset();
        processor.presets.soundBorrowed = false;
        saveFilterState();
    }

    browser.reset();
}

void LodestarEditor::readSettings()
{
    auto& file = settings->file;
    zoom = file.getDoubleValue ("zoom", defaultZoom);
    designHeight = oneOf (designHeights, file.getIntValue ("height", defaultDesignHeight), defaultDesignHeight);
    cameraClear = file.getBoolValue ("cameraClear", false);
    fingerPressure = file.getBoolValue ("fingerPressure", false);
    motion = file.getBoolValue ("motion", false);
    motionRange = (float) file.getDoubleValue ("motionRange", 30.0);
    processor.motionRange = motionRange;

    designWidth = oneOf (designWidths, file.getIntValue ("width", defaultDesignWidth), defaultDesignWidth);
    setSize (designWidth, designHeight);
}

void LodestarEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void LodestarEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
}
