// The keyboard and live state on a real engine: presses light their keys
// through the engine's held keys, no note outlives a lost window, device
// notes and the modulation wheel show, frames flow while a note sounds.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { rigForTests, shotDir } from "./support/pageRig.mjs";
import { until } from "./support/standIns.mjs";

let page;
const rig = rigForTests((p) => { page = p; });

const key = (note) => page.locator(`.key[data-note="${note}"]`);
const lit = (note) => page.waitForFunction((n) => document.querySelector(`.key[data-note="${n}"]`)?.classList.contains("lit"), note, { timeout: 5000 });
const unlit = (note) => page.waitForFunction((n) => !document.querySelector(`.key[data-note="${n}"]`)?.classList.contains("lit"), note, { timeout: 5000 });
const payload = (line) => JSON.parse(line.slice(line.indexOf(" ", 5) + 1));

async function pressAt(note, fraction) {
  const box = await key(note).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height * fraction);
  await page.mouse.down();
  return box;
}

test("a press sounds its note, lights its key from the engine and its height sets the velocity", async () => {
  rig.forget();
  await pressAt(60, 0.95);
  const loud = payload(await rig.nextLine("page noteOn"));
  assert.equal(loud.note, 60);
  await lit(60);
  await page.mouse.up();
  assert.equal(payload(await rig.nextLine("page noteOff")).note, 60);
  await unlit(60);

  await pressAt(62, 0.2);
  const soft = payload(await rig.nextLine("page noteOn"));
  await page.mouse.up();
  await rig.nextLine("page noteOff");
  assert.ok(soft.velocity < loud.velocity, `${soft.velocity} < ${loud.velocity}`);
});

test("sliding from key to key moves the note (glide)", async () => {
  rig.forget();
  const box = await pressAt(64, 0.9);
  await rig.nextLine("page noteOn");
  const next = await key(65).boundingBox();
  await page.mouse.move(next.x + next.width / 2, box.y + box.height * 0.9, { steps: 4 });
  assert.equal(payload(await rig.nextLine("page noteOff")).note, 64);
  assert.equal(payload(await rig.nextLine("page noteOn")).note, 65);
  await lit(65);
  await page.mouse.up();
  assert.equal(payload(await rig.nextLine("page noteOff")).note, 65);
});

test("computer keys play, except while typing in a field", async () => {
  rig.forget();
  await page.keyboard.down("a");
  const on = payload(await rig.nextLine("page noteOn"));
  assert.equal(on.note, 48);
  await lit(48);
  await page.keyboard.up("a");
  assert.equal(payload(await rig.nextLine("page noteOff")).note, 48);

  // A knob just touched keeps its arrows; the letters still play.
  await page.click('.ctl[data-id="mix1"] [role="slider"]');
  rig.forget();
  await page.keyboard.press("d");
  assert.equal(payload(await rig.nextLine("page noteOn")).note, 52);
  await rig.nextLine("page noteOff");

  await page.evaluate(() => {
    const input = document.createElement("input");
    input.id = "typing";
    document.body.appendChild(input);
    input.focus();
  });
  rig.forget();
  await page.keyboard.type("asdf");
  await new Promise((r) => setTimeout(r, 200));
  assert.deepEqual(rig.fromHost.filter((l) => l.startsWith("page noteOn")), []);
  await page.evaluate(() => document.getElementById("typing").remove());
});

test("a lost window mid-press leaves no note", async () => {
  rig.forget();
  await pressAt(67, 0.8);
  await rig.nextLine("page noteOn");
  await page.keyboard.down("s");
  await rig.nextLine("page noteOn");
  await lit(67);
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
  const offs = [payload(await rig.nextLine("page noteOff")).note, payload(await rig.nextLine("page noteOff")).note].sort();
  assert.deepEqual(offs, [50, 67]);
  await unlit(67);
  await unlit(50);
  await page.mouse.up();
  await page.keyboard.up("s");
  await new Promise((r) => setTimeout(r, 200));
  assert.deepEqual(rig.fromHost.filter((l) => l.startsWith("page noteOff")), []);
});

test("with hold on, clicking a held key lets it go", async () => {
  await rig.ask("set hold 1");
  await page.waitForFunction(() => window.Juce.getToggleState("hold").value === true);
  rig.forget();
  await pressAt(72, 0.8);
  await page.mouse.up();
  await rig.nextLine("page noteOff");
  await lit(72);
  await pressAt(72, 0.8);
  await page.mouse.up();
  assert.equal(payload(await rig.nextLine("page letGo")).note, 72);
  await unlit(72);
  await rig.ask("set hold 0");
});

test("device notes and the modulation wheel show", async () => {
  await rig.ask("midi 144 69 100");
  await lit(69);
  await rig.ask("midi 176 1 127");
  await page.waitForFunction(() => Number(document.querySelector('[data-wheel="mod"]').getAttribute("aria-valuenow")) > 0.99, null, { timeout: 5000 });
  await rig.ask("midi 176 1 0");
  await page.waitForFunction(() => Number(document.querySelector('[data-wheel="mod"]').getAttribute("aria-valuenow")) < 0.01, null, { timeout: 5000 });
  await rig.ask("midi 128 69 0");
  await unlit(69);
});

test("frames flow while a note sounds, and the page acknowledges each one", async () => {
  await page.click("#tab-modulation");
  rig.forget();
  await rig.ask("midi 144 57 110");
  await lit(57);
  const start = await page.evaluate(() => window.performance.now());
  // Counted, not timed: a loaded machine draws fewer frames a second.
  const ackedFrames = () => rig.fromHost.filter((l) => l.startsWith("page frameAck")).map((l) => Number(l.slice(14)));
  await until(() => ackedFrames().length >= 10, 15000, "ten acknowledged frames");
  const acks = ackedFrames();
  assert.deepEqual(acks, [...acks].sort((a, b) => a - b));
  // The scope has drawn the sound, the rings show modulation on the sounding voice.
  const drawn = await page.evaluate(() => {
    const c = document.getElementById("scope");
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 0) ++n;
    return n;
  });
  assert.ok(drawn > 100, `${drawn} scope pixels`);
  await page.screenshot({ path: join(shotDir, "page-playing.png") });
  await rig.ask("midi 128 57 0");
  await unlit(57);
  assert.ok(start > 0);
});
