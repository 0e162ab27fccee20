#include "processor/LodestarProcessor.h"

BeatPosition LodestarProcessor::updateBlockClocks (const juce::MidiBuffer&, int, double,
                                                   LodestarProcessor*, bool, BeatPosition& free) noexcept
{
    free = {};
    return {};
}

BeatPosition LodestarProcessor::freeBeatPosition (const juce::MidiBuffer&, int, double) noexcept { return {}; }

double LodestarProcessor::currentBeat() const noexcept { return blockStartBeat.load(); }

void LodestarProcessor::setLinkClockStamp (double, double, int64_t) noexcept {}

int LodestarProcessor::keyCode (const juce::MidiMessage&) noexcept { return -1; }

void LodestarProcessor::addRemoteKey (const juce::MidiMessage&) noexcept {}

void LodestarProcessor::divertRemoteNotes (juce::MidiBuffer&) noexcept { remoteMidi.clear(); }

void LodestarProcessor::updateGeneratorKeys() noexcept {}
