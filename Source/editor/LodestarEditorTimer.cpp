// The event pump: one tick per frame, in order.

#include "editor/LodestarEditor.h"

void LodestarEditor::timerCallback()
{
    if (! firstTickDone)
    {
        firstTickDone = true;
        updateTimerRate();
    }

    saveZoomWhenSettled();
}
