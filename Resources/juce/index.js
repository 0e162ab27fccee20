// The page's side of the parameter controls and native functions, on the
// bridge's window.__JUCE__ backend. Classic script: it sets window.Juce.
(function () {
  "use strict";
  const backend = window.__JUCE__.backend;
  const data = window.__JUCE__.initialisationData || {};

  // NormalisableRange maths (symmetric skew off).
  class Range {
    constructor(start = 0, end = 1, interval = 0, skew = 1) {
      this.start = start; this.end = end; this.interval = interval; this.skew = skew;
    }
    convertFrom0to1(p) {
      p = Math.min(1, Math.max(0, p));
      if (this.skew !== 1 && p > 0)
        p = Math.exp(Math.log(p) / this.skew);
      return this.start + (this.end - this.start) * p;
    }
    convertTo0to1(v) {
      const span = this.end - this.start;
      if (!(span > 0)) return 0;
      let p = Math.min(1, Math.max(0, (v - this.start) / span));
      if (this.skew !== 1 && p > 0)
        p = Math.pow(p, this.skew);
      return p;
    }
    snapToLegalValue(v) {
      if (this.interval > 0)
        v = this.start + this.interval * Math.floor((v - this.start) / this.interval + 0.5);
      return Math.min(this.end, Math.max(this.start, v));
    }
  }

  // A list of listeners; add returns a function that removes it.
  class ListenerList {
    constructor() { this.listeners = new Set(); }
    add(fn) { this.listeners.add(fn); return () => this.listeners.delete(fn); }
    call(...args) { for (const fn of [...this.listeners]) { try { fn(...args); } catch (e) { report(e); } } }
  }

  function report(error) {
    try { console.error(error); } catch (e) { /* nothing to tell */ }
  }

  // One state per control name: "value" is in page units (plain for sliders,
  // bool for toggles, normalised for combo boxes).
  class ControlState {
    constructor(kind, name) {
      this.kind = kind;
      this.name = name;
      this.identifier = "__juce__" + kind + name;
      this.properties = { name: "", parameterIndex: -1, start: 0, end: 1, skew: 1, interval: 0, numSteps: 2, label: "", choices: [] };
      this.range = new Range();
      this.value = kind === "toggle" ? false : 0;
      this.known = false;        // a value arrived from the native side
      this.dragging = 0;         // open drag gestures (one per pointer at most)
      this.valueChangedEvent = new ListenerList();
      this.propertiesChangedEvent = new ListenerList();
      backend.addEventListener(this.identifier, (e) => this.handleEvent(e));
      this.requestInitialUpdate();
    }
    requestInitialUpdate() { backend.emitEvent(this.identifier, { eventType: "requestInitialUpdate" }); }
    handleEvent(e) {
      if (!e || typeof e !== "object") return;
      if (e.eventType === "propertiesChanged") {
        Object.assign(this.properties, e);
        delete this.properties.eventType;
        if (this.kind === "slider")
          this.range = new Range(+e.start, +e.end, +e.interval, +e.skew);
        this.propertiesChangedEvent.call(this.properties);
      } else if (e.eventType === "valueChanged") {
        this.take(e.value, false);
      }
    }
    // A value from the native side. An echo of the page's own edit leaves a
    // control in a drag alone: the page has sent newer values since.
    take(value, own) {
      if (own && this.dragging > 0) return;
      this.value = this.kind === "toggle" ? !!value : +value;
      this.known = true;
      this.valueChangedEvent.call(this.value);
    }
    send(value) {
      this.value = value;
      backend.emitEvent(this.identifier, { eventType: "valueChanged", value });
      this.valueChangedEvent.call(this.value);
    }
    sliderDragStarted() { ++this.dragging; backend.emitEvent(this.identifier, { eventType: "sliderDragStarted" }); }
    sliderDragEnded() {
      if (this.dragging <= 0) return;
      --this.dragging;
      backend.emitEvent(this.identifier, { eventType: "sliderDragEnded" });
    }
  }

  class SliderState extends ControlState {
    constructor(name) { super("slider", name); }
    getScaledValue() { return this.value; }
    getNormalisedValue() { return this.range.convertTo0to1(this.value); }
    setScaledValue(v) {
      if (!Number.isFinite(v)) return;
      this.send(this.range.snapToLegalValue(v));
    }
    setNormalisedValue(p) {
      if (!Number.isFinite(p)) return;
      this.setScaledValue(this.range.convertFrom0to1(p));
    }
  }

  class ToggleState extends ControlState {
    constructor(name) { super("toggle", name); }
    getValue() { return this.value; }
    setValue(on) { this.send(!!on); }
  }

  class ComboBoxState extends ControlState {
    constructor(name) { super("comboBox", name); }
    getChoiceIndex() {
      const n = this.properties.choices.length;
      return n > 1 ? Math.round(this.value * (n - 1)) : 0;
    }
    setChoiceIndex(index) {
      const n = this.properties.choices.length;
      if (n < 1) return;
      index = Math.min(n - 1, Math.max(0, Math.round(index)));
      this.send(n > 1 ? index / (n - 1) : 0);
    }
  }

  const states = { slider: new Map(), toggle: new Map(), comboBox: new Map() };
  const makers = { slider: SliderState, toggle: ToggleState, comboBox: ComboBoxState };
  function stateOf(kind, name) {
    let state = states[kind].get(name);
    if (!state) {
      state = new makers[kind](name);
      states[kind].set(name, state);
    }
    return state;
  }

  // Later values arrive only as "params" batches.
  backend.addEventListener("params", (p) => {
    if (!p || typeof p !== "object") return;
    const own = new Set(Array.isArray(p.own) ? p.own : []);
    for (const [key, kind] of [["k", "slider"], ["t", "toggle"], ["c", "comboBox"]]) {
      const values = p[key];
      if (!values || typeof values !== "object") continue;
      for (const name of Object.keys(values)) {
        const state = states[kind].get(name);
        if (state) state.take(values[name], own.has(name));
      }
    }
  });

  let nextResultId = 1;
  const pending = new Map();
  backend.addEventListener("__juce__complete", (p) => {
    if (!p || typeof p !== "object") return;
    const resolve = pending.get(p.promiseId);
    if (resolve) {
      pending.delete(p.promiseId);
      resolve(p.result);
    }
  });

  function getNativeFunction(name) {
    return (...params) => new Promise((resolve) => {
      const resultId = nextResultId++;
      pending.set(resultId, resolve);
      backend.emitEvent("__juce__invoke", { name, params, resultId });
    });
  }

  const listed = (key) => (Array.isArray(data[key]) ? data[key] : []);

  window.Juce = Object.freeze({
    Range,
    getNativeFunction,
    getSliderState: (name) => stateOf("slider", name),
    getToggleState: (name) => stateOf("toggle", name),
    getComboBoxState: (name) => stateOf("comboBox", name),
    sliderNames: () => listed("__juce__sliders"),
    toggleNames: () => listed("__juce__toggles"),
    comboBoxNames: () => listed("__juce__comboBoxes"),
    functionNames: () => listed("__juce__functions"),
    allStates: () => [...states.slider.values(), ...states.toggle.values(), ...states.comboBox.values()],
    getBackendResourceAddress: (path) => new URL(String(path).replace(/^\/+/, ""), document.baseURI).href,
  });
})();
