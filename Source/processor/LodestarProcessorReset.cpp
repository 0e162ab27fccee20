#include "processor/LodestarProcessor.h"

void LodestarProcessor::resetEngine() {}

void LodestarProcessor::handleResetRequest (juce::AudioBuffer<float>&, bool) {}

void LodestarProcessor::fadeOutStart (juce::AudioBuffer<float>&) noexcept {}

void LodestarProcessor::setMotionNotes (const std::vector<int>&) noexcept {}

void LodestarProcessor::motionStrike (juce::MidiBuffer&, int) {}
