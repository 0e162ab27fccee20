// Native functions whose bodies are not written yet: each answers
// {"error": "not-built"}. A body moves to the file of its feature when that
// is built, and its line here goes.

#include "editor/LodestarEditor.h"

namespace
{
juce::var notBuilt()
{
    auto* object = new juce::DynamicObject();
    juce::var answer (object);
    object->setProperty ("error", "not-built");
    return answer;
}
} // namespace

#define ORVO_NOT_BUILT_FUNCTION(name) \
    void LodestarEditor::name##Function (const juce::Array<juce::var>&, Completion completion) { completion (notBuilt()); }

ORVO_NOT_BUILT_FUNCTION (session)
ORVO_NOT_BUILT_FUNCTION (moment)
