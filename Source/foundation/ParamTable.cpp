/*
 * Links the table's fields to parameter IDs through one walk, forEachEntry, which bind, entryIds
 * and entry each run with their own visitor. bind stores the tree's value pointers, entryIds
 * collects the IDs, and entry counts slots until it meets the index. Because the walk is shared,
 * position i in entryIds names the slot that entry (i) returns. The walk follows the order of the
 * struct's fields, which differs from the parameter index order.
 */
#include "foundation/ParamTable.h"

namespace
{
// Walks every entry in table order with its parameter ID; the one place that
// ties the table's fields to IDs.
template <typename Table, typename Visit>
void forEachEntry (Table& t, Visit&& visit)
{
    const auto numbered = [] (const char* prefix, int n, const char* suffix) {
        return juce::String (prefix) + juce::String (n) + suffix;
    };

    for (int n = 1; n <= 3; ++n)
    {
        // IDs count from 1 and arrays from 0: "osc1Wave" fills osc[0].wave.
        auto& o = t.osc[n - 1];
        visit (numbered ("osc", n, "Wave"), o.wave);
        visit (numbered ("osc", n, "Oct"), o.oct);
        visit (numbered ("osc", n, "Semi"), o.semi);
        visit (numbered ("osc", n, "Fine"), o.fine);
        visit (numbered ("osc", n, "Pwm"), o.pwm);
        visit (numbered ("osc", n, "PwmSrc"), o.pwmSrc);
    }

// One token gives both the ID and the field, so renaming a field also changes the ID that is
// looked up.
#define ORVO_ENTRY(field) visit (juce::String (#field), t.field)
    ORVO_ENTRY (osc2Sync); ORVO_ENTRY (osc3Sync); ORVO_ENTRY (osc2Fm); ORVO_ENTRY (osc3Fm);
    ORVO_ENTRY (mix1); ORVO_ENTRY (mix2); ORVO_ENTRY (mix3); ORVO_ENTRY (mixSub); ORVO_ENTRY (mixNoise);
    ORVO_ENTRY (drive); ORVO_ENTRY (mixRing);
    ORVO_ENTRY (f1On); ORVO_ENTRY (f1Cutoff); ORVO_ENTRY (f1Res); ORVO_ENTRY (f1Mode);
    ORVO_ENTRY (f2On); ORVO_ENTRY (f2Cutoff); ORVO_ENTRY (f2Res);
    ORVO_ENTRY (f3On); ORVO_ENTRY (f3Cutoff); ORVO_ENTRY (f3Res); ORVO_ENTRY (f3Fold);
    ORVO_ENTRY (routing);
    ORVO_ENTRY (fenvAttack); ORVO_ENTRY (fenvDecay); ORVO_ENTRY (fenvSustain); ORVO_ENTRY (fenvRelease); ORVO_ENTRY (fenvAmount);
    ORVO_ENTRY (attack); ORVO_ENTRY (decay); ORVO_ENTRY (sustain); ORVO_ENTRY (release);
    ORVO_ENTRY (analog); ORVO_ENTRY (drift);

    for (int n = 1; n <= 3; ++n)
    {
        auto& l = t.lfo[n - 1];
        visit (numbered ("lfo", n, "Shape"), l.shape);
        visit (numbered ("lfo", n, "Rate"), l.rate);
        visit (numbered ("lfo", n, "Fade"), l.fade);
        visit (numbered ("lfo", n, "Sync"), l.sync);
        visit (numbered ("lfo", n, "Bpm"), l.bpm);
        visit (numbered ("lfo", n, "Div"), l.div);
    }

    ORVO_ENTRY (modAttack); ORVO_ENTRY (modDecay); ORVO_ENTRY (modSustain); ORVO_ENTRY (modRelease);
    ORVO_ENTRY (modEnv2Attack); ORVO_ENTRY (modEnv2Decay); ORVO_ENTRY (modEnv2Sustain); ORVO_ENTRY (modEnv2Release);

    // Four entries for each slot: slot 1 is 78 to 81 and slot 24 is 170 to 173.
    for (int n = 1; n <= 24; ++n)
    {
        auto& m = t.mod[n - 1];
        visit (numbered ("mod", n, "Src"), m.src);
        visit (numbered ("mod", n, "Dst"), m.dst);
        visit (numbered ("mod", n, "Amt"), m.amt);
        visit (numbered ("mod", n, "Via"), m.via);
    }

    ORVO_ENTRY (glide); ORVO_ENTRY (bendRange); ORVO_ENTRY (voiceMode); ORVO_ENTRY (unison);
    ORVO_ENTRY (unisonDetune); ORVO_ENTRY (stereoSpread); ORVO_ENTRY (keyTrack);
    ORVO_ENTRY (velCurve); ORVO_ENTRY (velAmp); ORVO_ENTRY (velFilter);
#undef ORVO_ENTRY

    // The empty suffix leaves plain IDs, "macro1" to "macro8".
    for (int n = 1; n <= 8; ++n)
        visit (numbered ("macro", n, ""), t.macro[n - 1]);
}
} // namespace

ParamTable& ParamTable::bind (ParamTable& table, juce::AudioProcessorValueTreeState& tree)
{
    // The slots are plain pointers, not atomics, so these writes must be finished before another
    // thread reads the table.
    forEachEntry (table, [&tree] (const juce::String& id, Value& slot) { slot = tree.getRawParameterValue (id); });
    return table;
}

juce::StringArray ParamTable::entryIds()
{
    // The scratch table only gives the walk something to visit; its slots stay null.
    ParamTable scratch;
    juce::StringArray ids;
    forEachEntry (scratch, [&ids] (const juce::String& id, Value&) { ids.add (id); });
    return ids;
}

ParamTable::Value ParamTable::entry (int index) const
{
    Value found = nullptr;
    int position = 0;
    // The walk cannot stop early, so every call builds all 192 ID strings, whatever the index. A
    // negative or too large index never matches and leaves found null.
    forEachEntry (*this, [&] (const juce::String&, const Value& slot) {
        if (position++ == index)
            found = slot;
    });
    return found;
}
