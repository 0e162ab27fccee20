// About, the licences, what's new once per version, and the engine
// benchmark's two modes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { rigForTests, shotDir } from "./support/pageRig.mjs";
import { until } from "./support/standIns.mjs";

let page;
rigForTests((p) => { page = p; });

const fromMore = async (label) => {
  await page.click("#moreButton");
  await page.click(`#menus [role=option]:has-text("${label}")`);
};
const dialogOpen = () => page.evaluate(() => document.getElementById("dialogs").childElementCount > 0);
const reload = async () => {
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
  await page.waitForTimeout(300);
};

test("what's new shows once after an update, not on a first start and not after a reload", async () => {
  assert.equal(await dialogOpen(), false);
  // The version is remembered once the native side has named it, a moment after the page is ready.
  await until(async () => (await page.evaluate(() => localStorage.getItem("orvo.whatsNewSeen"))) === '"1.2.7"', 5000, "the version remembered");
  assert.equal(await dialogOpen(), false);
  await page.evaluate(() => localStorage.setItem("orvo.whatsNewSeen", '"1.2.6"'));
  await reload();
  await page.waitForSelector("#whatsNewList h3");
  assert.equal(await page.$eval("#whatsNewList h3", (n) => n.textContent), "Version 1.2.7");
  assert.ok((await page.$$("#whatsNewList li")).length >= 3);
  await page.keyboard.press("Escape");
  await reload();
  assert.equal(await dialogOpen(), false);
});

test("about names the program and shows the licences", async () => {
  await fromMore("About Orvo");
  await until(async () => (await page.$eval("#aboutName", (n) => n.textContent)) === "Orvo 1.2.7 by LODESTAR21", 3000, "the name");
  await until(async () => (await page.$eval("#aboutLicenses", (n) => n.textContent)).includes("JUCE"), 3000, "the licences");
  await page.screenshot({ path: join(shotDir, "about.png") });
  await page.keyboard.press("Escape");
});

test("the benchmark shows both modes against the polyphony setting", async () => {
  await fromMore("Engine benchmark");
  await page.click("#benchmarkRun");
  await page.waitForSelector("#benchmarkTable tbody", { timeout: 30000 });
  const cells = await page.$$eval("#benchmarkTable tr", (rows) => rows.map((r) => [...r.children].map((c) => c.textContent)));
  assert.deepEqual(cells[0], ["", "High quality", "Eco"]);
  assert.deepEqual(cells.slice(1).map((r) => r[0]), ["Voices in time", "Base load", "Load per voice", "Worst block"]);
  for (const column of [1, 2]) {
    assert.match(cells[1][column], /^\d+$/);
    for (const row of [2, 3, 4]) assert.match(cells[row][column], /^\d+(\.\d+)?%$/);
  }
  const polyphony = await page.evaluate(() => window.Juce.getNativeFunction("polyphony")());
  assert.match(await page.$eval("#benchmarkVerdict", (n) => n.textContent), new RegExp(`setting of ${polyphony} voices`));
  assert.match(await page.$eval("#benchmarkNote", (n) => n.textContent), /48000 Hz with blocks of 256 samples/);
  await page.screenshot({ path: join(shotDir, "benchmark.png") });
});
