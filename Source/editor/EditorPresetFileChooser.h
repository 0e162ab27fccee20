#pragma once

#include "presets/PresetFileFlows.h"

class LodestarEditor;

// The preset import and export dialogs as the editor's own choosers: each
// takes the editor's file chooser slot and opens through launchChooser, so it
// counts as the editor's open chooser and a newer one answers it as cancelled.
class EditorPresetFileChooser : public PresetFileChooser
{
public:
    explicit EditorPresetFileChooser (LodestarEditor& owner) : editor (owner) {}

    void launch (const Request& request, Results done) override;

private:
    LodestarEditor& editor;
};
