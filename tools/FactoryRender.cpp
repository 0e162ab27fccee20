// Voicing aid for the factory set; not shipped.
//
//   orvo_factory_render [folder] [name filter]
//
// Plays every factory preset (or those whose name contains the filter) through
// a fresh processor at 48 kHz: the level lab's test note, measured as the
// level lab measures random sounds, and a phrase (a held chord, then a short
// melody) written to <folder>/<index> <name>.wav, and a five-note chord held
// 2 s with a 10 s tail written to <folder>/<index> <name> chord.wav. Prints
// one tab-separated line a preset: index, category, name, level dB, peak dB,
// centroid Hz, the test note's harmonic distortion (THD, %), and of the
// phrase's chord: attack ms (to 3 dB under its loudest), held dB (level at the
// chord's release against its loudest) and release ms (from the release until
// 40 dB under its loudest); then of the long chord: how far its tail rose
// again once it had fallen 20 dB under the chord's loudest level (dB, -1 when
// it never fell that far; see tailRegrowth) and when (s after the release).
#include <cmath>
#include <cstdio>
#include <vector>

#include "presets/FactoryRender.h"
#include "support/IsolatedHome.h"

namespace
{
constexpr double rate = LodestarProcessor::RandomLevel::labRate;
constexpr double chordSeconds = 1.5;
constexpr double chordGapSeconds = 1.0;
constexpr double melodyStepSeconds = 0.25;
constexpr int melody[] = { 60, 62, 64, 67, 69, 67, 64, 62 };
constexpr int chord[] = { 48, 55, 60, 64 };
constexpr double tailSeconds = 1.5;
const std::vector<int> longChord { 48, 55, 60, 64, 67 };
constexpr double longChordSeconds = 2.0;
constexpr double longTailSeconds = 10.0;

using orvo::test::TimedMidi;

std::vector<TimedMidi> phraseEvents()
{
    std::vector<TimedMidi> events;
    const int chordOff = (int) (chordSeconds * rate);
    for (const int note : chord)
    {
        events.push_back ({ 0, juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) });
        events.push_back ({ chordOff, juce::MidiMessage::noteOff (1, note) });
    }

    const int melodyStart = (int) ((chordSeconds + chordGapSeconds) * rate);
    const int step = (int) (melodyStepSeconds * rate);
    for (int i = 0; i < (int) std::size (melody); ++i)
    {
        events.push_back ({ melodyStart + i * step, juce::MidiMessage::noteOn (1, melody[i], (juce::uint8) 96) });
        events.push_back ({ melodyStart + i * step + step * 3 / 4, juce::MidiMessage::noteOff (1, melody[i]) });
    }
    return events;
}

juce::AudioBuffer<float> renderPhrase (int index)
{
    const int total = (int) ((chordSeconds + chordGapSeconds + melodyStepSeconds * std::size (melody) + tailSeconds) * rate);
    LodestarProcessor processor;
    return orvo::test::renderFactoryPreset (processor, index, total, phraseEvents());
}

struct Shape
{
    double attackMs = -1.0, heldDb = 0.0, releaseMs = -1.0;
};

Shape chordShape (const juce::AudioBuffer<float>& phrase)
{
    constexpr double windowMs = 10.0;
    const int releaseWindow = (int) (chordSeconds * 1000.0 / windowMs);
    auto levels = orvo::test::levelsDb (phrase, rate, windowMs * 0.001, windowMs * 0.001);
    levels.resize (std::min (levels.size(), (size_t) ((chordSeconds + chordGapSeconds) * 1000.0 / windowMs)));
    Shape shape;
    if (levels.size() <= (size_t) releaseWindow)
        return shape;

    const double loudest = *std::max_element (levels.begin(), levels.begin() + releaseWindow);
    if (loudest < -120.0)
        return shape;

    for (size_t i = 0; i < (size_t) releaseWindow; ++i)
        if (levels[i] >= loudest - 3.0)
        {
            shape.attackMs = (double) i * windowMs;
            break;
        }

    shape.heldDb = levels[(size_t) releaseWindow - 1] - loudest;
    for (size_t i = (size_t) releaseWindow; i < levels.size(); ++i)
        if (levels[i] < loudest - 40.0)
        {
            shape.releaseMs = (double) (i - (size_t) releaseWindow) * windowMs;
            break;
        }
    return shape;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::String fileSafe (const juce::String& name)
{
    return name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_").trim();
}
} // namespace

int main (int argc, char** argv)
{
    // The folder is resolved before the private home replaces HOME.
    const auto here = juce::File::getCurrentWorkingDirectory();
    orvo::test::IsolatedHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder = here.getChildFile (argc > 1 ? argv[1] : "factory-renders");
    const juce::String filter = argc > 2 ? juce::String (argv[2]) : juce::String();
    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "cannot create %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("index\tcategory\tname\tlevel dB\tpeak dB\tcentroid Hz\tTHD %%\tattack ms\theld dB\trelease ms"
                 "\tregrowth dB\tregrowth s\n");
    LodestarProcessor probe;
    const auto count = (int) probe.presets.entries.size();
    for (int i = 0; i < count; ++i)
    {
        const auto& entry = probe.presets.entries[(size_t) i];
        if (filter.isNotEmpty() && ! entry.name.containsIgnoreCase (filter))
            continue;

        const auto note = orvo::test::renderFactoryNote (i);
        const auto phrase = renderPhrase (i);
        const auto shape = chordShape (phrase);
        const auto file = folder.getChildFile (juce::String (i).paddedLeft ('0', 3) + " " + fileSafe (entry.name) + ".wav");
        if (! writeWav (file, phrase))
            std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());

        const auto held = orvo::test::renderFactoryChord (i, longChord, longChordSeconds, longTailSeconds);
        const auto tail = orvo::test::tailRegrowth (held, rate, (int) (longChordSeconds * rate));
        const auto heldFile = file.getSiblingFile (file.getFileNameWithoutExtension() + " chord.wav");
        if (! writeWav (heldFile, held))
            std::fprintf (stderr, "cannot write %s\n", heldFile.getFullPathName().toRawUTF8());

        std::printf ("%d\t%s\t%s\t%.2f\t%.2f\t%.0f\t%.3f\t%.0f\t%.1f\t%.0f\t%.1f\t%.2f%s\n", i,
                     entry.category.toRawUTF8(), entry.name.toRawUTF8(), note.loudestDb, note.peakDb, note.centroidHz,
                     100.0 * note.distortion, shape.attackMs, shape.heldDb, shape.releaseMs, tail.regrowthDb,
                     tail.afterSeconds, note.finite ? "" : "\tNaN");
        std::fflush (stdout);
    }
    return 0;
}
