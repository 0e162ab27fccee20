// The page's shell in headless Chromium: it builds itself from the one
// embedded index.html, its tabs switch, its fonts arrive as TrueType.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { rigForTests, shotDir } from "./support/pageRig.mjs";

let page;
const rig = rigForTests((p) => { page = p; });

test("the page loads under its own policy with nothing refused", async () => {
  const policy = await page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content);
  assert.match(policy, /script-src 'self' 'sha256-[A-Za-z0-9+/=]+'/);
  assert.match(policy, /default-src 'none'/);
  assert.equal(await page.evaluate(() => document.querySelector('meta[name="referrer"]')?.content), "no-referrer");
  assert.deepEqual(rig.failedRequests, []);
  assert.deepEqual(rig.consoleErrors, []);
  // A script the policy does not name is refused.
  const ran = await page.evaluate(() => new Promise((resolve) => {
    window.__injected = false;
    const s = document.createElement("script");
    s.textContent = "window.__injected = true";
    document.body.appendChild(s);
    setTimeout(() => resolve(window.__injected), 100);
  }));
  assert.equal(ran, false);
});

test("the tabs show one panel at a time and keep the choice", async () => {
  const tabs = await page.$$eval('[role="tab"]', (nodes) => nodes.map((n) => n.id));
  assert.deepEqual(tabs.slice(0, 4), ["tab-sound", "tab-modulation", "tab-effects", "tab-play"]);
  for (const id of ["effects", "play", "sound"]) {
    await page.click(`#tab-${id}`);
    const shown = await page.$$eval('[role="tabpanel"]', (nodes) => nodes.filter((n) => !n.hidden).map((n) => n.id));
    assert.deepEqual(shown, [`panel-${id}`]);
    assert.equal(await page.getAttribute(`#tab-${id}`, "aria-selected"), "true");
  }
  await page.click("#tab-modulation");
  await page.keyboard.press("ArrowRight");
  assert.equal(await page.evaluate(() => document.activeElement.id), "tab-effects");
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
  assert.equal(await page.getAttribute("#tab-effects", "aria-selected"), "true");
  await page.click("#tab-sound");
});

test("the fonts arrive as TrueType and render", async () => {
  for (const [path, family] of [["fonts/Audiowide-Regular.ttf", "Audiowide"], ["fonts/HomemadeApple-Regular.ttf", "Homemade Apple"]]) {
    const got = await page.evaluate(async ([p, f]) => {
      const answer = await fetch(p);
      const bytes = new Uint8Array(await answer.arrayBuffer());
      await document.fonts.load(`20px "${f}"`);
      // The face changes the width of a text against the fallback.
      const c = document.createElement("canvas").getContext("2d");
      c.font = `20px "${f}", monospace`;
      const withFace = c.measureText("Orvo Synthesizer").width;
      c.font = "20px monospace";
      return { type: answer.headers.get("content-type"), head: Array.from(bytes.slice(0, 4)), size: bytes.length,
               loaded: document.fonts.check(`20px "${f}"`), differs: withFace !== c.measureText("Orvo Synthesizer").width };
    }, [path, family]);
    assert.equal(got.type, "font/ttf", path);
    assert.deepEqual(got.head, [0, 1, 0, 0], path);
    assert.ok(got.size > 10000, path);
    assert.ok(got.loaded && got.differs, path);
  }
  await page.screenshot({ path: join(shotDir, "page-shell.png") });
});

test("panic reaches the native side", async () => {
  rig.forget("page panic");
  await page.click("#panic");
  assert.match(await rig.nextLine("page panic"), /^page panic /);
});

test("outside texts show as text, never as markup", async () => {
  const name = '<img src=x onerror="window.__ran=1">Pad & <b>Co</b>';
  rig.send(`emit presetState ${JSON.stringify({ presets: [{ name, index: 0 }], current: 0, custom: "", modified: true, macroNames: "<i>A</i>|B" })}`);
  await page.waitForFunction((n) => document.getElementById("soundName").textContent === n, name);
  assert.equal(await page.evaluate(() => document.querySelectorAll("#header img, #header b, #macros i").length), 0);
  assert.equal(await page.isVisible("#soundModified"), true);
  assert.equal(await page.textContent('.ctl[data-id="macro1"] .ctl-label'), "<i>A</i>");
  assert.equal(await page.evaluate(() => window.__ran), undefined);
});

test("an error the page reports reaches the log without the bridge's token", async () => {
  const frames = [];
  page.on("websocket", (ws) => ws.on("framesent", (f) => frames.push(String(f.payload))));
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
  await page.evaluate(() => setTimeout(() => { throw new Error(`broken at ${location.href}`); }, 0));
  const logged = () => frames.map((f) => JSON.parse(f)).find((e) => e.eventId === "__juce__invoke" && e.payload.name === "log");
  for (let i = 0; i < 50 && !logged(); ++i) await new Promise((r) => setTimeout(r, 50));
  const message = logged()?.payload.params[0];
  assert.match(message, /broken at/);
  assert.doesNotMatch(message, /[0-9a-f]{32}/);
});
