#!/usr/bin/env python3
"""Writes Resources/presets/factory.json, the factory sound set.

Every preset starts from CORE (the voice's basic settings, named in full so a
preset never leans on a default that may move) and names what it changes on
top. Macros are wired through the modulation matrix: each macro gets one or
more slots "Macro n -> destination".

    python3 tools/factory/make_factory.py [measured.tsv]

trims.tsv beside this script holds a level trim in dB per preset, applied to
its volume. Given the levels that the factory set test writes for the file as
it stands (ORVO_FACTORY_LEVELS, see voice.sh), the trims move each visible
preset's test take towards the set's loudness.
"""
import json
import math
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "Resources", "presets", "factory.json")
TARGET_DB = -20.5

NOTE = ("Factory presets. Each preset names only what it changes from the default settings of the "
        "parameter layout. Values are real values in the parameter's own unit (Hz, seconds, 0..1); "
        "choices are given by number (for example the oscillator wave 0 sine, 1 triangle, 2 saw, "
        "3 square; the filter routing 0 serial, 1 parallel, 2 \"1 > 2+3\"). The first preset is the "
        "start sound; HIDDEN presets stand last.")

# Choice numbers used below.
SINE, TRI, SAW, SQUARE = 0, 1, 2, 3
LFO_SINE, LFO_TRI, LFO_SAW, LFO_SQUARE, LFO_SH = 0, 1, 2, 3, 4
SRC = dict(lfo1=1, lfo2=2, lfo3=3, env1=4, fenv=5, vel=6, wheel=7, at=8, key=9, rnd=10, env2=20)
DST = dict(pitch=0, osc1=1, osc2=2, osc3=3, pwm=4, fm12=5, fm23=6, cutoff=7, svf=8, ladder=9, diode=10,
           svfmode=11, fold=12, drive=13, noise=14, amp=15, ressvf=16, resladder=17, resdiode=18,
           lvl1=19, lvl2=20, lvl3=21, sub=22, ring=23, pan=24, fenvamt=25, lfo1rate=26, lfo2rate=27,
           lfo3rate=28, attack=29, decay=30, release=31, fattack=32, fdecay=33, frelease=34,
           chorus=35, delay=36, feedback=37, delaytime=38, reverb=39, size=40, phaser=41,
           phaserrate=42, crush=43, lowcut=44, highcut=45, midgain=46, midfreq=47, hdrive=48,
           hmix=49, comp=50, width=51, balance=52, atmos=53, atmostone=54)
DIV = {"1/1": 2, "1/2": 3, "1/4": 5, "1/4.": 6, "1/4T": 7, "1/8": 8, "1/8.": 9, "1/8T": 10,
       "1/16": 11, "1/16.": 12, "1/16T": 13, "1/32": 14}

# Parameters whose values are whole numbers (choices, integers, switches).
WHOLE = re.compile(r"(Wave|Oct|Semi|Sync|On|Src|Dst|Via|Shape|Bpm|Div|PwmSrc|Pitch|Accent|Slide|Chance|"
                   r"Ratchet)$|^(voiceMode|arpMode|routing|unison|tempo|arpOctaves|arpLatch|bendRange|"
                   r"limiter|mixChain|seqLength|seqPattern|seqChain\d|seqDir|seqScale|seqRoot|seqMeter|"
                   r"ensemble|hold|motionStrike|chordOn|tuning|tuningRoot|mpe)$")

CORE = {
    "osc1Wave": SAW, "osc1Oct": 0, "osc1Semi": 0, "osc1Fine": 0.0,
    "osc2Wave": SAW, "osc2Oct": 0, "osc2Semi": 0, "osc2Fine": 0.0,
    "osc3Wave": SAW, "osc3Oct": -1, "osc3Semi": 0, "osc3Fine": 0.0,
    "mix1": 0.8, "mix2": 0.0, "mix3": 0.0, "mixSub": 0.0, "mixNoise": 0.0, "drive": 0.0,
    "f1On": 1, "f1Cutoff": 8000.0, "f1Res": 0.1, "f2On": 0, "f2Cutoff": 8000.0, "f2Res": 0.1, "f3On": 0,
    "fenvAttack": 0.005, "fenvDecay": 0.4, "fenvSustain": 0.5, "fenvRelease": 0.4, "fenvAmount": 0.0,
    "attack": 0.005, "decay": 0.3, "sustain": 1.0, "release": 0.3,
    "chorusMix": 0.0, "delayMix": 0.0, "reverbMix": 0.0, "volume": 0.7,
    "voiceMode": 0, "unison": 1, "glide": 0.0, "keyTrack": 0.5,
    "mod1Src": 0, "mod1Dst": 0, "mod1Amt": 0.0,
}


def routes(*slots, first=2):
    """(source, destination, amount[, via]) tuples into matrix slots from `first` on."""
    v = {}
    for i, s in enumerate(slots):
        n = first + i
        src, dst, amt = s[0], s[1], s[2]
        v["mod%dSrc" % n] = SRC[src] if isinstance(src, str) else src
        v["mod%dDst" % n] = DST[dst]
        v["mod%dAmt" % n] = float(amt)
        if len(s) > 3:
            v["mod%dVia" % n] = s[3]
    return v


def macros(*wiring):
    """Four (name, [(destination, amount), ...]) pairs wired from matrix slot 12 on."""
    names, slots = [], []
    for k, (name, targets) in enumerate(wiring):
        assert len(name) <= 12, name
        names.append(name)
        for dst, amt in targets:
            slots.append((11 + k, dst, amt))
    return names, routes(*slots, first=12)


def steps(pitches, on=None, accents=(), slides=(), prefix="seq"):
    """A 16-step pattern: pitches (None = rest), accents and slides by step number."""
    v = {}
    for i in range(16):
        p = pitches[i % len(pitches)]
        v["%s%dPitch" % (prefix, i + 1)] = 0 if p is None else p
        v["%s%dOn" % (prefix, i + 1)] = 0 if p is None else 1
        v["%s%dAccent" % (prefix, i + 1)] = 1 if (i + 1) in accents else 0
        v["%s%dSlide" % (prefix, i + 1)] = 1 if (i + 1) in slides else 0
    return v


PRESETS = []


def preset(name, category, values, wiring):
    names, macro_values = macros(*wiring)
    v = dict(CORE)
    v.update(values)
    v.update(macro_values)
    PRESETS.append({"name": name, "category": category, "values": v, "macroNames": names})


# Common macro wirings.
TONE = ("Tone", [("cutoff", 0.45)])
SPACE = ("Space", [("reverb", 0.45), ("delay", 0.3)])
WIDTH = ("Width", [("width", 0.5), ("chorus", 0.4)])
DRIVE = ("Drive", [("drive", 0.5), ("hdrive", 0.3)])
MOVE = ("Motion", [("lfo2rate", 0.4), ("cutoff", 0.15)])
ATTACK = ("Attack", [("attack", 0.5)])
RELEASE = ("Release", [("release", 0.5)])
RESO = ("Resonance", [("ressvf", 0.4), ("resladder", 0.4)])
DECAY = ("Decay", [("decay", 0.5), ("fdecay", 0.4)])
PITCH = ("Pitch", [("pitch", 0.2)])
CRUSH = ("Crush", [("crush", 0.6)])

from factory_sounds import define_all  # noqa: E402

define_all(preset, routes, steps, DIV, DST, SRC, CORE, [TONE, SPACE, WIDTH, DRIVE, MOVE, ATTACK, RELEASE,
                                                       RESO, DECAY, PITCH, CRUSH])


TRIMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "trims.tsv")


PEAK_CEILING_DB = -3.0


def read_tsv(path, column):
    table = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) > column:
                    table[parts[1]] = float(parts[column])
    return table


def number(pid, value):
    if WHOLE.search(pid):
        return int(round(value))
    return round(float(value), 6)


def write():
    trims = read_tsv(TRIMS, 2)
    limited = {p["name"]: p["values"].get("limiter", 0) == 1 for p in PRESETS}
    base_volume = {p["name"]: p["values"]["volume"] for p in PRESETS}
    if len(sys.argv) > 1:
        peaks = read_tsv(sys.argv[1], 4)
        for name, level in read_tsv(sys.argv[1], 3).items():
            if level > -150.0:
                # Towards the loudness, but never so far that the peak nears
                # full scale; a preset with the limiter on leaves its peaks to it.
                # Half a step: one measure still wanders by a dB or so.
                step = 0.5 * (TARGET_DB - level)
                if not limited.get(name):
                    step = min(step, PEAK_CEILING_DB - peaks[name])
                # No further than the volume's top can follow.
                top = 20.0 * math.log10(2.0 / base_volume[name])
                # Rounded as trims.tsv keeps it, so the set written now is
                # the set that trims.tsv gives again.
                trims[name] = round(max(-30.0, min(30.0, top, trims.get(name, 0.0) + step)), 2)
        with open(TRIMS, "w") as f:
            for i, p in enumerate(PRESETS):
                if p["name"] in trims:
                    f.write("%d\t%s\t%.2f\n" % (i, p["name"], trims[p["name"]]))
    for p in PRESETS:
        if p["category"] != "HIDDEN":
            gain = 10 ** (trims.get(p["name"], 0.0) / 20.0)
            p["values"]["volume"] = max(0.02, min(2.0, p["values"]["volume"] * gain))
        p["values"] = {k: number(k, v) for k, v in p["values"].items()}
    text = json.dumps({"_uitleg": NOTE, "presets": PRESETS}, indent=2, ensure_ascii=False)
    with open(OUT, "w", newline="\r\n") as f:
        f.write(text + "\n")


if __name__ == "__main__":
    write()
