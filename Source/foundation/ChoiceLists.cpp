/*
 * Defines the words shown for choice parameters, plus a few lists of parameter IDs and prefixes,
 * as constant string arrays in which a choice is known by its position alone. ChoiceSlugs.cpp
 * repeats many of these lists as file words in the same order, so a name appended here needs its
 * slug at the same index there.
 */
#include "Parameters.h"

// The names the host and the page show. Index order is stored in saved states
// and files, so entries are only ever appended.
namespace Params
{
// A dot means dotted and T means triplet. The order isn't by length: "1/2." lasts three quarter
// notes yet follows "1/2", which lasts two.
const juce::StringArray divisionNames {
    "4/1", "2/1", "1/1", "1/2", "1/2.", "1/4", "1/4.", "1/4T",
    "1/8", "1/8.", "1/8T", "1/16", "1/16.", "1/16T", "1/32"
};

const juce::StringArray modSourceNames {
    "-", "LFO 1", "LFO 2", "LFO 3", "Mod Env 1", "Filter Env", "Velocity", "Mod Wheel",
    "Aftertouch", "Key", "Random", "Macro 1", "Macro 2", "Macro 3", "Macro 4", "Macro 5",
    "Macro 6", "Macro 7", "Macro 8", "Slide (CC74)", "Mod Env 2", "Comp GR", "Level", "Tilt X",
    "Tilt Y", "Turn", "Twist", "Shake", "Flick", "Lift", "Push", "Sway",
    "Lift Up", "Lift Down", "Push Fwd", "Push Back", "Sway Right", "Sway Left"
};

// Unlike the source lists, this one has no "-" entry: index 0 is already a real destination, Pitch
// All.
const juce::StringArray modDestinationNames {
    "Pitch All", "Osc 1 Pitch", "Osc 2 Pitch", "Osc 3 Pitch", "PWM All", "FM 1>2", "FM 2>3",
    "Cutoff All", "Cutoff SVF", "Cutoff Ladder", "Cutoff Diode", "SVF Mode", "Diode Fold",
    "Mixer Drive", "Noise Level", "Amp Level", "Reso SVF", "Reso Ladder", "Reso Diode",
    "Osc 1 Level", "Osc 2 Level", "Osc 3 Level", "Sub Level", "Ring Level", "Pan",
    "Filter Env Amount", "LFO 1 Rate", "LFO 2 Rate", "LFO 3 Rate", "Amp Attack", "Amp Decay",
    "Amp Release", "Filter Attack", "Filter Decay", "Filter Release", "Chorus Mix", "Delay Mix",
    "Delay Feedback", "Delay Time", "Reverb Mix", "Reverb Size", "Phaser Mix", "Phaser Rate",
    "Crush Mix", "EQ Low Cut", "EQ High Cut", "EQ Mid Gain", "EQ Mid Freq", "Harmonic Drive",
    "Harmonic Mix", "Comp Mix", "Stereo Width", "Balance", "Atmos Level", "Atmos Tone"
};

// Holds the same sources as modSourceNames in another order, so an index can't be carried from one
// list to the other: Mod Wheel is 1 here and 7 there, LFO 1 is 10 here and 1 there. From Comp GR
// at 21 onwards the two agree.
const juce::StringArray viaSourceNames {
    "-", "Mod Wheel", "Aftertouch", "Velocity", "Mod Env 1", "Slide (CC74)", "Mod Env 2", "Filter Env",
    "Key", "Random", "LFO 1", "LFO 2", "LFO 3", "Macro 1", "Macro 2", "Macro 3",
    "Macro 4", "Macro 5", "Macro 6", "Macro 7", "Macro 8", "Comp GR", "Level", "Tilt X",
    "Tilt Y", "Turn", "Twist", "Shake", "Flick", "Lift", "Push", "Sway",
    "Lift Up", "Lift Down", "Push Fwd", "Push Back", "Sway Right", "Sway Left"
};

const juce::StringArray arpModeNames { "Up", "Down", "Up/Down", "Random", "As Played" };

const juce::StringArray tuningNames {
    "Equal", "Just", "Pythagorean", "Meantone", "Werckmeister III", "Custom (.scl)"
};

// The index is the number of semitones above C, so F# is 6.
const juce::StringArray noteNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

const juce::StringArray patternNames { "A", "B", "C", "D" };

// The leading "-" shifts the patterns by one against patternNames: B is 2 here and 1 there.
const juce::StringArray chainPatternNames { "-", "A", "B", "C", "D" };

const juce::StringArray seqDirectionNames { "FORWARD", "REVERSE", "PING-PONG", "RANDOM" };

const juce::StringArray scaleNames {
    "OFF", "MAJOR", "MINOR", "DORIAN", "PHRYGIAN", "LYDIAN", "MIXOLYDIAN",
    "HARM MINOR", "PENTA MAJOR", "PENTA MINOR", "BLUES"
};

const juce::StringArray meterNames { "4/4", "3/4", "2/4", "5/4", "6/8", "7/8", "9/8", "12/8", "5/8" };

// Only the first prefix carries no letter.
const juce::StringArray seqPrefixes { "seq", "seqB", "seqC", "seqD" };

const juce::StringArray controlTargetIds { "ctlPitch", "ctlMod", "ctlSlide", "ctlPanic" };
} // namespace Params
