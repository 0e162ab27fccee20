/*
 * Passes a preset dialog request to the editor's chooser handling and unwraps the answer to plain
 * URLs.
 */
#include "editor/EditorPresetFileChooser.h"

#include "editor/LodestarEditor.h"

void EditorPresetFileChooser::launch (const Request& request, Results done)
{
    // The slot keeps the chooser alive after this call returns.
    editor.fileChooser = std::make_unique<juce::FileChooser> (request.title, request.initialLocation, request.patterns);
    editor.launchChooser (*editor.fileChooser, dialogFlags (request),
                          [done = std::move (done)] (const ChooserResult& result) { done (result.getURLResults()); });
}
