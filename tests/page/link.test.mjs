// Two page hosts, each its own process and home, linked over 127.0.0.1
// through their pages: hosting and joining on the local network, notes and
// sounds crossing, band mode with names, mixing, time and takes, wheels
// held, and the motion tab.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { rigForTests, shotDir } from "./support/pageRig.mjs";
import { until } from "./support/standIns.mjs";

let a;
let b;
const rigA = rigForTests((p) => { a = p; });
const rigB = rigForTests((p) => { b = p; });

const hostName = "Anna";
const hostileName = "<img src=x onerror=alert(1)>";

const statusOf = (page) => page.locator("#linkpane-room").getAttribute("data-status");
// The Link tab's pages: the room, the band, motion.
async function showPage(page, id) {
  await page.click("#tab-link");
  await page.click(`#linkpage-${id}`);
}
const waitStatus = (page, status, timeout = 10000) =>
  page.waitForFunction((s) => document.getElementById("linkpane-room")?.dataset.status === s, status, { timeout });

async function level(rig, ms = 400) {
  await rig.ask("level");
  await new Promise((r) => setTimeout(r, ms));
  return rig.ask("level");
}

// Until the engine's tails have died away.
async function quiet(rig) {
  for (let i = 0; i < 40; ++i)
    if ((await level(rig, 250)) < 1e-4) return;
  assert.fail("the output does not fall silent");
}

async function holdKey(page, note) {
  const box = await page.locator(`.key[data-note="${note}"]`).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height * 0.8);
  await page.mouse.down();
}

async function setName(page, name) {
  await showPage(page, "band");
  await page.fill("#bandName", name);
  await page.locator("#bandName").dispatchEvent("change");
}

let joinAddress = "";
// What A's page sends over the bridge, from its reload in the band test on.
const sentByA = [];
const callsOf = (name) => sentByA.map((f) => JSON.parse(f)).filter((m) => m.eventId === "__juce__invoke" && m.payload?.name === name)
  .map((m) => m.payload.params);
let roomNumber = "";

test("A hosts on the local network; a wrong number is refused; B joins with the number off A's page", async () => {
  // The machine may have no private address: A's link finds one that stands
  // for it, and B reaches the same port on 127.0.0.1.
  await rigA.ask("addresses 10.9.8.7");
  await showPage(a, "room");
  await showPage(b, "room");
  assert.equal(await statusOf(a), "off");
  assert.match(await a.locator("#linkStatus").textContent(), /off/i);

  await a.click("#linkHost");
  await waitStatus(a, "waiting");
  roomNumber = (await a.locator("#linkCode").textContent()).replace(/\D/g, "");
  assert.match(roomNumber, /^\d{6}$/);
  const shown = await a.locator("#linkAddresses li").allTextContents();
  assert.ok(shown.length >= 1 && shown.length <= 3, shown.join());
  const port = /:(\d+)$/.exec(shown[0]);
  joinAddress = `127.0.0.1${port ? ":" + port[1] : ""}`;
  // The local QR code carries the app link with the addresses and number.
  const qr = await a.locator("#linkQr").getAttribute("data-text");
  assert.equal(qr, `orvo://link?a=${shown.join(",")}&c=${roomNumber}`);
  assert.ok(await a.locator("#linkQr").isVisible());

  // Checked before sending: nothing reaches the link.
  await b.fill("#linkJoinAddress", "my-host.local");
  await b.fill("#linkJoinNumber", roomNumber);
  await b.click("#linkJoin");
  assert.match(await b.locator("#linkCheck").textContent(), /four numbers/);
  await b.fill("#linkJoinAddress", joinAddress);
  await b.fill("#linkJoinNumber", "12345");
  await b.click("#linkJoin");
  assert.match(await b.locator("#linkCheck").textContent(), /six digits/);
  assert.equal(await statusOf(b), "off");

  const wrong = roomNumber === "999999" ? "999998" : "999999";
  await b.fill("#linkJoinNumber", wrong);
  await b.click("#linkJoin");
  await waitStatus(b, "wrongCode");
  assert.match(await b.locator("#linkStatus").textContent(), /room number is not the host's/);
  if (!(await b.locator("#linkStop").isDisabled())) await b.click("#linkStop");
  await waitStatus(b, "off");

  // The host answers one wrong number a second.
  await new Promise((r) => setTimeout(r, 1100));
  await b.fill("#linkJoinNumber", roomNumber);
  await b.click("#linkJoin");
  await waitStatus(b, "linked");
  await waitStatus(a, "linked");
  assert.match(await a.locator("#linkMode").textContent(), /linked: 1\b/);
  assert.match(await b.locator("#linkMode").textContent(), /linked: 1\b/);
  assert.match(await b.locator("#linkDetail").textContent(), /127\.0\.0\.1/);
  await a.screenshot({ path: join(shotDir, "link-host.png") });
  await b.screenshot({ path: join(shotDir, "link-joined.png") });
});

test("B's keys light A's keyboard as remote notes and sound on A; A's sound arrives on B from the link", async () => {
  await quiet(rigA);
  await holdKey(b, 60);
  await a.waitForFunction(() => document.querySelector('.key[data-note="60"]')?.classList.contains("remote"), null, { timeout: 5000 });
  await until(async () => (await level(rigA)) > 1e-3, 8000, "B's note to sound on A");
  await a.screenshot({ path: join(shotDir, "link-remote-note.png") });
  await b.mouse.up();
  await a.waitForFunction(() => !document.querySelector('.key[data-note="60"]')?.classList.contains("remote"), null, { timeout: 5000 });

  await showPage(b, "band");
  const before = await b.locator(".band-news-line").count();
  const name = await a.evaluate(async () => {
    await window.Juce.getNativeFunction("presetLoad")(2);
    const s = await window.Juce.getNativeFunction("presetState")();
    return s.presets[s.current].name;
  });
  await b.waitForFunction((n) => document.querySelectorAll(".band-news-line").length > n, before, { timeout: 8000 });
  assert.equal(await b.locator(".band-news-line").first().textContent(), `A sound came in over the link: ${name}`);
});

test("B grabs its pitch wheel: A shows it held until B lets go", async () => {
  const wheel = b.locator('.wheel[data-wheel="pitch"]');
  const box = await wheel.boundingBox();
  rigB.forget("page wheelHold");
  await b.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await b.mouse.down();
  assert.deepEqual(JSON.parse((await rigB.nextLine("page wheelHold")).slice(15)), { mask: 1 });
  await a.waitForFunction(() => document.querySelector('.wheel[data-wheel="pitch"]')?.classList.contains("remote-held"), null, { timeout: 5000 });
  assert.equal(await a.locator(".wheel.remote-held").count(), 1);
  await b.mouse.up();
  assert.deepEqual(JSON.parse((await rigB.nextLine("page wheelHold")).slice(15)), { mask: 0 });
  await a.waitForFunction(() => !document.querySelector(".wheel.remote-held"), null, { timeout: 5000 });
});

test("band mode: names as text, A's mix of B, sync, meter; B's take joined by A at the bar", async () => {
  await setName(a, hostName);
  await setName(b, hostileName);
  await a.click("#bandOn");
  await b.waitForFunction(() => document.getElementById("linkpane-band")?.dataset.orchestra === "1", null, { timeout: 8000 });
  assert.ok(await b.locator("#bandOn").isDisabled(), "only the host switches band mode");

  const row = (page, name) => page.locator(".band-player", { has: page.locator(".band-name", { hasText: name }) });
  await row(b, hostName).waitFor({ timeout: 8000 });
  await row(a, hostileName).waitFor({ timeout: 8000 });
  assert.equal(await a.locator(".band-name").first().textContent(), hostileName);
  assert.equal(await a.locator("img").count(), 0);
  assert.equal(await a.evaluate(() => document.querySelectorAll("[onerror]").length), 0);
  await a.screenshot({ path: join(shotDir, "band-host.png") });
  await b.screenshot({ path: join(shotDir, "band-joined.png") });

  // What A hears of B: off, then on at full gain.
  const bOnA = row(a, hostileName);
  await bOnA.locator(".band-audible").uncheck();
  await a.waitForFunction(() => document.querySelector(".band-audible")?.checked === false);
  await quiet(rigA);
  await holdKey(b, 64);
  await new Promise((r) => setTimeout(r, 300));
  assert.ok((await level(rigA)) < 1e-4, "B unheard on A");
  await bOnA.locator(".band-audible").check();
  await bOnA.locator(".band-gain").fill("1");
  await bOnA.locator(".band-gain").dispatchEvent("change");
  await until(async () => (await level(rigA)) > 1e-3, 8000, "B heard on A");
  await b.mouse.up();

  await b.click("#bandSyncMe");
  await b.waitForFunction(() => document.getElementById("bandSyncMe")?.disabled, null, { timeout: 5000 });
  assert.match(await b.locator("#bandClock").textContent(), /you keep time/);
  await b.selectOption("#bandNumerator", "3");
  await b.waitForFunction(() => /^3\/4 /.test(document.getElementById("bandClock")?.textContent || ""), null, { timeout: 5000 });
  assert.equal(await b.locator(".band-beat").count(), 3);

  // B starts a take: A is offered to join, asks for it, and its own take starts at the bar.
  a.on("websocket", (ws) => ws.on("framesent", (f) => sentByA.push(String(f.payload))));
  await a.reload();
  await a.waitForFunction(() => document.documentElement.dataset.ready === "1", null, { timeout: 15000 });
  await showPage(a, "band");
  assert.equal((await b.evaluate(() => window.Juce.getNativeFunction("session")("start"))).recording, true);
  const joinButton = a.locator(".band-join");
  await joinButton.waitFor({ timeout: 8000 });
  const offer = await a.locator(".band-news-line").first().locator("span").textContent();
  const prefix = `${hostileName} started a take: `;
  assert.ok(offer.startsWith(prefix) && offer.length > prefix.length, offer);
  const take = offer.slice(prefix.length);
  await joinButton.click();
  // The record panel asks "session" too ("leftover"); the join is the one naming "join".
  const isJoin = (f) => f.includes('"session"') && f.includes('"join"');
  for (let i = 0; i < 50 && !sentByA.some(isJoin); ++i) await new Promise((r) => setTimeout(r, 100));
  const asked = sentByA.find(isJoin);
  assert.ok(asked && asked.includes(JSON.stringify(["join", take])), asked);
  await a.waitForFunction(() => document.querySelector(".band-news-line span")?.textContent === "Your take is running with the band.", null, { timeout: 10000 });
  assert.equal((await a.evaluate(() => window.Juce.getNativeFunction("session")("share"))).recording, true);
  await b.evaluate(() => window.Juce.getNativeFunction("session")("stop"));
  await a.waitForFunction((w) => document.querySelector(".band-news-line span")?.textContent === `${w} stopped the take.`, hostileName, { timeout: 8000 });
  await a.evaluate(() => window.Juce.getNativeFunction("session")("stop"));

  // A name too long for the line is cut.
  rigA.send(`emit linkNews ${JSON.stringify({ kind: 3, text: "", id: "1f2e", who: "x".repeat(300) })}`);
  await a.waitForFunction(() => /^x+… stopped the take\.$/.test(document.querySelector(".band-news-line span")?.textContent || ""), null, { timeout: 5000 });
  assert.ok((await a.locator(".band-news-line span").first().textContent()).length < 60, "a long name is cut");
});

test("stop leaves the room: off on B, waiting on A", async () => {
  await showPage(b, "room");
  await b.click("#linkStop");
  await waitStatus(b, "off");
  assert.match(await b.locator("#linkStatus").textContent(), /The link is off/);
  await waitStatus(a, "waiting");

  // Off the link the band switch is a wish the next hosting takes up.
  await showPage(b, "band");
  assert.ok(!(await b.locator("#bandOn").isDisabled()));
  await b.click("#bandOn");
  await b.waitForFunction(() => document.getElementById("bandOn")?.getAttribute("aria-checked") === "true");
  assert.equal(await b.locator("#bandWanted").textContent(), "Band mode starts when you host a room.");
});

test("motion: the switch sends all three arguments; meters read fifteen zeros; strike notes chosen on the keys", async () => {
  // Shown again, the page asks the link and motion without changing them, and leaves the hold alone.
  const before = { link: callsOf("link").length, motion: callsOf("motion").length, hold: callsOf("motionHold").length };
  await a.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
  for (let i = 0; i < 30 && callsOf("motion").length === before.motion; ++i) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(callsOf("link").slice(before.link), [[]]);
  assert.deepEqual(callsOf("motion").slice(before.motion), [[]]);
  assert.equal(callsOf("motionHold").length, before.hold);

  await showPage(a, "motion");
  await a.locator("#motionRange").fill("45");
  await a.locator("#motionRange").dispatchEvent("change");
  await a.click("#motionOn");
  await a.waitForFunction(() => document.getElementById("motionOn")?.getAttribute("aria-checked") === "true", null, { timeout: 5000 });
  const answer = await a.evaluate(() => window.Juce.getNativeFunction("motion")());
  assert.deepEqual(answer.slice(0, 3), [true, 45, false]);
  assert.equal(await a.locator("#motionRangeText").textContent(), "45°");
  const values = await a.locator(".motion-meter").evaluateAll((m) => m.map((x) => x.dataset.value));
  assert.deepEqual(values, Array(15).fill("0"));

  rigA.forget("page noteOn");
  await a.click("#motionPick");
  for (const note of [64, 60]) {
    await holdKey(a, note);
    await a.mouse.up();
  }
  assert.equal(await a.locator("#motionNotes").textContent(), "C4 E4");
  assert.equal(await a.locator(".key.motion-note").count(), 2);
  await a.screenshot({ path: join(shotDir, "motion.png") });
  await holdKey(a, 60);
  await a.mouse.up();
  assert.equal(await a.locator("#motionNotes").textContent(), "E4");
  await a.click("#motionPick");
  assert.equal(await a.locator(".key.motion-note").count(), 0);
  assert.ok(!rigA.fromHost.some((l) => l.startsWith("page noteOn")), "choosing notes plays none");

  // A strike flashes its note.
  rigA.send("emit strike 64");
  await a.waitForFunction(() => document.querySelector('.key[data-note="64"]')?.classList.contains("struck"), null, { timeout: 3000 });
});

test("every status word the link reports and every mode has its sentence", async () => {
  const words = ["off", "waiting", "connecting", "linked", "wrongCode", "wrongVersion", "lost", "noPort", "offline", "busy",
                 "noRoom", "expired", "full", "hostAway", "hostGone", "tooMany", "ended"];
  const english = JSON.parse(readFileSync(join(import.meta.dirname, "..", "..", "Resources", "lang", "lang-en-ui.json"), "utf8"));
  for (const key of [...words.map((w) => `link.status.${w}`), "link.mode.off", "link.mode.host", "link.mode.join"])
    assert.ok(typeof english[key] === "string" && english[key].length > 3, key);
});
