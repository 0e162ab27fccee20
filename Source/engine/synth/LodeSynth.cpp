/*
 * Turns MIDI into voices and renders the sounding ones. Note events branch on appliedVoiceMode: in
 * Poly a note gathers its own stack of voices, while in Mono and Legato one stack at the front of
 * the voice list follows the newest key in heldKeys. A changed mode parameter takes effect through
 * applyVoiceModeChange, which lifts the held notes out of the old mode and replays them through
 * noteOn. Controller values land in the shared VoiceControls. For a render, the sounding voices
 * are packed into activeVoices and worked off in groups, by the workers or one after another on
 * the calling thread.
 */
#include "engine/synth/LodeSynth.h"

#include <algorithm>
#include <atomic>

LodeSynth::LodeSynth (const ParamTable& table, VoiceControls& sharedControls, int* polyphonySetting)
    : paramTable (&table), controls (&sharedControls), polyphony (polyphonySetting)
{
    // gatherVoicesForNote caps its request at maxVoices, so with this reserve it can fill the list
    // on the audio thread without allocating.
    gathered.ensureStorageAllocated (maxVoices);
    heldChannel.fill (1);
    heldVelocity.fill (0.8f);
    // Built once, so a render need not create a function object. The job is given just a group
    // index and takes the voice count from lastActiveCount, which renderVoices must therefore set
    // before it starts the workers.
    renderJob = [this] (int index, juce::AudioBuffer<float>& buffer, int start, int length)
    {
        renderGroup (index, lastActiveCount, buffer, start, length);
    };
}

LodeSynth::~LodeSynth()
{
    // The workers render our voices: they end before the base class deletes them.
    workers.stop();
}

//==============================================================================
int LodeSynth::voiceMode() const noexcept
{
    // This is the mode asked for. The note handlers go by appliedVoiceMode instead, so a parameter
    // change cannot split a note-on from its note-off before applyVoiceModeChange has moved the
    // held notes.
    return juce::jlimit (0, 2, (int) parameter (paramTable->voiceMode));
}

int LodeSynth::usableVoices() const noexcept
{
    // The setting is a plain int owned elsewhere, and atomic_ref makes this read atomic without
    // changing its type. Without a setting the whole voice list counts.
    const int setting = polyphony != nullptr ? std::atomic_ref<int> (*polyphony).load (std::memory_order_relaxed)
                                             : voices.size();
    return juce::jlimit (0, voices.size(), setting);
}

int LodeSynth::unisonCountForNewNote() const
{
    return unisonCountFor (appliedVoiceMode);
}

int LodeSynth::unisonCountFor (int mode) const noexcept
{
    const int unison = (int) parameter (paramTable->unison);
    if (unison < 1)
        return 1;

    const int setting = polyphony != nullptr ? std::atomic_ref<int> (*polyphony).load (std::memory_order_relaxed)
                                             : voices.size();
    // In Poly a stack may use at most a quarter of the polyphony, so that four notes still fit:
    // with unison 8 and polyphony 16 a note gets 4 voices, in Mono 8. A polyphony of 3 gives 3 / 4
    // = 0, which is raised to 1 below.
    const int p = mode == poly ? setting / 4 : setting;
    return std::min (unison, std::min (maxUnison, std::max (1, p)));
}

bool LodeSynth::isMpeChannel (int midiChannel) const noexcept
{
    // Channel 1 counts as global even with MPE on, so its bend, pressure and slide go to the
    // shared values rather than to a per-channel slot.
    return controls->mpe && midiChannel >= 2 && midiChannel <= 16;
}

//==============================================================================
void LodeSynth::noteOn (int midiChannel, int midiNoteNumber, float velocity)
{
    // The lock is re-entrant, which lets applyVoiceModeChange call this while already holding it.
    const juce::ScopedLock sl (lock);

    if (appliedVoiceMode == poly)
        polyNoteOn (midiChannel, midiNoteNumber, velocity);
    else
        stackedNoteOn (midiChannel, midiNoteNumber, velocity);
}

void LodeSynth::polyNoteOn (int midiChannel, int note, float velocity)
{
    // A re-struck note lets its sounding voices ring out. They no longer belong to a held
    // key, so they are the first to go when voices run short.
    for (auto* v : voices)
    {
        if (v->getCurrentlyPlayingNote() == note && v->isPlayingChannel (midiChannel))
        {
            // If the flag stayed set, applyVoiceModeChange would carry over the velocity of this
            // older strike, because it prefers the oldest key-down voice of a note.
            v->setKeyDown (false);
            stopVoice (v, 1.0f, true);
        }
    }

    const int count = unisonCountForNewNote();
    auto& stack = gatherVoicesForNote (count);
    // The list can be shorter than count when voices run out. The wanted count is still passed as
    // the stack size, so the voices keep the positions of the full stack.
    startStack (stack.begin(), stack.size(), count, midiChannel, note, velocity);
}

void LodeSynth::startStack (juce::SynthesiserVoice* const* stack, int count, int stackSize, int midiChannel,
                            int note, float velocity)
{
    if (sounds.isEmpty())
        return;

    auto* sound = sounds.getObjectPointerUnchecked (0);

    for (int i = 0; i < count; ++i)
    {
        auto* v = static_cast<SynthVoice*> (stack[i]);
        // The stack fields and the channel are set before startVoice, so they are in place when it
        // calls the voice's startNote. A taken voice that still sounds is cut off by startVoice
        // itself.
        v->unisonCount = stackSize;
        // Spreads the stack evenly over -1..1: four voices get -1, -0.33, 0.33 and 1. A single
        // voice sits at 0, which also avoids dividing by zero.
        v->unisonPosition = stackSize == 1 ? 0.0f : (float) i * 2.0f / (float) (stackSize - 1) - 1.0f;
        v->midiChannel = midiChannel;
        startVoice (v, sound, midiChannel, note, velocity);
    }
}

void LodeSynth::stackedNoteOn (int midiChannel, int note, float velocity)
{
    // Removing first moves a repeated key to the newest place instead of listing it twice.
    heldKeys.remove (note);
    heldKeys.append (note);
    lastVelocity = velocity;
    if (note >= 0 && note < 128)
    {
        heldChannel[(size_t) note] = midiChannel;
        heldVelocity[(size_t) note] = velocity;
    }

    // The unison count is at least 1 even with no voices, so the min brings it down to 0 and the
    // return below keeps voiceAt (0) from reading an empty list.
    const int count = std::min (unisonCountForNewNote(), voices.size());
    if (count < 1)
        return;

    auto* first = voiceAt (0);
    // The first voice stands for the whole stack. During a release tail it is active but its key
    // is up, so the next note starts afresh instead of being tied on.
    if (first->isVoiceActive() && first->isKeyDown())
    {
        // A phrase is going on: Legato only moves the pitch, Mono also restarts the note.
        const bool retrigger = appliedVoiceMode == mono;
        for (int i = 0; i < count; ++i)
        {
            auto* v = voiceAt (i);
            v->midiChannel = midiChannel;
            v->retune (note, velocity, retrigger);
        }
        return;
    }

    startStack (voices.begin(), count, count, midiChannel, note, velocity);
}

void LodeSynth::noteOff (int midiChannel, int midiNoteNumber, float velocity, bool allowTailOff)
{
    const juce::ScopedLock sl (lock);

    if (appliedVoiceMode == poly)
        juce::Synthesiser::noteOff (midiChannel, midiNoteNumber, velocity, allowTailOff);
    else
        stackedNoteOff (midiNoteNumber, velocity, allowTailOff);
}

void LodeSynth::stackedNoteOff (int note, float velocity, bool allowTailOff)
{
    heldKeys.remove (note);

    // Goes through maxUnison voices, not the current unison count: if a stack of 8 was started and
    // unison was then lowered to 2, voices 2 to 7 must still end.
    for (int i = 0, n = std::min (maxUnison, voices.size()); i < n; ++i)
    {
        auto* v = voiceAt (i);
        if (! v->isVoiceActive())
            continue;

        // With 60, 64 and 67 held, letting go of 67 returns to 64. Letting go of 60 instead leaves
        // 67 the newest, so the pitch stays.
        if (heldKeys.size() > 0)
        {
            // Back to the newest key still held, without a new attack.
            const int key = heldKeys.newest();
            // The channel follows the key returned to, since held keys may have come in on
            // different channels.
            if (key >= 0 && key < 128)
                v->midiChannel = heldChannel[(size_t) key];
            v->retune (key, velocity, false);
        }
        else
        {
            // The sustain pedal does not hold the last note in these modes.
            v->setKeyDown (false);
            stopVoice (v, velocity, allowTailOff);
        }
    }
}

void LodeSynth::allNotesOff (int midiChannel, bool allowTailOff)
{
    const juce::ScopedLock sl (lock);
    // A key left in the list would be picked up again by a later stackedNoteOff, which would
    // retune to it instead of ending the stack.
    heldKeys.clear();
    juce::Synthesiser::allNotesOff (midiChannel, allowTailOff);
}

//==============================================================================
void LodeSynth::handlePitchWheel (int midiChannel, int wheelValue)
{
    // Maps 0..16383 to -1 up to just under 1, with the centre 8192 at exactly 0.
    const float bend = (float) (wheelValue - 8192) / 8192.0f;

    if (isMpeChannel (midiChannel))
        controls->channelBend[midiChannel] = bend;
    else
        controls->pitchBend = bend;

    // The base class also remembers the wheel position per channel and hands it to voices started
    // later.
    juce::Synthesiser::handlePitchWheel (midiChannel, wheelValue);
}

void LodeSynth::handleController (int midiChannel, int controllerNumber, int controllerValue)
{
    const float x = (float) controllerValue / 127.0f;
    // The base class keeps its pedal state for channels 1 to 16, so pedal messages with another
    // channel number are dropped.
    const bool pedalChannel = midiChannel >= 1 && midiChannel <= 16;

    // The controllers handled here return early and do not reach the voices' controllerMoved; the
    // rest are passed on after the switch.
    switch (controllerNumber)
    {
        case 1:
            controls->modWheel = x;
            return;
        case 64:
            if (pedalChannel)
                handleSustainPedal (midiChannel, controllerValue > 63);
            return;
        case 66:
            if (pedalChannel)
                handleSostenutoPedal (midiChannel, controllerValue > 63);
            return;
        case 67:
            if (pedalChannel)
                handleSoftPedal (midiChannel, controllerValue > 63);
            return;
        case 74:
            if (isMpeChannel (midiChannel))
                controls->channelSlide[midiChannel] = x;
            else
                controls->slide = x;
            return;
        default:
            break;
    }

    const juce::ScopedLock sl (lock);
    // A channel of 0 or less addresses every voice, as in the base class.
    for (auto* v : voices)
        if (midiChannel <= 0 || v->isPlayingChannel (midiChannel))
            v->controllerMoved (controllerNumber, controllerValue);
}

void LodeSynth::handleAftertouch (int midiChannel, int midiNoteNumber, int aftertouchValue)
{
    // Polyphonic aftertouch acts as channel pressure on every voice.
    controls->pressure = (float) aftertouchValue / 127.0f;
    juce::Synthesiser::handleAftertouch (midiChannel, midiNoteNumber, aftertouchValue);
}

void LodeSynth::handleChannelPressure (int midiChannel, int channelPressureValue)
{
    const float x = (float) channelPressureValue / 127.0f;

    if (isMpeChannel (midiChannel))
        controls->channelPressure[midiChannel] = x;
    else
        controls->pressure = x;

    juce::Synthesiser::handleChannelPressure (midiChannel, channelPressureValue);
}

void LodeSynth::handleSostenutoPedal (int midiChannel, bool isDown)
{
    // Only the press goes to the base class. Its release would stop each flagged voice, even one
    // whose key is still down.
    if (isDown)
    {
        juce::Synthesiser::handleSostenutoPedal (midiChannel, true);
        return;
    }

    // A key still down keeps sounding, and its flag is cleared so that its own note-off
    // releases it later.
    const juce::ScopedLock sl (lock);
    for (auto* v : voices)
    {
        if (! v->isPlayingChannel (midiChannel) || ! v->isSostenutoPedalDown())
            continue;

        v->setSostenutoPedalDown (false);
        // A voice that the sustain pedal still holds is left sounding until that pedal lifts.
        if (! (v->isKeyDown() || v->isSustainPedalDown()))
            stopVoice (v, 1.0f, true);
    }
}

//==============================================================================
bool LodeSynth::isGathered (const juce::SynthesiserVoice* v) const
{
    return gathered.contains (const_cast<juce::SynthesiserVoice*> (v));
}

juce::SynthesiserVoice* LodeSynth::pickVoiceToTake (int limit) const
{
    juce::SynthesiserVoice* best = nullptr;

    for (int i = 0; i < limit; ++i)
    {
        auto* v = voices.getUnchecked (i);
        // Skipping voices already gathered gives each round of gatherVoicesForNote a new pick, so
        // its loop comes to an end.
        if (! v->isVoiceActive() || isGathered (v))
            continue;

        // Key state outranks age: a released voice is taken before a held one that started
        // earlier. Age decides only between voices in the same key state.
        if (best == nullptr
            || (best->isKeyDown() && ! v->isKeyDown())
            || (best->isKeyDown() == v->isKeyDown() && v->wasStartedBefore (*best)))
            best = v;
    }

    return best;
}

juce::Array<juce::SynthesiserVoice*>& LodeSynth::gatherVoicesForNote (int wanted)
{
    // The list is a shared member returned by reference, so its contents last only until the next
    // call here or to shedOldestNote.
    gathered.clearQuick();
    wanted = std::min (wanted, maxVoices);
    // Voices past a lowered polyphony are neither handed out nor taken over; they play on to their
    // own end.
    const int n = usableVoices();

    for (int i = 0; i < n && gathered.size() < wanted; ++i)
        if (! voices.getUnchecked (i)->isVoiceActive())
            gathered.add (voices.getUnchecked (i));

    // Take over whole notes: every voice of the picked note goes, the surplus killed.
    while (gathered.size() < wanted)
    {
        auto* picked = pickVoiceToTake (n);
        if (picked == nullptr)
            break;

        const int note = picked->getCurrentlyPlayingNote();
        const bool keyDown = picked->isKeyDown();

        for (int i = 0; i < n; ++i)
        {
            auto* v = voices.getUnchecked (i);
            // Matching the key state as well keeps a re-struck note apart from its older tail:
            // taking the tail leaves the held stack alone.
            if (! v->isVoiceActive() || v->getCurrentlyPlayingNote() != note || v->isKeyDown() != keyDown
                || isGathered (v))
                continue;

            // With 3 voices wanted and a stack of 4 picked, three are gathered and the fourth is
            // killed, so no partial stack is left behind. Gathered voices are not stopped here, as
            // startVoice does that.
            if (gathered.size() < wanted)
                gathered.add (v);
            else
                v->stopNote (0.0f, false);
        }
    }

    return gathered;
}

bool LodeSynth::shedOldestNote()
{
    const juce::ScopedLock sl (lock);
    // pickVoiceToTake passes over gathered voices, so leftovers from the last note-on would hide
    // candidates.
    gathered.clearQuick();

    const int n = usableVoices();
    auto* picked = pickVoiceToTake (n);
    if (picked == nullptr)
        return false;

    const int note = picked->getCurrentlyPlayingNote();
    const bool keyDown = picked->isKeyDown();

    for (int i = 0; i < n; ++i)
    {
        auto* v = voices.getUnchecked (i);
        if (v->isVoiceActive() && v->getCurrentlyPlayingNote() == note && v->isKeyDown() == keyDown)
            v->stopNote (0.0f, false);
    }

    return true;
}

// Keeps the base class's own voice search within the usable voices. It returns the first free
// voice or, when stealing, the oldest with its key up, then the oldest of all. polyNoteOn does not
// come through here; it uses gatherVoicesForNote.
juce::SynthesiserVoice* LodeSynth::findFreeVoice (juce::SynthesiserSound* sound, int, int, bool steal) const
{
    const juce::ScopedLock sl (lock);
    const int n = usableVoices();
    juce::SynthesiserVoice* oldestUp = nullptr;
    juce::SynthesiserVoice* oldest = nullptr;

    for (int i = 0; i < n; ++i)
    {
        auto* v = voices.getUnchecked (i);
        if (! v->canPlaySound (sound))
            continue;
        if (! v->isVoiceActive())
            return v;

        if (oldest == nullptr || v->wasStartedBefore (*oldest))
            oldest = v;
        if (! v->isKeyDown() && (oldestUp == nullptr || v->wasStartedBefore (*oldestUp)))
            oldestUp = v;
    }

    if (! steal)
        return nullptr;
    return oldestUp != nullptr ? oldestUp : oldest;
}

//==============================================================================
std::bitset<128> LodeSynth::heldNotes() const
{
    std::bitset<128> mask;

    // In Mono and Legato the voices play just one of the held keys, so the key list has to answer.
    if (appliedVoiceMode != poly)
    {
        for (int i = 0, n = heldKeys.size(); i < n; ++i)
        {
            const int key = heldKeys[i];
            if (key >= 0 && key < 128)
                mask.set ((size_t) key);
        }
        return mask;
    }

    for (int i = 0, n = usableVoices(); i < n; ++i)
    {
        auto* v = voices.getUnchecked (i);
        const int note = v->getCurrentlyPlayingNote();
        // An idle voice reports a negative note, and a voice in its release tail has its key up;
        // neither counts.
        if (note >= 0 && note < 128 && v->isKeyDown())
            mask.set ((size_t) note);
    }
    return mask;
}

int LodeSynth::countSoundingNotes (int excludeNote) const
{
    // One bit per note makes a unison stack count once: four voices on 60 and four on 64, with 64
    // excluded, give 1.
    std::bitset<128> notes;

    for (int i = 0, n = usableVoices(); i < n; ++i)
    {
        const int note = voices.getUnchecked (i)->getCurrentlyPlayingNote();
        if (note >= 0 && note < 128 && note != excludeNote)
            notes.set ((size_t) note);
    }

    return std::min ((int) notes.count(), maxVoices);
}

void LodeSynth::applyVoiceModeChange()
{
    const int newMode = voiceMode();
    // Called for each block, so the usual case leaves before taking the lock.
    if (newMode == appliedVoiceMode)
        return;

    const juce::ScopedLock sl (lock);

    struct Carried
    {
        int note, channel;
        float velocity;
        const juce::SynthesiserVoice* voice;
    };
    std::array<Carried, maxVoices> carried {};
    int numCarried = 0;

    if (appliedVoiceMode != poly)
    {
        // heldKeys runs from oldest to newest, so this copy needs no sorting.
        for (int i = 0, n = heldKeys.size(); i < n && numCarried < NoteList::capacity; ++i)
        {
            const int key = heldKeys[i];
            if (key >= 0 && key < 128)
                carried[(size_t) numCarried++] = { key, heldChannel[(size_t) key], heldVelocity[(size_t) key], nullptr };
        }
    }
    else
    {
        // Each held note once, with the velocity and channel of its oldest voice.
        for (int i = 0; i < voices.size(); ++i)
        {
            auto* v = voiceAt (i);
            const int note = v->getCurrentlyPlayingNote();
            if (note < 0 || note > 127 || ! v->isKeyDown())
                continue;

            auto* end = carried.begin() + numCarried;
            auto* same = std::find_if (carried.begin(), end, [note] (const Carried& c) { return c.note == note; });
            const Carried entry { note, v->midiChannel, v->velocity, v };

            if (same == end)
            {
                if (numCarried < maxVoices)
                    carried[(size_t) numCarried++] = entry;
            }
            else if (v->wasStartedBefore (*same->voice))
            {
                *same = entry;
            }
        }

        // Oldest first (insertion sort: no allocation, at most 128 entries).
        for (int i = 1; i < numCarried; ++i)
            for (int j = i; j > 0 && carried[(size_t) j].voice->wasStartedBefore (*carried[(size_t) j - 1].voice); --j)
                std::swap (carried[(size_t) j], carried[(size_t) j - 1]);
    }

    // Channel 0 means all channels, and false cuts the voices without a tail. This also empties
    // heldKeys, so the notes had to be copied first.
    allNotesOff (0, false);
    // Stopping a voice leaves its key flag as it was, and stackedNoteOn, heldNotes and
    // pickVoiceToTake all read that flag.
    for (auto* v : voices)
        v->setKeyDown (false);

    // Must change after the old notes are stopped and before the replay, because noteOn branches
    // on it.
    appliedVoiceMode = newMode;

    // Replaying oldest first leaves the newest note on top: going from Poly to Mono with 60, 64
    // and 67 held ends on 67, and releasing that returns to 64.
    for (int i = 0; i < numCarried; ++i)
        noteOn (carried[(size_t) i].channel, carried[(size_t) i].note, carried[(size_t) i].velocity);
}

//==============================================================================
void LodeSynth::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    int n = 0;
    // Packs the sounding voices to the front so that the groups are full. isSounding also takes
    // voices that have lost their note but whose amp envelope is not yet idle, so their remaining
    // output is still rendered.
    for (int i = 0, count = std::min (voices.size(), maxVoices); i < count; ++i)
        if (isSounding (*voiceAt (i)))
            activeVoices[(size_t) n++] = voiceAt (i);

    if (workers.numWorkers() == 0)
    {
        // nothing to share or measure
        lastRenderSpread.store (false, std::memory_order_relaxed);
        renderSerially (n, buffer, startSample, numSamples);
        return;
    }

    // Set before renderParallel, because renderJob reads it to size the last group.
    lastActiveCount = n;
    const auto started = workers.now();
    bool wentParallel = false;

    // If renderParallel returns false, the serial path renders the whole set, so a false result
    // must mean that nothing has been added to the buffer yet.
    if (workers.chooseParallel (n) && n >= VoiceWorkers::minParallelVoices
        && workers.renderParallel (numGroups (n), renderJob, buffer, startSample, numSamples))
        wentParallel = true;
    else
        renderSerially (n, buffer, startSample, numSamples);

    lastRenderSpread.store (wentParallel, std::memory_order_relaxed);
    // The load is reported for both paths, with the voice count and the path taken, so the workers
    // have measurements of each.
    workers.updateLoad (workers.now() - started, numSamples, getSampleRate(), n, wentParallel);
}

int LodeSynth::numGroups (int voiceCount) noexcept
{
    // Rounds up so that a partly filled group counts: with a group size of 8, 17 voices make 3
    // groups, and no voices make none.
    return (voiceCount + groupSize - 1) / groupSize;
}

void LodeSynth::renderGroup (int group, int voiceCount, juce::AudioBuffer<float>& buffer, int startSample,
                             int numSamples)
{
    const auto first = group * groupSize;
    // The last group may be short: in that example group 2 starts at voice 16 and holds min (8, 17
    // - 16) = 1 voice.
    SynthVoice::renderGroup (activeVoices.data() + first, std::min (groupSize, voiceCount - first), buffer, startSample,
                             numSamples);
}

void LodeSynth::renderSerially (int voiceCount, juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    // Uses the same split into groups as the workers, so both paths hand SynthVoice::renderGroup
    // the same sets of voices.
    for (int g = 0, count = numGroups (voiceCount); g < count; ++g)
        renderGroup (g, voiceCount, buffer, startSample, numSamples);
}
