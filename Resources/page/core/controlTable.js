// The one table that places every parameter on the page: ID -> tab, section,
// label and text form, and the widget that shows it. Sections are listed in
// the order they appear; a section with "page" shows on one of its tab's
// pages (the sequencer's patterns A to D).

// [tab, id, English title, layout]; layout "row" (controls side by side) or a
// widget arrangement of its own ("matrix", "steps", "chain").
export const sections = [
  ["sound", "osc1", "Oscillator 1"], ["sound", "osc2", "Oscillator 2"], ["sound", "osc3", "Oscillator 3"],
  ["sound", "mixer", "Mixer"],
  ["sound", "svf", "SVF Filter"], ["sound", "ladder", "Ladder Filter"], ["sound", "diode", "Diode Filter"],
  ["sound", "routing", "Filter Routing"],
  ["sound", "filterEnv", "Filter Envelope"], ["sound", "ampEnv", "Amp Envelope"], ["sound", "voice", "Voice"],
  ["modulation", "lfo1", "LFO 1"], ["modulation", "lfo2", "LFO 2"], ["modulation", "lfo3", "LFO 3"],
  ["modulation", "modEnv1", "Mod Envelope 1"], ["modulation", "modEnv2", "Mod Envelope 2"],
  ["modulation", "matrix", "Modulation Matrix", "matrix"],
  ["effects", "chain", "Master Chain", "chain"],
  ["effects", "gate", "Gate"], ["effects", "comp", "Compressor"], ["effects", "eq", "EQ"],
  ["effects", "chorus", "Chorus"], ["effects", "delay", "Delay"], ["effects", "reverb", "Reverb"],
  ["effects", "phaser", "Phaser"], ["effects", "crusher", "Crusher"], ["effects", "stereo", "Stereo"],
  ["effects", "expander", "Expander"], ["effects", "hdrive", "Harmonic Drive"], ["effects", "atmos", "Atmos"],
  ["play", "arp", "Arpeggiator"], ["play", "perform", "Performance"], ["play", "tuning", "Tuning"],
  ["play", "seq", "Sequencer"], ["play", "seqChain", "Pattern Chain"],
  ["play", "patternA", "Pattern A", "steps"], ["play", "patternB", "Pattern B", "steps"],
  ["play", "patternC", "Pattern C", "steps"], ["play", "patternD", "Pattern D", "steps"],
  ["macros", "macros", "Macros"],
].map(([tab, id, title, layout]) => ({ tab, id, title, titleKey: `section.${id}`, layout: layout || "row" }));

// Label keys are shared by every control with the same English label.
const labelKey = (label) => "label." + label.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");

const rows = [];
// form: the value text (core/valueText.js); widget: knob, toggle, choice,
// amount (a bipolar bar), chain, stepOn, stepPitch, stepSmall.
function add(id, section, label, form, widget = "knob", extra = {}) {
  rows.push({ id, section, label, labelKey: labelKey(label), form, widget, ...extra });
}

for (const n of [1, 2, 3]) {
  const s = `osc${n}`;
  add(`osc${n}Wave`, s, "Wave", "choice", "choice");
  add(`osc${n}Oct`, s, "Octave", "octave");
  add(`osc${n}Semi`, s, "Semi", "semitones");
  add(`osc${n}Fine`, s, "Fine", "cents");
  add(`osc${n}Pwm`, s, "PWM", "percent");
  add(`osc${n}PwmSrc`, s, "PWM Source", "choice", "choice");
  add(`mix${n}`, s, "Level", "percent");
  if (n > 1) {
    add(`osc${n}Sync`, s, "Sync", "toggle", "toggle");
    add(`osc${n}Fm`, s, n === 2 ? "FM 1>2" : "FM 2>3", "percent");
  }
}
add("mixSub", "mixer", "Sub", "percent");
add("mixNoise", "mixer", "Noise", "percent");
add("mixRing", "mixer", "Ring Mod", "percent");
add("drive", "mixer", "Drive", "percent");

add("f1On", "svf", "On", "toggle", "toggle");
add("f1Cutoff", "svf", "Cutoff", "cutoff");
add("f1Res", "svf", "Resonance", "percent");
add("f1Mode", "svf", "Mode", "percent");
add("f2On", "ladder", "On", "toggle", "toggle");
add("f2Cutoff", "ladder", "Cutoff", "cutoff");
add("f2Res", "ladder", "Resonance", "percent");
add("f3On", "diode", "On", "toggle", "toggle");
add("f3Cutoff", "diode", "Cutoff", "cutoff");
add("f3Res", "diode", "Resonance", "percent");
add("f3Fold", "diode", "Fold", "percent");
add("routing", "routing", "Routing", "choice", "choice");
add("keyTrack", "routing", "Key Track", "percent");

add("fenvAttack", "filterEnv", "Attack", "time");
add("fenvDecay", "filterEnv", "Decay", "time");
add("fenvSustain", "filterEnv", "Sustain", "percent");
add("fenvRelease", "filterEnv", "Release", "time");
add("fenvAmount", "filterEnv", "Amount", "percent");
add("velFilter", "filterEnv", "Velocity", "percent");
add("attack", "ampEnv", "Attack", "time");
add("decay", "ampEnv", "Decay", "time");
add("sustain", "ampEnv", "Sustain", "percent");
add("release", "ampEnv", "Release", "time");
add("velAmp", "ampEnv", "Velocity", "percent");
add("velCurve", "ampEnv", "Vel Curve", "percent");

add("voiceMode", "voice", "Mode", "choice", "choice");
add("glide", "voice", "Glide", "time");
add("bendRange", "voice", "Bend Range", "semitones");
add("unison", "voice", "Unison", "voices");
add("unisonDetune", "voice", "Detune", "percent");
add("stereoSpread", "voice", "Spread", "percent");
add("analog", "voice", "Analog", "percent");
add("drift", "voice", "Drift", "percent");
add("volume", "voice", "Volume", "percent");

for (const n of [1, 2, 3]) {
  const s = `lfo${n}`;
  add(`lfo${n}Shape`, s, "Shape", "choice", "choice");
  add(`lfo${n}Rate`, s, "Rate", "frequency");
  add(`lfo${n}Fade`, s, "Fade In", "time");
  add(`lfo${n}Div`, s, "Division", "choice", "choice");
  add(`lfo${n}Bpm`, s, "Tempo Sync", "toggle", "toggle");
  add(`lfo${n}Sync`, s, "Key Sync", "toggle", "toggle");
}
for (const [prefix, s] of [["mod", "modEnv1"], ["modEnv2", "modEnv2"]]) {
  add(`${prefix}Attack`, s, "Attack", "time");
  add(`${prefix}Decay`, s, "Decay", "time");
  add(`${prefix}Sustain`, s, "Sustain", "percent");
  add(`${prefix}Release`, s, "Release", "time");
}
for (let n = 1; n <= 24; ++n) {
  add(`mod${n}Src`, "matrix", "Source", "choice", "choice", { slot: n });
  add(`mod${n}Dst`, "matrix", "Destination", "choice", "choice", { slot: n });
  add(`mod${n}Amt`, "matrix", "Amount", "percent", "amount", { slot: n });
  add(`mod${n}Via`, "matrix", "Via", "choice", "choice", { slot: n });
}

add("mixChain", "chain", "Order", "chain", "chain");
add("limiter", "chain", "Limiter", "toggle", "toggle");
add("gateOn", "gate", "On", "toggle", "toggle");
add("gateThreshold", "gate", "Threshold", "db");
add("gateRange", "gate", "Range", "db");
add("gateHold", "gate", "Hold", "time");
add("gateRelease", "gate", "Release", "time");
add("compOn", "comp", "On", "toggle", "toggle");
add("compThreshold", "comp", "Threshold", "db");
add("compRatio", "comp", "Ratio", "ratio");
add("compAttack", "comp", "Attack", "time");
add("compRelease", "comp", "Release", "time");
add("compMakeup", "comp", "Makeup", "db");
add("compGain", "comp", "Gain", "db");
add("compMix", "comp", "Mix", "percent");
add("eqOn", "eq", "On", "toggle", "toggle");
add("eqLowCut", "eq", "Low Cut", "frequency");
add("eqLowFreq", "eq", "Low Freq", "frequency");
add("eqLowGain", "eq", "Low Gain", "db");
add("eqLowQ", "eq", "Low Q", "number");
add("eqMidFreq", "eq", "Mid Freq", "frequency");
add("eqMidGain", "eq", "Mid Gain", "db");
add("eqMidQ", "eq", "Mid Q", "number");
add("eqHighFreq", "eq", "High Freq", "frequency");
add("eqHighGain", "eq", "High Gain", "db");
add("eqHighQ", "eq", "High Q", "number");
add("eqHighCut", "eq", "High Cut", "frequency");
add("chorusRate", "chorus", "Rate", "hz");
add("chorusDepth", "chorus", "Depth", "percent");
add("chorusMix", "chorus", "Mix", "percent");
add("ensemble", "chorus", "Ensemble", "toggle", "toggle");
add("delayTime", "delay", "Time", "time");
add("delayFeedback", "delay", "Feedback", "percent");
add("delayMix", "delay", "Mix", "percent");
add("delayBpm", "delay", "Tempo Sync", "toggle", "toggle");
add("delayDiv", "delay", "Division", "choice", "choice");
add("reverbSize", "reverb", "Size", "percent");
add("reverbMix", "reverb", "Mix", "percent");
add("phaserRate", "phaser", "Rate", "frequency");
add("phaserDepth", "phaser", "Depth", "percent");
add("phaserFeedback", "phaser", "Feedback", "percent");
add("phaserMix", "phaser", "Mix", "percent");
add("crushBits", "crusher", "Bits", "bits");
add("crushRate", "crusher", "Rate", "frequency");
add("crushMix", "crusher", "Mix", "percent");
add("stereoWidth", "stereo", "Width", "percent");
add("balance", "stereo", "Balance", "percent");
add("expOn", "expander", "On", "toggle", "toggle");
add("expThreshold", "expander", "Threshold", "db");
add("expRatio", "expander", "Ratio", "oneTo");
add("expRange", "expander", "Range", "db");
add("expAttack", "expander", "Attack", "time");
add("expRelease", "expander", "Release", "time");
add("hdriveOn", "hdrive", "On", "toggle", "toggle");
add("hdriveAmount", "hdrive", "Amount", "db");
add("hdriveChar", "hdrive", "Character", "percent");
add("hdriveMix", "hdrive", "Mix", "percent");
add("bedLevel", "atmos", "Level", "percent");
add("bedTone", "atmos", "Tone", "frequency");
add("bedFade", "atmos", "Fade", "time");
add("bedMove", "atmos", "Move", "percent");

add("arpOn", "arp", "On", "toggle", "toggle");
add("arpMode", "arp", "Mode", "choice", "choice");
add("arpDiv", "arp", "Rate", "choice", "choice");
add("arpOctaves", "arp", "Octaves", "int");
add("arpGate", "arp", "Gate", "percent");
add("arpLatch", "arp", "Latch", "toggle", "toggle");
add("tempo", "perform", "Tempo", "bpm");
add("hold", "perform", "Hold", "toggle", "toggle");
add("chordOn", "perform", "Chord Memory", "toggle", "toggle");
add("mpe", "perform", "MPE", "toggle", "toggle");
add("motionStrike", "perform", "Motion Strike", "toggle", "toggle");
add("tuning", "tuning", "Temperament", "choice", "choice");
add("tuningRoot", "tuning", "Root", "choice", "choice");
add("seqOn", "seq", "On", "toggle", "toggle");
add("seqPattern", "seq", "Pattern", "choice", "choice");
add("seqDiv", "seq", "Rate", "choice", "choice");
add("seqLength", "seq", "Length", "steps");
add("seqGate", "seq", "Gate", "percent");
add("seqSwing", "seq", "Swing", "percent");
add("seqDir", "seq", "Direction", "choice", "choice");
add("seqScale", "seq", "Scale", "choice", "choice");
add("seqRoot", "seq", "Key", "choice", "choice");
add("seqMeter", "seq", "Meter", "choice", "choice");
add("seqChainOn", "seqChain", "On", "toggle", "toggle");
for (let n = 1; n <= 8; ++n) add(`seqChain${n}`, "seqChain", String(n), "choice", "choice");

for (const [prefix, letter] of [["seq", "A"], ["seqB", "B"], ["seqC", "C"], ["seqD", "D"]]) {
  for (let n = 1; n <= 16; ++n) {
    const s = `pattern${letter}`;
    add(`${prefix}${n}On`, s, "On", "toggle", "stepOn", { step: n });
    add(`${prefix}${n}Pitch`, s, "Pitch", "signed", "stepPitch", { step: n });
    add(`${prefix}${n}Accent`, s, "Accent", "toggle", "stepToggle", { step: n });
    add(`${prefix}${n}Slide`, s, "Slide", "toggle", "stepToggle", { step: n });
    add(`${prefix}${n}Chance`, s, "Chance", "chance", "stepSmall", { step: n });
    add(`${prefix}${n}Ratchet`, s, "Ratchet", "times", "stepSmall", { step: n });
  }
}
for (let n = 1; n <= 8; ++n) add(`macro${n}`, "macros", `Macro ${n}`, "percent");

const sectionById = new Map(sections.map((s) => [s.id, s]));
export const controlTable = new Map(rows.map((r) => [r.id, { ...r, tab: sectionById.get(r.section).tab }]));
if (controlTable.size !== rows.length) throw new Error("the control table names an ID twice");

export function controlsOf(sectionId) { return [...controlTable.values()].filter((r) => r.section === sectionId); }
export function sectionsOf(tab) { return sections.filter((s) => s.tab === tab); }

// Which controls a modulation destination moves (the frame's "dest" order).
export const destinationControls = [
  ["osc1Semi", "osc2Semi", "osc3Semi"], ["osc1Semi"], ["osc2Semi"], ["osc3Semi"], ["osc1Pwm", "osc2Pwm", "osc3Pwm"],
  ["osc2Fm"], ["osc3Fm"], ["f1Cutoff", "f2Cutoff", "f3Cutoff"], ["f1Cutoff"], ["f2Cutoff"], ["f3Cutoff"], ["f1Mode"],
  ["f3Fold"], ["drive"], ["mixNoise"], ["volume"], ["f1Res"], ["f2Res"], ["f3Res"], ["mix1"], ["mix2"], ["mix3"],
  ["mixSub"], ["mixRing"], ["stereoSpread"], ["fenvAmount"], ["lfo1Rate"], ["lfo2Rate"], ["lfo3Rate"], ["attack"],
  ["decay"], ["release"], ["fenvAttack"], ["fenvDecay"], ["fenvRelease"], ["chorusMix"], ["delayMix"],
  ["delayFeedback"], ["delayTime"], ["reverbMix"], ["reverbSize"], ["phaserMix"], ["phaserRate"], ["crushMix"],
  ["eqLowCut"], ["eqHighCut"], ["eqMidGain"], ["eqMidFreq"], ["hdriveAmount"], ["hdriveMix"], ["compMix"],
  ["stereoWidth"], ["balance"], ["bedLevel"], ["bedTone"],
];

// Master-chain units in the processor's numbering.
export const chainUnits = [
  { unit: 0, label: "Gate", key: "unit.gate", section: "gate" },
  { unit: 1, label: "Compressor", key: "unit.comp", section: "comp" },
  { unit: 2, label: "EQ", key: "unit.eq", section: "eq" },
  { unit: 3, label: "Effects", key: "unit.effects", section: "chorus" },
  { unit: 4, label: "Stereo", key: "unit.stereo", section: "stereo" },
  { unit: 5, label: "Expander", key: "unit.expander", section: "expander" },
  { unit: 6, label: "Harmonic Drive", key: "unit.hdrive", section: "hdrive" },
];
