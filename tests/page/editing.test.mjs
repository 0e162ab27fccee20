// Editing the sound from the page on the real editor: history, A/B and the
// mark, random sounds, MIDI learn with a controller from the device, the
// keyboard split, a Scala file and the chord memory.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { PageRig, shotDir, showPageAgain } from "./support/pageRig.mjs";
import { reveal, waitForValues } from "./support/controls.mjs";
import { callNative, recordEvents, eventsOf, until, settle } from "./support/sound.mjs";

const rig = new PageRig();
let page;
const scratch = mkdtempSync(join(tmpdir(), "orvo-editing-"));

before(async () => {
  await rig.start();
  page = await rig.open();
});

after(async () => {
  await rig.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const cutoff = () => rig.ask("get f1Cutoff");
const near = (a, b) => Math.abs(a - b) < 0.01;

async function setCutoff(value) {
  await rig.ask(`set f1Cutoff ${value}`);
  await settle();
}

test("undo, redo, A/B and rewind give back the host's exact values", async () => {
  await setCutoff(500);
  await setCutoff(900);
  await page.waitForSelector("#undoButton:not([disabled])");

  const steps = [
    ["#undoButton", 500], ["#redoButton", 900],
  ];
  for (const [button, expected] of steps) {
    await page.click(button);
    await until(async () => near(await cutoff(), expected), 3000, `${button} to ${expected}`);
  }
  assert.deepEqual(await waitForValues(page, await rig.ask("values"), 3000), []);

  // Copy puts the sound into the other slot; B then brings it back after an edit.
  await page.click("#slotCopy");
  await setCutoff(2000);
  await page.click("#slotB");
  await until(async () => near(await cutoff(), 900), 3000, "slot B");
  await page.waitForSelector('#slotB[aria-pressed="true"]');
  await page.click("#slotA");
  await until(async () => near(await cutoff(), 2000), 3000, "slot A");

  // A mark, two edits, an undo, then rewind: the marked sound, the mark gone.
  await page.click("#markButton");
  await page.waitForSelector("#rewindButton", { state: "visible" });
  await setCutoff(3000);
  await setCutoff(4000);
  await page.click("#undoButton");
  await until(async () => near(await cutoff(), 3000), 3000, "the undo");
  const marked = await rig.ask("values");
  await page.click("#rewindButton");
  await until(async () => near(await cutoff(), 2000), 3000, "the rewind");
  await page.waitForSelector("#markButton", { state: "visible" });
  assert.equal(await page.isVisible("#rewindButton"), false);
  const after = await rig.ask("values");
  assert.deepEqual(Object.keys(after).filter((id) => id !== "f1Cutoff" && Math.abs(after[id] - marked[id]) > 1e-6), []);
  assert.deepEqual(await waitForValues(page, after, 3000), []);
});

test("random and mutated sounds arrive as one params event each", async () => {
  // Mutate first: a random sound's levelling may still be under way after it.
  for (const button of ["#mutateButton", "#randomButton"]) {
    const before = await rig.ask("values");
    await recordEvents(page, "params");
    await page.click(button);
    await until(async () => (await eventsOf(page, "params")).length > 0, 3000, button);
    await new Promise((r) => setTimeout(r, 300));
    // The call's changes come as one event. A random sound is then levelled
    // in the background (its volume, or another random sound when it cannot
    // reach the level), which the page hears of afterwards.
    const [first, ...later] = await eventsOf(page, "params");
    assert.ok(Object.keys(first.k || {}).length > 3, button);
    if (button === "#mutateButton") assert.deepEqual(later, []);
    // Once the levelling has settled, the page shows the host's sound.
    let now = await rig.ask("values");
    for (let tries = 0; tries < 20; ++tries) {
      await new Promise((r) => setTimeout(r, 300));
      const next = await rig.ask("values");
      if (Object.keys(next).every((id) => next[id] === now[id])) break;
      now = next;
    }
    assert.ok(Object.keys(now).some((id) => Math.abs(now[id] - before[id]) > 1e-6), button);
    assert.deepEqual(await waitForValues(page, now, 3000), []);
  }
});

test("tempo lock and macro names follow the native side", async () => {
  await page.click("#tempoLockButton");
  await page.waitForSelector('#tempoLockButton[aria-pressed="true"]');
  assert.equal(await callNative(page, "tempoLock"), true);
  await page.click("#tempoLockButton");
  await page.waitForSelector('#tempoLockButton[aria-pressed="false"]');
  assert.equal(await callNative(page, "tempoLock"), false);

  const label = page.locator("#macroRow .ctl").nth(1).locator(".ctl-label");
  await label.dblclick();
  await page.fill(".macro-name-input", "Grit|ty");
  await page.keyboard.press("Enter");
  await until(async () => (await callNative(page, "macroNames")).split("|")[1] === "Grit/ty", 3000, "the macro name");
  assert.equal(await label.textContent(), "Grit/ty");
});

test("MIDI learn from a control's menu: CC 20 from the device moves it; forget removes it", async () => {
  await reveal(page, "f1Res");
  await page.click('.ctl[data-id="f1Res"] [role="slider"]', { button: "right" });
  await page.click('.menu [role="option"]:has-text("Learn MIDI controller")');
  await page.waitForSelector('.ctl[data-id="f1Res"].learning');
  await rig.ask("midi 176 20 100");
  await page.waitForSelector('.ctl[data-id="f1Res"] .cc-badge');
  assert.equal(await page.textContent('.ctl[data-id="f1Res"] .cc-badge'), "CC 20");
  assert.equal(await page.$('.ctl[data-id="f1Res"].learning'), null);
  await page.screenshot({ path: join(shotDir, "midi-learn.png") });

  for (const value of [10, 120]) {
    const before = await rig.ask("get f1Res");
    await rig.ask(`midi 176 20 ${value}`);
    await until(async () => Math.abs((await rig.ask("get f1Res")) - before) > 1e-4, 3000, `CC 20 = ${value}`);
    assert.deepEqual(await waitForValues(page, await rig.ask("values"), 3000), []);
  }

  await page.click("#tab-perform");
  await page.waitForSelector('#midiMapList .map-entry[data-id="f1Res"]');
  assert.match(await page.textContent('#midiMapList .map-entry[data-id="f1Res"] .map-cc'), /^CC 20$/);

  await reveal(page, "f1Res");
  await page.click('.ctl[data-id="f1Res"] [role="slider"]', { button: "right" });
  await page.click('.menu [role="option"]:has-text("Forget CC 20")');
  await until(async () => !(await page.$('.ctl[data-id="f1Res"] .cc-badge')), 3000, "the badge to go");
  assert.deepEqual((await callNative(page, "midiLearn")).map, {});
  const before = await rig.ask("get f1Res");
  await rig.ask("midi 176 20 1");
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(await rig.ask("get f1Res"), before);
});

test("a split at 60 picked on the keyboard: a key above it sounds on the right", async () => {
  await page.click("#tab-perform");
  await page.click("#splitPick");
  await page.click('#keyboardArea .key[data-note="60"]');
  await page.waitForSelector('#splitOn[aria-pressed="true"]');
  assert.equal(await page.textContent("#splitKey"), "C4");
  const state = await callNative(page, "split");
  assert.equal(state.on, true);
  assert.equal(state.key, 60);
  assert.equal(state.has, true);
  assert.equal((await page.$$('#keyboardArea .key.split-right')).length > 0, true);
  assert.equal(await page.$eval('#keyboardArea .key[data-note="59"]', (n) => n.classList.contains("split-right")), false);
  assert.equal(await page.$eval('#keyboardArea .key[data-note="60"]', (n) => n.classList.contains("split-point")), true);

  await rig.ask("midi 144 72 100");
  await until(async () => (await rig.ask("status")).rightNotes >= 1, 3000, "a right note");
  await rig.ask("midi 128 72 0");
  await page.screenshot({ path: join(shotDir, "perform-split.png") });

  await page.click("#splitOn");
  await page.waitForSelector('#splitOn[aria-pressed="false"]');
  assert.equal((await callNative(page, "split")).has, true);
});

test("a Scala file shows its name and size; a chord is learnt from two held keys", async () => {
  await page.click("#tab-perform");
  const scala = join(scratch, "five.scl");
  writeFileSync(scala, "! five.scl\n!\nFive-tone test scale\n 5\n!\n 240.0\n 480.0\n 720.0\n 960.0\n 2/1\n");
  await page.click("#tuningLoad");
  await rig.nextLine("chooser");
  await rig.ask(`choose ${scala}`);
  await until(async () => (await page.textContent("#tuningName")) === "Five-tone test scale", 3000, "the scale's name");
  assert.equal(await page.textContent("#tuningSize"), "5 notes per octave");

  // A cancelled chooser changes nothing.
  await page.click("#tuningLoad");
  await rig.nextLine("chooser");
  await rig.ask("choose");
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(await page.textContent("#tuningName"), "Five-tone test scale");

  await recordEvents(page, "keysDown");
  await rig.ask("midi 144 62 100");
  await rig.ask("midi 144 65 100");
  await rig.ask("midi 144 69 100");
  await until(async () => (await eventsOf(page, "keysDown")).some((k) => [62, 65, 69].every((n) => k.includes(n))), 3000, "held keys");
  await page.click("#chordLearn");
  await until(async () => (await page.textContent("#chordNotes")) === "D4 F4 A4", 3000, "the chord's notes");
  assert.equal(await page.getAttribute("#chordLearn", "aria-pressed"), "true");
  assert.match(await page.textContent("#chordName"), /^D/);
  for (const n of [62, 65, 69]) await rig.ask(`midi 128 ${n} 0`);

  // The magic table refuses a row it cannot take and sends the rest.
  await page.fill('.magic-row[data-row="0"]', "0 4 7 99");
  await page.click("#magicApply");
  await page.waitForSelector('.magic-row[data-row="0"].invalid');
  await page.fill('.magic-row[data-row="0"]', "0 4 7");
  await page.fill('.magic-row[data-row="2"]', "-12 0 3");
  await page.check("#magicOn");
  await until(async () => (await callNative(page, "chord")).magic === true, 3000, "magic on");
  const table = (await callNative(page, "chord")).magicTable;
  assert.deepEqual(table[0], [0, 4, 7]);
  assert.deepEqual(table[2], [-12, 0, 3]);
  await page.screenshot({ path: join(shotDir, "perform.png") });
  assert.deepEqual(rig.consoleErrors, []);
});

test("a page hidden while the sound changes pulls presets, history, the MIDI map, split, chord and tuning when it shows", async () => {
  await page.click("#tab-perform");
  await callNative(page, "split", "set", false, 60);
  await callNative(page, "midiLearn", "f1Res", true);
  await page.waitForSelector('#splitOn[aria-pressed="false"]');
  await rig.ask("hide");
  // Changes the page is not told of.
  await callNative(page, "split", "set", true, 48);
  await callNative(page, "midiLearn", "f2Res");
  await rig.ask("midi 176 21 64");
  await callNative(page, "presetSave", "Hidden Save", "PAD");
  await callNative(page, "chord", "magic", true, [[0, 7]]);
  await rig.ask("set f1Cutoff 1111");
  await settle();
  await callNative(page, "history", "undo");
  await rig.ask("show");
  await showPageAgain(page);
  await page.waitForSelector('#splitOn[aria-pressed="true"]');
  assert.equal(await page.textContent("#splitKey"), "C3");
  await page.waitForSelector('#midiMapList .map-entry[data-id="f2Res"]');
  await page.waitForSelector("#redoButton:not([disabled])");
  assert.equal(await page.isChecked("#magicOn"), true);
  assert.equal(await page.inputValue('.magic-row[data-row="0"]'), "0 7");
  await page.click("#presetsButton");
  await page.waitForSelector('#presetList .preset-name:text-is("Hidden Save")');
  await page.keyboard.press("Escape");
});
