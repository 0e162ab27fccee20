// What the page writes: value texts as the native side forms them, the master
// chain's order for every code, and every language complete.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { rigForTests } from "./support/pageRig.mjs";

const resources = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "Resources");
const readJson = (name) => JSON.parse(readFileSync(join(resources, name), "utf8"));

let page;
const rig = rigForTests((p) => { page = p; });

test("value texts equal the native texts at both ends, the default and the centre", async () => {
  const samples = await rig.ask("texts");
  assert.ok(Object.keys(samples).length > 120);
  const wrong = await page.evaluate((samples) => {
    const { formatValue, controlTable } = window.__orvoPage;
    const out = [];
    for (const [id, list] of Object.entries(samples))
      for (const [plain, text] of list) {
        const shown = formatValue(controlTable.get(id).form, plain);
        if (shown !== text) out.push({ id, plain, text, shown });
      }
    return out;
  }, samples);
  assert.deepEqual(wrong, []);

  // And as a control shows it, for values that sit on a rounding edge.
  const edges = [["fenvAttack", 0.9996, "1000 ms"], ["lfo1Rate", 9.999, "10.00 Hz"], ["compThreshold", -0.04, "-0.0 dB"], ["balance", -0.35, "-35%"]];
  for (const [id, plain] of edges) await rig.ask(`set ${id} ${plain}`);
  for (const [id, , text] of edges) {
    await page.waitForFunction(([id, text]) =>
      document.querySelector(`.ctl[data-id="${id}"] [role="slider"]`).getAttribute("aria-valuetext") === text, [id, text], { timeout: 5000 })
      .catch(async () => assert.fail(`${id}: ${await page.getAttribute(`.ctl[data-id="${id}"] [role="slider"]`, "aria-valuetext")}`));
  }
});

test("the chain shows the unit order of every code, and moving a unit sends its code", async () => {
  const orders = await rig.ask("mixchain");
  assert.equal(orders.length, 5040);
  const wrong = await page.evaluate((orders) => {
    const { decodeMixChain, encodeMixChain } = window.__orvoPage;
    return orders.map((o, v) => [v, o]).filter(([v, o]) => decodeMixChain(v).join() !== o.join() || encodeMixChain(o) !== v).map(([v]) => v);
  }, orders);
  assert.deepEqual(wrong, []);

  await page.click("#tab-effects");
  await rig.ask("set mixChain 0");
  const order = () => page.$$eval('.ctl[data-id="mixChain"] .chain-unit', (n) => n.map((u) => Number(u.dataset.unit)));
  await page.waitForFunction(() => document.querySelector('.ctl[data-id="mixChain"] .chain-unit')?.dataset.unit === "0");
  assert.deepEqual(await order(), orders[0]);
  // The third unit one place later.
  await page.click('.ctl[data-id="mixChain"] .chain-unit:nth-child(3) .chain-move:last-child');
  const expected = [...orders[0]];
  expected.splice(3, 0, expected.splice(2, 1)[0]);
  const code = orders.findIndex((o) => o.join() === expected.join());
  for (let i = 0; i < 50 && (await rig.ask("get mixChain")) !== code; ++i) await new Promise((r) => setTimeout(r, 50));
  assert.equal(await rig.ask("get mixChain"), code);
  assert.deepEqual(await order(), expected);
});

const placeholders = (text) => [...String(text).matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test("each language has every English key with the same placeholders", async () => {
  const markup = await page.evaluate(() => {
    const out = {};
    for (const n of document.querySelectorAll("[data-t]")) out[n.dataset.t] = n.dataset.enText ?? n.textContent;
    for (const n of document.querySelectorAll("[data-t-label]")) out[n.dataset.tLabel] = n.dataset.enLabel ?? n.getAttribute("aria-label");
    for (const n of document.querySelectorAll("[data-t-title]")) out[n.dataset.tTitle] = n.dataset.enTitle ?? n.title;
    return out;
  });
  assert.ok(Object.keys(markup).length > 150);
  const english = { page: markup, ui: readJson("lang/lang-en-ui.json"), help: readJson("help.json") };
  for (const code of ["nl", "de", "fr", "es"]) {
    for (const kind of ["page", "ui", "help"]) {
      const texts = readJson(`lang/lang-${code}-${kind}.json`);
      for (const [key, text] of Object.entries(english[kind])) {
        assert.equal(typeof texts[key], "string", `${code} ${kind}.json lacks ${key}`);
        assert.ok(texts[key].trim().length > 0, `${code} ${kind} ${key} is empty`);
        assert.deepEqual(placeholders(texts[key]), placeholders(text), `${code} ${kind} ${key}`);
      }
    }
  }
});

test("a language shows in the page and a key it lacks falls back to English", async () => {
  await page.evaluate(() => localStorage.setItem("orvo.language", JSON.stringify("de")));
  await page.route("**/lang/de/page.json", async (route) => {
    const answer = await route.fetch();
    const texts = await answer.json();
    delete texts["tab.play"];
    await route.fulfill({ response: answer, json: texts });
  });
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
  assert.equal(await page.textContent("#tab-sound"), "Klang");
  assert.equal(await page.textContent("#tab-play"), "Play");
  assert.equal(await page.getAttribute("html", "lang"), "de");
  assert.match(await page.getAttribute('[data-section="osc1"]', "title"), /Oszillator/);
  await page.unroute("**/lang/de/page.json");
  await page.evaluate(() => localStorage.setItem("orvo.language", JSON.stringify("en")));
});
