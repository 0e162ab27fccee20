// How the engine runs: polyphony, quality, multicore, engine sleep, the
// performance figures, the quiet modes and the benchmark's sound. The
// setters act only on an argument of the kind they take, and every one
// answers the current value.

#include "editor/LodestarEditor.h"

#include "editor/PageValues.h"
#include "editor/StandaloneDevices.h"
#include "platform/PlatformHelpers.h"
#include "processor/LodestarProcessor.h"

namespace
{
constexpr juce::uint32 benchSoundMs = 30000;
}

void LodestarEditor::polyphonyFunction (const juce::Array<juce::var>& args, Completion completion)
{
    if (args.size() > 0 && ! args[0].isVoid())
        processor.setPolyphony (pageInt (args[0]), true);

    completion (processor.getPolyphony());
}

void LodestarEditor::qualityFunction (const juce::Array<juce::var>& args, Completion completion)
{
    if (args[0].isString())
        processor.setEco (args[0].toString() == "eco", true);

    completion (processor.eco.load() ? "eco" : "high");
}

void LodestarEditor::multicoreFunction (const juce::Array<juce::var>& args, Completion completion)
{
    if (args[0].isBool())
        processor.setMulticore ((bool) args[0], true);

    completion (processor.multicore.load());
}

void LodestarEditor::engineSleepFunction (const juce::Array<juce::var>& args, Completion completion)
{
    if (args[0].isBool())
        processor.setEngineSleep ((bool) args[0]);

    completion (processor.engineSleep.load());
}

void LodestarEditor::performanceFunction (const juce::Array<juce::var>&, Completion completion)
{
    auto status = processor.engineStatus();

    if (auto* object = status.getDynamicObject())
    {
        object->setProperty ("ownSheet", msSinceOwnChooser());

        if (auto* devices = seams.standalone())
        {
            if (auto* device = devices->deviceManager().getCurrentAudioDevice())
            {
                object->setProperty ("xruns", device->getXRunCount());
                object->setProperty ("device", deviceTypeAndName (*device));
                object->setProperty ("deviceBuffer", device->getCurrentBufferSizeSamples());
            }
        }
    }

    completion (status);
}

void LodestarEditor::quietFunction (const juce::Array<juce::var>&, Completion completion)
{
    completion (Platform::quietModes());
}

void LodestarEditor::benchSoundFunction (const juce::Array<juce::var>& args, Completion completion)
{
    // The processor compares the deadline with the system's millisecond
    // counter, so it is set from that clock, not the editor's.
    if (args[0].isBool())
    {
        juce::uint32 deadline = 0;
        if ((bool) args[0])
            deadline = std::max<juce::uint32> (1, juce::Time::getMillisecondCounter() + benchSoundMs);
        processor.benchSoundDeadline = (int) deadline;
    }

    completion (processor.benchSoundActive());
}
