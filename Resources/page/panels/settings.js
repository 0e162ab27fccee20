// Settings: the page's size and zoom, the frame rate, the engine (voices,
// quality, cores, sleep), the audio device, the language, and about. The
// file choosers' titles follow the page's language.
import { registerDialog, openDialog, addHeaderTool } from "../core/registry.js";
import { call } from "../core/bridge.js";
import { el, setText } from "../core/dom.js";
import { t, onLanguageChange, setLanguage, currentLanguage, builtInLanguages } from "../core/i18n.js";
import { getPref, setPref } from "../core/prefs.js";
import { design, designWidths, designHeights, setDesign } from "../core/layout.js";
import { label, statusLine } from "../sound/ui.js";

const languageNames = { en: "English", nl: "Nederlands", de: "Deutsch", fr: "Français", es: "Español" };
const frameRates = [0, 30, 60, 90, 120, 144, 240];

// The titles of the native file choosers, in the page's language.
export function chooserTitles() {
  return {
    saveRecording: t("settings.chooser.saveRecording", null, "Save the recording"),
    loadScala: t("settings.chooser.loadScala", null, "Load a Scala tuning (.scl)"),
    exportSession: t("settings.chooser.exportSession", null, "Export session"),
    saveSound: t("settings.chooser.saveSound", null, "Save this sound"),
    saveMoment: t("settings.chooser.saveMoment", null, "Save this moment"),
    addFile: t("settings.chooser.addFile", null, "Orvo: add a screenshot or file"),
    importPresets: t("settings.chooser.importPresets", null, "Import Orvo presets"),
    exportAll: t("settings.chooser.exportAll", null, "Export all your presets"),
    exportSound: t("settings.chooser.exportSound", null, "Export this sound"),
  };
}
// Runs at start too: setting the first language tells the listeners.
onLanguageChange(() => call("chooserTitles", chooserTitles()));

const select = (id, options, value, onchange) => {
  const node = el("select", { class: "select", id, onchange: () => onchange(node.value) },
                  options.map(([v, text]) => el("option", { value: String(v) }, text)));
  node.value = String(value);
  return node;
};
const check = (id, onchange) => {
  const node = el("input", { type: "checkbox", id, onchange: () => onchange(node.checked) });
  return node;
};
const row = (key, english, ...controls) =>
  el("div", { class: "settings-row" }, el("span", { class: "settings-label", "data-t": key }, english), el("div", { class: "settings-controls" }, controls));

registerDialog({
  id: "settings", title: "Settings", titleKey: "settings.title",
  build(body) {
    body.closest(".dialog").classList.add("dialog-settings");
    const status = statusLine();

    const width = select("settingsWidth", designWidths.map((w) => [w, String(w)]), design.width, (v) => applySize(+v, +height.value));
    const height = select("settingsHeight", designHeights.map((h) => [h, String(h)]), design.height, (v) => applySize(+width.value, +v));
    const applySize = async (w, h) => {
      await setDesign(w, h);
      width.value = String(design.width);
      height.value = String(design.height);
      showZoom(await call("zoom"));
    };

    const zoomWanted = () => { const z = Number(getPref("zoom", 1)); return Number.isFinite(z) ? Math.min(2, Math.max(0.5, z)) : 1; };
    const zoom = el("input", { type: "range", id: "settingsZoom", min: 50, max: 200, step: 5, value: Math.round(zoomWanted() * 100) });
    const zoomText = el("span", { class: "settings-value", id: "settingsZoomText" });
    const zoomLimited = el("span", { class: "settings-note", id: "settingsZoomLimited", hidden: true });
    const showZoom = (effective) => {
      const wanted = zoomWanted();
      setText(zoomText, `${Math.round(wanted * 100)}%`);
      const got = Number(effective);
      const limited = Number.isFinite(got) && got < wanted - 0.005;
      zoomLimited.hidden = !limited;
      if (limited) setText(zoomLimited, t("settings.zoomLimited", { n: Math.round(got * 100) }, "The screen allows {n}%"));
    };
    zoom.addEventListener("input", () => setText(zoomText, `${zoom.value}%`));
    zoom.addEventListener("change", async () => {
      setPref("zoom", Number(zoom.value) / 100);
      showZoom(await call("zoom", Number(zoom.value) / 100));
    });

    const frameRate = select("settingsFrameRate", frameRates.map((r) => [r, r ? t("settings.perSecond", { n: r }, "{n} per second") : t("settings.frameAuto", null, "As the screen")]), 0,
                             async (v) => showFrameRate(await call("frameRate", Number(v))));
    const screenRate = el("span", { class: "settings-note", id: "settingsScreenRate" });
    const showFrameRate = (answer) => {
      if (!answer || typeof answer !== "object") return;
      const choice = Number.isInteger(answer.choice) ? answer.choice : 0;
      if (!frameRates.includes(choice)) frameRate.appendChild(el("option", { value: String(choice) }, t("settings.perSecond", { n: choice }, "{n} per second")));
      frameRate.value = String(choice);
      setText(screenRate, Number.isInteger(answer.screen) ? t("settings.screenRate", { n: answer.screen }, "screen: {n} Hz") : "");
    };

    const polyphony = el("input", { type: "number", class: "text number", id: "settingsPolyphony", min: 1, max: 169, step: 1 });
    const showPolyphony = (n) => { if (Number.isInteger(n)) polyphony.value = String(n); };
    polyphony.addEventListener("change", async () => showPolyphony(await call("polyphony", Math.round(Number(polyphony.value) || 1))));

    const quality = select("settingsQuality", [["high", t("settings.qualityHigh", null, "High")], ["eco", t("settings.qualityEco", null, "Eco (lighter on the processor)")]], "high",
                           async (v) => { quality.value = (await call("quality", v)) === "eco" ? "eco" : "high"; });
    const multicore = check("settingsMulticore", async (on) => {
      multicore.checked = !!(await call("multicore", on));
      showPolyphony(await call("polyphony"));
    });
    const sleep = check("settingsSleep", async (on) => { sleep.checked = !!(await call("engineSleep", on)); });

    const audio = el("button", { type: "button", class: "btn", id: "settingsAudio", hidden: true, "data-t": "settings.audioOpen",
                                 onclick: () => call("audioSettings", "open") }, "Audio and MIDI devices…");
    const audioRow = row("settings.audio", "Audio", audio);
    audioRow.hidden = true;

    const language = select("settingsLanguage", builtInLanguages.map((c) => [c, languageNames[c]]), currentLanguage(), (code) => setLanguage(code));
    const about = el("span", { class: "settings-about", id: "settingsAbout" });

    body.append(
      el("div", { class: "settings-group" }, label("settings.display", "Display", "h3", { class: "pane-title" }),
        row("settings.size", "Design size", width, el("span", { class: "dim" }, "×"), height),
        row("settings.zoom", "Zoom", zoom, zoomText, zoomLimited),
        row("settings.frameRate", "Frame rate", frameRate, screenRate)),
      el("div", { class: "settings-group" }, label("settings.engine", "Engine", "h3", { class: "pane-title" }),
        row("settings.polyphony", "Voices", polyphony),
        row("settings.quality", "Quality", quality),
        row("settings.multicore", "Use several cores", multicore),
        row("settings.sleep", "Sleep when silent", sleep),
        audioRow),
      el("div", { class: "settings-group" }, label("settings.general", "General", "h3", { class: "pane-title" }),
        row("settings.language", "Language", language),
        row("settings.about", "About", about)),
      status);

    (async () => {
      showZoom(await call("zoom"));
      showFrameRate(await call("frameRate"));
      showPolyphony(await call("polyphony"));
      quality.value = (await call("quality")) === "eco" ? "eco" : "high";
      multicore.checked = !!(await call("multicore"));
      sleep.checked = !!(await call("engineSleep"));
      const available = (await call("audioSettings", "state")) === true;
      audio.hidden = !available;
      audioRow.hidden = !available;
      const a = await call("about");
      if (a && typeof a === "object")
        setText(about, `${String(a.name || "").slice(0, 40)} ${String(a.version || "").slice(0, 20)} · ${String(a.company || "").slice(0, 40)}`);
    })();
    const stop = onLanguageChange(() => openDialog("settings"));
    return stop;
  },
});

{
  const gear = addHeaderTool({ id: "settingsButton", label: "⚙", onClick: () => openDialog("settings") });
  gear.classList.add("settings-gear");
  gear.dataset.tLabel = "settings.open";
  gear.dataset.tTitle = "settings.open";
  gear.setAttribute("aria-label", "Settings");
  gear.title = "Settings";
}
