// Language packs from the page: the menu lists the built-in languages and
// the offers; a pack signed with the test key downloads with progress and
// the page switches to it; a tampered one is refused. Pack texts stay text.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PageRig, shotDir } from "./support/pageRig.mjs";
import { StandIn, until } from "./support/standIns.mjs";

const version = "1.2.7";
const work = mkdtempSync(join(tmpdir(), "orvo-langs-"));
const served = {};
const staticHost = new StandIn({
  [`GET /lang/${version}/manifest.json`]: () => ({ body: served.manifest }),
  [`GET /lang/${version}/it.pack`]: () => ({ type: "application/octet-stream", body: served.it, drip: 400 }),
  [`GET /lang/${version}/pt.pack`]: () => ({ type: "application/octet-stream", body: served.pt }),
});
const rig = new PageRig();
let page;

function makePack(id, files, key, out) {
  const texts = join(work, `texts-${id}`);
  mkdirSync(texts, { recursive: true });
  for (const [name, value] of Object.entries(files)) writeFileSync(join(texts, name), JSON.stringify(value));
  execFileSync(process.env.ORVO_LANGPACK, [texts, id, version, key, out]);
}

before(async () => {
  const key = join(work, "key.pem");
  execFileSync("openssl", ["genrsa", "-out", key, "3072"], { stdio: "ignore" });
  const modulus = execFileSync("openssl", ["rsa", "-in", key, "-noout", "-modulus"]).toString().trim().replace(/^Modulus=/, "");
  const out = join(work, "out");
  mkdirSync(out);
  // Bulky enough that the download is seen on its way.
  const filler = Object.fromEntries(Array.from({ length: 3000 }, (_, i) => [`filler.${i}`, randomBytes(16).toString("hex")]));
  makePack("it", {
    "ui.json": { "tickets.open": "I tuoi messaggi", "feedback.attach": "<img src=x onerror=\"window.__hacked=1\">Aggiungi", ...filler },
    "page.json": { "header.panic": "Panico", "feedback.open": "Commenti" },
  }, key, out);
  makePack("pt", { "ui.json": { "tickets.open": "As suas mensagens" } }, key, out);
  served.manifest = readFileSync(join(out, "manifest.json"));
  served.it = readFileSync(join(out, "it.pack"));
  assert.ok(served.it.length > 3 * 16384, "a pack that comes in several reads");
  served.pt = Buffer.from(readFileSync(join(out, "pt.pack")));
  served.pt[served.pt.length - 3] ^= 0x20;
  await staticHost.start();
  await rig.start({ env: {
    ORVO_HOST_LANG_KEY: modulus,
    ORVO_HOST_SETTINGS: JSON.stringify({ endpointStatic: staticHost.root, endpointWeb: "", endpointCentral: "" }),
  } });
  page = await rig.open();
});

after(async () => {
  await rig.stop();
  await staticHost.stop();
  rmSync(work, { recursive: true, force: true });
});

const menuTexts = () => page.$$eval("#menus [role=option]", (n) => n.map((x) => x.textContent));

test("the menu lists the built-in languages, then the offers to download", async () => {
  await page.click("#languageButton");
  const items = await menuTexts();
  assert.deepEqual(items.slice(0, 5), ["English", "Nederlands", "Deutsch", "Français", "Español"]);
  assert.deepEqual(items.slice(5), ["Italiano (download)", "Português (download)", "Polski (download)", "Svenska (download)"]);
  await page.screenshot({ path: join(shotDir, "languages-menu.png") });
  await page.keyboard.press("Escape");
});

test("a signed pack downloads with progress, installs, and the page speaks it", async () => {
  await page.click("#languageButton");
  await page.click('#menus [role=option]:has-text("Italiano")');
  // Half the pack is there for a while: the page shows how far it got.
  await until(async () => /Italiano… [1-9]\d*%/.test(await page.$eval("#langStatus", (n) => n.textContent)), 5000, "the progress");
  await until(async () => (await page.evaluate(() => document.documentElement.lang)) === "it", 8000, "the switch");
  assert.equal(await page.$eval("#panic", (n) => n.textContent), "Panico");
  assert.equal(await page.$eval("#feedbackButton", (n) => n.textContent), "Commenti");
  // A key the pack lacks shows in English.
  assert.equal(await page.$eval("#moreButton", (n) => n.textContent), "More");

  // The pack's texts go in as text, never as markup.
  await page.click("#feedbackButton");
  assert.equal(await page.$eval("#feedbackAttach", (n) => n.textContent), "<img src=x onerror=\"window.__hacked=1\">Aggiungi");
  assert.equal(await page.$("#feedbackAttach img"), null);
  assert.equal(await page.evaluate(() => window.__hacked), undefined);
  await page.keyboard.press("Escape");

  // Installed, it is listed as such and chosen from the menu.
  await page.click("#languageButton");
  const items = await menuTexts();
  assert.ok(items.includes("Italiano") && !items.includes("Italiano (download)"));
  assert.equal(await page.$eval('#menus [aria-selected="true"]', (n) => n.textContent), "Italiano");
  await page.keyboard.press("Escape");

  // After a reload the page comes back in the pack's language.
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
  assert.equal(await page.$eval("#panic", (n) => n.textContent), "Panico");
});

test("a tampered pack reads as refused, and the language stays", async () => {
  await page.click("#languageButton");
  await page.click('#menus [role=option]:has-text("Português")');
  await until(async () => /did not pass its checks/.test(await page.$eval("#langStatus", (n) => n.textContent)), 8000, "the refusal");
  assert.equal(await page.evaluate(() => document.documentElement.lang), "it");
  const state = await page.evaluate(() => window.Juce.getNativeFunction("langs")());
  assert.deepEqual(Object.keys(state.installed), ["it"]);
  assert.deepEqual({ code: state.last.code, result: state.last.result }, { code: "pt", result: "bad" });
});
