// The event pump: one tick per frame, each step in order. A step sends the
// page only what changed since it last sent; counters are compared, never
// reset, so a change between two ticks is seen once.

#include "editor/LodestarEditor.h"

#include "link/Link.h"
#include "processor/LodestarProcessor.h"

#include <cmath>
#include <limits>

namespace
{
// Polls the values and counters that the processor and the link publish and turns them into page
// events, all on the timer's message thread. Each tick does the housekeeping first, then builds
// the display frame, then sends keys, link, sound, beat, controller and map changes. What sounded
// or moved in a tick also decides through capWhenIdle how fast the same timer goes on. Display
// frames wait for the page's acknowledgement; the small events do not.
constexpr juce::uint32 historyPollMs = 65;
constexpr juce::uint32 presetRefreshMs = 199;
constexpr juce::uint32 unacknowledgedFrameMs = 500;
constexpr juce::uint32 idleAfterMs = 1000;
constexpr float audibleLevel = 0.0001f;

// With scale 10000, 0.123456 becomes 1234.56, rounds to 1235 and comes back as 0.1235. Jitter
// below that step then compares as equal.
double roundTo (double value, double scale)
{
    return std::round (value * scale) / scale;
}

// Meter readings as whole numbers; a reading that is not finite (or beyond
// any int) shows as 0 or the nearest int instead of being undefined.
int32_t roundedReading (double value)
{
    if (! std::isfinite (value))
        return 0;
    const double rounded = std::round (value);
    // A double holds both limits exactly, so the cast after the clamp cannot overflow.
    constexpr double lowest = std::numeric_limits<int32_t>::min(), highest = std::numeric_limits<int32_t>::max();
    return (int32_t) juce::jlimit (lowest, highest, rounded);
}

// The notes 0..127 whose test holds, ascending.
template <typename IsSet>
juce::var noteList (IsSet isSet)
{
    juce::Array<juce::var> notes;
    for (int note = 0; note < 128; ++note)
        if (isSet (note))
            notes.add (note);
    return notes;
}
} // namespace

void LodestarEditor::timerCallback()
{
    const auto time = now();
    auto& link = *processor.getLink();

    watchAudioDevice();
    logXruns();
    watchMidiInputs();

    // The one automatic look for ticket news, 6 s after opening.
    if (! automaticCheckDone && time - constructedAt > 6000)
        checkCentralNews (false);

    // The first tick moves the timer to the rate of the setting or of the display the editor is
    // on.
    if (! firstTickDone)
    {
        firstTickDone = true;
        updateTimerRate();
    }

    saveZoomWhenSettled();

    // Read once, so that the frame and the idle cap judge the same values.
    const bool voicesSounding = processor.activeVoices.load() > 0;
    const bool audible = processor.scopePeak.load() > audibleLevel;
    scopeFrame (time, voicesSounding, audible);

    sendPlayedKeys();
    sendLinkEvents (link);

    startPendingJoin();

    pollSound (time);
    sendPanic (link);
    sendBeat();
    // Called on its own line: inside the || below, a sounding voice would skip the call and hold
    // the controller values back.
    const bool controllersArrived = sendControllers();
    capWhenIdle (time, voicesSounding || audible || controllersArrived);
    sendMidiMap();
    sendPresetState (link);
}

// An event for a hidden browser is dropped. The steps store their last-seen value before they call
// this, so a dropped event is not repeated until the value changes again.
void LodestarEditor::emit (const juce::Identifier& event, const juce::var& payload)
{
    browser->emitEventIfBrowserIsVisible (event, payload);
}

//==============================================================================
void LodestarEditor::sendPlayedKeys()
{
    if (const auto keys = processor.keysDown(); keys != lastHeldKeys)
    {
        lastHeldKeys = keys;
        // One bit per note in 64-bit words: note 69 is bit 5 of word 1.
        emit ("keysDown", noteList ([&keys] (int note) { return ((keys[(size_t) (note / 64)] >> (note % 64)) & 1u) != 0; }));
    }

    // The count is compared, not the note, so the same note struck again is still reported.
    // Several strikes within one tick give one event with the latest note.
    if (const int strikes = processor.strikeCount.load(); strikes != lastStrikeCount)
    {
        lastStrikeCount = strikes;
        emit ("strike", processor.lastStruckNote.load());
    }

    // Only the eight programs the page offers; anything else is dropped.
    if (const int program = processor.pendingProgram.exchange (-1); program >= 0 && program <= 7)
        emit ("programChange", program);
}

void LodestarEditor::sendLinkEvents (Link& link)
{
    // The counter is read before the state it stands for: a change counted while the state is
    // being read differs again on the next tick and is sent then.
    if (const int changes = link.changeCounter.load(); changes != lastLinkStateCount)
    {
        lastLinkStateCount = changes;
        emit ("linkState", link.stateJson());
    }

    if (const int changes = link.remoteNoteChanges.load(); changes != lastRemoteNotesCount)
    {
        lastRemoteNotesCount = changes;
        emit ("remoteNotes", noteList ([&link] (int note) { return link.remoteNoteOn[(size_t) note].load(); }));
    }

    if (const int changes = link.wheelHoldChanges.load(); changes != lastWheelHoldCount)
    {
        lastWheelHoldCount = changes;
        emit ("wheelHold", link.wheelHoldMask.load());
    }

    if (const int changes = link.shareChanges.load(); changes != lastLinkNewsCount)
    {
        lastLinkNewsCount = changes;
        // Declared outside the lock's scope, so that emit runs after the lock is released and the
        // link thread waits for the clone alone.
        juce::var news;
        {
            // A deep copy: the page's copy must not share the object the
            // link thread writes.
            const juce::ScopedLock sl (link.bandPlayersLock);
            news = link.latestShare.clone();
        }
        emit ("linkNews", news);
    }
}

// Two polls slower than the tick. At a 16 ms timer the history is due on the fifth tick: 64 ms is
// not yet past 65, 80 ms is. The unsigned differences stay right when the millisecond clock wraps.
void LodestarEditor::pollSound (juce::uint32 time)
{
    if (time - lastHistoryPoll > historyPollMs)
    {
        lastHistoryPoll = time;
        if (processor.history.poll())
            emit ("history", historyState());
    }

    if (time - lastPresetTick > presetRefreshMs)
    {
        lastPresetTick = time;
        processor.presets.refreshModified();
    }
}

// Sends one panic to the page per tick in which the count moved, however many there were.
void LodestarEditor::sendPanic (Link& link)
{
    const int panics = processor.panicCount.load();
    if (panics == lastPanicCount)
        return;
    lastPanicCount = panics;

    // A panic that came from the room is not sent back to it.
    if (! processor.panicFromLink.exchange (false))
        link.sendPanic();

    // In band mode the remote keys belong to the players' layers.
    if (! link.band.load())
    {
        for (auto& flag : link.remoteNoteOn)
            flag.store (false);
        // Counted after the flags are cleared. sendLinkEvents has already run in this tick, so the
        // page gets the empty note list on the next one.
        ++link.remoteNoteChanges;
    }

    emit ("panic", juce::var());
}

void LodestarEditor::sendBeat()
{
    if (const bool lamp = processor.beatLamp.load(); lamp != lastBeatLamp)
    {
        lastBeatLamp = lamp;
        emit ("beatLamp", lamp);
    }

    const auto& sequencer = processor.stepSequencer;
    // Step, pattern and chain slot go out as one number, so a change in any of them is found by
    // one comparison.
    const int value = packSeqStep (sequencer.getPublishedStep(), sequencer.getPublishedPattern(),
                                   sequencer.getPublishedChainSlot());
    if (value != lastSeqStep)
    {
        lastSeqStep = value;
        emit ("seqStep", value);
    }
}

// The step takes the lowest 16 values, the pattern the next 4, the chain slot the rest: step 5,
// pattern 2, slot 3 gives 5 + 16 * (2 + 4 * 4) = 293. A step has to stay below 16, or it runs into
// the pattern.
int LodestarEditor::packSeqStep (int step, int pattern, int chainSlot) noexcept
{
    // Without a step the other two are ignored, so their changes send nothing.
    if (step < 0)
        return -1;

    // Moved up by one, so that 0 means no slot; slots above 7 all become 8.
    const int chain = chainSlot < 0 ? 0 : chainSlot <= 7 ? chainSlot + 1 : 8;
    return step + 16 * (juce::jlimit (0, 3, pattern) + 4 * chain);
}

// Returns whether values were sent, which timerCallback counts as activity.
bool LodestarEditor::sendControllers()
{
    const auto values = processor.takeControllerValues();
    if (! values.isObject())
        return false;

    emit ("controllerMidi", values);
    return true;
}

void LodestarEditor::capWhenIdle (juce::uint32 time, bool active)
{
    // Set before the test, so an active tick lifts the cap at once.
    if (active)
        lastActivity = time;

    // The timer is restarted only when the idle state flips; restarting it on each tick would
    // begin its interval anew each time.
    if (const bool idle = time - lastActivity > idleAfterMs; idle != idleCap)
    {
        idleCap = idle;
        // timerRate stays the uncapped rate. startTimerAtRate reads idleCap, which therefore has
        // to be set first.
        startTimerAtRate (timerRate);
    }
}

void LodestarEditor::sendMidiMap()
{
    // The same version change saves the map and tells the page.
    if (const int version = processor.midiMapVersion.load(); version != lastMidiMapCount)
    {
        lastMidiMapCount = version;
        processor.saveMidiMap();
        emit ("midiMap", processor.midiMapState());
    }
}

void LodestarEditor::sendPresetState (Link& link)
{
    // Noted on every tick, even when no list is sent, so "fromLink" marks only a state sent in the
    // tick that saw the link's sound arrive.
    const int applied = link.soundInfoChanges.load();
    const bool soundFromLink = applied != lastLinkSoundCount;
    lastLinkSoundCount = applied;

    if (const int version = processor.presets.listVersion.load(); version != lastPresetStateCount)
    {
        lastPresetStateCount = version;
        auto state = processor.presets.listJson();
        if (auto* object = state.getDynamicObject(); object != nullptr && soundFromLink)
            object->setProperty ("fromLink", true);
        emit ("presetState", state);
    }
}

//==============================================================================
void LodestarEditor::scopeFrame (juce::uint32 time, bool voicesSounding, bool audible)
{
    // The last...Active flags keep a part going for one more frame after its signal ends, so the
    // page gets the closing values. They change only when a frame passes the tests below; a frame
    // held back there postpones the closing, it does not lose it.
    const bool live = voicesSounding || lastLiveActive;
    const bool scope = audible || lastScopeActive;
    const bool eq = eqView && (audible || lastEqActive);

    if (! (live || scope || dynamicsView || eq))
        return;
    // The page has not drawn the last frame: at most two a second then.
    if (lastAcknowledgedFrame < frameNumber && time - lastFrameTime < unacknowledgedFrameMs)
        return;

    // Made only when there is something to send: most ticks at rest have not.
    juce::DynamicObject::Ptr frame;
    const auto add = [&frame] (const juce::Identifier& key, const juce::var& value) {
        if (frame == nullptr)
            frame = new juce::DynamicObject();
        frame->setProperty (key, value);
    };

    if (live)
    {
        const auto activity = processor.modulationActivity();
        std::vector<double> values;
        values.reserve (LodestarProcessor::numActivityValues + 1);
        // Fills two lists at once: the array for the page, and values, the flat list compared with
        // the last one sent.
        const auto rounded = [&values] (const juce::var& list) {
            juce::Array<juce::var> out;
            if (auto* in = list.getArray())
            {
                out.ensureStorageAllocated (in->size());
                for (auto& value : *in)
                {
                    values.push_back (roundTo ((double) value, 10000.0));
                    out.add (values.back());
                }
            }
            return out;
        };
        const auto dest = rounded (activity["dest"]);
        const auto src = rounded (activity["src"]);
        // Part of the comparison, so voices that start with unchanged modulation values are still
        // reported.
        values.push_back (voicesSounding ? 1.0 : 0.0);

        // Once more when the voices stop, so the page clears its display.
        if (values != lastLiveValues || ! voicesSounding)
        {
            lastLiveValues = std::move (values);
            auto* liveValues = new juce::DynamicObject();
            liveValues->setProperty ("active", voicesSounding);
            liveValues->setProperty ("dest", dest);
            liveValues->setProperty ("src", src);
            add ("live", liveValues);
        }
        lastLiveActive = voicesSounding;
    }

    if (scope)
    {
        const auto snapshot = processor.scopeSnapshot();
        const double peak = snapshot["peak"];
        auto* scopeValues = new juce::DynamicObject();
        juce::var scopeVar (scopeValues);
        scopeValues->setProperty ("peak", roundTo (peak, 100000.0));
        // The points are sent as thousandths of the peak: a point of 0.05 with a peak of 0.1
        // becomes 500. A peak of 0 would divide by zero, so "q" is then left out.
        if (scopeView && (float) peak > 0.0f)
        {
            juce::Array<juce::var> q;
            if (auto* points = snapshot["points"].getArray())
            {
                q.ensureStorageAllocated (points->size());
                for (auto& point : *points)
                    q.add (roundedReading ((double) point / peak * 1000.0));
            }
            scopeValues->setProperty ("q", q);
        }
        add ("scope", scopeVar);
        lastScopeActive = audible;
    }

    if (eq)
    {
        add ("eq", processor.spectrumSnapshot());
        lastEqActive = audible;
    }

    // The held peaks are taken in every built frame, shown or not.
    const auto readings = processor.dynamicsReadings();
    // Whole tenths for the level and hundredths for the peaks: a level of -12.34 is held as -123
    // and sent as -12.3. Smaller movements send nothing.
    const int level = roundedReading (readings.level * 10.0);
    std::array<int32_t, 4> peaks {};
    for (size_t i = 0; i < peaks.size(); ++i)
        peaks[i] = roundedReading (readings.peaks[i] * 100.0);

    if (dynamicsView && (level != lastDynamicsLevel || readings.flag != lastDynamicsFlag || peaks != lastDynamicsPeaks))
    {
        lastDynamicsLevel = level;
        lastDynamicsFlag = readings.flag;
        lastDynamicsPeaks = peaks;
        add ("dyn", juce::Array<juce::var> { level * 0.1, readings.flag, peaks[0] * 0.01, peaks[1] * 0.01,
                                             peaks[2] * 0.01, peaks[3] * 0.01 });
    }

    if (frame == nullptr)
        return;

    // Counted only for frames that are sent, so the acknowledgement test above never waits for a
    // number the page was not given.
    ++frameNumber;
    frame->setProperty ("n", frameNumber);
    lastFrameTime = time;
    emit ("frame", frame.get());
}
