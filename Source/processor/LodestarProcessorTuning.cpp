/*
 * Turns the chosen tuning into the per-key offsets that the voices use. loadScala publishes a
 * custom scale through atomics and raises scalaVersion; updateTuningTable recomputes when the
 * tuning, the root or that version differs from its cache. A table computed in the middle of a
 * load is thus computed again once the version moves.
 */
#include "processor/LodestarProcessor.h"

std::array<TuningTable, TuningTable::numBuiltIn> LodestarProcessor::makeBuiltInTunings()
{
    std::array<TuningTable, TuningTable::numBuiltIn> tables;
    for (int i = 0; i < TuningTable::numBuiltIn; ++i)
        tables[(size_t) i] = TuningTable::fromBuiltIn (i);
    return tables;
}

// Text that does not parse leaves the current scale in force, and the answer then carries ok false
// with that scale's name and size.
juce::var LodestarProcessor::loadScala (const juce::String& text)
{
    TuningTable scale;
    const bool ok = parseScala (text, scale);

    if (ok)
    {
        // The audio thread sees either no custom scale or the whole new one:
        // the size is 0 while the degrees change, and the version comes last.
        scalaSize.store (0);
        for (int i = 0; i < scale.count; ++i)
            scalaCents[(size_t) i].store (scale.cents[(size_t) i]);
        scalaSize.store (scale.count);
        // Pairs with the acquire load in updateTuningTable: a reader that sees this version also
        // sees the degrees and size stored before it.
        scalaVersion.fetch_add (1, std::memory_order_release);

        scalaName = scale.name.isNotEmpty() ? scale.name : juce::String (scale.count) + "-tone scale";
        // The source text goes into the tree, so a saved state carries it and restoreScala can
        // load it again.
        parameters.state.setProperty ("scala", text, nullptr);

        if (auto* tuning = parameters.getParameter (Params::Id::tuning))
            tuning->setValueNotifyingHost (tuning->convertTo0to1 ((float) Params::scalaTuningIndex));
    }

    auto* answer = new juce::DynamicObject();
    answer->setProperty ("ok", ok);
    answer->setProperty ("name", scalaName);
    answer->setProperty ("size", scalaSize.load());
    return answer;
}

juce::var LodestarProcessor::tuningInfo() const
{
    auto* info = new juce::DynamicObject();
    info->setProperty ("name", scalaName);
    info->setProperty ("size", scalaSize.load());
    return info;
}

void LodestarProcessor::updateTuningTable() noexcept
{
    const int tuning = tuningValue != nullptr ? (int) tuningValue->load() : 0;
    const int root = tuningRootValue != nullptr ? (int) tuningRootValue->load() : 0;
    // Read before the degrees, so a load that finishes during this call leaves an older version in
    // the cache and forces another pass.
    const int version = scalaVersion.load (std::memory_order_acquire);

    if (tuning == tuningCacheIndex && root == tuningCacheRoot && version == tuningCacheVersion)
        return;

    tuningCacheIndex = tuning;
    tuningCacheRoot = root;
    tuningCacheVersion = version;

    // Keeps the copy loop inside the table's maxDegrees entries.
    const int degrees = juce::jlimit (0, TuningTable::maxDegrees, scalaSize.load());
    if (tuning == Params::scalaTuningIndex && degrees > 0)
    {
        for (int i = 0; i < degrees; ++i)
            tuningScratch.cents[(size_t) i] = scalaCents[(size_t) i].load (std::memory_order_relaxed);
        tuningScratch.count = degrees;
    }
    else
    {
        // Without a custom scale the custom entry plays equal temperament.
        const int row = tuning == Params::scalaTuningIndex ? 0 : juce::jlimit (0, TuningTable::numBuiltIn - 1, tuning);
        const auto& builtIn = builtInTunings[(size_t) row];
        tuningScratch.cents = builtIn.cents;
        tuningScratch.count = builtIn.count;
    }

    tuningScratch.keyOffsets (root, voiceControls.tuningOffset);
}
