// The page's transport for demonstrations and play-along: it lends the
// engine a demonstration sound, feeds the demo player, and gives the user's
// own sound back at the end.

#include "editor/LodestarEditor.h"

#include "editor/PageValues.h"
#include "processor/LodestarProcessor.h"

#include <cmath>
#include <optional>
#include <vector>

namespace
{
// A longer queue list is refused whole, unlike phrase notes and gestures, which are cut at their
// limit.
constexpr int mostQueueEvents = 200000;
constexpr double longestQueue = 10800.0; // three hours
constexpr double longestYield = 60.0;
constexpr double longestSleep = 86400.0;
// The last valid index, not the count, because jlimit includes its upper bound.
constexpr int lastGestureController = DemoPlayer::gestureControllers - 1;

// Text and booleans are turned down here, since juce::var would otherwise convert them: "3" and
// true would pass as 3 and 1.
bool isNumber (const juce::var& v) noexcept
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

// A finite number, else nothing.
std::optional<double> finiteNumber (const juce::var& v) noexcept
{
    if (! isNumber (v))
        return std::nullopt;
    const auto number = (double) v;
    return std::isfinite (number) ? std::optional<double> (number) : std::nullopt;
}

// The first `most` arrays of a page list, each made an item.
template <typename Item, typename Make>
std::vector<Item> pageArrays (const juce::var& given, int most, Make make)
{
    std::vector<Item> items;
    if (const auto* list = given.getArray())
    {
        // Bounded by the limit too, so a huge page list cannot force a huge allocation.
        items.reserve ((size_t) std::min (list->size(), most));
        for (const auto& element : *list)
        {
            if (items.size() >= (size_t) most)
                break;
            // Elements that are not arrays are skipped and don't count towards the limit.
            if (element.isArray())
                items.push_back (make (element));
        }
    }
    return items;
}

// [start, duration, note, velocity] each.
std::vector<DemoNote> phraseNotes (const juce::var& given)
{
    return pageArrays<DemoNote> (given, DemoPlayer::maxNotes, [] (const juce::var& element) {
        DemoNote note;
        note.start = (float) (double) element[0];
        note.duration = (float) (double) element[1];
        note.note = juce::jlimit (0, 127, pageInt (element[2]));
        note.velocity = (float) (double) element[3];
        return note;
    });
}

// [time, controller, value] each.
std::vector<DemoGesturePoint> phraseGestures (const juce::var& given)
{
    return pageArrays<DemoGesturePoint> (given, DemoPlayer::maxPoints, [] (const juce::var& element) {
        DemoGesturePoint point;
        point.time = (float) (double) element[0];
        point.controller = juce::jlimit (0, lastGestureController, pageInt (element[1]));
        point.value = (float) (double) element[2];
        return point;
    });
}

// The queue's events; malformed ones are left out.
std::vector<DemoQueueEvent> queueEvents (const juce::var& given)
{
    std::vector<DemoQueueEvent> events;
    const auto* list = given.getArray();
    // The empty result makes loadDemoQueue refuse the queue.
    if (list == nullptr || list->size() > mostQueueEvents)
        return events;

    events.reserve ((size_t) list->size());
    for (const auto& element : *list)
    {
        const auto* values = element.getArray();
        if (values == nullptr || values->size() < 4)
            continue;

        const auto start = finiteNumber (values->getReference (0));
        const auto duration = finiteNumber (values->getReference (1));
        const auto velocity = finiteNumber (values->getReference (3));
        // One bad event doesn't spoil the rest. A start of 0 is valid, a duration of 0 is not; NaN
        // and infinity were already dropped by finiteNumber.
        if (! start || ! duration || ! velocity || *start < 0.0 || *duration <= 0.0)
            continue;

        DemoQueueEvent event;
        // Stays uncast, unlike the duration: near 10800 s a float moves in steps of about 1 ms,
        // too coarse for exact starts.
        event.start = *start;
        event.duration = (float) *duration;
        event.velocity = (float) *velocity;
        event.note = (uint8_t) juce::jlimit (0, 127, pageInt (values->getReference (2)));
        // The fifth value is optional: only 1 sets the flag, so a missing value or a 2 gives 0.
        event.flagged = values->size() > 4 && pageInt (values->getReference (4)) == 1 ? 1 : 0;
        events.push_back (event);
    }
    return events;
}
} // namespace

// Runs one action and answers exactly once: "play", "queue" and "chain" return with their own
// answer, the others fall through to the last line. An unknown action, or one with too few
// arguments, changes nothing and still reports whether the player is active.
void LodestarEditor::demoFunction (const juce::Array<juce::var>& args, Completion completion)
{
    const auto action = args[0].toString();
    auto& player = processor.demoPlayer;

    if (action == "borrow")
    {
        // A repeated "borrow" keeps the first saved state, so a demonstration sound loaded in
        // between can't replace the user's own.
        if (processor.borrowedState.isEmpty())
        {
            processor.getStateInformation (processor.borrowedState);
            processor.history.beginPreview();
        }
    }
    else if (action == "begin")
    {
        beginDemo (args[1].toString() == "park");
    }
    else if (action == "play")
    {
        // Gestures may be left out: juce::Array gives a void value past its end, which becomes an
        // empty list.
        if (args.size() >= 2)
            return completion (player.loadRecording (phraseNotes (args[1]), phraseGestures (args[2])));
    }
    else if (action == "queue")
    {
        if (args.size() >= 3)
            return completion (loadDemoQueue (args));
    }
    else if (action == "chain")
    {
        auto* chain = new juce::DynamicObject();
        // The var holds the reference that keeps the object alive; the raw pointer is good only as
        // long as it does.
        juce::var answer (chain);
        chain->setProperty ("phrases", player.phrases());
        chain->setProperty ("playing", player.isPlaying());
        chain->setProperty ("along", player.isAlong());
        chain->setProperty ("at", (double) player.at());
        return completion (answer);
    }
    else if (action == "sleep")
    {
        if (args.size() >= 2)
        {
            // Anything but a positive finite number becomes 0: -5 gives 0, 100000 gives 86400.
            const auto seconds = finiteNumber (args[1]).value_or (0.0);
            player.requestSleep (seconds > 0.0 ? std::min (seconds, longestSleep) : 0.0);
        }
    }
    else if (action == "halt")
    {
        // Only the player is told to stop; the borrowed sound stays in place until "end".
        player.requestStop();
    }
    else if (action == "end")
    {
        player.requestStop();
        // Without the second argument the demonstration's sound is kept.
        endDemo (args.size() >= 2 && (bool) args[1]);
    }

    completion (player.isActive());
}

// Saves the user's state and marks the sound as borrowed; endDemo undoes both. The parked flag is
// kept because endDemo must know which way the notes were silenced.
void LodestarEditor::beginDemo (bool parked)
{
    processor.getStateInformation (processor.borrowedState);
    processor.history.beginPreview();
    processor.presets.soundBorrowed = true;
    demoParked = parked;

    if (parked)
    {
        // Every sounding note ends (the split sound and the layers too); the
        // latched keys are remembered for the end of the demonstration.
        processor.keepHoldsOnPanic = true;
        // Raised after keepHoldsOnPanic, so that whoever acts on the request finds the flag
        // already set.
        processor.panicRequest = true;
    }
    else
    {
        processor.allNotesOffRequest = true;
    }
}

bool LodestarEditor::loadDemoQueue (const juce::Array<juce::var>& args)
{
    // Missing numbers (or a page's undefined) take their defaults; given
    // ones must be finite.
    const auto numberOr = [&args] (int index, std::optional<double> fallback) {
        // An absent value takes the fallback, but a given one that isn't a finite number yields
        // nothing and gets the queue refused below.
        return index >= args.size() || args[index].isVoid() ? fallback : finiteNumber (args[index]);
    };
    const auto length = finiteNumber (args[2]);
    const auto yield = numberOr (3, 0.0);
    // Without a quantum the whole length is used: length 8 gives quantum 8.
    const auto quantum = numberOr (4, length);
    const int given = args.size() > 5 ? pageInt (args[5]) : 0;

    auto events = queueEvents (args[1]);
    // The optionals are dereferenced below, so this check must come first. No events means a
    // missing or oversized list, or one with no usable entry.
    if (! length || ! yield || ! quantum || *length <= 0.0 || events.empty())
        return false;

    const int mode = given == 1 || given == 2 ? given : 0;
    return processor.demoPlayer.loadQueue (std::move (events), std::min (*length, longestQueue), *quantum,
                                           (float) std::min (*yield, longestYield), mode);
}

// Without a saved state neither branch runs, so a second "end" leaves sound and history alone.
void LodestarEditor::endDemo (bool restore)
{
    auto& borrowed = processor.borrowedState;

    if (restore && ! borrowed.isEmpty())
    {
        // Named so that it lives to the end of the block and spans the whole restore.
        PageControls::Batch batch (pageControls);
        processor.restoreState (borrowed.getData(), (int) borrowed.getSize());
        processor.history.requestPreviewRestore();
    }
    else if (! borrowed.isEmpty())
    {
        // The demonstration's sound stays as the user's own, and so does what
        // the history saw of it.
        processor.history.endPreview();
    }

    // Must follow restoreState, which reads this memory. Being empty again also lets the next
    // "borrow" save afresh.
    borrowed.reset();
    processor.presets.soundBorrowed = false;

    // Runs whether the sound was restored or kept. The exchange clears the flag, so one parked
    // start asks for one restrike at most.
    if (std::exchange (demoParked, false))
        processor.restrikeRequest = true;
}
