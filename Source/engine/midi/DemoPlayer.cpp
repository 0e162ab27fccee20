/*
 * Turns a looped queue or a recorded phrase into MIDI events at sample offsets within each block.
 * process first takes waiting requests and material, then hands the block to runQueue or
 * runRecording, chosen by activeIsQueue. Both measure time as position, the samples since the
 * phrase began, and advance it only after the notes of that stretch are out. Notes left sounding
 * are remembered in soundingQueue or soundingRecorded, which silence and the phrase ends rely on
 * to send the matching note-offs.
 */
#include "engine/midi/DemoPlayer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Far below the int64_t limit, so adding a block length to a saturated time still cannot overflow.
constexpr int64_t farAway = (int64_t (1) << 61) - 1;
constexpr int demoChannel = 1;

// Seconds to whole samples (truncated), saturating so that absurd times
// cannot overflow; not-a-number lies beyond any phrase.
int64_t toSamples (double seconds, double sampleRate) noexcept
{
    const double s = seconds * sampleRate;
    if (std::isnan (s) || s >= (double) farAway)
        return farAway;
    if (s <= (double) -farAway)
        return -farAway;
    return (int64_t) s;
}

// The floor of 0.05 gives 6.35, rounded to 6. A note-on thus never carries velocity 0, which MIDI
// reads as a note-off.
uint8_t midiVelocity (float v) noexcept
{
    if (! (v >= 0.05f)) // also catches not-a-number
        v = 0.05f;
    return (uint8_t) std::clamp ((int) std::lround (std::min (v, 1.0f) * 127.0f), 0, 127);
}

juce::MidiMessage noteOff (int note)
{
    return juce::MidiMessage::noteOff (demoChannel, note, (uint8_t) 0);
}
} // namespace

DemoPlayer::DemoPlayer()
{
    // -1 equals no value that can be sent, so a controller's first value goes out.
    lastSent.fill (-1);
}

float DemoPlayer::takeGestureValue (int controller) noexcept
{
    // The exchange leaves -1 behind, so a value is handed over once.
    return published.gestures[(size_t) std::clamp (controller, 0, 2)].exchange (-1.0f);
}

float DemoPlayer::motionValue (int controller) const noexcept
{
    return published.motion[(size_t) std::clamp (controller - 3, 0, motionControllers - 1)].load();
}

bool DemoPlayer::usesController (int controller) const noexcept
{
    return controller >= 0 && controller < gestureControllers && used[(size_t) controller];
}

void DemoPlayer::process (juce::MidiBuffer& midi, int numSamples, double sampleRate)
{
    if (! (sampleRate > 0.0))
        sampleRate = 48000.0;
    numSamples = std::max (0, numSamples);

    // Has to look before the demo adds its own notes to the same buffer, or those would count as
    // the user's.
    const bool userPlayed = std::any_of (midi.begin(), midi.end(), [] (const juce::MidiMessageMetadata& m) {
        return m.getMessage().isNoteOn();
    });

    // One look at the hand-over flag per block: material loaded while this
    // block runs waits for the next one.
    pendingSeen = input.ready.load (std::memory_order_acquire);

    // The stop comes first so that it can drop a waiting queue before that queue starts. The sleep
    // request is taken even when nothing plays, and its countdown is then discarded below.
    takeStopRequest (midi);
    startPendingMaterial (midi);
    takeSleepRequest (sampleRate);

    published.active.store (activeCount > 0);
    published.playing.store (activeIsQueue && activeCount > 0);

    if (activeCount == 0)
    {
        published.along.store (false);
        countdown = -1;
        return;
    }

    if (activeIsQueue)
        runQueue (midi, numSamples, sampleRate, userPlayed);
    else
        runRecording (midi, numSamples, sampleRate);
}

void DemoPlayer::takeStopRequest (juce::MidiBuffer& midi)
{
    if (! stopRequest.exchange (false))
        return;

    // The note-offs go out while the sounding notes are still recorded.
    silence (midi);
    stopActive();

    // Only a waiting queue is dropped; a waiting recording stays and starts in this same block.
    // Clearing pendingSeen keeps startPendingMaterial away from the input once ready hands it back
    // to the loader.
    if (haltQueueRequest.exchange (false) && queuePending())
    {
        pendingSeen = false;
        input.ready.store (false, std::memory_order_release);
    }
}

void DemoPlayer::startPendingMaterial (juce::MidiBuffer& midi)
{
    // A queue waiting while another queue plays takes over at a phrase or
    // quantum boundary instead (runQueue).
    if (! pendingSeen || (input.queueMode && activeIsQueue && activeCount > 0))
        return;

    const bool isQueue = input.queueMode;
    // Must precede rewind, which clears `used`: resetGestures needs those flags to know which
    // controllers to return to rest.
    silence (midi);
    rewind();
    // Starts as if the user had not played for a very long time, so earlier playing does not mute
    // the new material's flagged notes.
    samplesSinceUserNote = farAway;
    yielding = false;
    if (isQueue)
        published.phrases.fetch_add (1);
}

void DemoPlayer::takeSleepRequest (double sampleRate)
{
    const double seconds = sleepRequest.exchange (-1.0);
    // Negative means no request waits. A positive time too short for one sample becomes 0, which
    // still counts as running and stops the queue in its next block, whereas -1 means no timer.
    if (seconds >= 0.0)
        countdown = seconds > 0.0 ? toSamples (seconds, sampleRate) : -1;
}

void DemoPlayer::stopActive() noexcept
{
    activeGestureCount = 0;
    activeCount = 0;
    activeIsQueue = false;
}

// Takes the waiting material and starts it from its beginning. A queue is only switched to by
// index, since its events stay in the double buffer, while a recording is copied out so that the
// loader may reuse the input arrays.
void DemoPlayer::rewind()
{
    used.fill (false);
    lastSent.fill (-1);

    if (input.queueMode)
    {
        input.playingQueue = input.nextQueue;
        length = input.queueLength;
        quantum = input.queueFade;
        yieldSeconds = input.queueWindow;
        repeatMode = input.queueRepeat;
        readIndex = 0;
        activeCount = (int) std::min (input.queues[(size_t) input.playingQueue].size(),
                                      (size_t) std::numeric_limits<int>::max());
        activeGestureCount = 0;
        // An empty queue leaves the player idle.
        activeIsQueue = activeCount > 0;
    }
    else
    {
        std::copy_n (input.inNotes.begin(), input.inNoteCount, notes.begin());
        std::copy_n (input.inPoints.begin(), input.inPointCount, points.begin());
        activeCount = input.inNoteCount;
        activeGestureCount = input.inPointCount;

        // The points come ordered by controller: note each controller's run.
        pointsBegin.fill (0);
        pointsEnd.fill (0);
        for (int i = 0; i < activeGestureCount; ++i)
        {
            const int k = points[(size_t) i].controller;
            if (k < 0 || k >= gestureControllers)
                continue;
            // `used` doubles as the mark for a first point. Controllers 0, 0, 2 give controller 0
            // the run 0..2 and controller 2 the run 2..3, with the end excluded.
            if (! used[(size_t) k])
                pointsBegin[(size_t) k] = i;
            pointsEnd[(size_t) k] = i + 1;
            used[(size_t) k] = true;
        }
        activeIsQueue = false;
    }

    position = 0;
    repeatCounter = 0;
    pendingSeen = false;
    // Comes after the last read of the waiting material, because from here on the loader may write
    // the input again.
    input.ready.store (false, std::memory_order_release);
}

void DemoPlayer::runQueue (juce::MidiBuffer& midi, int numSamples, double sampleRate, bool userPlayed)
{
    velocityFactor = 1.0f;
    if (countdown >= 0)
    {
        // Counted in whole blocks: the queue stops at the start of the block in which the time
        // would run out.
        countdown -= numSamples;
        if (countdown <= 0)
        {
            releaseQueueNotes (midi, 0);
            stopActive();
            countdown = -1;
            published.active.store (false);
            published.playing.store (false);
            published.along.store (false);
            return;
        }
        // With 22.5 s left new notes play at half velocity; from 5.4 s down the factor stays at
        // 0.12. Notes already sounding are not changed.
        velocityFactor = std::clamp ((float) ((double) countdown / (45.0 * sampleRate)), 0.12f, 1.0f);
    }

    samplesSinceUserNote = userPlayed ? 0 : std::min (farAway, samplesSinceUserNote + numSamples);

    const bool wasYielding = yielding;
    // The strict comparison means that a window of 0 never yields, even in a block where the user
    // plays.
    yielding = (double) samplesSinceUserNote < (double) yieldSeconds * sampleRate;
    // Needed only on the change to yielding, since playQueue starts no flagged notes while it
    // lasts.
    if (yielding && ! wasYielding)
    {
        for (int i = 0; i < soundingQueueCount;)
        {
            if (soundingQueue[(size_t) i].yields)
            {
                midi.addEvent (noteOff (soundingQueue[(size_t) i].note), 0);
                // The last entry fills the gap, so i stays put to examine the moved note too.
                soundingQueue[(size_t) i] = soundingQueue[(size_t) --soundingQueueCount];
            }
            else
            {
                ++i;
            }
        }
    }
    published.along.store ((double) samplesSinceUserNote < 10.0 * sampleRate);

    // Each turn plays up to the end of the phrase or of the block, so a phrase shorter than the
    // block can repeat several times within it. The minimum phrase length of one sample keeps the
    // loop moving.
    for (int u = 0;;)
    {
        int64_t phraseEnd = std::max<int64_t> (1, toSamples (length, sampleRate));
        if (length > quantum && queuePending())
        {
            // Finds the first multiple of the quantum after position: at 48 kHz with 0.25 s, q is
            // 12000 and position 30000 gives 36000. A rate of 1.0 makes toSamples merely convert
            // and saturate.
            const double q = quantum * sampleRate;
            phraseEnd = std::min (toSamples ((std::floor ((double) position / q) + 1.0) * q, 1.0), phraseEnd);
        }

        const int64_t room = numSamples - u;
        const int64_t remaining = phraseEnd - position;
        const int64_t seg = std::clamp<int64_t> (remaining, 0, room);
        playQueue (midi, u, seg, sampleRate);
        position += seg;

        // A full phrase that ends exactly on the block's edge also returns here; the next block
        // then finds nothing remaining and wraps at its first sample.
        if (remaining >= room)
        {
            published.at.store ((float) ((double) position / sampleRate));
            return;
        }

        // The phrase ends inside this block.
        const int t = u + (int) seg;
        releaseQueueNotes (midi, t);

        bool carryOn = true;
        if (queuePending())
        {
            rewind();
            carryOn = activeCount > 0;
        }
        else if (repeatMode == 2)
        {
            carryOn = false;
        }
        else if (repeatMode != 1)
        {
            // The counter becomes 1 after the first pass and 8 after the eighth, which still goes
            // on; the ninth makes it 9 and ends the queue.
            carryOn = ++repeatCounter <= 8;
        }

        if (! carryOn)
        {
            stopActive();
            published.at.store ((float) ((double) position / sampleRate));
            return;
        }

        position = 0;
        readIndex = 0;
        published.phrases.fetch_add (1);
        // The next pass starts on the sample where this one ended. Its note-ons follow the
        // note-offs already added there, because the buffer keeps events of one sample in the
        // order they were added.
        u = t;
    }
}

// Plays the phrase samples from position up to, but not including, position + seg, placing the
// first at `offset` in the block. The caller advances position afterwards, so it must not change
// in here.
void DemoPlayer::playQueue (juce::MidiBuffer& midi, int offset, int64_t seg, double sampleRate)
{
    const int64_t phraseEnd = std::max<int64_t> (1, toSamples (length, sampleRate));
    const int64_t until = position + seg;
    // With offset 100 and position 5000, phrase sample 5020 lands on block sample 120.
    const auto at = [&] (int64_t sample) { return offset + (int) (sample - position); };

    // Endings go first so that a note repeated on the same sample is released before it is struck
    // again. An end equal to `until` is left for the next segment, or for releaseQueueNotes when
    // the phrase is over.
    for (int i = 0; i < soundingQueueCount;)
    {
        const auto& s = soundingQueue[(size_t) i];
        if (s.end < until)
        {
            midi.addEvent (noteOff (s.note), s.end - position < 1 ? offset : at (s.end));
            soundingQueue[(size_t) i] = soundingQueue[(size_t) --soundingQueueCount];
        }
        else
        {
            ++i;
        }
    }

    const auto& events = input.queues[(size_t) input.playingQueue];
    while (readIndex < (uint64_t) activeCount)
    {
        const auto& e = events[(size_t) readIndex];
        const int64_t start = toSamples (e.start, sampleRate);
        // Stopping here relies on the events being ordered by start time; readIndex keeps the
        // place for the next segment.
        if (start >= until)
            break;
        // Advances before the tests below, so a skipped event is not looked at again in this pass.
        ++readIndex;

        if (start < position || start >= phraseEnd || (yielding && e.flagged == 1) || e.note > 127)
            continue;

        // A note lasts at least one sample and never past the phrase, whatever its duration says.
        const int64_t end = std::min (phraseEnd, std::max (start + 1, toSamples (e.start + (double) e.duration, sampleRate)));
        const int onAt = at (start);
        midi.addEvent (juce::MidiMessage::noteOn (demoChannel, e.note, midiVelocity (velocityFactor * e.velocity)), onAt);

        if (end < until)
        {
            midi.addEvent (noteOff (e.note), at (end));
            continue;
        }

        // With the table full, its first entry is cut off to make room, so each sounding note
        // keeps an entry that can end it.
        if (soundingQueueCount == maxSoundingQueueNotes)
        {
            midi.addEvent (noteOff (soundingQueue[0].note), onAt);
            soundingQueue[0] = soundingQueue[(size_t) --soundingQueueCount];
        }
        soundingQueue[(size_t) soundingQueueCount++] = { end, e.note, e.flagged == 1 };
    }
}

void DemoPlayer::runRecording (juce::MidiBuffer& midi, int numSamples, double sampleRate)
{
    published.along.store (false);
    const bool more = playRecording (midi, numSamples, sampleRate);
    position += numSamples;
    published.at.store ((float) ((double) position / sampleRate));

    // Notes alone decide when the recording is over; gesture points later than this block are not
    // played. Controllers return to rest on the block's last sample, after the gesture values sent
    // above.
    if (! more)
    {
        resetGestures (midi, numSamples - 1);
        activeGestureCount = 0;
        activeCount = 0;
    }
}

bool DemoPlayer::playRecording (juce::MidiBuffer& midi, int numSamples, double sampleRate)
{
    const int64_t until = position + numSamples;
    bool more = false;

    // Every note is tested in every block, so the notes need no particular order. The half-open
    // range puts a start or an end that falls on a block edge into one block only.
    for (int i = 0; i < activeCount; ++i)
    {
        const auto& n = notes[(size_t) i];
        const double startSeconds = n.start;
        const double endSeconds = startSeconds + (double) n.duration;
        if (n.note < 0 || n.note > 127 || ! std::isfinite (startSeconds) || ! std::isfinite (endSeconds))
            continue;

        // A note never ends before it starts, or it would be left sounding.
        const int64_t start = toSamples (startSeconds, sampleRate);
        const int64_t end = std::max (start, toSamples (endSeconds, sampleRate));

        if (position <= start && start < until)
        {
            midi.addEvent (juce::MidiMessage::noteOn (demoChannel, n.note, midiVelocity (n.velocity)), (int) (start - position));
            soundingRecorded[(size_t) n.note] = true;
        }
        if (position <= end && end < until)
        {
            midi.addEvent (noteOff (n.note), (int) (end - position));
            soundingRecorded[(size_t) n.note] = false;
        }
        more = more || end >= until;
    }

    playGestures (midi, numSamples, sampleRate);
    return more;
}

void DemoPlayer::playGestures (juce::MidiBuffer& midi, int numSamples, double sampleRate)
{
    // Pitch bend, mod wheel and controller 74 move on a 4 ms grid.
    const int64_t grid = std::max (1, (int) (sampleRate * 0.004));
    // The grid counts from the phrase start, not the block: at position 500 the first c is 76,
    // which is phrase sample 576, or 3 * 192.
    for (int64_t c = (grid - position % grid) % grid; c < numSamples; c += grid)
    {
        for (int k = 0; k < 3; ++k)
        {
            if (! used[(size_t) k])
                continue;

            float v = gestureValue (k, (double) (position + c) / sampleRate);
            if (v < 0.0f)
                continue;
            v = std::min (v, 1.0f);

            // A bend of 0.5 gives 8191.5, which rounds to 8192, the centre that resetGestures also
            // uses.
            const int value = (int) std::lround (v * (k == 0 ? 16383.0f : 127.0f));
            if (value == lastSent[(size_t) k])
                continue;

            midi.addEvent (k == 0 ? juce::MidiMessage::pitchWheel (demoChannel, value)
                                  : juce::MidiMessage::controllerEvent (demoChannel, k == 1 ? 1 : 74, value),
                           (int) c);
            lastSent[(size_t) k] = value;
            published.gestures[(size_t) k].store (v);
        }
    }

    // Motion controls are read once per block.
    for (int k = 3; k < gestureControllers; ++k)
    {
        if (! used[(size_t) k])
            continue;
        const float v = gestureValue (k, (double) position / sampleRate);
        // Maps 0..1 to -1..1, so 0.75 becomes 0.5. A negative result leaves the previous setting
        // in place.
        if (v >= 0.0f)
            published.motion[(size_t) (k - 3)].store (2.0f * std::min (v, 1.0f) - 1.0f);
    }
}

float DemoPlayer::gestureValue (int controller, double time) const noexcept
{
    const int begin = pointsBegin[(size_t) controller];
    const int end = pointsEnd[(size_t) controller];

    int p = -1, i = begin;
    while (i < end && (double) points[(size_t) i].time <= time)
        p = i++;

    if (p < 0)
        return -1.0f;

    const auto& a = points[(size_t) p];
    double v = a.value;
    if (i < end)
    {
        const auto& b = points[(size_t) i];
        // The lower limit keeps the division bounded for points almost at the same time.
        const double span = std::max ((double) b.time - (double) a.time, 0.0001);
        v += ((double) b.value - (double) a.value) * (time - (double) a.time) / span;
    }
    return std::isfinite (v) ? (float) v : -1.0f;
}

void DemoPlayer::releaseQueueNotes (juce::MidiBuffer& midi, int position)
{
    for (int i = 0; i < soundingQueueCount; ++i)
        midi.addEvent (noteOff (soundingQueue[(size_t) i].note), position);
    soundingQueueCount = 0;
}

void DemoPlayer::resetGestures (juce::MidiBuffer& midi, int position)
{
    // An empty block makes runRecording pass -1.
    position = std::max (position, 0);
    for (int k = 0; k < 3; ++k)
    {
        if (! used[(size_t) k])
            continue;

        const int rest = k == 0 ? 8192 : 0;
        // A controller that has sent nothing yet still holds -1 here, so its rest value is sent.
        if (rest != lastSent[(size_t) k])
            midi.addEvent (k == 0 ? juce::MidiMessage::pitchWheel (demoChannel, rest)
                                  : juce::MidiMessage::controllerEvent (demoChannel, k == 1 ? 1 : 74, rest),
                           position);
        lastSent[(size_t) k] = rest;
        published.gestures[(size_t) k].store (k == 0 ? 0.5f : 0.0f);
    }

    // With the flags cleared, a second call sends no controller messages until a recording sets
    // them again.
    used.fill (false);
    for (auto& m : published.motion)
        m.store (0.0f);
}

// Ends whatever either kind of material left sounding, at the block's first sample, and returns
// the controllers to rest. Both note records are empty afterwards, so calling it again sends
// nothing.
void DemoPlayer::silence (juce::MidiBuffer& midi)
{
    for (int n = 0; n < 128; ++n)
    {
        if (soundingRecorded[(size_t) n])
            midi.addEvent (noteOff (n), 0);
        soundingRecorded[(size_t) n] = false;
    }
    releaseQueueNotes (midi, 0);
    resetGestures (midi, 0);
}
