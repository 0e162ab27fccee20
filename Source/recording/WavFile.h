#pragma once

#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

// A WAV reader on a file, or none when the file can't be opened or is not a
// WAV. JUCE's format classes must not be handed a null stream.
inline std::unique_ptr<juce::AudioFormatReader> openWavFile (const juce::File& file)
{
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return nullptr;
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (stream.release(), true));
}
