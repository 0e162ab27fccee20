/*
 * Turns a formula into a WAV file and loads audio files back as float buffers, so a test can
 * compare the samples it wrote with the samples it reads.
 */
#pragma once

#include <functional>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

namespace orvo::test
{
// Writes a 32-bit float WAV whose sample (channel, frame) is value (c, i).
inline bool writeTestWav (const juce::File& file, double rate, int channels, int frames,
                          const std::function<float (int, int)>& value)
{
    // A FileOutputStream opens an existing file at its end, so old content would stay in front of
    // the new WAV.
    file.deleteFile();
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, value (c, i));

    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 32, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream from here on and completes the WAV header when it is destroyed on
    // return. Releasing before the null check would leak the stream if no writer came back.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, frames);
}

// Reads any file JUCE's given format understands, or none.
inline std::unique_ptr<juce::AudioFormatReader> readerFor (juce::AudioFormat& format, const juce::File& file)
{
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (file.createInputStream().release(), true));
}

inline juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> out ((int) reader.numChannels, (int) reader.lengthInSamples);
    reader.read (&out, 0, out.getNumSamples(), 0, true, true);
    return out;
}
} // namespace orvo::test
