// File slugs of the choice parameters, index by index with their display names.
// Preset files and saved states store these words, so entries never move.

#include <map>

#include "Parameters.h"

namespace
{
using SlugTable = std::map<juce::String, juce::StringArray>;

// Builds the table from group key to slugs. Its keys must contain no digits, because groupKey
// strips them before the lookup and a key with one would never be found. Slugs stay in lower case,
// with words and fractions joined by hyphens.
SlugTable buildSlugTable()
{
    // Must match modSourceNames position by position; "-" is written as "none", and Comp GR is
    // index 21 in both.
    const juce::StringArray modSources {
        "none", "lfo-1", "lfo-2", "lfo-3", "mod-env-1", "filter-env", "velocity", "mod-wheel",
        "aftertouch", "key", "random", "macro-1", "macro-2", "macro-3", "macro-4", "macro-5",
        "macro-6", "macro-7", "macro-8", "slide-cc74", "mod-env-2", "comp-gr", "level", "tilt-x",
        "tilt-y", "turn", "twist", "shake", "flick", "lift", "push", "sway",
        "lift-up", "lift-down", "push-fwd", "push-back", "sway-right", "sway-left"
    };
    // The 55 entries run parallel to modDestinationNames, where "FM 1>2" becomes "fm-1-to-2".
    // There is no "none" here, just as there is no "-" there.
    const juce::StringArray modDestinations {
        "pitch-all", "osc-1-pitch", "osc-2-pitch", "osc-3-pitch", "pwm-all", "fm-1-to-2", "fm-2-to-3",
        "cutoff-all", "cutoff-svf", "cutoff-ladder", "cutoff-diode", "svf-mode", "diode-fold",
        "mixer-drive", "noise-level", "amp-level", "reso-svf", "reso-ladder", "reso-diode",
        "osc-1-level", "osc-2-level", "osc-3-level", "sub-level", "ring-level", "pan",
        "filter-env-amount", "lfo-1-rate", "lfo-2-rate", "lfo-3-rate", "amp-attack", "amp-decay",
        "amp-release", "filter-attack", "filter-decay", "filter-release", "chorus-mix", "delay-mix",
        "delay-feedback", "delay-time", "reverb-mix", "reverb-size", "phaser-mix", "phaser-rate",
        "crush-mix", "eq-low-cut", "eq-high-cut", "eq-mid-gain", "eq-mid-freq", "harmonic-drive",
        "harmonic-mix", "comp-mix", "stereo-width", "balance", "atmos-level", "atmos-tone"
    };
    // Follows the order of viaSourceNames, not that of modSources above: "mod-wheel" is 1 here and
    // 7 there, so the two lists can't be merged.
    const juce::StringArray viaSources {
        "none", "mod-wheel", "aftertouch", "velocity", "mod-env-1", "slide-cc74", "mod-env-2", "filter-env",
        "key", "random", "lfo-1", "lfo-2", "lfo-3", "macro-1", "macro-2", "macro-3",
        "macro-4", "macro-5", "macro-6", "macro-7", "macro-8", "comp-gr", "level", "tilt-x",
        "tilt-y", "turn", "twist", "shake", "flick", "lift", "push", "sway",
        "lift-up", "lift-down", "push-fwd", "push-back", "sway-right", "sway-left"
    };

    // Marks that don't suit a slug are spelled as letters: "1/4." is "1-4d", "1/4T" is "1-4t" and
    // "C#" is "cs". A std::map built from a list keeps the first of two equal keys and silently
    // drops the second, so each group may appear only once.
    return {
        { "oscWave", { "sine", "triangle", "saw", "square" } },
        { "routing", { "serial", "parallel", "1-to-2-and-3" } },
        { "lfoShape", { "sine", "triangle", "saw", "square", "s-and-h" } },
        { "division", { "4-1", "2-1", "1-1", "1-2", "1-2d", "1-4", "1-4d", "1-4t",
                        "1-8", "1-8d", "1-8t", "1-16", "1-16d", "1-16t", "1-32" } },
        { "modSrc", modSources },
        { "modDst", modDestinations },
        { "modVia", viaSources },
        { "voiceMode", { "poly", "mono", "legato" } },
        { "arpMode", { "up", "down", "up-down", "random", "as-played" } },
        { "tuning", { "equal", "just", "pythagorean", "meantone", "werckmeister-iii", "custom-scl" } },
        { "note", { "c", "cs", "d", "ds", "e", "f", "fs", "g", "gs", "a", "as", "b" } },
        { "seqPattern", { "a", "b", "c", "d" } },
        { "seqChain", { "none", "a", "b", "c", "d" } },
        { "seqDir", { "forward", "reverse", "ping-pong", "random" } },
        { "seqScale", { "off", "major", "minor", "dorian", "phrygian", "lydian", "mixolydian",
                        "harm-minor", "penta-major", "penta-minor", "blues" } },
        { "seqMeter", { "4-4", "3-4", "2-4", "5-4", "6-8", "7-8", "9-8", "12-8", "5-8" } },
        { "oscPwmSrc", { "man", "lfo", "env" } },
    };
}

// The group key: the ID without its digits, with the shared division and note lists
// folded together.
juce::String groupKey (const juce::String& parameterId)
{
    // Digits go wherever they stand, so numbered copies of a parameter share one entry: an ID such
    // as "osc2Wave" becomes "oscWave".
    const auto key = parameterId.removeCharacters ("0123456789");
    // The comparison comes after the digits are gone, so "lfo2Div" arrives here as "lfoDiv". A new
    // parameter that uses the division list needs its digitless ID added to this test.
    if (key == "lfoDiv" || key == "arpDiv" || key == "delayDiv" || key == "seqDiv")
        return "division";
    if (key == "tuningRoot" || key == "seqRoot")
        return "note";
    // Other keys pass through unchanged, and one without an entry simply fails the lookup.
    return key;
}
} // namespace

// Returns the slugs for a parameter, or nullptr when its group has none, so callers must check.
// The pointer leads into the static table: it stays valid while the program runs and isn't the
// caller's to delete.
const juce::StringArray* Params::choiceSlugs (const juce::String& parameterId)
{
    // Built on the first call, which therefore costs far more than later ones; C++ makes this
    // initialisation safe when threads arrive together.
    static const SlugTable table = buildSlugTable();
    const auto found = table.find (groupKey (parameterId));
    return found != table.end() ? &found->second : nullptr;
}
