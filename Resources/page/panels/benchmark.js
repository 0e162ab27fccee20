// The engine benchmark: how many voices this machine renders in time, in
// high quality and in eco mode, against the polyphony setting.
import { registerDialog, openDialog } from "../core/registry.js";
import { call } from "../core/bridge.js";
import { el, setText } from "../core/dom.js";
import { t } from "../core/i18n.js";
import { addMoreItem } from "./more.js";

const modes = ["high", "eco"];
let last = null; // the last result, kept while the page lives

const number = (value) => (Number.isFinite(Number(value)) ? Number(value) : 0);
const percent = (load) => t("benchmark.percent", { n: (number(load) * 100).toFixed(load < 0.01 ? 2 : 1) });

function measurement(value) {
  const m = value && typeof value === "object" ? value : {};
  return { maxVoices: Math.max(0, Math.min(69, Math.trunc(number(m.maxVoices)))), base: number(m.base),
           perVoice: number(m.perVoice), worstBlock: number(m.worstBlock) };
}

registerDialog({
  id: "benchmark", title: "Engine benchmark", titleKey: "benchmark.title",
  build(body) {
    let running = false;
    let polyphony = null;
    let quality = "high";
    const table = el("table", { class: "benchmark", id: "benchmarkTable" });
    const verdict = el("p", { class: "benchmark-verdict", id: "benchmarkVerdict" });
    const note = el("p", { class: "benchmark-note", id: "benchmarkNote", role: "status" });
    const run = el("button", { type: "button", class: "primary", id: "benchmarkRun" }, t("benchmark.run"));

    const render = () => {
      run.disabled = running;
      setText(run, t(running ? "benchmark.running" : "benchmark.run"));
      if (!last) { table.replaceChildren(); setText(verdict, ""); return; }
      const result = { high: measurement(last.high), eco: measurement(last.eco) };
      const row = (key, cell) => el("tr", {}, el("th", { scope: "row", text: t(`benchmark.${key}`) }),
                                    ...modes.map((mode) => el("td", { class: mode === quality ? "current" : "", text: cell(result[mode]) })));
      table.replaceChildren(
        el("thead", {}, el("tr", {}, el("th", {}), ...modes.map((mode) => el("th", { scope: "col", class: mode === quality ? "current" : "", text: t(`benchmark.mode.${mode}`) })))),
        el("tbody", {},
           row("maxVoices", (m) => String(m.maxVoices)),
           row("base", (m) => percent(m.base)),
           row("perVoice", (m) => percent(m.perVoice)),
           row("worstBlock", (m) => percent(m.worstBlock))));
      if (Number.isInteger(polyphony)) {
        const fits = result[quality].maxVoices >= polyphony;
        setText(verdict, t(fits ? "benchmark.fits" : "benchmark.tooMany",
                           { polyphony, mode: t(`benchmark.mode.${quality}`), n: result[quality].maxVoices }));
        verdict.classList.toggle("bad", !fits);
      }
      setText(note, t("benchmark.rate", { rate: Math.round(number(last.rate)), block: Math.trunc(number(last.block)) }));
    };

    run.addEventListener("click", async () => {
      if (running) return;
      running = true;
      setText(note, t("benchmark.wait"));
      render();
      const answer = await call("benchmark");
      running = false;
      // An empty answer: a benchmark started earlier still runs.
      if (answer && typeof answer === "object" && answer.high && answer.eco) last = answer;
      else setText(note, t("benchmark.busy"));
      render();
    });

    body.append(el("p", { class: "benchmark-intro", text: t("benchmark.intro") }), table, verdict, note,
                el("div", { class: "feedback-row feedback-actions" }, run));
    Promise.all([call("polyphony"), call("quality")]).then(([p, q]) => {
      polyphony = Number.isInteger(p) ? p : null;
      quality = q === "eco" ? "eco" : "high";
      render();
    });
    render();
  },
});

addMoreItem({ order: 30, key: "benchmark.open", english: "Engine benchmark", open: () => openDialog("benchmark") });
