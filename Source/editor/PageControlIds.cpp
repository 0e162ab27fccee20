// The parameters shown as toggles and as combo boxes, in page order.

#include "editor/PageControls.h"

#include "Parameters.h"

namespace
{
// Each ID has to match a parameter's ID exactly: the PageControls constructor passes over one that
// the state doesn't know, and the page gets no control for it. The order here is the order of the
// controls.
juce::StringArray buildToggleIds()
{
    juce::StringArray ids { "osc2Sync", "osc3Sync", "f1On",   "f2On",   "f3On",   "arpOn",      "arpLatch",
                            "delayBpm", "ensemble", "hold",   "chordOn", "limiter", "mpe",       "seqOn",
                            "gateOn",   "compOn",   "eqOn",   "expOn",  "hdriveOn", "seqChainOn", "motionStrike" };
    // With 16 steps this adds 4 x 16 x 3 = 192 IDs; the 21 above and the 6 LFO ones below make the
    // header's 219.
    for (const char* prefix : { "seq", "seqB", "seqC", "seqD" })
        ids.addArray (Params::numberedIds (prefix, Params::numSeqSteps, { "On", "Accent", "Slide" }));
    ids.addArray (Params::numberedIds ("lfo", 3, { "Sync", "Bpm" }));
    return ids;
}

juce::StringArray buildChoiceIds()
{
    juce::StringArray ids { "osc1Wave",   "osc2Wave", "osc3Wave",  "osc1PwmSrc", "osc2PwmSrc", "osc3PwmSrc", "routing",
                            "voiceMode",  "arpMode",  "arpDiv",    "delayDiv",   "tuning",     "tuningRoot", "seqDiv",
                            "seqPattern", "seqDir",   "seqScale",  "seqRoot",    "seqMeter" };
    // An array of one default-constructed string, not an empty array, so each of the eight numbers
    // yields an ID.
    ids.addArray (Params::numberedIds ("seqChain", 8, juce::StringArray (juce::String())));
    ids.addArray (Params::numberedIds ("lfo", 3, { "Shape", "Div" }));
    ids.addArray (Params::numberedIds ("mod", Params::numModSlots, { "Src", "Dst", "Via" }));
    return ids;
}
} // namespace

const juce::StringArray& PageControls::toggleIds()
{
    // Built on the first call, and the reference stays valid until the program exits.
    static const juce::StringArray ids = buildToggleIds();
    return ids;
}

const juce::StringArray& PageControls::choiceIds()
{
    static const juce::StringArray ids = buildChoiceIds();
    return ids;
}
