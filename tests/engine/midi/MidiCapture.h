/*
 * Turns MIDI messages and whole buffers into short strings and offers shorthand for filling
 * buffers, so a test can write input and expected output in a few lines. The buffer form of
 * describe calls the message form for each event in buffer order, so a comparison also checks
 * order and position.
 */
#pragma once

#include <string>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

// Short texts for a block's MIDI, so that a test compares what it expects in
// one readable line: "12 on 1/60 v100", "12 off 1/60", "0 cc 1/74=64",
// "0 bend 1=8192" (position, kind, channel/number, value).
namespace midicapture
{
inline std::string describe (const juce::MidiMessage& m, int position)
{
    const auto at = std::to_string (position) + " ";
    const auto ch = std::to_string (m.getChannel());
    // JUCE counts a note-on with velocity 0 as a note-off, so such a message falls through to the
    // off line.
    if (m.isNoteOn())
        return at + "on " + ch + "/" + std::to_string (m.getNoteNumber()) + " v" + std::to_string (m.getVelocity());
    if (m.isNoteOff())
        return at + "off " + ch + "/" + std::to_string (m.getNoteNumber());
    if (m.isController())
        return at + "cc " + ch + "/" + std::to_string (m.getControllerNumber()) + "=" + std::to_string (m.getControllerValue());
    if (m.isPitchWheel())
        return at + "bend " + ch + "=" + std::to_string (m.getPitchWheelValue());
    return at + "other";
}

// The offset puts a later block on a running timeline: position 5 with offset 64 reads as 69.
inline std::vector<std::string> describe (const juce::MidiBuffer& buffer, int offset = 0)
{
    std::vector<std::string> out;
    for (const auto meta : buffer)
        out.push_back (describe (meta.getMessage(), meta.samplePosition + offset));
    return out;
}

inline void on (juce::MidiBuffer& b, int note, int position = 0, int channel = 1, int velocity = 100)
{
    b.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), position);
}

inline void off (juce::MidiBuffer& b, int note, int position = 0, int channel = 1)
{
    b.addEvent (juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0), position);
}

inline void cc (juce::MidiBuffer& b, int controller, int value, int position = 0, int channel = 1)
{
    b.addEvent (juce::MidiMessage::controllerEvent (channel, controller, value), position);
}

using Lines = std::vector<std::string>;
} // namespace midicapture
