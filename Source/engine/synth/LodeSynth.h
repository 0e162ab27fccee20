#pragma once

#include <array>
#include <atomic>
#include <bitset>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/synth/NoteList.h"
#include "engine/synth/VoiceWorkers.h"
#include "engine/voice/SynthVoice.h"
#include "engine/voice/VoiceControls.h"
#include "foundation/ParamTable.h"

/** The synthesiser: turns MIDI into voices in three voice modes (Poly, Mono, Legato)
    with unison stacks of up to 8, keeps the controller state in VoiceControls, and
    renders the sounding voices on the audio thread, alone or with the voice workers.

    Every voice added must be a SynthVoice. MIDI handling and rendering run on the audio
    thread and never allocate; heldNotes and countSoundingNotes may be read from the
    message thread for display. */
class LodeSynth : public juce::Synthesiser
{
public:
    static constexpr int maxVoices = 169;
    static constexpr int maxUnison = 8;
    enum VoiceMode : int { poly = 0, mono = 1, legato = 2 };

    /** polyphony points at the processor's setting; the poly allocation uses only the
        first min(polyphony, voices) voices. */
    LodeSynth (const ParamTable& table, VoiceControls& sharedControls, int* polyphonySetting);
    ~LodeSynth() override;

    void noteOn (int midiChannel, int midiNoteNumber, float velocity) override;
    void noteOff (int midiChannel, int midiNoteNumber, float velocity, bool allowTailOff) override;
    void allNotesOff (int midiChannel, bool allowTailOff) override;
    void handlePitchWheel (int midiChannel, int wheelValue) override;
    void handleController (int midiChannel, int controllerNumber, int controllerValue) override;
    void handleAftertouch (int midiChannel, int midiNoteNumber, int aftertouchValue) override;
    void handleChannelPressure (int midiChannel, int channelPressureValue) override;

    /** Down: the voices on the channel are held past their note-off. Up: the held voices
        whose key is up and that no sustain pedal holds are released. */
    void handleSostenutoPedal (int midiChannel, bool isDown) override;

    /** Up to wanted voices for a new note: free ones first, then whole notes taken over,
        released before held and oldest first; surplus voices of a taken note are killed. */
    juce::Array<juce::SynthesiserVoice*>& gatherVoicesForNote (int wanted);

    /** Kills the voices of one note (released before held, oldest first) to relieve an
        overload; false when nothing sounds. */
    bool shedOldestNote();

    /** Keys shown as held: the held keys in Mono and Legato, else the notes of voices
        whose key is down. */
    std::bitset<128> heldNotes() const;

    /** Distinct notes of the active voices, not counting excludeNote. */
    int countSoundingNotes (int excludeNote) const;

    /** Carries the held notes over into a new voice mode; the processor calls it at the
        start of each block. */
    void applyVoiceModeChange();

    /** Voices a new note gets in the current mode. */
    int unisonCountForNewNote() const;
    /** The same for a voice mode given; any thread (it reads the parameters). */
    int unisonCountFor (int mode) const noexcept;

    /** The first min(polyphony, voices) voices, which the poly allocation uses. */
    int usableVoices() const noexcept;

    /** The synthesiser's voice-list lock, for work on the voices outside a render. */
    const juce::CriticalSection& voiceLock() const noexcept { return lock; }

    SynthVoice* voiceAt (int index) const noexcept { return static_cast<SynthVoice*> (voices.getUnchecked (index)); }
    int voiceMode() const noexcept;

    VoiceWorkers workers;
    int lastActiveCount = 0; // voices collected for the last render
    std::atomic<bool> lastRenderSpread { false }; // the last render shared its voices with the workers

protected:
    void renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;
    juce::SynthesiserVoice* findFreeVoice (juce::SynthesiserSound* sound, int midiChannel, int midiNoteNumber,
                                           bool stealIfNoneAvailable) const override;

private:
    static bool isSounding (const SynthVoice& v) noexcept { return v.isVoiceActive() || ! v.ampEnv.isIdle(); }
    bool isMpeChannel (int midiChannel) const noexcept;
    float parameter (ParamTable::Value value) const noexcept { return value != nullptr ? value->load() : 0.0f; }

    // Note handling by mode
    void polyNoteOn (int midiChannel, int note, float velocity);
    void stackedNoteOn (int midiChannel, int note, float velocity);
    void stackedNoteOff (int note, float velocity, bool allowTailOff);
    void startStack (juce::SynthesiserVoice* const* stack, int count, int stackSize, int midiChannel, int note,
                     float velocity);

    /** The voice to take over: key up before key down, then the oldest; null when none. */
    juce::SynthesiserVoice* pickVoiceToTake (int limit) const;
    bool isGathered (const juce::SynthesiserVoice* v) const;

    // Render: the sounding voices in groups that render side by side; the workers
    // claim whole groups.
    static constexpr int groupSize = SynthVoice::groupSize;
    static int numGroups (int voiceCount) noexcept;
    void renderGroup (int group, int voiceCount, juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    void renderSerially (int voiceCount, juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    std::array<SynthVoice*, maxVoices> activeVoices {};
    const ParamTable* paramTable;
    VoiceControls* controls;
    int* polyphony;
    NoteList heldKeys;
    juce::Array<juce::SynthesiserVoice*> gathered;
    float lastVelocity = 0.8f;
    std::array<int, 128> heldChannel {};
    std::array<float, 128> heldVelocity {};
    int appliedVoiceMode = poly;

    VoiceWorkers::Job renderJob;

    JUCE_DECLARE_NON_COPYABLE (LodeSynth)
};
