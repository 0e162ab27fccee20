/*
 * Reports how the engine is doing, as a status object for whoever asks and as lines in a log.
 * engineStatus only reads, while engineReport compares each counter with the value it kept from
 * its last run, logs the difference and keeps the new value. It therefore has to be called again
 * and again, and events between two calls share one line.
 */
#include "processor/LodestarProcessor.h"

#include "foundation/FileLog.h"
#include "link/Link.h"

namespace
{
// Samples to milliseconds: 480 samples at 48000 Hz give 10. A rate of 0, as before one is set,
// gives 0 instead of a division by zero.
double perRate (double samples, double rate) noexcept
{
    return rate > 0.0 ? samples * 1000.0 / rate : 0.0;
}

// Clamped first, so an overloaded block reads as 100 and not more.
double loadPercent (const juce::AudioProcessLoadMeasurer& measurer)
{
    return juce::jlimit (0.0, 1.0, measurer.getLoadAsProportion()) * 100.0;
}
} // namespace

juce::var LodestarProcessor::engineStatus() const
{
    // The var built at the return takes shared ownership of this object, so nothing here deletes
    // it.
    auto* status = new juce::DynamicObject();
    status->setProperty ("cpu", loadPercent (loadMeasurer));
    status->setProperty ("voices", activeVoices.load());
    status->setProperty ("late", loadMeasurer.getXRunCount());
    status->setProperty ("spread", synth.lastRenderSpread.load());
    status->setProperty ("maxVoices", getPolyphony());
    status->setProperty ("maxNotes", maxNotes());
    status->setProperty ("maxNotesLinked", maxNotesLinked());
    status->setProperty ("limitSheds", limitSheds.load());
    status->setProperty ("notes", synth.countSoundingNotes (-1));

    // The split child is published once and never replaced while we live.
    if (auto* child = splitChild.get(); child != nullptr && (splitOn.load() || child->activeVoices.load() > 0))
    {
        // These three keys exist only while the split is on or the child's voices still ring, so a
        // reader must cope with their absence.
        status->setProperty ("rightNotes", child->synth.countSoundingNotes (-1));
        status->setProperty ("rightVoices", child->activeVoices.load());
        status->setProperty ("rightSpread", child->synth.lastRenderSpread.load());
    }

    // Read once, so both durations and the reported rate agree.
    const double rate = currentSampleRate.load();
    status->setProperty ("latencyMs", perRate (getLatencySamples(), rate));
    status->setProperty ("bufferMs", perRate (lastBlockSamples.load(), rate));
    status->setProperty ("sampleRate", rate);
    status->setProperty ("bpm", currentBpm.load());
    status->setProperty ("hostTempo", hostTempo.load());
    return juce::var (status);
}

// Voices divided by the unison count: 16 voices at a unison of 3 give 5 notes. The floor of 1
// holds when the unison count exceeds the polyphony.
int LodestarProcessor::maxNotes() const noexcept
{
    const int mode = synth.voiceMode();
    if (mode != LodeSynth::poly)
        return 1;
    return juce::jmax (1, getPolyphony() / synth.unisonCountFor (mode));
}

int LodestarProcessor::maxNotesLinked() const noexcept
{
    // Every linked player's notes sound on this engine too.
    const auto* linkNow = linkForAudio.load (std::memory_order_acquire);
    // No link counts as no peers. With 16 notes and 3 peers, each of the 4 players gets 4.
    const int peers = linkNow != nullptr ? linkNow->publishedPeerCount.load() : 0;
    return juce::jmax (1, maxNotes() / (peers + 1));
}

void LodestarProcessor::engineReport()
{
    const auto log = [this] (const char* category, const juce::String& text)
    {
        if (reportLog)
            reportLog (category, text);
        else
            FileLog::shared().write (category, text);
    };

    // Audio format.
    const double rate = currentSampleRate.load();
    const int block = preparedBlockSize.load();
    // An unset rate does not trigger a line by itself. ECO, MULTICORE and the voice count are only
    // described here; changing them alone logs nothing.
    if ((rate > 0.0 && rate != reportedRate) || block != reportedBlock)
    {
        juce::String text;
        text << juce::roundToInt (rate) << " Hz, block " << block;
        if (eco.load())
            text << ", ECO";
        if (multicore.load())
            text << ", MULTICORE";
        text << ", " << getPolyphony() << " voices";
        log ("audio", text);
        reportedRate = rate;
        reportedBlock = block;
    }

    // Late blocks, at most one line per 10 s.
    const int xruns = loadMeasurer.getXRunCount();
    // From 7 seen to 9 now adds 2; from 7 down to 3 adds 3, all counted since the reset.
    lateToReport += xruns < seenXruns ? xruns : xruns - seenXruns; // below: the measurer was reset
    seenXruns = xruns;
    // Unsigned, so the difference below stays right when the millisecond counter wraps. Late
    // blocks inside the 10 s wait stay in lateToReport and join the next line.
    const uint32_t now = reportClock ? reportClock() : juce::Time::getMillisecondCounter();
    if (lateToReport > 0 && (lastLateReportMs == 0 || now - lastLateReportMs >= 10000))
    {
        juce::String text;
        text << lateToReport << " late block" << (lateToReport == 1 ? "" : "s")
             << " (cpu " << juce::roundToInt (loadPercent (loadMeasurer)) << "%, "
             << activeVoices.load() << " voices sounding)";
        log ("audio", text);
        lateToReport = 0;
        lastLateReportMs = now == 0 ? 1 : now; // 0 stands for never
    }

    // Oversized host blocks.
    if (const int oversized = oversizedBlocks.load(); oversized != seenOversized)
    {
        // The count is the growth since the last look, but the size is the one value stored now.
        juce::String text;
        text << "sent " << (oversized - seenOversized) << " block(s) of " << lastOversizedBlock.load()
             << " samples, prepared for " << block << " (split up)";
        log ("host", text);
        seenOversized = oversized;
    }

    // Invalid samples.
    if (const int nan = nanBlocks.load(); nan != seenNanBlocks)
    {
        juce::String text;
        text << (nan - seenNanBlocks) << " block(s) with NaN or infinity in the output (preset "
             << presets.currentPresetName() << ")";
        // The preset named is the current one, which may have changed since the bad block.
        log ("engine", text);
        seenNanBlocks = nan;
    }

    // Panics.
    if (const int panics = panicCount.load(); panics != seenPanics)
    {
        log ("app", "panic");
        seenPanics = panics;
    }

    // Presets: the first look only records the count. applyCount is odd while
    // an apply runs; that one is looked at again next time.
    if (const int applied = presets.applyCount.load(); (applied & 1) == 0 && applied != seenPresetCount)
    {
        if (seenPresetCount >= 0)
            log ("preset", presets.currentPresetName());
        seenPresetCount = applied;
    }
}
