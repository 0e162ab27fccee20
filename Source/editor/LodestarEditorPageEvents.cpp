// The page's events: keys, panic, frame acknowledgements, views, held
// wheels, expression controllers and let-go notes. None answers the page.

#include "editor/LodestarEditor.h"

#include "editor/PageValues.h"
#include "link/Link.h"
#include "processor/LodestarProcessor.h"

#include <cmath>

namespace
{
// Used when the page sends no velocity or one that is not finite.
constexpr float missingVelocity = 0.8f;
// A velocity of 0 is raised to 0.05 and one of 1.7 lowered to 1.
constexpr float softestVelocity = 0.05f;
} // namespace

// Note-on and note-off share this path, so both get the same checks.
void LodestarEditor::playPageNote (const juce::var& payload, bool on)
{
    const int note = pageInt (payload.getProperty ("note", {}));

    float velocity = missingVelocity;
    if (auto* object = payload.getDynamicObject(); object != nullptr && object->hasProperty ("velocity"))
    {
        const auto given = (float) (double) object->getProperty ("velocity");
        velocity = std::isfinite (given) ? juce::jlimit (softestVelocity, 1.0f, given) : missingVelocity;
    }

    // Notes outside the MIDI range of 0 to 127 are dropped and never reach the processor.
    if (note < 0 || note > 127)
        return;

    processor.pushPageNote (note, on, velocity);
}

void LodestarEditor::noteOnListener (const juce::var& payload) { playPageNote (payload, true); }

void LodestarEditor::noteOffListener (const juce::var& payload) { playPageNote (payload, false); }

void LodestarEditor::panicListener (const juce::var&)
{
    // Our own panic: the timer then tells the room.
    processor.panicFromLink.exchange (false);
    // Raised only after the link's mark is cleared, so this request is not taken for one from the
    // room.
    processor.panicRequest.exchange (true);
}

void LodestarEditor::frameAckListener (const juce::var& payload)
{
    lastAcknowledgedFrame = pageInt (payload);
}

void LodestarEditor::viewListener (const juce::var& payload)
{
    // Fields the page leaves out take these defaults: scope, dynamics and touched count as shown,
    // eq and reading as hidden.
    scopeView = payload.getProperty ("scope", true);
    dynamicsView = payload.getProperty ("dynamics", true);
    eqView = payload.getProperty ("eq", false);
    readingView = payload.getProperty ("reading", false);
    touchedView = payload.getProperty ("touched", true);

    // The spectrum is switched on and off with the eq view.
    processor.spectrumOn = eqView;
    lastEqActive = eqView;
    // The next frame sends the dynamics again, whatever they read.
    lastDynamicsPeaks.fill (-1);
}

void LodestarEditor::wheelHoldListener (const juce::var& payload)
{
    auto* link = processor.getLink();
    const int mask = pageInt (payload.getProperty ("mask", {}));

    // The exchange comes first, so the mask is stored even while the link is stopped. It returns
    // the old mask: sending 3 twice broadcasts once.
    if (link->wheelHoldMask.exchange (mask) != mask && link->running.load())
        link->broadcast (link->sendWheelHold(), nullptr);
}

void LodestarEditor::controllerListener (const juce::var& payload)
{
    // A missing type arrives as empty text and a missing value as 0.
    processor.setPageController (payload.getProperty ("type", {}).toString(),
                                 (float) (double) payload.getProperty ("value", {}));
}

void LodestarEditor::letGoListener (const juce::var& payload)
{
    const int note = pageInt (payload.getProperty ("note", {}));
    // The range is checked here because letGoNote() is called directly, not through
    // playPageNote().
    if (note >= 0 && note <= 127)
        processor.letGoNote (note);
}
