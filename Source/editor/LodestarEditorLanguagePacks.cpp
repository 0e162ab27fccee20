// The "langs" function and event: the language packs for the page.

#include "editor/LodestarEditor.h"

void LodestarEditor::langsFunction (const juce::Array<juce::var>& args, Completion completion)
{
    if (args.size() >= 2 && args[0].isString() && args[0].toString() == "get")
        langPacks.fetch (args[1].toString(), [safe = juce::Component::SafePointer<LodestarEditor> (this)] {
            if (safe != nullptr)
                safe->sendLangs();
        });
    completion (langPacks.state());
}

void LodestarEditor::sendLangs()
{
    browser->emitEventIfBrowserIsVisible ("langs", langPacks.state());
}
