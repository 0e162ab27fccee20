// Every parameter's control on the page: one each, on its tab, with the
// host's value; drags are single gestures; host changes, restores and a page
// hidden while they happen all end with every control right.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { PageRig, shotDir, showPageAgain } from "./support/pageRig.mjs";
import { reveal, waitForValues } from "./support/controls.mjs";
import { until } from "./support/standIns.mjs";

const rig = new PageRig();
let page, ids, params;

before(async () => {
  await rig.start();
  page = await rig.open();
  ids = await rig.ask("ids");
  params = await rig.ask("params");
});

after(() => rig.stop());

test("each parameter has exactly one control, visible on its tab, showing the host's value", async () => {
  const all = [...ids.sliders, ...ids.toggles, ...ids.choices];
  assert.equal(all.length, 670);
  const counts = await page.evaluate(() => {
    const c = {};
    for (const n of document.querySelectorAll(".ctl[data-id]")) c[n.dataset.id] = (c[n.dataset.id] || 0) + 1;
    return c;
  });
  assert.deepEqual(Object.keys(counts).sort(), [...all].sort());
  assert.deepEqual(Object.entries(counts).filter(([, n]) => n !== 1), []);

  // Kinds follow the native side's lists.
  const roles = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll(".ctl[data-id]")].map((n) =>
    [n.dataset.id, n.querySelector('[role="slider"], [role="switch"], [role="combobox"]')?.getAttribute("role")])));
  for (const id of ids.sliders) assert.equal(roles[id], "slider", id);
  for (const id of ids.toggles) assert.equal(roles[id], "switch", id);
  for (const id of ids.choices) assert.equal(roles[id], "combobox", id);

  // Shown a tab (and pattern page) at a time, every control of it can be seen.
  const hidden = [];
  const groups = await page.evaluate(() => {
    const g = {};
    for (const n of document.querySelectorAll(".ctl[data-id]")) {
      const key = n.dataset.tab + (n.closest("[data-page]")?.dataset.page || "");
      (g[key] ||= []).push(n.dataset.id);
    }
    return Object.values(g);
  });
  for (const group of groups) {
    await reveal(page, group[0]);
    hidden.push(...await page.evaluate((group) => group.filter((id) => {
      const n = document.querySelector(`.ctl[data-id="${id}"]`);
      const r = n.getBoundingClientRect();
      const f = n.querySelector('[role="slider"], [role="switch"], [role="combobox"]').getBoundingClientRect();
      return !(n.checkVisibility() && r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 &&
               r.right <= innerWidth && r.bottom <= innerHeight && f.width > 4 && f.height > 4);
    }), group));
  }
  assert.deepEqual(hidden, []);

  assert.deepEqual(await waitForValues(page, await rig.ask("values")), []);
});

async function dragKnob(id, dy, between) {
  await reveal(page, id);
  const dial = page.locator(`.ctl[data-id="${id}"] [role="slider"]`);
  const box = await dial.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 10; ++i) await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 - (dy * i) / 10);
  if (between) await between();
  await page.mouse.up();
}

function gestureOf(id, lines) {
  return lines.filter((l) => l.startsWith(`page __juce__slider${id} `)).map((l) => JSON.parse(l.slice(l.indexOf("{"))).eventType);
}

test("a drag moves a slider in one gesture, and a lost window ends it", async () => {
  const before = await rig.ask("get f1Cutoff");
  rig.forget();
  await dragKnob("f1Cutoff", 60);
  await until(() => gestureOf("f1Cutoff", rig.fromHost).at(-1) === "sliderDragEnded", 8000, "the drag's end");
  const events = gestureOf("f1Cutoff", rig.fromHost);
  assert.equal(events[0], "sliderDragStarted");
  assert.equal(events.at(-1), "sliderDragEnded");
  assert.equal(events.filter((e) => e === "sliderDragStarted").length, 1);
  assert.equal(events.filter((e) => e === "sliderDragEnded").length, 1);
  assert.ok(events.filter((e) => e === "valueChanged").length >= 3);
  const after = await rig.ask("get f1Cutoff");
  assert.ok(after > before, `${after} > ${before}`);
  assert.deepEqual(await waitForValues(page, await rig.ask("values")), []);

  rig.forget();
  await reveal(page, "f2Res");
  const dial = page.locator('.ctl[data-id="f2Res"] [role="slider"]');
  const box = await dial.boundingBox();
  await page.mouse.move(box.x + 20, box.y + 20);
  await page.mouse.down();
  await page.mouse.move(box.x + 20, box.y);
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
  await until(() => gestureOf("f2Res", rig.fromHost).at(-1) === "sliderDragEnded", 8000, "the drag's end on blur");
  const ended = gestureOf("f2Res", rig.fromHost);
  assert.equal(ended.filter((e) => e === "sliderDragStarted").length, 1);
  assert.equal(ended.at(-1), "sliderDragEnded");
  await page.mouse.up();
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(gestureOf("f2Res", rig.fromHost).filter((e) => e === "sliderDragEnded").length, 1);
});

test("the page's own echo leaves a dragged control alone; a correction does not", async () => {
  await dragKnob("drive", 30, async () => {
    const shown = () => page.getAttribute('.ctl[data-id="drive"] [role="slider"]', "aria-valuenow");
    const during = await shown();
    // The marker's listener is in place before anything is sent, so its event cannot come first.
    await page.evaluate(() => { window.__marker = new Promise((r) => window.__JUCE__.backend.addEventListener("marker", () => r())); });
    rig.send('emit params {"k": {"drive": 0.01}, "own": ["drive"]}');
    rig.send('emit marker 1');
    await page.evaluate(() => Promise.race([window.__marker, new Promise((_, no) => setTimeout(() => no(new Error("no marker")), 10000))]));
    assert.equal(await shown(), during);
    rig.send('emit params {"k": {"drive": 0.02}}');
    await page.waitForFunction(() => document.querySelector('.ctl[data-id="drive"] [role="slider"]').getAttribute("aria-valuenow") === "0.02");
  });
});

test("host changes and a restored state reach every control", async () => {
  const original = await rig.ask("state");
  // Move every parameter somewhere else: a quarter of its travel from its value.
  const start = await rig.ask("values");
  for (const p of params) {
    const span = p.end - p.start;
    const now = start[p.id];
    const other = p.kind === "bool" ? (now >= 0.5 ? 0 : 1) : now + span / 4 <= p.end ? now + span / 4 : now - span / 4;
    rig.send(`set ${p.id} ${other}`);
  }
  for (let i = 0; i < params.length; ++i) await rig.nextLine("reply ");
  assert.deepEqual(await waitForValues(page, await rig.ask("values")), []);

  await rig.ask(`restore ${original}`);
  const restored = await rig.ask("values");
  assert.deepEqual(await waitForValues(page, restored), []);
  await page.click("#tab-sound");
  await page.screenshot({ path: join(shotDir, "page-restored.png") });
});

test("a page hidden while values change shows them once it is visible again", async () => {
  await rig.ask("hide");
  const target = { volume: 1.25, arpOn: 1, osc2Wave: 3, seqB7Pitch: -5 };
  for (const [id, v] of Object.entries(target)) await rig.ask(`set ${id} ${v}`);
  await rig.ask("show");
  // The view tells the page it is visible again.
  await showPageAgain(page);
  assert.deepEqual(await waitForValues(page, await rig.ask("values")), []);
});
