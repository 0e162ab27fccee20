/*
 * Gives recorder tests a processor that is ready to play and the session recorder inside it. SetUp
 * writes the settings, makes the processor and fetches its recorder; a test then sets parameters
 * and calls block or blocks to move time on by 256 samples each. Static helpers pick out note-ons
 * and build events by hand.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "processor/LodestarProcessor.h"
#include "recording/SessionRecorder.h"
#include "support/IsolatedHome.h"

namespace orvo::test
{
// A prepared processor whose audio block feeds its session recorder, played
// block by block from the test.
class RecorderFixture : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int samples = 256;

    void SetUp() override
    {
        settings->file.setValue ("multicore", false);
        settings->file.setValue ("eco", false);
        processor = makeProcessor (juce::AudioProcessor::wrapperType_Undefined);
        recorder = processor->getSessionRecorder();
    }

    static std::unique_ptr<LodestarProcessor> makeProcessor (juce::AudioProcessor::WrapperType type)
    {
        // The type is a static value read when a processor is constructed, so it is set just
        // before and put back right after, or later processors would take it too.
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        auto p = std::make_unique<LodestarProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        p->setRateAndBufferSizeDetails (rate, samples);
        p->prepareToPlay (rate, samples);
        return p;
    }

    // One block with the events at their positions; the output stays in audio.
    void block (std::initializer_list<std::pair<juce::MidiMessage, int>> events = {})
    {
        // The flags neither keep nor clear the old samples and reuse the memory, so the buffer may
        // go in holding the last block's output.
        audio.setSize (2, samples, false, false, true);
        midi.clear();
        for (const auto& [m, position] : events)
            midi.addEvent (m, position);
        processor->processBlock (audio, midi);
    }

    void blocks (int count)
    {
        for (int i = 0; i < count; ++i)
            block();
    }

    void setParameter (const char* id, float normalised)
    {
        auto* param = processor->getValueTree().getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (normalised);
    }

    static std::vector<SessionEvent> noteOns (const std::vector<SessionEvent>& events)
    {
        std::vector<SessionEvent> out;
        // In MIDI a note-on with velocity 0 means note-off, so it is left out; the mask drops the
        // channel.
        for (const auto& e : events)
            if ((e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] > 0)
                out.push_back (e);
        return out;
    }

    // A recorded event made from a message, for takes set up by hand.
    static SessionEvent sessionEvent (int64_t time, const juce::MidiMessage& m, int source = 0)
    {
        SessionEvent e;
        e.sampleTime = time;
        // The message has to fit into the event's bytes, so this is for short messages, not SysEx.
        e.length = (uint8_t) m.getRawDataSize();
        for (int i = 0; i < m.getRawDataSize(); ++i)
            e.bytes[(size_t) i] = m.getRawData()[i];
        e.source = (uint8_t) source;
        return e;
    }

    IsolatedHome home;
    std::shared_ptr<UiSettings> settings = UiSettings::shared();
    std::unique_ptr<LodestarProcessor> processor;
    // Not owned here: it is fetched from processor, so a test that replaces the processor has to
    // fetch it again.
    SessionRecorder* recorder = nullptr;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
};
} // namespace orvo::test
