// Pieces from the stand-in static host, played along through "demo": the
// list shows (its texts as text), a piece runs, and finishing gives back the
// user's exact sound.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { PageRig, shotDir } from "./support/pageRig.mjs";
import { StandIn, until } from "./support/standIns.mjs";

let list = null;
const staticHost = new StandIn({ "GET /assets/pieces/pieces.json": () => ({ body: list }) });
const rig = new PageRig();
let page;

const scale = (root, start) => Array.from({ length: 16 }, (_, i) => [start + i * 0.25, 0.2, root + [0, 2, 4, 5, 7, 9, 11, 12][i % 8], 0.8]);

before(async () => {
  await staticHost.start();
  await rig.start({ env: { ORVO_HOST_SETTINGS: JSON.stringify({ endpointStatic: staticHost.root, endpointWeb: "", endpointCentral: "" }) } });
  page = await rig.open();
  const state = await page.evaluate(() => window.Juce.getNativeFunction("presetState")());
  const other = state.presets.find((p, i) => i !== state.current && typeof p.name === "string");
  list = {
    version: 1,
    pieces: [
      { id: "scales", title: "Scales in C", by: "Orvo", level: "easy", sound: other.name, loop: true, events: scale(60, 0) },
      { id: "night", title: "<i>Night</i> & day", length: 12,
        events: [[-1, 1, 60, 1], "x", [0, 0, 60, 1], [0, 0.5, 200, 2], [1, 0.5, 64, 0.5, 1], [2, "1", 67, 0.5]] },
      { id: "empty", title: "Nothing to play", events: [] },
    ],
  };
});

after(async () => {
  await rig.stop();
  await staticHost.stop();
});

const openPieces = async () => {
  await page.click("#moreButton");
  await page.click('#menus [role=option]:has-text("Play along")');
  await page.waitForSelector("#pieceList");
};

test("the stand-in's list shows, its texts as text, asked for when the list opens", async () => {
  await openPieces();
  await until(async () => (await page.$$("#pieceList .piece")).length === 3, 8000, "the list");
  assert.equal(staticHost.hits("GET", "/assets/pieces/pieces.json").length, 1);
  const titles = await page.$$eval(".piece-title", (n) => n.map((x) => x.textContent));
  assert.deepEqual(titles, ["Scales in C", "<i>Night</i> & day", "Nothing to play"]);
  assert.equal(await page.$(".piece-title i"), null);
  assert.equal(await page.$eval('.piece[data-id="night"] .piece-length', (n) => n.textContent), "0:12");
  assert.equal(await page.$eval('.piece[data-id="empty"] .piece-play', (n) => n.disabled), true);
  await page.screenshot({ path: join(shotDir, "pieces.png") });
});

test("a piece played along runs, and finishing gives back the exact sound", async () => {
  const before = await rig.ask("values");
  const soundBefore = await page.$eval("#soundName", (n) => n.textContent);
  await page.click('.piece[data-id="scales"] .piece-play');
  const chain = await until(async () => {
    const c = await page.evaluate(() => window.Juce.getNativeFunction("demo")("chain"));
    return c && c.playing && c.at > 0 ? c : null;
  }, 8000, "the piece to play");
  assert.ok(chain.phrases >= 1);
  await page.waitForSelector("#pieceEnd");
  assert.match(await page.$eval(".piece-now", (n) => n.textContent), /Scales in C/);
  assert.doesNotMatch(await page.$eval("#piecesPlaying", (n) => n.textContent), /null|undefined/);
  await until(async () => (await page.$eval("#soundName", (n) => n.textContent)) !== soundBefore, 5000, "the piece's sound");
  assert.notDeepEqual(await rig.ask("values"), before);
  await page.screenshot({ path: join(shotDir, "pieces-playing.png") });

  await page.click("#pieceEnd");
  await until(async () => !(await page.evaluate(() => window.Juce.getNativeFunction("demo")("chain"))).playing, 5000, "the piece to stop");
  assert.deepEqual(await rig.ask("values"), before);
  await until(async () => (await page.$eval("#soundName", (n) => n.textContent)) === soundBefore, 5000, "the sound's name");
  assert.equal(await page.$("#pieceEnd"), null);
});

test("a piece's malformed events are left out; the rest plays", async () => {
  await page.click('.piece[data-id="night"] .piece-play');
  await until(async () => (await page.evaluate(() => window.Juce.getNativeFunction("demo")("chain"))).playing, 8000, "the piece to play");
  await page.click("#pieceHalt");
  await until(async () => !(await page.evaluate(() => window.Juce.getNativeFunction("demo")("chain"))).playing, 5000, "the halt");
  await page.click("#pieceKeep");
  assert.equal(await page.$("#pieceEnd"), null);
});
