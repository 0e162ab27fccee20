// Two page hosts meeting through the relay stand-in on 127.0.0.1: the host's
// code, invitation and QR code, the opening countdown, joining with the
// invitation's text, a direct channel on loopback, and the kept token.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { rigForTests, shotDir } from "./support/pageRig.mjs";
import { until } from "./support/standIns.mjs";

let a;
let b;
const rigA = rigForTests((p) => { a = p; });
const rigB = rigForTests((p) => { b = p; });

before(async () => {
  const root = await rigA.ask("relay");
  for (const rig of [rigA, rigB]) {
    await rig.ask(`setting endpointCentral ${root}`);
    await rig.ask("setting endpointStun");
    await rig.ask("loopbackOnly");
  }
});

// The Link tab's pages: the room, the band, motion.
async function showPage(page, id) {
  await page.click("#tab-link");
  await page.click(`#linkpage-${id}`);
}
const waitStatus = (page, status, timeout = 10000) =>
  page.waitForFunction((s) => document.getElementById("linkpane-room")?.dataset.status === s, status, { timeout });
const text = (page, selector) => page.locator(selector).textContent();

let invite = "";

test("hosting through the relay shows the code, the invitation and its QR code; open counts down", async () => {
  await showPage(a, "room");
  await a.click("#linkHostRemote");
  await waitStatus(a, "waiting");
  const code = (await text(a, "#linkCode")).replace(/^Room /, "");
  assert.ok(code.length >= 4, code);
  invite = await text(a, "#linkInviteText");
  assert.ok(invite.endsWith(`/link#${code}`), invite);
  assert.equal(await a.locator("#linkQr").getAttribute("data-text"), invite);
  assert.ok(await a.locator("#linkQr").isVisible());
  assert.ok(await a.locator("#linkGive").isVisible());

  await a.click("#linkOpen");
  await a.waitForFunction(() => /^Open for \d+:\d\d$/.test(document.getElementById("linkOpenLeft")?.textContent || ""), null, { timeout: 5000 });
  const seconds = async () => {
    const [, m, s] = /(\d+):(\d\d)/.exec(await text(a, "#linkOpenLeft"));
    return Number(m) * 60 + Number(s);
  };
  const first = await seconds();
  assert.ok(first > 590 && first <= 600, String(first));
  await until(async () => (await seconds()) < first, 8000, "the countdown to move");
  await a.screenshot({ path: join(shotDir, "link-relay-host.png") });
});

test("B joins with the invitation's text; direct on gives one direct peer; the token is kept for a resume", async () => {
  await showPage(b, "room");
  await b.click("#linkJoinRemote");
  assert.match(await text(b, "#linkCheck"), /Paste the invitation/);
  await b.fill("#linkInvite", invite);
  await b.click("#linkJoinRemote");
  await waitStatus(b, "linked");
  await waitStatus(a, "linked");
  assert.match(await text(b, "#linkMode"), /You joined a room/);

  for (const page of [a, b]) await page.click("#linkDirect");
  for (const page of [a, b])
    await page.waitForFunction(() => document.getElementById("linkDirect")?.getAttribute("aria-checked") === "true");
  await a.waitForFunction(() => /^Direct channels: 1;/.test(document.getElementById("linkDirectInfo")?.textContent || ""), null, { timeout: 20000 });
  await b.screenshot({ path: join(shotDir, "link-relay-joined.png") });

  const kept = await b.evaluate(() => JSON.parse(localStorage.getItem("orvo.linkResume") || "null"));
  assert.equal(kept && kept.mode, "join");
  assert.ok(kept.token, "a token is kept");
  await b.click("#linkStop");
  await waitStatus(b, "off");
  assert.ok(await b.locator("#linkResume").isVisible(), "a dropped room can be resumed");
});
