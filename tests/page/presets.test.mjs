// The preset browser on the real editor: loading, stepping, saving into the
// isolated Documents folder, renaming, the trash, importing with conflicts
// and factory twins, and auditions that give the sound back.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { chmodSync, existsSync, mkdtempSync, readFileSync, renameSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { PageRig, shotDir } from "./support/pageRig.mjs";
import { waitForValues } from "./support/controls.mjs";
import { callNative, recordEvents, eventsOf, until, presetsFolder, settle } from "./support/sound.mjs";

const rig = new PageRig();
let page, home;
const scratch = mkdtempSync(join(tmpdir(), "orvo-presets-"));

before(async () => {
  await rig.start();
  page = await rig.open();
  home = await rig.ask("home");
});

after(async () => {
  await rig.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const state = () => callNative(page, "presetState");
// The list's row of exactly this name.
const entry = (name) => page.locator("#presetList .preset").filter({ has: page.locator(".preset-name", { hasText: new RegExp(`^${name}$`) }) });
const shownNames = () => page.$$eval("#presetList .preset .preset-name", (n) => n.map((x) => x.textContent));
const statusText = () => page.$eval(".dialog .status-line", (n) => (n.hidden ? "" : n.textContent));

async function openBrowser() {
  if (!(await page.$("#presetList"))) await page.click("#presetsButton");
  await page.waitForSelector("#presetList .preset");
}

async function closeDialogs() {
  while (await page.$(".veil")) await page.keyboard.press("Escape");
}

async function saveThrough(name, { mix = true, fails = false } = {}) {
  await closeDialogs();
  await page.click("#presetSaveButton");
  await page.fill("#saveName", name);
  if (!mix) await page.uncheck("#saveMix");
  await page.click("#saveConfirm");
  if (!fails) await page.waitForSelector("#saveName", { state: "detached" });
}

test("a click on a preset loads it with one params event, and previous/next follow the shown list", async () => {
  await openBrowser();
  await recordEvents(page, "params");
  await entry("Warm Saws").click();
  await page.click("#presetLoadButton");
  await until(async () => (await state()).presets[(await state()).current]?.name === "Warm Saws", 5000, "the load");
  assert.deepEqual(await waitForValues(page, await rig.ask("values"), 1500), []);
  assert.equal((await eventsOf(page, "params")).length, 1);
  assert.equal(await page.getAttribute('#presetList .preset[data-current="1"] .preset-name', "class"), "preset-name");

  // A category filter narrows the list; the header's arrows walk through it.
  await page.click('#presetCategories .category[data-category="CLASSIC"]');
  const classic = await shownNames();
  assert.ok(classic.length > 3 && classic.includes("Warm Saws"));
  await closeDialogs();
  const at = classic.indexOf("Warm Saws");
  await page.click("#presetNext");
  await until(async () => (await state()).presets[(await state()).current]?.name === classic[at + 1], 5000, "next");
  await page.click("#presetPrev");
  await page.click("#presetPrev");
  await until(async () => (await state()).presets[(await state()).current]?.name === classic[at - 1], 5000, "previous");
  assert.equal(await page.textContent("#soundName"), classic[at - 1]);

  // A program change (the editor's event) picks the nth shown entry.
  rig.send("emit programChange 2");
  await until(async () => (await state()).presets[(await state()).current]?.name === classic[2], 5000, "the program change");

  await openBrowser();
  await page.click('#presetCategories .category[data-category=""]');
  await page.fill("#presetSearch", "north star");
  assert.deepEqual(await shownNames(), ["North Star"]);
  await page.fill("#presetSearch", "");
});

test("save lands in the Documents presets folder and the list; without the mix chain its values stay out", async () => {
  const folder = presetsFolder(home);
  await saveThrough("Page Saved One");
  await until(() => existsSync(join(folder, "Page Saved One.orvopreset")), 5000, "the file");
  await saveThrough("Page Saved Dry", { mix: false });
  await until(() => existsSync(join(folder, "Page Saved Dry.orvopreset")), 5000, "the file");

  const values = (name) => JSON.parse(readFileSync(join(folder, `${name}.orvopreset`), "utf8")).values;
  const chain = ["gateOn", "compOn", "eqOn", "expOn", "hdriveOn", "stereoWidth", "balance", "mixChain"];
  assert.deepEqual(chain.filter((id) => !(id in values("Page Saved One"))), []);
  assert.deepEqual(Object.keys(values("Page Saved Dry")).filter((id) => /^(gate|comp|eq|exp|hdrive)/.test(id) || chain.includes(id)), []);
  assert.ok("f1Cutoff" in values("Page Saved Dry"));

  await openBrowser();
  await page.click('.chip[data-source="user"]');
  assert.deepEqual((await shownNames()).filter((n) => n.startsWith("Page Saved")), ["Page Saved Dry", "Page Saved One"]);
  await page.click('.chip[data-source="all"]');

  // A folder that cannot be written: the dialog says so and stays open. The
  // tests may run as root, whom modes do not stop, so the folder is also
  // put out of reach by a file in its place.
  const aside = `${folder}.aside`;
  chmodSync(folder, 0o555);
  renameSync(folder, aside);
  writeFileSync(folder, "not a folder");
  try {
    await saveThrough("Never Written", { fails: true });
    await page.waitForSelector('.dialog .status-line[data-kind="error"]');
    assert.match(await statusText(), /could not be saved/);
    await page.screenshot({ path: join(shotDir, "preset-save-failed.png") });
  } finally {
    rmSync(folder);
    renameSync(aside, folder);
    chmodSync(folder, 0o755);
  }
  await closeDialogs();
});

test("rename, delete to the trash for 30 days and restore round-trip", async () => {
  await saveThrough("Round Trip");
  await openBrowser();
  await entry("Round Trip").click();
  await page.click("#presetRename");
  await page.fill("#askNameInput", "Round Trip Renamed");
  await page.click("#askNameOk");
  await entry("Round Trip Renamed").waitFor();
  assert.ok(existsSync(join(presetsFolder(home), "Round Trip Renamed.orvopreset")));

  await entry("Round Trip Renamed").click();
  await page.click("#presetDelete");
  await page.waitForSelector(".trash-item", { state: "attached" });
  assert.match(await statusText(), /in the trash for 30 days/);
  await page.click("#presetTrashBox summary");
  const item = page.locator('.trash-item:has-text("Round Trip Renamed")');
  assert.equal(await item.locator(".days").textContent(), "30 days left");
  assert.ok(!(await shownNames()).includes("Round Trip Renamed"));
  await page.screenshot({ path: join(shotDir, "preset-trash.png") });

  await item.locator("button").click();
  await entry("Round Trip Renamed").waitFor();
  assert.equal(await page.locator('.trash-item:has-text("Round Trip Renamed")').count(), 0);
  await closeDialogs();
});

test("a bank import with conflicts: replacing one and skipping one gives the core's counts; a factory twin is 'same'", async () => {
  const folder = presetsFolder(home);
  const file = (name) => join(folder, `${name}.orvopreset`);
  await rig.ask("set f1Cutoff 700");
  await saveThrough("Clash A");
  await saveThrough("Clash B");
  await until(() => existsSync(file("Clash B")), 5000, "the file");

  // The bank holds both at cutoff 700.
  await openBrowser();
  await page.click("#presetExportBank");
  await rig.nextLine("chooser 134");
  const bank = join(scratch, "bank.txt");
  await rig.ask(`choose ${bank}`);
  await until(async () => /Exported \d+ presets/.test(await statusText()), 5000, "the export");
  assert.ok(existsSync(join(scratch, "bank.orvobank")), "the bank takes its own extension");

  // The stored ones move on, so the bank's differ.
  await rig.ask("set f1Cutoff 3000");
  await saveThrough("Clash A");
  await saveThrough("Clash B");
  await until(() => JSON.parse(readFileSync(file("Clash B"), "utf8")).values.f1Cutoff > 2000, 5000, "the new save");

  await openBrowser();
  await page.click("#presetImport");
  await rig.nextLine("chooser 21");
  await rig.ask(`choose ${join(scratch, "bank.orvobank")}`);
  await page.waitForSelector("#conflictList .conflict");
  const names = await page.$$eval("#conflictList .conflict .preset-name", (n) => n.map((x) => x.textContent));
  assert.ok(names.includes("Clash A") && names.includes("Clash B"), names.join());
  assert.match(await page.textContent('.conflict:has-text("Clash A") .n'), /^[1-9]\d* differences?$/);
  await page.screenshot({ path: join(shotDir, "preset-conflicts.png") });
  // Everything else in the bank is the same as stored and is skipped by the core.
  for (const name of names) await page.selectOption(`#conflictList select[data-name="${name}"]`, name === "Clash A" ? "replace" : "skip");
  await page.click("#conflictImport");
  await page.waitForSelector("#presetList");
  const reply = await statusText();
  const [, count, skipped, failed] = reply.match(/Imported (\d+), skipped (\d+), failed (\d+)/).map(Number);
  assert.equal(count, 1);
  assert.equal(failed, 0);
  assert.ok(skipped >= 1);
  assert.ok(JSON.parse(readFileSync(file("Clash A"), "utf8")).values.f1Cutoff < 1000, "Clash A replaced");
  assert.ok(JSON.parse(readFileSync(file("Clash B"), "utf8")).values.f1Cutoff > 2000, "Clash B kept");

  // One preset with a card that sounds like a factory preset.
  await openBrowser();
  await entry("Polar Bloom").click();
  await page.click("#presetLoadButton");
  await until(async () => (await state()).presets[(await state()).current]?.name === "Polar Bloom", 5000, "the load");
  const sound = JSON.parse(await callNative(page, "sound", "get"));
  const twin = join(scratch, "twin.orvopreset");
  writeFileSync(twin, JSON.stringify({ ...sound, name: "Not Polar", card: { title: "Ice", from: "Test", mood: "calm", emojis: ["❄"] } }));
  await page.click("#presetImport");
  await rig.nextLine("chooser 21");
  await rig.ask(`choose ${twin}`);
  await until(async () => /already have this sound/.test(await statusText()), 5000, "the twin");
  assert.equal(await statusText(), "You already have this sound: “Polar Bloom”.");

  // A new one with a card: counted, and its card in words.
  const fresh = join(scratch, "fresh.orvopreset");
  writeFileSync(fresh, JSON.stringify({ ...sound, name: "Fresh Card", values: { ...sound.values, f1Cutoff: 4321 },
                                        card: { title: "Ice", from: "Test", mood: "calm", emojis: ["❄"] } }));
  await page.click("#presetImport");
  await rig.nextLine("chooser 21");
  await rig.ask(`choose ${fresh}`);
  await until(async () => /^Imported 1/.test(await statusText()), 5000, "the import");
  assert.equal(await statusText(), "Imported 1, skipped 0, failed 0. Fresh Card — “Ice” · from Test · mood calm · ❄");
  await entry("Fresh Card").click();
  assert.equal(await page.textContent("#presetCard .card-title"), "Ice");
  await closeDialogs();
});

test("an audition ended with 'back' gives back the exact sound and history; 'keep' keeps the preset", async () => {
  await closeDialogs();
  await rig.ask("set f1Cutoff 1234");
  await settle();
  await rig.ask("set f1Res 0.4");
  await settle();
  const before = await rig.ask("values");
  const history = await callNative(page, "history");
  assert.equal(history.canUndo, true);

  await openBrowser();
  await entry("Acid Line").click();
  await page.click("#presetAudition");
  await page.waitForSelector("#auditionBack");
  await until(async () => Math.abs((await rig.ask("get f1Cutoff")) - before.f1Cutoff) > 1, 5000, "the auditioned sound");
  await page.screenshot({ path: join(shotDir, "preset-audition.png") });
  await page.click("#auditionBack");
  await page.waitForSelector("#presetAudition");
  assert.deepEqual(await waitForValues(page, before, 3000), []);
  const after = await rig.ask("values");
  assert.deepEqual(Object.keys(before).filter((id) => Math.abs(before[id] - after[id]) > 1e-6), []);
  await settle();
  assert.deepEqual(await callNative(page, "history"), history);

  // Closing the browser while listening is "back" too.
  await page.click("#presetAudition");
  await page.waitForSelector("#auditionBack");
  await until(async () => Math.abs((await rig.ask("get f1Cutoff")) - before.f1Cutoff) > 1, 5000, "the auditioned sound");
  await closeDialogs();
  await until(async () => Math.abs((await rig.ask("get f1Cutoff")) - before.f1Cutoff) < 1e-3, 5000, "the own sound");
  assert.deepEqual(await callNative(page, "history"), history);

  await openBrowser();
  await entry("Acid Line").click();
  await page.click("#presetAudition");
  await page.waitForSelector("#auditionKeep");
  await page.click("#auditionKeep");
  await page.waitForSelector("#presetAudition");
  assert.equal((await state()).presets[(await state()).current]?.name, "Acid Line");
  await closeDialogs();
});

test("categories are added, renamed and removed from the browser", async () => {
  await openBrowser();
  const categories = () => page.$$eval("#presetCategories .category", (n) => n.map((x) => x.dataset.category));
  const ask = async (button, name) => {
    await page.click(button);
    await page.fill("#askNameInput", name);
    await page.click("#askNameOk");
  };
  await ask("#categoryAdd", "  warm pads ");
  await until(async () => (await categories()).includes("WARM PADS"), 3000, "the new category");
  await ask("#categoryAdd", "hidden");
  await page.click('#presetCategories .category[data-category="WARM PADS"]');
  await ask("#categoryRename", "soft pads");
  await until(async () => (await categories()).includes("SOFT PADS"), 3000, "the renamed category");
  const now = await categories();
  assert.ok(!now.includes("WARM PADS") && !now.includes("HIDDEN"));
  assert.equal(await page.getAttribute('#presetCategories .category[data-category="SOFT PADS"]', "aria-selected"), "true");
  await page.click("#categoryRemove");
  await until(async () => !(await categories()).includes("SOFT PADS"), 3000, "the removal");
  await closeDialogs();
});

test("a sound pasted as text loads; text that is no sound says so", async () => {
  await openBrowser();
  await entry("Polar Bloom").click();
  await page.click("#presetLoadButton");
  await until(async () => (await state()).presets[(await state()).current]?.name === "Polar Bloom", 5000, "the load");
  const text = await callNative(page, "sound", "get");
  const polar = await rig.ask("values");
  await rig.ask("set f1Cutoff 222");
  await page.click("#presetPaste");
  await page.fill("#pasteText", "{ not a sound");
  await page.click("#pasteLoad");
  await page.waitForSelector('.dialog .status-line[data-kind="error"]');
  await page.fill("#pasteText", text);
  await page.click("#pasteLoad");
  await page.waitForSelector("#pasteText", { state: "detached" });
  assert.deepEqual(await waitForValues(page, polar, 3000), []);
});

test("the browser in English and French", async () => {
  await openBrowser();
  await entry("Clash A").click();
  await page.screenshot({ path: join(shotDir, "presets-en.png") });
  await closeDialogs();
  await page.click("#languageButton");
  await page.click('.menu [role="option"]:has-text("Français")');
  await openBrowser();
  assert.equal(await page.textContent("#presetImport"), "Importer…");
  assert.match(await page.textContent("#presetCount"), /^\d+ sons$/);
  await page.screenshot({ path: join(shotDir, "presets-fr.png") });
  await closeDialogs();
  await page.click("#presetSaveButton");
  await page.screenshot({ path: join(shotDir, "preset-save-fr.png") });
  await closeDialogs();
  assert.deepEqual(rig.consoleErrors, []);
});
