/*
 * Checks rendering a short phrase through a processor of its own to preview a sound. The fixture
 * saves a state from one processor, loads it into a SpyProcessor with preparePreviewProcessor and
 * hands that to renderPreview. The spy notes each MIDI event at its sample in the whole render and
 * counts the blocks. From these the tests check the notes, the early stop, the length of the tail
 * and the trimmed result. The last test checks that the user's shared settings are neither
 * followed nor changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "processor/LodestarProcessor.h"
#include "recording/PreviewRender.h"
#include "support/IsolatedHome.h"

namespace
{
using orvo::test::IsolatedHome;

// A real processor that notes the MIDI of every block it is handed.
class SpyProcessor : public LodestarProcessor
{
public:
    struct Event
    {
        int sample;
        int status;
        int note;
        int velocity;
        bool operator== (const Event&) const = default;
    };

    using LodestarProcessor::processBlock;
    // Events are noted before the base class gets the buffer, so nothing it does to the MIDI can
    // show up here. The number of blocks so far turns a position within the block into one within
    // the render: position 10 in the third block is 2 x blockSamples + 10. Three bytes are read
    // for each message, which fits the note-ons and note-offs of a phrase.
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override
    {
        for (const auto m : midi)
        {
            const auto* bytes = m.data;
            events.push_back ({ blocks * Preview::blockSamples + m.samplePosition, bytes[0], bytes[1], bytes[2] });
        }
        ++blocks;
        LodestarProcessor::processBlock (audio, midi);
    }

    std::vector<Event> events;
    int blocks = 0;
};

// The assertion keeps a wrong id from being used as a null pointer, but it leaves only this
// function: the calling test is marked as failed and goes on.
void setParameter (LodestarProcessor& p, const char* id, float normalised)
{
    auto* param = p.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (normalised);
}

class PreviewRender : public ::testing::Test
{
protected:
    // The main processor's sound, changed by edit first.
    static juce::MemoryBlock soundWith (std::initializer_list<std::pair<const char*, float>> values)
    {
        LodestarProcessor main;
        for (auto [id, value] : values)
            setParameter (main, id, value);
        juce::MemoryBlock state;
        main.getStateInformation (state);
        return state;
    }

    std::unique_ptr<SpyProcessor> preview (const juce::MemoryBlock& state, const juce::String& kind)
    {
        auto p = std::make_unique<SpyProcessor>();
        preparePreviewProcessor (*p, state, kind);
        return p;
    }

    // The phrase's notes as the blocks must carry them: at each sample the
    // note-offs before the note-ons, otherwise in phrase order.
    struct Note
    {
        int on, off, note;
    };
    static std::vector<SpyProcessor::Event> expectedEvents (const std::vector<Note>& notes)
    {
        std::vector<SpyProcessor::Event> out;
        for (const auto& n : notes)
        {
            out.push_back ({ n.on, 0x90, n.note, 102 });
            out.push_back ({ n.off, 0x80, n.note, 0 });
        }
        // Status 0x80 sorts before 0x90, which puts note-offs first. The stable sort keeps the
        // notes of a chord, equal in both keys, in the order they were added.
        std::stable_sort (out.begin(), out.end(), [] (const auto& a, const auto& b)
                          { return a.sample != b.sample ? a.sample < b.sample : a.status < b.status; });
        return out;
    }

    // Members are built in this order and destroyed in reverse, so the shared settings are first
    // asked for once the isolated home exists and are let go before it ends.
    IsolatedHome home;
    std::shared_ptr<UiSettings> settings = UiSettings::shared();
};

// Each note ends on the sample where the next begins: the third runs from 24000 to 48000, twice as
// long as the first, and the last is held for 48000 samples.
std::vector<int> melodyStarts() { return { 0, 12000, 24000, 48000, 60000, 72000, 84000, 96000 }; }
std::vector<int> melodyEnds() { return { 12000, 24000, 48000, 60000, 72000, 84000, 96000, 144000 }; }
} // namespace

TEST_F (PreviewRender, ThePhraseReachesTheBlocksTransposedAndHeldToTheKeyboard)
{
    struct Case
    {
        const char* kind;
        int transpose;
        std::vector<Note> notes;
    };
    const auto melody = [] (std::vector<int> keys)
    {
        std::vector<Note> notes;
        for (size_t i = 0; i < keys.size(); ++i)
            notes.push_back ({ melodyStarts()[i], melodyEnds()[i], keys[i] });
        return notes;
    };
    // Here length is shorter than step, so chords leave a gap: 96000 - 93600 = 2400 samples in the
    // slow phrase and 48000 - 46080 = 1920 in the arp.
    const auto chords = [] (std::vector<std::vector<int>> keys, int step, int length)
    {
        std::vector<Note> notes;
        for (size_t c = 0; c < keys.size(); ++c)
            for (int k : keys[c])
                notes.push_back ({ (int) c * step, (int) c * step + length, k });
        return notes;
    };
    const auto twoChords = chords ({ { 57, 60, 64 }, { 53, 57, 60 } }, 96000, 93600);

    // The first case is 12 up, so the untransposed melody runs from 67 to 76. Up 60, its lowest
    // note just reaches 127 and the others are cut to it; down 80, its highest would be -4 and all
    // become 0. A kind that is not known plays the chords.
    const Case cases[] = {
        { "melody", 12, melody ({ 81, 84, 88, 86, 84, 83, 79, 81 }) },
        { "melody", 60, melody (std::vector<int> (8, 127)) }, // each note-off still before the next note-on
        { "melody", -80, melody (std::vector<int> (8, 0)) },
        { "arp", 0, chords ({ { 45, 57, 60, 64 }, { 41, 57, 60, 65 }, { 48, 55, 60, 64 }, { 43, 55, 59, 62 } }, 48000, 46080) },
        { "chords", 0, twoChords },
        { "", 0, twoChords },
    };

    const auto state = soundWith ({ { "unison", 0.0f } }); // one voice a note: quicker, the same notes
    for (const auto& c : cases)
    {
        // The phrases end at 144000, 190080 and 189600 samples, all before the 200000 at which the
        // render is stopped.
        auto p = preview (state, c.kind);
        // The notes are all out once the phrase is over; the tail is not needed here.
        renderPreview (*p, c.kind, c.transpose, [&] { return p->blocks * Preview::blockSamples > 200000; });
        EXPECT_EQ (p->events, expectedEvents (c.notes)) << c.kind << " " << c.transpose;
    }
}

TEST_F (PreviewRender, AStopBeforeTheFirstBlockRendersNothing)
{
    auto p = preview (soundWith ({}), "chords");
    // The stop is asked before a block is processed, so the result is a buffer without even
    // channels.
    const auto out = renderPreview (*p, "chords", 0, [] { return true; });
    EXPECT_EQ (out.getNumChannels(), 0);
    EXPECT_EQ (out.getNumSamples(), 0);
    EXPECT_EQ (p->blocks, 0);
}

TEST_F (PreviewRender, ArpTurnsTheArpeggiatorOnUnlessTheSequencerIsOn)
{
    struct Case
    {
        const char* kind;
        float seqOn;
        float arpOn;
    };
    // The state is saved with the arpeggiator off, so a 1 can only come from the preparation. With
    // the sequencer on it stays off, and a melody never turns it on.
    for (const auto c : { Case { "arp", 0.0f, 1.0f }, Case { "arp", 1.0f, 0.0f }, Case { "melody", 0.0f, 0.0f } })
    {
        auto p = preview (soundWith ({ { "arpOn", 0.0f }, { "seqOn", c.seqOn } }), c.kind);
        EXPECT_EQ (p->parameters.getParameter ("arpOn")->getValue(), c.arpOn) << c.kind << " " << c.seqOn;
        EXPECT_EQ (p->parameters.getParameter ("seqOn")->getValue(), c.seqOn) << c.kind << " " << c.seqOn;
    }
}

TEST_F (PreviewRender, RendersThePhraseWithItsTailAndTrimsIt)
{
    struct Case
    {
        const char* name;
        std::initializer_list<std::pair<const char*, float>> sound;
        // At 256 samples a block, blocks 0 to 741 cover the phrase, hence 742 as the least. A
        // sound that rings through the whole tail reaches 333600 / 256 = 1303.1, so block 1303 is
        // the last and the count is 1304.
        int minBlocks, maxBlocks; // blocks handed to the processor
        bool heard;
    };
    // "chords" ends at 189600 samples: the first block past it starts at
    // 189696; the 3 s of tail room end at 333600, in block 1304.
    const Case cases[] = {
        { "a long release", { { "release", 1.0f }, { "unison", 0.0f } }, 1304, 1304, true },
        { "a short release", { { "release", 0.0f }, { "unison", 0.0f } }, 742 + 56, 1303, true },
        { "no sources", { { "mix1", 0.0f }, { "mix2", 0.0f }, { "mix3", 0.0f }, { "mixSub", 0.0f }, { "mixNoise", 0.0f }, { "mixRing", 0.0f }, { "bedLevel", 0.0f } }, 742, 742, false },
    };
    for (const auto& c : cases)
    {
        auto p = preview (soundWith (c.sound), "chords");
        const auto out = renderPreview (*p, "chords", 0, nullptr);
        EXPECT_GE (p->blocks, c.minBlocks) << c.name;
        EXPECT_LE (p->blocks, c.maxBlocks) << c.name;
        // A silent sound ends with the phrase, without waiting for a tail, and is trimmed to
        // nothing.
        if (! c.heard)
        {
            EXPECT_EQ (out.getNumSamples(), 0) << c.name;
            continue;
        }
        ASSERT_EQ (out.getNumChannels(), 2) << c.name;
        EXPECT_LE (out.getNumSamples(), p->blocks * Preview::blockSamples) << c.name;
        // The result is brought to a fixed peak of 0.891, about -1 dB, whatever the level of the
        // sound. Its last sample is exactly 0, so the trimmed end does not click.
        EXPECT_NEAR (out.getMagnitude (0, out.getNumSamples()), 0.891f, 0.001f) << c.name;
        EXPECT_EQ (out.getSample (0, out.getNumSamples() - 1), 0.0f) << c.name;
    }
}

TEST_F (PreviewRender, LeavesTheSharedSettingsAlone)
{
    settings->file.setValue ("multicore", true);
    settings->file.setValue ("eco", true);
    settings->file.setValue ("polyphony", 100);
    // Saved first, so that the text read below already holds these values.
    ASSERT_TRUE (settings->file.saveIfNeeded());
    const auto file = settings->file.getFile();
    const auto before = file.loadFileAsString();

    const auto state = soundWith ({});
    {
        // The settings ask for several cores and 100 voices, yet the preview runs with 32 voices
        // and no workers.
        auto p = preview (state, "arp");
        EXPECT_EQ (p->getPolyphony(), 32);
        EXPECT_EQ (p->workerCount(), 0);
        EXPECT_TRUE (p->isChild.load());
        EXPECT_TRUE (p->isNonRealtime());
        EXPECT_EQ (p->getSampleRate(), 48000.0);
        renderPreview (*p, "arp", 0, [&] { return p->blocks > 20; });
    }

    // Writes out any change the preview left in memory, which the comparison of the file would
    // otherwise miss.
    ASSERT_TRUE (settings->file.saveIfNeeded());
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_TRUE (settings->file.getBoolValue ("multicore"));
    EXPECT_TRUE (settings->file.getBoolValue ("eco"));
    EXPECT_EQ (settings->file.getIntValue ("polyphony"), 100);
}
