// The bridge in a real browser engine: headless Chromium on the page host's
// editor (real processor and editor, bridge on 127.0.0.1).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const hostProgram = process.env.ORVO_PAGE_HOST;
const shots = process.env.ORVO_SHOT_DIR || tmpdir();

let host, lines, browser, page, profile;
const fromHost = [];
const waiting = [];

function nextLine(prefix, timeoutMs = 5000) {
  return new Promise((resolve, reject) => {
    const found = fromHost.findIndex((l) => l.startsWith(prefix));
    if (found >= 0)
      return resolve(fromHost.splice(found, 1)[0]);
    const timer = setTimeout(() => reject(new Error(`no "${prefix}" from the host`)), timeoutMs);
    waiting.push({ prefix, resolve: (l) => { clearTimeout(timer); resolve(l); } });
  });
}

before(async () => {
  assert.ok(hostProgram, "ORVO_PAGE_HOST names the host program");
  host = spawn(hostProgram, [], { stdio: ["pipe", "pipe", "inherit"] });
  lines = createInterface({ input: host.stdout });
  lines.on("line", (line) => {
    const w = waiting.findIndex((x) => line.startsWith(x.prefix));
    if (w >= 0)
      waiting.splice(w, 1)[0].resolve(line);
    else
      fromHost.push(line);
  });

  const root = (await nextLine("root ", 15000)).slice(5);
  assert.match(root, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/);

  profile = mkdtempSync(join(tmpdir(), "orvo-chromium-"));
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ORVO_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1280, height: 760 },
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  page = await browser.newPage();
  const failed = [];
  page.on("requestfailed", (r) => failed.push(r.url()));
  await page.goto(root);
  await page.waitForFunction(() => window.__JUCE__ && window.__JUCE__.backend);
  await page.screenshot({ path: join(shots, "bridge-page.png") });
  assert.deepEqual(failed, []);
});

after(async () => {
  await browser?.close();
  host?.stdin.end();
  if (host && host.exitCode === null) {
    const killer = setTimeout(() => host.kill("SIGKILL"), 10000);
    await new Promise((resolve) => host.on("exit", resolve));
    clearTimeout(killer);
  }
  if (profile)
    rmSync(profile, { recursive: true, force: true });
});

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

test("events pass both ways in order", async () => {
  await page.evaluate(() => {
    window.received = [];
    window.registration = window.__JUCE__.backend.addEventListener("keysDown", (p) => window.received.push(p));
    for (let n = 0; n < 20; ++n)
      window.__JUCE__.backend.emitEvent("noteOn", { note: 60 + n, velocity: 0.5 });
  });
  for (let n = 0; n < 20; ++n)
    assert.equal(await nextLine("page "), `page noteOn {"note": ${60 + n}, "velocity": 0.5}`);

  for (let n = 0; n < 20; ++n)
    host.stdin.write(`emit keysDown [${n}, ${n + 1}]\n`);
  await page.waitForFunction(() => window.received.length === 20, null, { timeout: 10000 });
  const received = await page.evaluate(() => window.received);
  assert.deepEqual(received, Array.from({ length: 20 }, (_, n) => [n, n + 1]));

  await page.evaluate(() => {
    window.__JUCE__.backend.removeEventListener(window.registration);
    window.marked = false;
    window.__JUCE__.backend.addEventListener("marker", () => { window.marked = true; });
  });
  host.stdin.write("emit keysDown [99]\n");
  host.stdin.write("emit marker 1\n");
  await page.waitForFunction(() => window.marked, null, { timeout: 10000 });
  assert.equal(await page.evaluate(() => window.received.length), 20);
});
