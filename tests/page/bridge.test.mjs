// The bridge in a real browser engine: headless Chromium on the page host's
// editor (real processor and editor, bridge on 127.0.0.1).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { PageRig, shotDir } from "./support/pageRig.mjs";

const rig = new PageRig();
let page, host;
const nextLine = (prefix, timeoutMs) => rig.nextLine(prefix, timeoutMs);

before(async () => {
  await rig.start();
  host = rig.host;
  assert.match(rig.root, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/);
  page = await rig.open({ ready: false });
  await page.waitForFunction(() => window.__JUCE__ && window.__JUCE__.backend);
  await page.screenshot({ path: join(shotDir, "bridge-page.png") });
  assert.deepEqual(rig.failedRequests, []);
});

after(() => rig.stop());

test("the initialisation data lists the native functions", async () => {
  const names = await page.evaluate(() => window.__JUCE__.initialisationData.__juce__functions);
  assert.equal(names.length, 52);
  assert.equal(names[0], "tempoLock");
  assert.equal(names[51], "benchSound");
});

test("a call resolves once", async () => {
  const answers = await page.evaluate(() => new Promise((resolve) => {
    const backend = window.__JUCE__.backend;
    const got = [];
    backend.addEventListener("__juce__complete", (p) => { if (p.promiseId === 7) got.push(p.result); });
    backend.emitEvent("__juce__invoke", { name: "about", params: [], resultId: 7 });
    backend.emitEvent("__juce__invoke", { name: "noSuchFunction", params: [1], resultId: 8 });
    backend.addEventListener("__juce__complete", (p) => { if (p.promiseId === 8) setTimeout(() => resolve(got), 300); });
  }));
  assert.deepEqual(answers, [{ name: "Orvo", company: "LODESTAR21", version: "1.2.7" }]);
});

// "steps" is no event of the editor's own (its pump sends "keysDown" while
// the notes below sound).
test("events pass both ways in order", async () => {
  await page.evaluate(() => {
    window.received = [];
    window.registration = window.__JUCE__.backend.addEventListener("steps", (p) => window.received.push(p));
    for (let n = 0; n < 20; ++n)
      window.__JUCE__.backend.emitEvent("noteOn", { note: 60 + n, velocity: 0.5 });
  });
  for (let n = 0; n < 20; ++n)
    assert.equal(await nextLine("page noteOn"), `page noteOn {"note": ${60 + n}, "velocity": 0.5}`);

  for (let n = 0; n < 20; ++n)
    host.stdin.write(`emit steps [${n}, ${n + 1}]\n`);
  await page.waitForFunction(() => window.received.length === 20, null, { timeout: 10000 });
  const received = await page.evaluate(() => window.received);
  assert.deepEqual(received, Array.from({ length: 20 }, (_, n) => [n, n + 1]));

  await page.evaluate(() => {
    window.__JUCE__.backend.removeEventListener(window.registration);
    window.marked = false;
    window.__JUCE__.backend.addEventListener("marker", () => { window.marked = true; });
  });
  host.stdin.write("emit steps [99]\n");
  host.stdin.write("emit marker 1\n");
  await page.waitForFunction(() => window.marked, null, { timeout: 10000 });
  assert.equal(await page.evaluate(() => window.received.length), 20);
  await page.evaluate(() => {
    for (let n = 0; n < 20; ++n)
      window.__JUCE__.backend.emitEvent("noteOff", { note: 60 + n });
  });
});
