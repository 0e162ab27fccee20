// Settings that survive a reload, the large design size, the chooser titles
// in the page's language, the lessons against the real controls and
// presets, and the sound panels' texts in every language.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join, dirname } from "node:path";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { PageRig, shotDir } from "./support/pageRig.mjs";
import { callNative, until } from "./support/sound.mjs";

const langDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "Resources", "lang");
const readLang = (name) => JSON.parse(readFileSync(join(langDir, name), "utf8"));
const others = ["nl", "de", "fr", "es"];

const rig = new PageRig();
let page;

before(async () => {
  await rig.start({ width: 1280, height: 760 });
  // Records the page's native calls (name and arguments).
  await rig.page.addInitScript(() => {
    let juce;
    Object.defineProperty(window, "Juce", { configurable: true, get: () => juce, set: (v) => {
      const get = v.getNativeFunction;
      juce = Object.freeze({ ...v, getNativeFunction: (name) => {
        const f = get(name);
        return (...a) => { (window.__calls ||= []).push([name, a]); return f(...a); };
      } });
    } });
  });
  page = await rig.open();
});

const titlesSent = () => page.evaluate(() => (window.__calls || []).filter(([n]) => n === "chooserTitles").map(([, a]) => a[0]));

after(() => rig.stop());

async function reload() {
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
}

async function openSettings() {
  await page.click("#settingsButton");
  await page.waitForFunction(() => document.querySelector("#settingsAbout")?.textContent !== "");
}

test("settings survive a reload", async () => {
  await openSettings();
  assert.equal(await page.textContent("#settingsAbout"), "Orvo 1.2.7 · LODESTAR21");
  // The page host is a plug-in: no device settings to offer.
  assert.equal(await page.isVisible("#settingsAudio"), false);
  await page.fill("#settingsPolyphony", "24");
  await page.press("#settingsPolyphony", "Enter");
  await until(async () => (await callNative(page, "polyphony")) === 24, 3000, "the polyphony");
  await page.selectOption("#settingsQuality", "eco");
  await page.selectOption("#settingsFrameRate", "30");
  await page.uncheck("#settingsSleep");
  await page.check("#settingsMulticore");
  await until(async () => (await callNative(page, "multicore")) === true && (await callNative(page, "engineSleep")) === false, 3000, "the switches");
  await until(async () => (await callNative(page, "frameRate")).choice === 30, 3000, "the frame rate");

  await reload();
  await openSettings();
  assert.equal(await page.inputValue("#settingsPolyphony"), "24");
  assert.equal(await page.inputValue("#settingsQuality"), "eco");
  assert.equal(await page.inputValue("#settingsFrameRate"), "30");
  assert.equal(await page.isChecked("#settingsSleep"), false);
  assert.equal(await page.isChecked("#settingsMulticore"), true);
  await page.screenshot({ path: join(shotDir, "settings-en.png") });

  // Back to the defaults for the tests that follow.
  await page.selectOption("#settingsQuality", "high");
  await page.selectOption("#settingsFrameRate", "0");
  await page.check("#settingsSleep");
  await page.uncheck("#settingsMulticore");
  await until(async () => (await callNative(page, "quality")) === "high" && (await callNative(page, "multicore")) === false, 3000, "the defaults");
  await page.keyboard.press("Escape");
});

test("the design size 1700x850 lays out cleanly and stays after a reload", async () => {
  await page.setViewportSize({ width: 1700, height: 850 });
  await openSettings();
  await page.selectOption("#settingsWidth", "1700");
  await page.selectOption("#settingsHeight", "850");
  await until(async () => (await callNative(page, "width")) === 1700 && (await callNative(page, "height")) === 850, 3000, "the size");
  await page.keyboard.press("Escape");
  await reload();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.design), "1700x850");

  // Nothing of the header, the editing tools or the Perform tab spills
  // out of the stage or over its neighbours.
  await page.click("#tab-perform");
  const faults = await page.evaluate(() => {
    const stage = document.getElementById("stage").getBoundingClientRect();
    const out = [];
    const inside = (n) => { const r = n.getBoundingClientRect(); return r.left >= stage.left - 1 && r.right <= stage.right + 1 && r.top >= stage.top - 1 && r.bottom <= stage.bottom + 1; };
    for (const n of document.querySelectorAll("#header > *, #headerTools > *, #editTools button, .perform-section, .perform-section button"))
      if (n.getClientRects().length && !inside(n)) out.push(n.id || n.className);
    const tabs = [...document.querySelectorAll("#tabs .tab")].map((n) => n.getBoundingClientRect());
    const tools = document.getElementById("editTools").getBoundingClientRect();
    if (tabs.some((r) => r.right > tools.left)) out.push("tabs under the editing tools");
    for (const s of document.querySelectorAll(".perform-section"))
      if (s.scrollWidth > s.clientWidth + 1) out.push(`${s.dataset.perform} too narrow`);
    return out;
  });
  assert.deepEqual(faults, []);
  await page.screenshot({ path: join(shotDir, "design-1700x850.png") });

  await page.click("#presetsButton");
  await page.waitForSelector("#presetList .preset");
  const dialog = await page.$eval(".dialog-browser", (n) => { const r = n.getBoundingClientRect(); return r.right <= innerWidth && r.bottom <= innerHeight; });
  assert.equal(dialog, true);
  await page.screenshot({ path: join(shotDir, "design-1700x850-browser.png") });
  await page.keyboard.press("Escape");

  await openSettings();
  await page.selectOption("#settingsWidth", "1280");
  await page.selectOption("#settingsHeight", "760");
  await until(async () => (await callNative(page, "width")) === 1280, 3000, "the size");
  await page.keyboard.press("Escape");
  await page.setViewportSize({ width: 1280, height: 760 });
});

test("every lesson names controls and presets that exist, and plays through the demo", async () => {
  const learn = await page.evaluate(() => fetch("learn.json").then((r) => r.json()));
  const known = await page.evaluate(() => [...window.Juce.sliderNames(), ...window.Juce.toggleNames(), ...window.Juce.comboBoxNames()]);
  const presets = (await callNative(page, "presetState")).presets.map((p) => p.name);
  const onPage = await page.evaluate(() => [...document.querySelectorAll(".ctl[data-id]")].map((n) => n.dataset.id));
  assert.deepEqual(learn.lessons.map((l) => l.id), ["firstSound", "filterEnvelopes", "modulation", "sequencer", "presets"]);
  const wrong = [];
  for (const lesson of learn.lessons)
    for (const [i, step] of lesson.steps.entries()) {
      if (step.control && !(known.includes(step.control) && onPage.includes(step.control))) wrong.push(`${lesson.id}/${i}: ${step.control}`);
      if (step.preset && !presets.includes(step.preset)) wrong.push(`${lesson.id}/${i}: ${step.preset}`);
      if (step.play && !["melody", "arp", "chords"].includes(step.play)) wrong.push(`${lesson.id}/${i}: ${step.play}`);
      if (!step.text) wrong.push(`${lesson.id}/${i}: no text`);
    }
  assert.deepEqual(wrong, []);

  // Every language has every lesson with as many steps.
  for (const code of others) {
    const own = readLang(`lang-${code}-learn.json`);
    for (const lesson of learn.lessons) {
      assert.equal(typeof own[lesson.id]?.title, "string", `${code} ${lesson.id}`);
      assert.equal(own[lesson.id].steps.length, lesson.steps.length, `${code} ${lesson.id}`);
    }
  }

  // A step points at its control on its tab, loads its preset and plays.
  await page.click("#lessonsButton");
  await page.click('.lesson-open[data-lesson="filterEnvelopes"]');
  await page.click("#lessonPreset");
  await until(async () => { const s = await callNative(page, "presetState"); return s.presets[s.current]?.name === "Filter Sweep"; }, 3000, "the lesson's preset");
  await page.click("#lessonNext");
  await page.waitForSelector('.ctl[data-id="f1Cutoff"].lesson-point');
  assert.equal(await page.getAttribute("#tab-sound", "aria-selected"), "true");
  await page.click("#lessonPlay");
  await until(() => callNative(page, "demo", "chain").then((c) => c.at > 0.1), 3000, "the phrase");
  await page.screenshot({ path: join(shotDir, "lesson-en.png") });
  await callNative(page, "demo", "halt");
});

test("the sound panels' texts are complete in every language; the choosers' titles follow it", async () => {
  // Every markup key the panels show, gathered from the page with each one open.
  const keys = new Set();
  const gather = () => page.evaluate(() => [...document.querySelectorAll("[data-t], [data-t-label], [data-t-title]")]
    .flatMap((n) => [n.dataset.t, n.dataset.tLabel, n.dataset.tTitle]).filter(Boolean));
  for (const open of ["#presetsButton", "#presetSaveButton", "#settingsButton"]) {
    await page.click(open);
    await page.waitForTimeout(150);
    (await gather()).forEach((k) => keys.add(k));
    await page.keyboard.press("Escape");
  }
  await page.click("#presetsButton");
  await page.click("#presetPaste");
  (await gather()).forEach((k) => keys.add(k));
  await page.keyboard.press("Escape");
  await page.click("#tab-perform");
  (await gather()).forEach((k) => keys.add(k));
  const ours = [...keys].filter((k) => /^(presets|editing|split|chords|tuning|midiLearn|settings|lessons)\./.test(k) || k === "tab.perform");
  assert.ok(ours.length > 80, `${ours.length} keys`);
  const placeholders = (text) => (text.match(/\{\w+\}/g) || []).sort().join();
  const english = readLang("lang-en-ui.json");
  const uiKeys = Object.keys(english).filter((k) => /^(presets|editing|split|chords|tuning|midiLearn|settings|lessons)\./.test(k));
  for (const code of others) {
    const pageTexts = readLang(`lang-${code}-page.json`);
    const ui = readLang(`lang-${code}-ui.json`);
    assert.deepEqual(ours.filter((k) => typeof pageTexts[k] !== "string" || !pageTexts[k]), [], `${code} page`);
    assert.deepEqual(uiKeys.filter((k) => typeof ui[k] !== "string" || placeholders(ui[k]) !== placeholders(english[k])), [], `${code} ui`);
  }

  // The kinds' names exist for every language too.
  const kinds = readLang("lang-kinds.json");
  for (const code of ["en", ...others]) assert.deepEqual(kinds.kinds.filter((k) => !kinds.names[code][k]), [], code);

  // French: the choosers get French titles; the Perform tab, settings and a lesson in French.
  const sent = await titlesSent();
  assert.equal(sent.at(-1).importPresets, "Import Orvo presets");
  assert.equal(Object.keys(sent.at(-1)).length, 9);
  await page.click("#languageButton");
  await page.click('.menu [role="option"]:has-text("Français")');
  await until(async () => (await titlesSent()).at(-1).importPresets === "Importer des presets Orvo", 3000, "French titles");
  assert.equal((await titlesSent()).at(-1).loadScala, "Charger un accordage Scala (.scl)");
  await page.click("#tab-perform");
  await page.click("#tuningLoad");
  await rig.nextLine("chooser");
  await rig.ask("choose");
  assert.equal(await page.textContent("#tab-perform"), "Scène");
  await page.screenshot({ path: join(shotDir, "perform-fr.png") });
  await openSettings();
  assert.equal(await page.textContent('[data-t="settings.language"]'), "Langue");
  await page.screenshot({ path: join(shotDir, "settings-fr.png") });
  await page.keyboard.press("Escape");
  if (!(await page.$("#lessonCard"))) await page.click("#lessonsButton");
  while (!(await page.$("#lessonList"))) await page.click("#lessonBack");
  assert.equal(await page.textContent('.lesson-open[data-lesson="firstSound"]'), "Votre premier son");
  await page.click('.lesson-open[data-lesson="modulation"]');
  await page.click("#lessonNext");
  await page.screenshot({ path: join(shotDir, "lesson-fr.png") });
  assert.deepEqual(rig.consoleErrors, []);
});
