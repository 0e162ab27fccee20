/*
 * Draws a random sound, then settles its volume by measurement: a second processor instance plays
 * a test note and the loudest stretch of it decides the gain. Control runs from randomizeSound
 * through a delayed job in randomMeasure to randomSlice, which renders for a short time, posts
 * itself again until the capture is full, and hands the level to applyMeasuredLevel. That method
 * sets the volume, draws another sound or starts a fresh measurement. The steps share measuring,
 * levelling and randomGeneration: a result from an older generation is dropped and the newest
 * sound is measured instead.
 */
#include "processor/LodestarProcessor.h"

#include <cmath>

namespace
{
// Null when the tree has no float parameter of this ID; applyMeasuredLevel tests for that before
// use.
juce::AudioParameterFloat* volumeParameter (juce::AudioProcessorValueTreeState& tree)
{
    return dynamic_cast<juce::AudioParameterFloat*> (tree.getParameter ("volume"));
}
} // namespace

LodestarProcessor::RandomLevel::Run::Run()
    : capture (2, captureSamples), block (2, labBlock)
{
    // A new AudioBuffer holds undefined samples, so both are cleared before the first block.
    capture.clear();
    block.clear();
    midi.ensureSize (256);
}

double LodestarProcessor::RandomLevel::levelDb (const juce::AudioBuffer<float>& capture)
{
    const int length = juce::jmin (capture.getNumSamples(), captureSamples);
    const float* left = capture.getReadPointer (0);
    const float* right = capture.getReadPointer (capture.getNumChannels() > 1 ? 1 : 0);

    double best = failedDb;
    // Windows overlap by windowSamples less windowHop, and the loudest one counts, so a short
    // pluck is not judged by its quiet tail. A capture shorter than one window never enters the
    // loop and returns failedDb.
    for (int start = 0; start + windowSamples <= length; start += windowHop)
    {
        double sum = 0.0;
        for (int i = start; i < start + windowSamples; ++i)
            sum += ((double) left[i] * left[i] + (double) right[i] * right[i]) * 0.5;
        // One NaN or infinite sample makes the window's sum non-finite and rejects the whole
        // capture.
        if (! std::isfinite (sum))
            return failedDb;
        // Mean square to decibels: a steady 0.1 in both channels gives 0.01, so -20 dB. The small
        // offset keeps silence at -200 dB instead of minus infinity.
        best = juce::jmax (best, 10.0 * std::log10 (sum / windowSamples + 1.0e-20));
    }
    return best;
}

//==============================================================================
void LodestarProcessor::randomizeLevelled()
{
    // Marks a measurement still under way as stale. Retries call randomizeSound directly, so they
    // keep this generation and go on counting levelRetries.
    ++randomGeneration;
    levelRetries = 0;
    randomizeSound();
}

void LodestarProcessor::randomizeSound()
{
    randomiser.randomize();
    presets.setCustomSound (randomiser.name());
    // The history records the sound once its volume is settled.
    history.recordingHeld = true;

    levelling = true;
    pendingSound = std::make_shared<RandomLevel::Sound> (captureRandomSound());
    // Taken after the draw, so that a later difference means the volume was moved during the
    // measurement.
    startFingerprint = volumeFingerprint();

    // While a measurement is running, no second one starts; its end notices the old generation and
    // measures pendingSound.
    if (! measuring)
        randomMeasure();
}

void LodestarProcessor::randomMeasure()
{
    measuring = true;
    const int generation = randomGeneration;
    auto alive = randomLevelAlive;
    auto job = [this, generation, alive]
    {
        // The job owns a copy of the flag and reads it before touching any member, because it may
        // fire after this object has gone.
        if (! alive->load())
            return;
        ensureLevelLab();
        // pendingSound is read when the job runs, not when it was posted. If another draw came in
        // between, the captured generation is already old and randomSlice gives up at once.
        if (pendingSound != nullptr)
            applyRandomSound (*levelLab, *pendingSound);
        randomSlice (generation, std::make_shared<RandomLevel::Run>());
    };

    if (levelScheduler)
        levelScheduler (60, std::move (job));
    else
        juce::Timer::callAfterDelay (60, std::move (job));
}

void LodestarProcessor::randomSlice (int generation, std::shared_ptr<RandomLevel::Run> run)
{
    if (levelLab == nullptr || run == nullptr)
    {
        // Early exits also report through applyMeasuredLevel, otherwise measuring would stay true
        // and block later measurements.
        applyMeasuredLevel (generation, RandomLevel::failedDb);
        return;
    }

    auto& lab = *levelLab;
    if (generation != randomGeneration)
    {
        lab.resetEngine();
        applyMeasuredLevel (generation, RandomLevel::failedDb);
        return;
    }

    renderLabSlice (lab, *run);

    if (run->position >= RandomLevel::captureSamples)
    {
        lab.resetEngine();
        applyMeasuredLevel (generation, RandomLevel::levelDb (run->capture));
        return;
    }

    // The shared run carries the capture and position from one slice to the next, and is freed
    // with the last job that holds it.
    auto alive = randomLevelAlive;
    auto job = [this, generation, run, alive]
    {
        if (alive->load())
            randomSlice (generation, run);
    };
    if (levelScheduler)
        levelScheduler (1, std::move (job));
    else
        juce::Timer::callAfterDelay (1, std::move (job));
}

void LodestarProcessor::renderLabSlice (LodestarProcessor& lab, RandomLevel::Run& run)
{
    using RL = RandomLevel;
    const double began = juce::Time::getMillisecondCounterHiRes();
    // The time is tested after a block, so each slice renders at least one and the measurement
    // always advances.
    do
    {
        run.midi.clear();
        if (run.position == 0)
            run.midi.addEvent (juce::MidiMessage::noteOn (1, RL::testNote, (juce::uint8) RL::testVelocity), 0);
        // The half-open range puts the note-off in exactly one block. With blocks of 512 and a
        // note-off at 1000, the block starting at 512 would send it at offset 488.
        if (run.position <= RL::noteOffSample && RL::noteOffSample < run.position + RL::labBlock)
            run.midi.addEvent (juce::MidiMessage::noteOff (1, RL::testNote, (juce::uint8) 0),
                               RL::noteOffSample - run.position);

        run.block.clear(); // does nothing when already marked clear
        lab.processBlock (run.block, run.midi);

        // The last block may reach past the capture, so its copy is trimmed. The position still
        // moves a whole block, hence the >= test in randomSlice.
        const int count = juce::jmin (RL::labBlock, RL::captureSamples - run.position);
        for (int channel = 0; channel < 2; ++channel)
        {
            if (run.block.hasBeenCleared())
                run.capture.clear (channel, run.position, count);
            else
                run.capture.copyFrom (channel, run.position, run.block, channel, 0, count);
        }
        run.position += RL::labBlock;
    }
    while (run.position < RL::captureSamples
           && juce::Time::getMillisecondCounterHiRes() - began < RL::sliceMs);
}

void LodestarProcessor::applyMeasuredLevel (int generation, double levelDb)
{
    // Cleared first, since randomMeasure and randomizeSound below may start the next measurement.
    measuring = false;
    if (! levelling)
        return;

    if (generation != randomGeneration)
    {
        randomMeasure(); // the newest sound
        return;
    }

    const auto finish = [this]
    {
        levelling = false;
        history.recordingHeld = false;
    };

    if (volumeFingerprint() != startFingerprint)
    {
        finish(); // the user's volume stays
        return;
    }

    // A sound measured below silentDb keeps its volume and falls through to the retry, as scaling
    // near silence would ask for a huge gain.
    if (auto* volume = volumeParameter (parameters); volume != nullptr && levelDb >= RandomLevel::silentDb)
    {
        const double top = volume->range.end;
        // The gap in decibels becomes a factor: a sound 6 dB under the target needs about 2, so a
        // volume of 0.3 becomes 0.6.
        const double wanted = volume->get() * std::pow (10.0, (RandomLevel::targetDb - levelDb) / 20.0);
        const double v = wanted < RandomLevel::lowestVolume ? RandomLevel::lowestVolume : juce::jmin (wanted, top);
        volume->setValueNotifyingHost (volume->convertTo0to1 ((float) v));
        presets.setCustomSound (randomiser.name());

        // Tests the value before clamping: a sound that would need far more than the top of the
        // range is replaced by another draw.
        if (wanted <= RandomLevel::reachFactor * top)
        {
            finish();
            return;
        }
    }

    // maxSounds counts the first sound too: with 3, there are two retries at most.
    if (++levelRetries < RandomLevel::maxSounds)
    {
        randomizeSound();
        return;
    }
    finish(); // the last sound keeps whatever volume it has
}

//==============================================================================
LodestarProcessor::RandomLevel::Sound LodestarProcessor::captureRandomSound()
{
    RandomLevel::Sound sound;
    const auto& all = getParameters();
    sound.values.reserve ((size_t) all.size());
    for (auto* parameter : all)
    {
        // Float parameters are stored as plain values, the others normalised. applyRandomSound
        // makes the same type test at the same index, so the two methods must change together.
        if (auto* asFloat = dynamic_cast<juce::AudioParameterFloat*> (parameter))
            sound.values.push_back (asFloat->get());
        else
            sound.values.push_back (parameter->getValue());
    }
    sound.chord = parameters.state.getProperty ("chord").toString();
    sound.scala = parameters.state.getProperty ("scala").toString();
    return sound;
}

void LodestarProcessor::applyRandomSound (LodestarProcessor& lab, const RandomLevel::Sound& sound)
{
    lab.resetEngine();
    lab.prepareToPlay (RandomLevel::labRate, RandomLevel::labBlock);

    const auto& all = lab.getParameters();
    for (int i = 0; i < all.size() && i < (int) sound.values.size(); ++i)
    {
        auto* parameter = all[i];
        float target = sound.values[(size_t) i];
        if (auto* asFloat = dynamic_cast<juce::AudioParameterFloat*> (parameter))
            target = PresetManager::exactNormalisedValue (*asFloat, target);
        if (parameter->getValue() != target)
            parameter->setValueNotifyingHost (target);
    }

    juce::Array<int> notes;
    for (const auto& piece : juce::StringArray::fromTokens (sound.chord, ",", ""))
    {
        const auto text = piece.trim();
        // "60, 64, x" yields 60 and 64; pieces with other characters are skipped.
        if (text.isNotEmpty() && text.containsOnly ("-0123456789"))
            notes.add (text.getIntValue());
    }
    if (! notes.isEmpty())
        lab.setChordNotes (notes);
    if (sound.scala.isNotEmpty())
        lab.loadScala (sound.scala); // a scale the lab cannot read leaves its tuning as it is
}

void LodestarProcessor::ensureLevelLab()
{
    if (levelLab != nullptr)
        return;

    auto lab = std::make_unique<LodestarProcessor>();
    lab->isChild = true;
    lab->setNonRealtime (true);
    lab->setMulticore (false, false);
    lab->setEco (false, false);
    lab->setPolyphony (RandomLevel::labVoices, false);
    lab->setPlayConfigDetails (0, 2, RandomLevel::labRate, RandomLevel::labBlock);
    lab->prepareToPlay (RandomLevel::labRate, RandomLevel::labBlock);
    // Stored once fully set up, then reused for later measurements.
    levelLab = std::move (lab);
}

double LodestarProcessor::volumeFingerprint()
{
    double sum = 0.0;
    int k = 0;
    // The k-th match is weighted by 1 + 0.618k, so a single volume at 0.5 gives 0.809. Unchanged
    // values repeat the same sum exactly, which lets the caller compare with !=.
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->paramID == "volume")
            sum += parameter->getValue() * (1.0 + 0.618 * ++k);
    return sum;
}
