#pragma once

#include <array>
#include <cstdint>

#include <juce_audio_basics/juce_audio_basics.h>

// Keeps notes sounding after their keys are let go, while the hold latch is on
// or the sustain pedal is down. Latched notes end when a new chord is struck
// with no key down, when hold goes off or the pedal comes up, on a release
// request, or key by key through the let-go mask. While a demo plays only the
// notes latched before it are kept; afterwards whatever the demo left held is
// released. Audio thread; fixed lists and a scratch buffer reserved at
// construction, so processing does not allocate.
class NoteHold
{
public:
    static constexpr int maxKeys = 512;

    // Bit n%32 of word n/32 stands for note number n on any channel.
    using LetGoMask = std::array<uint32_t, 4>;

    NoteHold();

    // Replaces the block's MIDI by this stage's output. Controller 64 is
    // consumed here; every other non-note message passes through.
    void process (juce::MidiBuffer& midi, bool hold, bool releaseRequest,
                  const LetGoMask& letGoMask, bool demoPlaying);

    // Adds a note-on at sample 0 for every held key the buffer does not strike
    // already, so a generator switched on or off hears the held keys again.
    void resendHeld (juce::MidiBuffer& midi) const;

    // Before a change of sound: notes latched by hold (not keys still down)
    // are noted so that restoreLatched can strike them again afterwards.
    void rememberLatched() noexcept;

    // After a change of sound: when allowed and nothing is held, strikes the
    // remembered notes again at sample 0 and holds them. Returns whether it
    // did; the remembered notes are forgotten either way.
    bool restoreLatched (juce::MidiBuffer& midi, bool allow);

    // Forgets the remembered notes without restoring them.
    void clearRemembered() noexcept { remembered.clear(); }

    // Forgets every key and the pedal (engine reset); remembered notes stay.
    void reset() noexcept;

    // True while any key is held (down, or kept sounding).
    bool holdsKeys() const noexcept { return ! held.isEmpty(); }

private:
    // Key codes in a small fixed list; order is kept on removal because the
    // held list releases and re-sends in the order keys were first pressed.
    struct KeyList
    {
        std::array<uint16_t, maxKeys> codes {};
        int count = 0;

        bool isEmpty() const noexcept { return count == 0; }
        void clear() noexcept { count = 0; }
        int indexOf (int code) const noexcept;
        bool contains (int code) const noexcept { return indexOf (code) >= 0; }
        void add (int code) noexcept; // ignored when present or full
        void remove (int code) noexcept;
        void removeAt (int index) noexcept;
    };

    static int keyCode (int channel, int note) noexcept { return (channel + 1) * 128 + note; }
    static int channelOf (int code) noexcept;
    static int noteOf (int code) noexcept { return code % 128; }

    void noteOn (const juce::MidiMessage& message, int position, bool hold, bool demoPlaying);
    void noteOff (const juce::MidiMessage& message, const juce::MidiMessageMetadata& meta,
                  bool hold, bool demoPlaying);
    void sendNoteOff (int code, int position);
    void releaseUnheld (int position, bool skipWhileSustained);
    void releaseDemoLeftovers (int position);
    void releaseLetGo (int position, const LetGoMask& mask);

    juce::MidiBuffer output;
    KeyList down, held, kept, remembered;
    std::array<uint8_t, 17 * 128> velocities {};
    bool sustain = false, previousHold = false, previousDemo = false;
};
