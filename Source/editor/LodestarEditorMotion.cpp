// Playing by motion: the motion input's switch, range, value, hold and zero
// requests, the notes motion strikes play, the values a remote device sends,
// and the two page preferences kept beside them ("camera", "fingerPressure").
// An argument of the wrong kind is ignored and the current value answered.

#include "editor/LodestarEditor.h"

#include "editor/PageValues.h"
#include "link/Link.h"
#include "processor/LodestarProcessor.h"

#include <cmath>
#include <vector>

namespace
{
bool isNumber (const juce::var& value) noexcept
{
    return value.isInt() || value.isInt64() || value.isDouble();
}
} // namespace

void LodestarEditor::cameraFunction (const juce::Array<juce::var>& args, Completion completion)
{
    if (args[0].isBool())
    {
        cameraClear = (bool) args[0];
        settings->file.setValue ("cameraClear", cameraClear);
        resized();
    }

    auto* object = new juce::DynamicObject();
    juce::var answer (object);
    object->setProperty ("clear", cameraClear);
    object->setProperty ("inset", 0);
    completion (answer);
}

void LodestarEditor::fingerPressureFunction (const juce::Array<juce::var>& args, Completion completion)
{
    if (args[0].isBool())
    {
        fingerPressure = (bool) args[0];
        settings->file.setValue ("fingerPressure", fingerPressure);
    }

    completion (fingerPressure);
}

void LodestarEditor::motionFunction (const juce::Array<juce::var>& args, Completion completion)
{
    if (args.size() >= 3)
    {
        const bool wasOn = motion;
        if (args[0].isBool() || isNumber (args[0]))
            motion = (bool) args[0];
        // A range that is not finite would reach the audio thread's angles.
        if (isNumber (args[1]) && std::isfinite ((double) args[1]))
            motionRange = (float) (double) args[1];

        settings->file.setValue ("motion", motion);
        settings->file.setValue ("motionRange", motionRange);
        processor.motionRange = motionRange;

        if (isNumber (args[2]) && processor.motionReference.exchange (pageInt (args[2])) != pageInt (args[2]))
            processor.motionZeroRequest[0] = true;

        if (motion && ! wasOn)
            for (auto& request : processor.motionZeroRequest)
                request = true;
    }

    completion (juce::Array<juce::var> { motion, motionRange, false, processor.motionHold.load(), remoteMotionActive() });
}

void LodestarEditor::motionNotesFunction (const juce::Array<juce::var>& args, Completion completion)
{
    std::vector<int> notes;
    if (const auto* list = args[0].getArray())
    {
        // Only the first notes are kept: a long list is not copied whole.
        const auto count = juce::jmin (list->size(), LodestarProcessor::maxMotionNotes);
        notes.reserve ((size_t) count);
        for (int i = 0; i < count; ++i)
            notes.push_back (pageInt (list->getReference (i)));
    }
    processor.setMotionNotes (notes);

    completion (true);
}

void LodestarEditor::motionZeroFunction (const juce::Array<juce::var>&, Completion completion)
{
    for (auto& request : processor.motionZeroRequest)
        request = true;

    completion (true);
}

void LodestarEditor::motionHoldFunction (const juce::Array<juce::var>& args, Completion completion)
{
    if (args[0].isVoid() || args[0].isBool())
        processor.motionHold = (bool) args[0];

    completion (processor.motionHold.load());
}

void LodestarEditor::motionReadFunction (const juce::Array<juce::var>&, Completion completion)
{
    juce::Array<juce::var> values;
    for (auto& input : processor.motionInputs)
        values.add ((double) input.load());

    completion (values);
}

bool LodestarEditor::remoteMotionActive()
{
    auto& link = *processor.getLink();
    const auto stamp = link.motionMs.load();
    return stamp != 0 && link.nowMs() - stamp <= Link::motionHoldMs;
}
