"""The factory sounds, category by category, in list order."""

SINE, TRI, SAW, SQUARE = 0, 1, 2, 3


def define_all(preset, routes, steps, DIV, DST, SRC, CORE, common):
    TONE, SPACE, WIDTH, DRIVE, MOVE, ATTACK, RELEASE, RESO, DECAY, PITCH, CRUSH = common
    vib = routes(("lfo1", "pitch", 0.02, 1), first=1)  # vibrato on the mod wheel

    # ---- SIGNATURE: the start sound first, then the set's own character.
    glow = {"osc2Fine": 9.0, "osc3Wave": SQUARE, "mix2": 0.55, "mix3": 0.25, "mixSub": 0.15, "drive": 0.25,
            "f1Cutoff": 1850.0, "f1Res": 0.28, "f2On": 1, "f2Cutoff": 2400.0, "f2Res": 0.2,
            "fenvAttack": 0.02, "fenvDecay": 0.9, "fenvSustain": 0.35, "fenvAmount": 0.3,
            "attack": 0.012, "decay": 0.8, "sustain": 0.75, "release": 0.9, "unison": 2,
            "unisonDetune": 0.22, "stereoSpread": 0.7, "chorusMix": 0.3, "chorusDepth": 0.45,
            "delayBpm": 1, "delayDiv": 9, "delayMix": 0.14, "delayFeedback": 0.3, "reverbSize": 0.72,
            "reverbMix": 0.28, "lfo2Rate": 0.3}
    glow.update(vib)
    glow.update(routes(("lfo2", "cutoff", 0.12), first=2))
    preset("Lodestar Glow", "SIGNATURE", glow,
           [TONE, MOVE, SPACE, WIDTH])
    sig = [
        # name, osc waves, fine, cutoff, res, attack, release, unison, lfo2 rate, lfo2 depth, space
        ("North Star", (SAW, SAW, SQUARE), 11.0, 2200.0, 0.25, 0.02, 1.2, 3, 0.25, 0.1, 0.35),
        ("Polar Bloom", (SAW, TRI, SINE), 7.0, 1500.0, 0.3, 0.35, 1.6, 2, 0.18, 0.15, 0.45),
        ("Star Chart", (SQUARE, SAW, TRI), 5.0, 2800.0, 0.2, 0.005, 0.8, 1, 0.6, 0.08, 0.25),
        ("Iron Meridian", (SAW, SQUARE, SAW), 14.0, 1200.0, 0.42, 0.005, 0.5, 2, 0.12, 0.2, 0.2),
        ("Compass Rose", (TRI, SAW, SINE), 6.0, 3200.0, 0.15, 0.08, 1.4, 2, 0.35, 0.1, 0.4),
        ("Aurora Line", (SAW, SAW, SAW), 18.0, 2600.0, 0.22, 0.6, 2.4, 4, 0.1, 0.18, 0.55),
        ("Magnet Field", (SQUARE, SQUARE, SAW), 8.0, 900.0, 0.5, 0.005, 0.4, 1, 2.2, 0.25, 0.15),
        ("Pole Shift", (SAW, TRI, SQUARE), 12.0, 1700.0, 0.35, 0.15, 1.0, 3, 0.5, 0.22, 0.3),
        ("Lodestone", (SAW, SQUARE, SINE), 4.0, 700.0, 0.3, 0.005, 0.35, 1, 0.2, 0.1, 0.12),
        ("Beacon", (SQUARE, SAW, SAW), 9.0, 4200.0, 0.18, 0.01, 1.1, 2, 4.0, 0.06, 0.35),
        ("Deep North", (SAW, SAW, SINE), 6.0, 600.0, 0.38, 0.4, 2.0, 3, 0.08, 0.25, 0.5),
        ("Star Dust", (TRI, TRI, SAW), 10.0, 5200.0, 0.12, 0.005, 1.5, 2, 6.0, 0.05, 0.5),
        ("Needle Point", (SQUARE, SINE, SAW), 3.0, 2400.0, 0.45, 0.003, 0.3, 1, 1.0, 0.1, 0.2),
        ("Orbit Glow", (SAW, SAW, TRI), 15.0, 2000.0, 0.26, 0.25, 1.8, 4, 0.3, 0.15, 0.45),
        ("Zenith", (SAW, SQUARE, SQUARE), 7.0, 3600.0, 0.2, 0.05, 1.3, 3, 0.4, 0.12, 0.38),
        ("True Heading", (SAW, TRI, TRI), 5.0, 1900.0, 0.3, 0.01, 0.9, 2, 0.22, 0.14, 0.3),
    ]
    for i, (name, waves, fine, cut, res, att, rel, uni, rate, depth, space) in enumerate(sig):
        v = {"osc1Wave": waves[0], "osc2Wave": waves[1], "osc3Wave": waves[2], "osc2Fine": fine,
             "mix2": 0.55, "mix3": 0.2, "mixSub": 0.15, "drive": 0.2 + 0.02 * (i % 5),
             "f1Cutoff": cut, "f1Res": res, "f2On": 1, "f2Cutoff": cut * 1.4, "f2Res": 0.2,
             "fenvAttack": att, "fenvDecay": 0.8, "fenvSustain": 0.4, "fenvAmount": 0.3,
             "attack": att, "decay": 0.9, "sustain": 0.75, "release": rel, "unison": uni,
             "unisonDetune": 0.2, "stereoSpread": 0.7, "chorusMix": 0.25, "delayBpm": 1, "delayDiv": 9,
             "delayMix": space * 0.4, "delayFeedback": 0.3, "reverbSize": 0.7, "reverbMix": space,
             "lfo2Rate": rate, "lfo2Shape": i % 4}
        v.update(vib)
        v.update(routes(("lfo2", "cutoff", depth), ("env2", "fm12", 0.1 * (i % 3)), first=2))
        v.update({"modEnv2Decay": 0.6, "osc2Fm": 0.05 * (i % 3)})
        preset(name, "SIGNATURE", v, [TONE, MOVE, SPACE, WIDTH])

    # ---- CLASSIC: the familiar subtractive shapes.
    classic = [
        # name, waves, oct2, fine, cutoff, res, fenv, A, D, S, R, unison, chorus, mode
        ("Brass Section", (SAW, SAW), 0, 8.0, 900.0, 0.15, 0.55, 0.05, 0.5, 0.7, 0.3, 2, 0.2, 0),
        ("Soft Strings", (SAW, SAW), 0, 10.0, 2200.0, 0.1, 0.1, 0.45, 0.8, 0.85, 1.2, 3, 0.5, 0),
        ("Poly Stab", (SAW, SQUARE), 0, 6.0, 1400.0, 0.3, 0.6, 0.002, 0.25, 0.0, 0.2, 1, 0.2, 0),
        ("Square Organ", (SQUARE, SQUARE), 1, 0.0, 4000.0, 0.05, 0.0, 0.004, 0.1, 1.0, 0.08, 1, 0.35, 0),
        ("Sync Lead", (SAW, SAW), 1, 0.0, 3500.0, 0.2, 0.3, 0.003, 0.4, 0.8, 0.25, 1, 0.0, 1),
        ("Hollow Pulse", (SQUARE, TRI), 0, 4.0, 1800.0, 0.25, 0.25, 0.01, 0.6, 0.6, 0.4, 1, 0.3, 0),
        ("Warm Saws", (SAW, SAW), 0, 12.0, 1600.0, 0.2, 0.2, 0.02, 0.7, 0.8, 0.6, 2, 0.35, 0),
        ("Vintage Keys", (TRI, SQUARE), 1, 3.0, 2600.0, 0.12, 0.35, 0.002, 0.7, 0.3, 0.5, 1, 0.25, 0),
        ("Filter Sweep", (SAW, SAW), 0, 9.0, 500.0, 0.55, 0.7, 0.01, 1.2, 0.5, 0.6, 2, 0.2, 0),
        ("Octave Bass", (SAW, SQUARE), -1, 0.0, 700.0, 0.3, 0.45, 0.002, 0.3, 0.6, 0.12, 1, 0.0, 1),
        ("Classic Pad", (SAW, SAW), 0, 14.0, 1800.0, 0.15, 0.15, 0.8, 1.0, 0.9, 1.8, 3, 0.5, 0),
        ("Pluck Poly", (SAW, TRI), 1, 5.0, 1100.0, 0.35, 0.6, 0.001, 0.3, 0.0, 0.3, 1, 0.2, 0),
        ("Sine Flute", (SINE, TRI), 1, 2.0, 5000.0, 0.05, 0.1, 0.06, 0.3, 0.9, 0.3, 1, 0.1, 1),
        ("Unison Lead", (SAW, SAW), 0, 15.0, 3000.0, 0.2, 0.25, 0.005, 0.5, 0.8, 0.3, 4, 0.0, 2),
        ("Eighties Poly", (SAW, SQUARE), 0, 7.0, 2000.0, 0.2, 0.4, 0.004, 0.5, 0.5, 0.5, 2, 0.45, 0),
        ("Mellow Tri", (TRI, TRI), -1, 6.0, 3000.0, 0.1, 0.1, 0.01, 0.6, 0.7, 0.5, 1, 0.2, 0),
        ("Reso Pluck", (SAW, SAW), 0, 4.0, 800.0, 0.65, 0.75, 0.001, 0.22, 0.0, 0.2, 1, 0.0, 0),
        ("String Machine", (SAW, SQUARE), 1, 10.0, 3200.0, 0.08, 0.05, 0.3, 0.6, 0.9, 1.0, 3, 0.6, 0),
        ("Detuned Saw", (SAW, SAW), 0, 22.0, 4000.0, 0.15, 0.1, 0.005, 0.5, 0.9, 0.4, 2, 0.2, 0),
        ("Funky Clav", (SQUARE, SAW), 1, 0.0, 1500.0, 0.45, 0.65, 0.001, 0.18, 0.15, 0.1, 1, 0.0, 0),
        ("Ensemble Choir", (TRI, SAW), 0, 8.0, 1300.0, 0.2, 0.1, 0.6, 1.0, 0.8, 1.5, 4, 0.7, 0),
    ]
    for name, waves, oct2, fine, cut, res, fenv, a, d, s, r, uni, ch, mode in classic:
        v = {"osc1Wave": waves[0], "osc2Wave": waves[1], "osc2Oct": oct2, "osc2Fine": fine, "mix2": 0.55,
             "mixSub": 0.2 if oct2 < 0 else 0.1, "drive": 0.15, "f1Cutoff": cut, "f1Res": res,
             "fenvDecay": d, "fenvSustain": s * 0.5, "fenvAmount": fenv, "attack": a, "decay": d,
             "sustain": s, "release": r, "unison": uni, "unisonDetune": 0.25, "chorusMix": ch,
             "reverbMix": 0.15, "voiceMode": mode, "glide": 0.06 if mode else 0.0, "velFilter": 0.3}
        if name == "Sync Lead":
            v.update({"osc2Sync": 1, "osc2Semi": 7})
        if name == "Ensemble Choir" or name == "String Machine":
            v["ensemble"] = 1
        v.update(vib)
        v.update(routes(("vel", "cutoff", 0.15), first=2))
        preset(name, "CLASSIC", v, [TONE, RESO, ATTACK if a > 0.1 else DECAY, SPACE])

    # ---- MOTION: LFOs, envelopes and the matrix move the sound.
    motion = [
        # name, lfo rate, lfo shape, destination, depth, second route, cutoff, attack
        ("Wobble Drive", 3.0, 0, "cutoff", 0.45, ("env1", "fm12", 0.3), 700.0, 0.005),
        ("Pulse Width Dance", 0.8, 1, "pwm", 0.6, ("lfo3", "cutoff", 0.15), 2400.0, 0.01),
        ("Random Steps", 6.0, 4, "cutoff", 0.4, ("lfo3", "pan", 0.5), 1200.0, 0.005),
        ("Tidal Swell", 0.12, 0, "cutoff", 0.5, ("lfo3", "amp", 0.2), 900.0, 0.6),
        ("Gate Chopper", 8.0, 3, "amp", 0.7, ("env1", "cutoff", 0.3), 2500.0, 0.005),
        ("Fold Motion", 0.6, 1, "fold", 0.6, ("lfo3", "diode", 0.3), 3000.0, 0.02),
        ("Ring Swirl", 0.4, 0, "ring", 0.5, ("lfo3", "pitch", 0.01), 3500.0, 0.1),
        ("Envelope Zap", 2.0, 2, "cutoff", 0.2, ("env1", "pitch", 0.5), 1500.0, 0.002),
        ("Phase Drift", 0.2, 0, "phaser", 0.6, ("lfo3", "cutoff", 0.2), 2000.0, 0.2),
        ("Stereo Orbit", 1.5, 0, "pan", 0.8, ("lfo3", "cutoff", 0.15), 2600.0, 0.05),
        ("FM Morph", 0.35, 1, "fm12", 0.6, ("env2", "fm23", 0.4), 5000.0, 0.01),
        ("Slow Sweep", 0.05, 1, "cutoff", 0.6, ("lfo3", "ressvf", 0.3), 1000.0, 0.3),
        ("Trance Gate", 7.5, 3, "amp", 0.8, ("lfo3", "cutoff", 0.2), 3000.0, 0.005),
        ("Vowel Shift", 0.9, 0, "svfmode", 0.5, ("lfo3", "svf", 0.2), 1100.0, 0.05),
        ("Sample Hold", 9.0, 4, "pitch", 0.08, ("lfo3", "cutoff", 0.3), 1800.0, 0.005),
        ("Breathing Noise", 0.3, 0, "noise", 0.4, ("lfo3", "cutoff", 0.3), 1400.0, 0.4),
        ("Drift Machine", 0.07, 2, "osc2", 0.08, ("rnd", "cutoff", 0.25), 2200.0, 0.1),
        ("Echo Motion", 0.5, 0, "delaytime", 0.02, ("lfo3", "feedback", 0.3), 2500.0, 0.01),
        ("Rising Tide", 0.25, 2, "cutoff", 0.35, ("env2", "cutoff", 0.4), 500.0, 0.8),
    ]
    for i, (name, rate, shape, dst, depth, second, cut, att) in enumerate(motion):
        v = {"osc1Wave": SAW if i % 3 else SQUARE, "osc2Wave": SAW, "osc2Fine": 8.0, "mix2": 0.5,
             "mixSub": 0.15, "drive": 0.2, "f1Cutoff": cut, "f1Res": 0.35, "f2On": 1, "f2Cutoff": cut * 2.0,
             "fenvAmount": 0.2, "attack": att, "decay": 1.0, "sustain": 0.85, "release": 0.6,
             "lfo2Rate": rate, "lfo2Shape": shape, "lfo3Rate": 0.3 + 0.1 * i, "lfo3Shape": i % 5,
             "modEnv2Attack": 0.6, "modEnv2Decay": 1.5, "modEnv2Sustain": 0.5, "modAttack": 0.001,
             "modDecay": 0.3, "reverbMix": 0.2, "delayMix": 0.12, "stereoSpread": 0.6}
        if dst == "fold":
            v.update({"f3On": 1, "f3Cutoff": 4000.0, "f3Fold": 0.3})
        if dst == "phaser":
            v.update({"phaserMix": 0.5, "phaserFeedback": 0.6})
        if dst == "ring":
            v.update({"mixRing": 0.3, "osc2Semi": 7})
        if dst == "noise":
            v["mixNoise"] = 0.3
        if dst == "pwm":
            v.update({"osc1Wave": SQUARE, "osc2Wave": SQUARE, "osc1Pwm": 0.3, "osc2Pwm": 0.3})
        if dst == "fm12":
            v.update({"osc1Wave": SINE, "osc2Wave": SINE, "osc2Oct": 1, "osc2Fm": 0.3})
        if i % 4 == 0:
            v.update({"lfo2Bpm": 1, "lfo2Div": DIV["1/8"]})
        if rate < 0.3:
            v["lfo2Sync"] = 1  # slow sweeps start from the same place on every note
        v.update(vib)
        v.update(routes(("lfo2", dst, depth), second, first=2))
        preset(name, "MOTION", v, [("Depth", [(dst, depth * 0.6)]), ("Rate", [("lfo2rate", 0.5)]), TONE, SPACE])

    # ---- DRUMS: noise, pitch envelopes and short amp envelopes.
    drums = [
        # name, osc wave, noise, pitch env amount, decay, cutoff, res, svf mode, drive
        ("Analog Kick", SINE, 0.0, 0.6, 0.35, 400.0, 0.1, 0.0, 0.3),
        ("Deep Kick", SINE, 0.02, 0.5, 0.6, 250.0, 0.15, 0.0, 0.4),
        ("Snappy Snare", TRI, 0.7, 0.25, 0.18, 3500.0, 0.2, 0.5, 0.2),
        ("Noise Clap", SINE, 0.9, 0.0, 0.14, 1800.0, 0.35, 0.5, 0.1),
        ("Closed Hat", SQUARE, 0.9, 0.0, 0.1, 9000.0, 0.2, 1.0, 0.0),
        ("Open Hat", SQUARE, 0.9, 0.0, 0.35, 8500.0, 0.2, 1.0, 0.0),
        ("Tom Low", SINE, 0.1, 0.3, 0.4, 900.0, 0.2, 0.0, 0.2),
        ("Tom High", SINE, 0.1, 0.3, 0.3, 1400.0, 0.2, 0.0, 0.2),
        ("Rim Shot", TRI, 0.4, 0.4, 0.12, 2500.0, 0.5, 0.5, 0.3),
        ("Shaker", SINE, 1.0, 0.0, 0.09, 6000.0, 0.3, 1.0, 0.0),
        ("Zap Perc", SQUARE, 0.05, 0.9, 0.12, 2000.0, 0.6, 0.0, 0.3),
        ("Cowbell", SQUARE, 0.0, 0.0, 0.35, 2600.0, 0.4, 0.5, 0.2),
    ]
    # The shortest hits have the least body, so they get the most makeup; the
    # limiter takes their peaks.
    makeup = {"Snappy Snare": 15.0, "Noise Clap": 14.0, "Closed Hat": 18.0, "Rim Shot": 23.0, "Shaker": 18.0,
              "Cowbell": 20.0}
    for name, wave, noise, penv, dec, cut, res, mode, drv in drums:
        v = {"osc1Wave": wave, "mix1": 0.0 if noise > 0.85 else 0.9, "mixNoise": noise, "drive": drv,
             "f1Cutoff": cut, "f1Res": res, "f1Mode": mode, "fenvAmount": 0.3, "fenvDecay": dec * 0.6,
             "fenvSustain": 0.0, "attack": 0.001, "decay": dec, "sustain": 0.0, "release": dec * 0.8,
             "keyTrack": 0.0, "analog": 0.0, "drift": 0.0, "modAttack": 0.001, "modDecay": 0.05,
             "modSustain": 0.0, "velAmp": 0.7, "reverbMix": 0.08}
        if name == "Cowbell":
            v.update({"mix2": 0.7, "osc2Wave": SQUARE, "osc2Semi": 7, "osc2Fine": 0.0})
        v.update(routes(("env1", "pitch", penv), first=2) if penv > 0 else {})
        # The compressor's makeup carries the short hits up to the set's level.
        v.update({"compOn": 1, "compThreshold": -30.0, "compRatio": 4.0, "compAttack": 0.003,
                  "compMakeup": makeup.get(name, 12.0 if noise > 0.3 else 8.0), "volume": 1.0,
                  "limiter": 1})
        preset(name, "DRUMS", v, [("Pitch", [("pitch", 0.25)]), DECAY, ("Snap", [("noise", 0.4)]), TONE])

    # ---- SEQUENCE: the step sequencer plays the held note.
    seqs = [
        # name, pitches, division, gate, swing, cutoff, res, wave, tempo, direction, scale
        ("Acid Line", [0, 0, 12, 0, 3, 0, 10, 12, 0, 7, 0, 12, 3, 0, 15, 10], "1/16", 0.5, 0.0, 600.0, 0.7, SAW, 126, 0, 2),
        ("Dub Steps", [0, None, 7, None, 0, 12, None, 5], "1/8", 0.4, 0.1, 900.0, 0.4, SQUARE, 100, 0, 2),
        ("Arcade Run", [0, 4, 7, 12, 7, 4], "1/16", 0.35, 0.0, 4000.0, 0.15, SQUARE, 132, 0, 1),
        ("Minimal Pulse", [0, None, 0, 0, None, 0, None, 12], "1/16", 0.3, 0.15, 1500.0, 0.3, SAW, 122, 0, 0),
        ("Bouncing Bass", [-12, 0, -12, 12, -12, 0, -5, 7], "1/16", 0.55, 0.08, 700.0, 0.45, SAW, 118, 2, 2),
        ("Crystal Cascade", [24, 19, 16, 12, 7, 4, 0, 7], "1/16T", 0.3, 0.0, 6000.0, 0.1, TRI, 110, 1, 1),
        ("Berlin School", [0, 3, 7, 10, 12, 10, 7, 3], "1/16", 0.45, 0.0, 1300.0, 0.35, SAW, 120, 0, 2),
        ("Random Walk", [0, 2, 3, 5, 7, 8, 10, 12], "1/8", 0.5, 0.0, 2000.0, 0.3, SQUARE, 96, 3, 3),
        ("Offbeat Chords", [None, 0, None, 0, None, 0, None, 7], "1/8", 0.25, 0.0, 2400.0, 0.2, SAW, 124, 0, 0),
        ("Ratchet Runner", [0, 0, 12, 0, 5, 0, 7, 0], "1/8", 0.4, 0.0, 1800.0, 0.35, SAW, 110, 0, 9),
    ]
    pulse = {"osc1Wave": SQUARE, "osc1Pwm": 0.3, "osc2Fine": 5.0, "mix2": 0.35, "mixSub": 0.25,
             "f1Cutoff": 1800.0, "f1Res": 0.4, "fenvDecay": 0.2, "fenvSustain": 0.0, "fenvAmount": 0.45,
             "attack": 0.001, "decay": 0.18, "sustain": 0.0, "release": 0.1, "tempo": 118, "seqOn": 1,
             "seqDiv": DIV["1/16"], "seqGate": 0.45, "seqSwing": 0.12, "delayBpm": 1, "delayDiv": 9,
             "delayMix": 0.25, "delayFeedback": 0.4}
    pulse.update(vib)
    preset("Pulse Steps", "SEQUENCE", pulse, [TONE, ("Echo", [("delay", 0.4)]), ("Squelch", [("resladder", 0.3)]), RESO])
    for i, (name, pitches, div, gate, swing, cut, res, wave, tempo, direction, scale) in enumerate(seqs):
        v = {"osc1Wave": wave, "osc2Wave": SAW, "osc2Fine": 6.0, "mix2": 0.35, "mixSub": 0.3, "drive": 0.25,
             "f1Cutoff": cut, "f1Res": res, "f2On": 1, "f2Cutoff": cut * 2.5, "fenvDecay": 0.18,
             "fenvSustain": 0.0, "fenvAmount": 0.5, "attack": 0.001, "decay": 0.25, "sustain": 0.2,
             "release": 0.12, "tempo": tempo, "seqOn": 1, "seqDiv": DIV[div], "seqGate": gate,
             "seqSwing": swing, "seqLength": 16, "seqDir": direction, "seqScale": scale, "seqRoot": 9,
             "delayBpm": 1, "delayDiv": DIV["1/8."], "delayMix": 0.18, "delayFeedback": 0.35, "reverbMix": 0.1}
        v.update(steps(pitches, accents=(1, 5, 9, 13), slides=(3, 11) if i % 2 == 0 else ()))
        if name == "Ratchet Runner":
            v.update({"seq3Ratchet": 2, "seq7Ratchet": 3, "seq8Ratchet": 2, "seq5Chance": 70})
        if name == "Acid Line":
            v.update({"f2On": 0, "f1Res": 0.75, "fenvAmount": 0.7, "voiceMode": 1, "glide": 0.06})
        v.update(vib)
        preset(name, "SEQUENCE", v, [TONE, ("Gate", [("decay", 0.5)]), ("Echo", [("delay", 0.4)]), RESO])

    # ---- MIX: the master chain in different orders, each a finished sound.
    mixes = [
        ("Glue Bus", 0, {"compOn": 1, "compThreshold": -24.0, "compRatio": 3.0, "compMakeup": 4.0, "eqOn": 1, "eqLowGain": 2.0}),
        ("Tape Warmth", 120, {"hdriveOn": 1, "hdriveAmount": 8.0, "hdriveChar": -0.4, "eqOn": 1, "eqHighCut": 9000.0}),
        ("Bright Master", 720, {"eqOn": 1, "eqHighGain": 5.0, "eqLowCut": 60.0, "compOn": 1, "compRatio": 2.0, "limiter": 1}),
        ("Pumping Room", 1440, {"compOn": 1, "compThreshold": -30.0, "compRatio": 8.0, "compRelease": 0.3, "compMakeup": 12.0, "reverbMix": 0.35}),
        ("Gated Space", 2000, {"gateOn": 1, "gateThreshold": -40.0, "reverbMix": 0.45, "reverbSize": 0.85}),
        ("Dark Console", 3000, {"eqOn": 1, "eqHighCut": 4000.0, "eqLowGain": 4.0, "hdriveOn": 1, "hdriveAmount": 5.0}),
        ("Wide Mix", 4000, {"stereoWidth": 1.6, "chorusMix": 0.35, "compOn": 1, "compRatio": 2.5}),
        ("Radio Band", 5039, {"eqOn": 1, "eqLowCut": 400.0, "eqHighCut": 3500.0, "eqMidGain": 6.0, "crushMix": 0.3}),
        ("Expanded Keys", 300, {"expOn": 1, "expThreshold": -35.0, "expRatio": 2.5, "eqOn": 1, "eqMidGain": -3.0}),
        ("Loud And Clear", 4500, {"compOn": 1, "compThreshold": -20.0, "compRatio": 6.0, "compMakeup": 6.0, "limiter": 1}),
    ]
    for i, (name, chain, fx) in enumerate(mixes):
        v = {"osc1Wave": SAW, "osc2Wave": SQUARE if i % 2 else SAW, "osc2Fine": 7.0, "mix2": 0.5, "mixSub": 0.2,
             "drive": 0.2, "f1Cutoff": 2200.0, "f1Res": 0.2, "fenvAmount": 0.3, "fenvDecay": 0.5,
             "attack": 0.005, "decay": 0.6, "sustain": 0.7, "release": 0.4, "unison": 2, "reverbMix": 0.15,
             "delayMix": 0.1, "mixChain": chain}
        v.update(fx)
        v.update(vib)
        preset(name, "MIX", v, [("Comp", [("comp", 0.5)]), ("Mid EQ", [("midgain", 0.5)]), ("Saturate", [("hmix", 0.5), ("hdrive", 0.3)]), WIDTH])

    # ---- FX: the master chain turned into the sound.
    fxs = [
        ("Space Echo", {"delayMix": 0.45, "delayFeedback": 0.7, "delayBpm": 1, "delayDiv": DIV["1/8."], "reverbMix": 0.3}),
        ("Bit Storm", {"crushMix": 0.8, "crushBits": 5.0, "crushRate": 4000.0}),
        ("Jet Phaser", {"phaserMix": 0.8, "phaserRate": 0.2, "phaserDepth": 0.9, "phaserFeedback": 0.8}),
        ("Cathedral", {"reverbMix": 0.7, "reverbSize": 0.95, "attack": 0.3, "release": 2.5}),
        ("Ghost Wind", {"mix1": 0.0, "mixNoise": 0.8, "f1Res": 0.7, "f1Cutoff": 900.0, "reverbMix": 0.5, "bedLevel": 0.3}),
        ("Ring Bells", {"mixRing": 0.6, "osc2Semi": 5, "reverbMix": 0.4, "sustain": 0.0, "decay": 1.2}),
        ("Riser", {"mixNoise": 0.4, "f1Cutoff": 300.0, "f1Res": 0.5, "attack": 1.0, "reverbMix": 0.4}),
        ("Broken Radio", {"crushMix": 0.6, "crushBits": 7.0, "eqOn": 1, "eqLowCut": 600.0, "eqHighCut": 3000.0, "hdriveOn": 1}),
    ]
    for i, (name, fx) in enumerate(fxs):
        v = {"osc1Wave": SAW if i % 2 else SQUARE, "osc2Wave": SAW, "osc2Fine": 11.0, "mix2": 0.5, "drive": 0.2,
             "f1Cutoff": 2400.0, "f1Res": 0.25, "attack": 0.01, "decay": 0.8, "sustain": 0.7, "release": 1.2,
             "reverbSize": 0.8}
        v.update(fx)
        v.update(vib)
        if name == "Riser":
            v.update(routes(("env2", "cutoff", 0.7), ("env2", "pitch", 0.1), first=2))
            v.update({"modEnv2Attack": 2.0, "modEnv2Sustain": 1.0})
        else:
            v.update(routes(("lfo2", "cutoff", 0.2), first=2))
        preset(name, "FX", v, [("Amount", [("crush", 0.3), ("phaser", 0.3), ("delay", 0.3)]), ("Feedback", [("feedback", 0.4)]), SPACE, TONE])

    # ---- KEYS
    glass = {"osc1Wave": TRI, "osc2Wave": SINE, "osc2Oct": 1, "osc2Fine": 3.0, "mix2": 0.4, "osc2Fm": 0.18,
             "drive": 0.1, "f1Cutoff": 6000.0, "fenvDecay": 0.6, "fenvSustain": 0.1, "fenvAmount": 0.25,
             "velFilter": 0.4, "attack": 0.001, "decay": 0.9, "sustain": 0.25, "release": 0.6, "chorusMix": 0.25,
             "reverbMix": 0.3, "reverbSize": 0.65}
    glass.update(vib)
    preset("Glass Keys", "KEYS", glass, [("Bell", [("fm12", 0.3)]), ("Bright", [("svf", 0.35)]), SPACE, ("Chorus", [("chorus", 0.5)])])
    keys = [
        ("Electric Tines", SINE, SINE, 1, 0.3, 5000.0, 1.4, 0.2),
        ("Tine Piano", TRI, SINE, 2, 0.2, 4000.0, 1.8, 0.15),
        ("Soft Clavier", SQUARE, TRI, 0, 0.0, 2200.0, 0.6, 0.1),
        ("Mallet Wood", SINE, TRI, 2, 0.15, 3000.0, 0.45, 0.0),
        ("Toy Piano", TRI, SQUARE, 1, 0.1, 6000.0, 0.8, 0.05),
        ("Drawbar Organ", SINE, SINE, 1, 0.0, 8000.0, 0.2, 1.0),
    ]
    for name, w1, w2, oct2, fm, cut, dec, sus in keys:
        v = {"osc1Wave": w1, "osc2Wave": w2, "osc2Oct": oct2, "osc2Fine": 2.0, "mix2": 0.45, "osc2Fm": fm,
             "f1Cutoff": cut, "fenvDecay": dec * 0.5, "fenvSustain": 0.1, "fenvAmount": 0.25, "velFilter": 0.4,
             "attack": 0.001, "decay": dec, "sustain": sus, "release": 0.4, "chorusMix": 0.3, "reverbMix": 0.25}
        if name == "Drawbar Organ":
            v.update({"mix3": 0.4, "osc3Wave": SINE, "osc3Oct": 1, "osc3Semi": 7, "phaserMix": 0.2})
        if name == "Mallet Wood":
            # The short knock needs the compressor to stand beside the held keys.
            v.update({"compOn": 1, "compThreshold": -26.0, "compRatio": 3.0, "compAttack": 0.003, "compMakeup": 8.0})
        v.update(vib)
        preset(name, "KEYS", v, [("Bell", [("fm12", 0.3)]), TONE, SPACE, ("Chorus", [("chorus", 0.5)])])

    # ---- LEAD: Init first, then the leads.
    preset("Init", "LEAD", {}, [("", []), ("", []), ("", []), ("", [])])
    leads = [
        ("Screaming Saw", SAW, SAW, 10.0, 3000.0, 0.35, 0.4, 2),
        ("Square Whistle", SQUARE, SINE, 0.0, 4500.0, 0.1, 0.1, 1),
        ("Mono Solo", SAW, SQUARE, 6.0, 2200.0, 0.4, 0.5, 1),
        ("Fat Unison", SAW, SAW, 18.0, 3500.0, 0.25, 0.3, 2),
        ("Wire Lead", SQUARE, SAW, 3.0, 5000.0, 0.5, 0.2, 1),
        ("Glide Sine", SINE, TRI, 4.0, 6000.0, 0.05, 0.0, 2),
    ]
    for i, (name, w1, w2, fine, cut, res, fenv, mode) in enumerate(leads):
        v = {"osc1Wave": w1, "osc2Wave": w2, "osc2Fine": fine, "mix2": 0.6, "mixSub": 0.1, "drive": 0.35,
             "f1Cutoff": cut, "f1Res": res, "fenvAmount": fenv, "fenvDecay": 0.5, "attack": 0.004,
             "decay": 0.5, "sustain": 0.85, "release": 0.25, "voiceMode": mode, "glide": 0.08,
             "unison": 3 if name == "Fat Unison" else 1, "delayBpm": 1, "delayDiv": DIV["1/8."],
             "delayMix": 0.2, "reverbMix": 0.15, "lfo1Fade": 0.6}
        v.update(routes(("lfo1", "pitch", 0.04, 1), first=1))
        v.update(routes(("at", "cutoff", 0.3), first=2))
        preset(name, "LEAD", v, [TONE, ("Vibrato", [("pitch", 0.03)]), DRIVE, SPACE])

    # ---- PAD: slow attacks, long releases, breathing filters.
    horizon = {"osc1Wave": SAW, "osc2Wave": TRI, "osc2Fine": -6.0, "osc3Wave": SAW, "osc3Oct": 1, "mix2": 0.6,
               "mix3": 0.2, "mixSub": 0.1, "f1Cutoff": 1400.0, "f1Res": 0.22, "f2On": 1, "f2Cutoff": 2200.0,
               "fenvAttack": 0.8, "fenvDecay": 2.0, "fenvSustain": 0.5, "fenvAmount": 0.2, "attack": 0.9,
               "decay": 1.5, "sustain": 0.85, "release": 3.2, "unison": 4, "unisonDetune": 0.35,
               "stereoSpread": 0.9, "lfo2Rate": 0.15, "chorusMix": 0.5, "reverbMix": 0.55, "reverbSize": 0.85,
               "delayMix": 0.2, "delayTime": 0.48}
    horizon.update(vib)
    horizon.update(routes(("lfo2", "cutoff", 0.2), first=2))
    preset("Slow Horizon", "PAD", horizon, [("Open", [("cutoff", 0.4)]), ("Drift", [("lfo2rate", 0.5)]), SPACE, WIDTH])
    pads = [
        ("Warm Blanket", SAW, SAW, 1100.0, 1.2, 0.12),
        ("Glass Choir", TRI, SINE, 3000.0, 0.9, 0.2),
        ("Night Air", SAW, TRI, 800.0, 1.0, 0.08),
        ("Ice Field", SQUARE, SAW, 2500.0, 1.5, 0.25),
        ("Dream Strings", SAW, SQUARE, 1800.0, 0.7, 0.15),
    ]
    for name, w1, w2, cut, att, rate in pads:
        v = {"osc1Wave": w1, "osc2Wave": w2, "osc2Fine": 9.0, "mix2": 0.55, "mixSub": 0.1, "f1Cutoff": cut,
             "f1Res": 0.2, "fenvAttack": att, "fenvDecay": 2.0, "fenvSustain": 0.6, "fenvAmount": 0.2,
             "attack": att, "decay": 1.5, "sustain": 0.9, "release": 3.0, "unison": 3, "unisonDetune": 0.3,
             "stereoSpread": 0.85, "lfo2Rate": rate, "lfo3Rate": rate * 1.7, "chorusMix": 0.45,
             "reverbMix": 0.5, "reverbSize": 0.8}
        if name == "Night Air":
            v.update({"mixNoise": 0.08, "bedLevel": 0.15})
        v.update(vib)
        v.update(routes(("lfo2", "cutoff", 0.2), ("lfo3", "amp", 0.1), first=2))
        preset(name, "PAD", v, [("Open", [("cutoff", 0.4)]), ("Breath", [("lfo2rate", 0.5)]), SPACE, WIDTH])

    # ---- BASS: weight from the sub and the ladder.
    round_bass = {"osc1Wave": SAW, "osc1Oct": -1, "osc2Wave": SQUARE, "osc2Oct": -1, "mix2": 0.5, "mixSub": 0.6,
                  "drive": 0.35, "f1Cutoff": 420.0, "f1Res": 0.35, "f2On": 1, "f2Cutoff": 900.0, "f2Res": 0.25,
                  "fenvAttack": 0.001, "fenvDecay": 0.25, "fenvSustain": 0.0, "fenvAmount": 0.55, "attack": 0.002,
                  "decay": 0.35, "sustain": 0.7, "release": 0.12, "voiceMode": 1, "glide": 0.05, "keyTrack": 0.3,
                  "velFilter": 0.35}
    preset("Round Bass", "BASS", round_bass, [("Cutoff", [("cutoff", 0.5)]), ("Punch", [("fenvamt", 0.4)]), ("Sub", [("sub", 0.35)]), DRIVE])
    basses = [
        ("Reese Growl", SAW, SAW, 14.0, 600.0, 0.3, 0.3),
        ("Sub Thump", SINE, TRI, 0.0, 300.0, 0.1, 0.4),
        ("Rubber Pluck", SQUARE, SAW, 5.0, 350.0, 0.5, 0.7),
    ]
    for name, w1, w2, fine, cut, res, fenv in basses:
        v = {"osc1Wave": w1, "osc1Oct": -1, "osc2Wave": w2, "osc2Oct": -1, "osc2Fine": fine, "mix2": 0.5,
             "mixSub": 0.55, "drive": 0.35, "f1Cutoff": cut, "f1Res": res, "f2On": 1, "f2Cutoff": cut * 2.0,
             "fenvDecay": 0.3, "fenvSustain": 0.0, "fenvAmount": fenv, "attack": 0.002, "decay": 0.4,
             "sustain": 0.75, "release": 0.12, "voiceMode": 1, "glide": 0.04, "keyTrack": 0.3, "velFilter": 0.3}
        if name == "Reese Growl":
            v.update(routes(("lfo2", "cutoff", 0.15), first=2))
            v["lfo2Rate"] = 0.4
        preset(name, "BASS", v, [("Cutoff", [("cutoff", 0.5)]), ("Punch", [("fenvamt", 0.4)]), ("Sub", [("sub", 0.35)]), DRIVE])

    # ---- HIDDEN: a plain sine for reference measurements. The drive shapes
    # even at 0 (its gain is 0.6 there) and so does the amplifier's clipper, so
    # the oscillator goes in low enough that both stay all but linear (THD
    # about 0.03 %), and the volume makes up what it can.
    preset("Sine Reference", "HIDDEN",
           {"osc1Wave": SINE, "mix1": 0.1, "mix2": 0.0, "mixSub": 0.0, "drive": 0.0, "f1On": 0, "f2On": 0,
            "analog": 0.0, "drift": 0.0, "mod1Src": 0, "mod1Via": 0, "mod1Amt": 0.0, "attack": 0.005,
            "sustain": 1.0, "release": 0.05, "volume": 2.0}, [("", []), ("", []), ("", []), ("", [])])
