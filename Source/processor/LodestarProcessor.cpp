/*
 * Builds and tears down the synthesiser's processor and answers the host's fixed questions about
 * it. The member initialisers run in the header's order, so the value tree exists before the
 * presets, history, parameter table and synthesiser that use it; the constructor body then adds
 * hooks, voices, saved settings and log lines. Construction runs under lifeLock, which the
 * destructor takes again at its end.
 */
#include "processor/LodestarProcessor.h"

#include "engine/voice/SynthSound.h"
#include "foundation/FileLog.h"
#include "link/Link.h"
#include "platform/QuitSignals.h"
#include "recording/SessionRecorder.h"

namespace
{
constexpr const char* versionText = "1.2.7";

juce::Random systemSeededRandom()
{
    juce::Random random;
    random.setSeedRandomly();
    return random;
}

// The synthesiser keeps the table's address, so it is bound before the synthesiser exists.
ParamTable boundTable (juce::AudioProcessorValueTreeState& tree)
{
    ParamTable table;
    ParamTable::bind (table, tree);
    return table;
}

bool isStandalone (juce::AudioProcessor::WrapperType type) noexcept
{
    return type == juce::AudioProcessor::wrapperType_Standalone;
}
} // namespace

juce::String wrapperWord (juce::AudioProcessor::WrapperType type)
{
    switch (type)
    {
        case juce::AudioProcessor::wrapperType_Standalone:  return "app";
        case juce::AudioProcessor::wrapperType_VST3:        return "VST3";
        case juce::AudioProcessor::wrapperType_AudioUnitv3: return "AUv3";
        default:                                            return "test";
    }
}

// As a VST3 the middle part reads "(VST3 in <host>)", standalone "(app)". An undefined wrapper
// type gives "(test)", as there is no host to name.
juce::String LodestarProcessor::instanceDescription (WrapperType type)
{
    auto where = wrapperWord (type);
    if (! isStandalone (type) && type != wrapperType_Undefined)
        where << " in " << juce::PluginHostType().getHostDescription();

    return juce::String ("Orvo ") + versionText + " (" + where + ")  "
           + juce::SystemStats::getOperatingSystemName() + " 64-bit";
}

//==============================================================================
LodestarProcessor::LodestarProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "LODESTAR21", Params::createLayout()),
      presets (parameters),
      history (parameters),
      randomiser (parameters, systemSeededRandom()),
      settings (UiSettings::shared()),
      paramTable (boundTable (parameters)),
      synth (paramTable, voiceControls, &polyphony),
      oversampling (2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false),
      randomLevelAlive (std::make_shared<std::atomic<bool>> (true))
{
    motionZeroRequest[0] = true;
    motionZeroRequest[1] = false;

    // Room for ordinary traffic, so the audio thread does not allocate.
    for (auto* buffer : { &blockMidi, &splitMidi, &keepMidi, &remoteMidi, &divertScratch })
        buffer->ensureSize (midiBufferBytes);
    for (auto& buffer : layerMidi)
        buffer.ensureSize (midiBufferBytes);

    // Zero is a real controller value (for pitch, the lowest bend), so empty slots need -1.
    for (auto& slot : pageControllerIn)
        slot = -1;

    resetSessionMap();
    installHooks();
    addVoices();
    readEngineSettings();
    // Stored as base 60 with intervals 0, 4 and 7. This writes to the value tree, so it must stay
    // above the release of lifeLock.
    setChordNotes ({ 60, 64, 67 });
    setHostProgramFields();
    resolveSliderParams();
    loadMidiMapSetting();
    addSound();
    writeStartLog();
    removeLeftoverRecordings();
    // When built off the message thread, keeping this lock would block the message thread for the
    // processor's whole life.
    lifeLock.release();
}

LodestarProcessor::~LodestarProcessor()
{
    // The audio thread's copy goes first, so nothing can reach the link while it ends.
    linkForAudio.store (nullptr);
    link.reset();

    for (int slot = 0; slot < numLayers; ++slot)
        removeLayer (slot);

    // Level jobs still queued on the message thread see false and do nothing.
    randomLevelAlive->store (false);
    // Drops only this processor's share: the flag lives on while a queued job holds a copy, which
    // is why false is stored first.
    randomLevelAlive.reset();

    // recorderForAudio is only read inside a block, and no block runs any more.
    recorderForAudio.store (nullptr);

    // Released once the last member has gone.
    lifeLock.acquire();
}

//==============================================================================
void LodestarProcessor::resetSessionMap() noexcept
{
    // The array starts as zeros, and a zero entry would read as a mapping: parameter index 0,
    // partner 0, sessionMapSingle.
    for (auto& entry : sessionMap)
        entry = -1;
}

void LodestarProcessor::installHooks()
{
    presets.onSessionMap = [this] (const juce::String& text) { applySessionMap (text); };
    history.setHooks ([this] { return captureHistoryExtras(); },
                      [this] (const juce::var& info) { restoreHistoryExtras (info); },
                      [this] { return historySplitText(); },
                      [this] (const juce::String& text) { restoreHistorySplit (text); });
}

juce::var LodestarProcessor::captureHistoryExtras() const
{
    return presets.soundInfo();
}

void LodestarProcessor::restoreHistoryExtras (const juce::var& info)
{
    presets.applySoundInfo (info);
}

// Snapshots compare this text but not the info, so a changed split sound counts as an edit while a
// rename does not.
juce::String LodestarProcessor::historySplitText() const
{
    return splitSoundText;
}

// Adds all 169 voices whatever the setting; the synthesiser is limited through the address of
// polyphony it was given.
void LodestarProcessor::addVoices()
{
    // addVoice tells each voice the synthesiser's rate under the synthesiser's lock.
    for (int i = 0; i < numVoices; ++i)
        synth.addVoice (new SynthVoice (paramTable, voiceControls));
}

void LodestarProcessor::readEngineSettings()
{
    auto& values = settings->file;

    // Read before the polyphony, whose upper limit depends on it. Unsaved, it is on for the
    // standalone program and off in a plug-in.
    multicore = values.getBoolValue ("multicore", isStandalone (wrapperType));

    const int voices = values.getIntValue ("polyphony", defaultPolyphony);
    // A saved 120 gives 120 with multicore and 69 without; 0 or less gives 1. The limited value is
    // not written back to the settings.
    setPolyphonyValue (voices < 1 ? 1 : juce::jmin (voices, multicore ? multicorePolyphony : defaultPolyphony));

    eco = values.getBoolValue ("eco", false);
    engineSleep = values.getBoolValue ("engineSleep", true);
}

void LodestarProcessor::setHostProgramFields() noexcept
{
    // The index may be negative or past the end of the list; with 12 entries, -1 and 12 both
    // become program 0.
    const int current = presets.currentIndex;
    const int program = current >= 0 && current < (int) presets.entries.size() ? current : 0;
    lastHostProgram = program;
    programAfterRestore = program;
}

int LodestarProcessor::getPolyphony() const noexcept
{
    // The atomic_ref needs a non-const int, so the cast removes const, but only a load follows.
    return std::atomic_ref<int> (const_cast<int&> (polyphony)).load();
}

void LodestarProcessor::setPolyphonyValue (int voices) noexcept
{
    std::atomic_ref<int> (polyphony).store (voices);
}

void LodestarProcessor::resolveSliderParams()
{
    // Slots keep the order of the slider IDs, which the MIDI map's indices rely on. An unknown ID
    // leaves a null pointer, so readers must check.
    const auto& ids = Params::sliderIds();
    for (int i = 0; i < Params::numSliders && i < ids.size(); ++i)
        sliderParams[(size_t) i] = parameters.getParameter (ids[i]);
}

void LodestarProcessor::addSound()
{
    synth.addSound (new SynthSound());
}

void LodestarProcessor::writeStartLog()
{
    auto& log = FileLog::shared();

    // Only the first standalone instance of a process that has logged nothing yet.
    if (isStandalone (wrapperType) && log.linesWritten() == 0)
        FileLog::installCrashHandler();

    // The standalone program itself (not a processor a test builds as one):
    // the system's requests to end it quit as the window's close button does.
    if (isStandalone (wrapperType) && juce::JUCEApplicationBase::isStandaloneApp())
        Platform::installQuitSignals ([]
        {
            // Looked up when the request arrives, because the application object may be gone by
            // then.
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });

    // Must stay below the linesWritten test: lines logged earlier would make the count non-zero
    // and keep the crash handler from being installed.
    log.startRun (instanceDescription (wrapperType));
    log.write ("app", "new instance (" + wrapperWord (wrapperType) + ")");
}

void LodestarProcessor::removeLeftoverRecordings()
{
    const int removed = SessionRecorder::removeLeftovers (isStandalone (wrapperType));
    if (removed > 0)
        FileLog::shared().write ("session", "removed " + juce::String (removed) + " leftover recording file(s)");
}

//==============================================================================
const juce::String LodestarProcessor::getName() const { return "Orvo"; }
void LodestarProcessor::releaseResources() {}
// A fixed figure for every sound: how long the host should expect output after its input ends.
double LodestarProcessor::getTailLengthSeconds() const { return 8.0; }
bool LodestarProcessor::acceptsMidi() const { return true; }
bool LodestarProcessor::producesMidi() const { return false; }
bool LodestarProcessor::supportsMPE() const { return false; }
bool LodestarProcessor::isMidiEffect() const { return false; }
bool LodestarProcessor::hasEditor() const { return true; }
void LodestarProcessor::changeProgramName (int, const juce::String&) {}

// Entry point that JUCE's wrappers call for each instance; the caller owns the returned processor
// and must delete it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new LodestarProcessor();
}
