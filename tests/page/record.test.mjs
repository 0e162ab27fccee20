// The Record tab on a real engine: a take of page notes, heard back, its
// audio and its session saved through the chooser; a moment picked, trimmed,
// heard and saved, and the instrument audible again after every way out of
// the moment view.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { rigForTests, shotDir } from "./support/pageRig.mjs";

let page;
const rig = rigForTests((p) => { page = p; });
const out = mkdtempSync(join(tmpdir(), "orvo-record-"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const session = (...args) => page.evaluate((a) => window.Juce.getNativeFunction("session")(...a), args);
const note = (n, on) => page.evaluate(([n, on]) => window.__JUCE__.backend.emitEvent(on ? "noteOn" : "noteOff", on ? { note: n, velocity: 0.8 } : { note: n }), [n, on]);
const text = (id) => page.locator(`#${id}`).textContent();
const waitText = (id, pattern, timeout = 10000) => page.waitForFunction(([id, p]) => new RegExp(p).test(document.getElementById(id)?.textContent || ""), [id, pattern.source], { timeout });

// The moment view open with its moment's data in.
async function shown() {
  await page.waitForSelector("#momentView:not([hidden]) #momentStage:not(.loading)");
  await waitText("momentSeconds", /[1-9]/);
}

async function choose(path) {
  await rig.nextLine("chooser", 10000);
  await rig.ask(path ? `choose ${path}` : "choose");
}

// The peak of what the host rendered over a short while, a note playing.
async function levelOfNote(n) {
  await rig.ask("level");
  await note(n, true);
  await sleep(250);
  const level = await rig.ask("level");
  await note(n, false);
  await sleep(100);
  return level;
}

// Seconds of audio in a 16/24/32-bit WAV (its "fmt " and "data" chunks).
function wavSeconds(file) {
  const b = readFileSync(file);
  assert.equal(b.toString("latin1", 0, 4), "RIFF");
  let at = 12, rate = 0, frameBytes = 0;
  while (at + 8 <= b.length) {
    const id = b.toString("latin1", at, at + 4), size = b.readUInt32LE(at + 4);
    if (id === "fmt ") { rate = b.readUInt32LE(at + 12); frameBytes = b.readUInt16LE(at + 20); }
    if (id === "data") return size / frameBytes / rate;
    at += 8 + size + (size & 1);
  }
  throw new Error("no data chunk");
}

test("leftover with nothing waiting offers nothing and makes no recorder", async () => {
  await page.click("#tab-record");
  await page.waitForSelector("#takeCard");
  await sleep(300);
  assert.equal(await session("leftover"), null);
  assert.match(await text("takeCard"), /No take yet/);
  assert.equal(await page.locator("#takeSave").isDisabled(), true);
});

test("a take of page notes: its length and notes, heard back, its audio and session saved", async () => {
  // The take's length is bracketed by wall-clock times the test can see, so a
  // loaded machine that stretches the clicks does not fail it.
  const beforeStart = performance.now();
  await page.click("#recordButton");
  await waitText("recordButton", /Stop/);
  const afterStart = performance.now();
  for (const n of [60, 64, 67]) { await note(n, true); await sleep(200); await note(n, false); }
  await sleep(1400);
  await page.screenshot({ path: join(shotDir, "record-take.png") });
  const beforeStop = performance.now();
  await page.click("#recordButton");
  await waitText("recordButton", /Record/);
  const afterStop = performance.now();
  const status = await session("leftover");
  assert.equal(status.recording, false);
  assert.equal(status.take, true);
  assert.equal(status.notes, 3);
  const shortest = (beforeStop - afterStart) / 1000, longest = (afterStop - beforeStart) / 1000;
  assert.ok(status.seconds >= shortest - 0.1 && status.seconds <= longest + 0.1,
            `seconds ${status.seconds}, between ${shortest.toFixed(3)} and ${longest.toFixed(3)}`);
  await waitText("recordCounts", /3 notes/);

  await page.waitForFunction(() => !document.getElementById("takeListen").disabled, null, { timeout: 5000 });
  await page.click("#takeListen");
  const first = await session("listenAt");
  await sleep(300);
  const later = await session("listenAt");
  assert.ok(later.playing && later.at > first.at, JSON.stringify([first, later]));
  await page.waitForFunction(() => parseFloat(document.querySelector(".take-bar-fill").style.width) > 0, null, { timeout: 3000 });
  await page.click("#takeListen");

  await page.selectOption("#takeFormat", "wav");
  await page.click("#takeSave");
  const wav = join(out, "take.wav");
  await choose(wav);
  await waitText("takeMessage", /^Saved/);
  // The saved audio is the take trimmed to its sound: at most the take, at
  // least the three notes' 0.6 s.
  const saved = wavSeconds(wav);
  assert.ok(saved <= status.seconds + 0.001 && saved >= 0.6, `wav ${saved} s of a ${status.seconds} s take`);
  await page.click("#takeSave");
  await choose(null);
  await waitText("takeMessage", /Not saved/);

  await page.click("#takeExport");
  const zip = join(out, "session.zip");
  await choose(zip);
  await waitText("takeMessage", /^Saved/);
  const names = readFileSync(zip).toString("latin1");
  assert.match(names, /\.mid/);
  assert.ok(names.includes("README.txt"));
});

test("a picked moment shows, trims to half, saves its audio, and every way out lets the next note sound", async () => {
  const pick = async () => {
    await note(62, true); await sleep(600); await note(62, false); await sleep(300);
    await page.waitForFunction(() => !document.getElementById("momentPick").disabled, null, { timeout: 5000 });
    await page.click("#momentPick");
    await shown();
  };
  await pick();
  const whole = parseFloat(await text("momentSeconds"));
  assert.ok(whole > 0.3, `moment of ${whole} s`);
  assert.equal(await levelOfNote(65), 0, "the view mutes the instrument");

  const box = await page.locator("#trimArea").boundingBox();
  const drag = async (id, fraction) => {
    const h = await page.locator(`#${id}`).boundingBox();
    await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * fraction, h.y + h.height / 2, { steps: 4 });
    await page.mouse.up();
  };
  await drag("trimStart", 0.25);
  await drag("trimEnd", 0.75);
  await page.waitForFunction((w) => Math.abs(parseFloat(document.getElementById("momentSeconds").textContent) - w / 2) <= 0.15, whole, { timeout: 5000 });
  await page.click("#momentListen");
  await sleep(300);
  await page.screenshot({ path: join(shotDir, "record-moment-trimmed.png") });
  await page.click("#momentListen");

  for (const [format, ext] of [["wav", ".wav"], ["flac", ".flac"]]) {
    await page.selectOption("#momentFormat", format);
    await page.click("#momentSave");
    await choose(join(out, `moment${ext}`));
    await waitText("momentMessage", new RegExp(`Saved to .*\\${ext}$`)).catch(async (e) => { throw new Error(`${await text("momentMessage")}: ${e}`); });
    assert.ok(existsSync(join(out, `moment${ext}`)));
  }
  if (true) {
    const wav = wavSeconds(join(out, "moment.wav"));
    assert.ok(Math.abs(wav - whole / 2) < 0.15, `saved ${wav} s`);
  }

  const ways = {
    "the close button": () => page.click("#momentClose"),
    "Escape": () => page.keyboard.press("Escape"),
    "another tab": () => page.click("#tab-sound"),
    "pagehide": () => page.evaluate(() => window.dispatchEvent(new Event("pagehide"))),
  };
  await page.click("#momentClose");
  for (const [way, leave] of Object.entries(ways)) {
    if (!(await page.locator("#takeCard").isVisible())) await page.click("#tab-record");
    await pick();
    await leave();
    await page.waitForSelector("#momentView", { state: "hidden" });
    await sleep(100);
    assert.ok((await levelOfNote(67)) > 0, `heard after ${way}`);
  }
});

test("a moment from the last take: two quick trims show the second", async () => {
  await page.click("#tab-record");
  await page.click("#momentTake");
  await shown();
  const total = parseFloat(await text("momentSeconds"));
  await page.focus("#trimEnd");
  for (let i = 0; i < 10; ++i) await page.keyboard.press("ArrowLeft");
  await sleep(150);
  for (let i = 0; i < 30; ++i) await page.keyboard.press("ArrowLeft");
  await page.waitForFunction((w) => Math.abs(parseFloat(document.getElementById("momentSeconds").textContent) - w * 0.6) <= 0.1, total, { timeout: 5000 });
  await sleep(500);
  const trimmed = parseFloat(await text("momentSeconds"));
  assert.ok(Math.abs(trimmed - total * 0.6) <= 0.1, `${trimmed} of ${total}`);
  await page.click("#momentClose");
  assert.ok((await levelOfNote(60)) > 0);
});

// The boxes of an MP4 file: [type, start of the body, end].
function boxes(b, from = 0, to = b.length) {
  const out = [];
  for (let at = from; at + 8 <= to;) {
    const size = b.readUInt32BE(at), type = b.toString("latin1", at + 4, at + 8);
    if (size < 8 || at + size > to) break;
    out.push([type, at + 8, at + size]);
    at += size;
  }
  return out;
}
const child = (b, box, type, skip = 0) => boxes(b, box[1] + skip, box[2]).find((x) => x[0] === type);

// Each track's sample entry, size, frame duration and length in seconds.
function mp4Tracks(file) {
  const b = readFileSync(file);
  const moov = boxes(b).find((x) => x[0] === "moov");
  return boxes(b, moov[1], moov[2]).filter((x) => x[0] === "trak").map((trak) => {
    const mdia = child(b, trak, "mdia"), mdhd = child(b, mdia, "mdhd");
    const v1 = b[mdhd[1]] === 1;
    const scale = b.readUInt32BE(mdhd[1] + (v1 ? 20 : 12));
    const duration = v1 ? Number(b.readBigUInt64BE(mdhd[1] + 24)) : b.readUInt32BE(mdhd[1] + 16);
    const stbl = child(b, child(b, mdia, "minf"), "stbl");
    const stsd = child(b, stbl, "stsd"), stts = child(b, stbl, "stts");
    const entry = boxes(b, stsd[1] + 8, stsd[2])[0];
    return { codec: entry[0], width: b.readUInt16BE(entry[1] + 24), height: b.readUInt16BE(entry[1] + 26),
             frame: b.readUInt32BE(stts[1] + 12) / scale, seconds: duration / scale };
  });
}

test("a video of the moment: H.264 and AAC at the picture's size, 30 a second, the end card's 1.5 s; progress rises; a cancel answers no", async () => {
  await page.click("#tab-record");
  await note(60, true); await sleep(900); await note(60, false); await sleep(300);
  await page.waitForFunction(() => !document.getElementById("momentPick").disabled, null, { timeout: 5000 });
  await page.click("#momentPick");
  await shown();
  const seconds = parseFloat(await text("momentSeconds"));
  await page.selectOption("#videoSize", "1280x720");
  await page.click(".emoji-pick >> nth=0");
  await page.screenshot({ path: join(shotDir, "record-moment-video.png") });

  await page.click("#videoSave");
  await rig.nextLine("chooser", 20000);
  const mp4 = join(out, "moment.mp4");
  await rig.ask(`choose ${mp4}`);
  await waitText("videoMessage", /video is saved/, 90000);
  const [v, a] = mp4Tracks(mp4).sort((x) => (x.codec === "avc1" ? -1 : 1));
  assert.equal(v.codec, "avc1");
  assert.equal(a.codec, "mp4a");
  assert.deepEqual([v.width, v.height], [1280, 720]);
  assert.ok(Math.abs(v.frame - 1 / 30) < 1e-6, `frame ${v.frame}`);
  assert.ok(Math.abs(v.seconds - (seconds + 1.5)) < 0.2, `video ${v.seconds} s for ${seconds} s`);

  // A changed choice makes a new render: cancelled while it runs.
  await page.click("#videoParty");
  await page.click("#videoSave");
  await rig.nextLine("chooser", 20000);
  await rig.ask(`choose ${join(out, "cancelled.mp4")}`);
  // The bar follows the render's progress before the cancel.
  await page.waitForFunction(() => Number(document.getElementById("videoProgress").value) > 0, null, { timeout: 20000 });
  await page.click("#videoCancel");
  await waitText("videoMessage", /not saved/, 30000);
  await page.click("#momentClose");
  await sleep(400);   // the playback's release after a close runs before the host ends
});
