// The Effects tab: the master chain's order and units, the effects and the
// Atmos layer, with the dynamics meters and the EQ's spectrum.
import { registerSoundTab } from "../core/tabContent.js";
import { el } from "../core/dom.js";
import { on } from "../core/bridge.js";
import { live } from "../core/live.js";

function meter(id, label, key) {
  return el("div", { class: "meter", "data-meter": id },
            el("span", { class: "meter-label", "data-t": key }, label),
            el("span", { class: "meter-track" }, el("span", { class: "meter-fill" })));
}

registerSoundTab({
  id: "effects", order: 30, label: "Effects",
  arrangement: { col: [
    { row: ["chain"] },
    { row: ["gate", "comp", "expander", "hdrive"] },
    { row: ["eq", "stereo", "atmos"] },
    { row: ["chorus", "delay", "reverb", "phaser", "crusher"] },
  ] },
  decorate(content) {
    const chain = content.querySelector('[data-section="chain"] .section-body');
    const meters = el("div", { class: "dyn-meters", "aria-hidden": "true" },
                      meter("gr", "GR", "meter.gr"), meter("in", "In", "meter.in"), meter("out", "Out", "meter.out"),
                      meter("left", "L", "meter.left"), meter("right", "R", "meter.right"),
                      el("span", { class: "gate-lamp", "data-t": "meter.gate" }, "Gate"));
    chain.appendChild(meters);
    const eq = content.querySelector('[data-section="eq"] .section-body');
    const canvas = el("canvas", { class: "spectrum", width: 240, height: 64, "aria-hidden": "true" });
    eq.prepend(canvas);
    live.onDynamics((dyn) => {
      const set = (id, level) => {
        const fill = meters.querySelector(`[data-meter="${id}"] .meter-fill`);
        fill.style.width = `${Math.round(Math.min(1, Math.max(0, level)) * 100)}%`;
      };
      set("gr", Math.min(1, Math.abs(Number(dyn[0]) || 0) / 24));
      set("in", Number(dyn[2]) || 0);
      set("out", Number(dyn[3]) || 0);
      set("left", Number(dyn[4]) || 0);
      set("right", Number(dyn[5]) || 0);
      meters.querySelector(".gate-lamp").classList.toggle("on", !!dyn[1]);
    });
    live.onSpectrum((bands) => drawSpectrum(canvas, bands));
  },
});

function drawSpectrum(canvas, bands) {
  const g = canvas.getContext("2d");
  const w = canvas.width, h = canvas.height;
  g.clearRect(0, 0, w, h);
  if (!Array.isArray(bands) || bands.length === 0) return;
  const bar = w / bands.length;
  g.fillStyle = "rgba(95,224,200,0.75)";
  bands.forEach((v, i) => {
    const level = Math.min(1, Math.max(0, Number(v) || 0));
    g.fillRect(i * bar, h - level * h, Math.max(1, bar - 1), level * h);
  });
}
