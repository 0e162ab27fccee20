// Feedback from the page to the stand-in central service: the crash notice,
// attachments and their errors, a message sent and its ticket, the reply as
// news, and the offline path when the service is down.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PageRig, shotDir } from "./support/pageRig.mjs";
import { StandIn, OpenerRecorder, until } from "./support/standIns.mjs";

const code = "LS-TEST42";
const key = "k".repeat(32);
const central = new StandIn({
  "POST /central/api/v1/send": () => ({ body: { code, key } }),
  "POST /central/api/v1/status": () => ({ body: [{ code, status: "answered", reply: "<b>Thanks</b> for the idea.", fixedIn: "1.3.0" }] }),
});
const opener = new OpenerRecorder();
const rig = new PageRig();
let page;
let files;

before(async () => {
  await central.start();
  files = mkdtempSync(join(tmpdir(), "orvo-attach-"));
  await rig.start({ env: {
    PATH: opener.path,
    ORVO_HOST_CRASH: "Crash report\nsignal 11 in the test\n",
    ORVO_HOST_SETTINGS: JSON.stringify({ endpointCentral: central.root, endpointWeb: central.root, endpointStatic: "" }),
  } });
  page = await rig.open();
});

after(async () => {
  await rig.stop();
  await central.stop();
  opener.remove();
  rmSync(files, { recursive: true, force: true });
});

const dialogText = (selector) => page.$eval(selector, (n) => n.textContent);

test("a crash file waiting gives the notice at start, with the crash text, until dismissed", async () => {
  await page.waitForSelector("#crashText");
  await until(async () => (await dialogText("#crashText")).includes("signal 11 in the test"), 5000, "the crash text");
  await page.click("#crashDismiss");
  await until(async () => !(await page.$("#crashText")), 3000, "the notice to close");
  const answer = await page.evaluate(() => window.Juce.getNativeFunction("report")("files"));
  assert.equal(answer.crash, false);
});

test("attachments: thumbnails, and the errors as sentences (big, the seventh file)", async () => {
  const png = await page.screenshot({ clip: { x: 0, y: 0, width: 120, height: 80 } });
  const pictures = [];
  for (let i = 1; i <= 7; ++i) {
    const file = join(files, `shot-${i}.png`);
    writeFileSync(file, png);
    pictures.push(file);
  }
  const big = join(files, "huge.txt");
  writeFileSync(big, Buffer.alloc(16 * 1024 * 1024, 0x61));

  await page.click("#feedbackButton");
  await page.click("#feedbackKind-idea");
  await page.click("#feedbackAttach");
  await rig.nextLine("chooser");
  await rig.ask(`choose ${pictures[0]}\t${big}`);
  await until(async () => (await page.$$(".feedback-file")).length === 1, 5000, "the first file");
  assert.match(await dialogText("#feedbackErrors"), /huge\.txt is too large/);
  const thumb = await page.$eval(".feedback-thumb", (n) => n.getAttribute("src"));
  assert.ok(thumb.startsWith("data:image/jpeg;base64,"));

  await page.click("#feedbackAttach");
  await rig.nextLine("chooser");
  await rig.ask(`choose ${pictures.slice(1).join("\t")}`);
  await until(async () => (await page.$$(".feedback-file")).length === 6, 5000, "six files");
  assert.match(await dialogText("#feedbackErrors"), /shot-7\.png: no more than 6 files/);
  assert.doesNotMatch(await dialogText("#feedbackErrors"), /huge/);
  await page.fill("#feedbackText", "A drone mode would be lovely.");
  await page.screenshot({ path: join(shotDir, "feedback-attachments.png") });

  // One removed: five stay, in order.
  await page.click(".feedback-file:nth-child(2) .feedback-detach");
  await until(async () => (await page.$$(".feedback-file")).length === 5, 3000, "five files");
  const names = await page.$$eval(".feedback-file-name", (n) => n.map((x) => x.textContent));
  assert.deepEqual(names, ["shot-1.png", "shot-3.png", "shot-4.png", "shot-5.png", "shot-6.png"]);
});

test("the preview shows the report and log; an idea carries no crash text", async () => {
  await page.click("#feedbackPreviewButton");
  await page.waitForSelector("#feedbackPreview pre");
  const preview = await dialogText("#feedbackPreview");
  assert.match(preview, /A drone mode would be lovely\./);
  assert.doesNotMatch(preview, /The crash report/);
  // The page tells where it was: tab, language and design size.
  assert.match(preview, /lang: en/);
  assert.match(preview, /design: 1280x760/);
});

test("an idea sent gets its code and a ticket; the reply shows as news until read", async () => {
  await page.click("#feedbackSend");
  await until(async () => (await dialogText("#feedbackResult")).includes(code), 10000, "the code");
  assert.equal((await page.$$(".feedback-file")).length, 0);
  // What went out says where the page was, never its address or token.
  const zip = join(files, "sent.zip");
  writeFileSync(zip, central.hits("POST", "/central/api/v1/send")[0].body);
  const unpacked = execFileSync("unzip", ["-p", zip]).toString("latin1");
  assert.match(unpacked, /design: 1280x760/);
  const token = new URL(rig.root).pathname.split("/").find((p) => p.length === 32);
  assert.ok(token && !unpacked.includes(token) && !unpacked.includes(rig.root));

  await page.click("#feedbackTickets");
  await page.waitForSelector(`.ticket[data-code="${code}"]`);
  assert.equal(await dialogText(`.ticket[data-code="${code}"] .ticket-status`), "new");

  await page.click("#ticketsRefresh");
  await until(async () => (await page.$(`.ticket[data-code="${code}"] .ticket-reply`)), 10000, "the reply");
  assert.equal(await dialogText(`.ticket[data-code="${code}"] .ticket-reply`), "<b>Thanks</b> for the idea.");
  assert.equal(await page.$(`.ticket-reply b`), null);
  assert.ok(await page.$(`.ticket.news[data-code="${code}"] .ticket-new`));
  await page.screenshot({ path: join(shotDir, "feedback-tickets.png") });
  await page.click(`.ticket[data-code="${code}"] .ticket-follow`);
  await until(() => opener.opened().includes(`${central.root}/central/follow.html#${code}.${key}`), 3000, "the follow-up page");
  await page.keyboard.press("Escape");

  // Shown once is read: no news mark, and the native side keeps none.
  await until(async () => page.$eval("#newsBadge", (n) => n.hidden), 3000, "the mark to clear");
  const news = await page.evaluate(() => window.Juce.getNativeFunction("report")("news"));
  assert.deepEqual(news.news, []);
});

test("a reply that arrives while the page is elsewhere marks the feedback button", async () => {
  rig.send(`emit centralNews [{"code":"${code}","kind":"idea","status":"done","reply":"Shipped","fixedIn":"1.3.0","sent":""}]`);
  await until(async () => !(await page.$eval("#newsBadge", (n) => n.hidden)), 3000, "the mark");
  assert.equal(await dialogText("#newsBadge"), "1");
  await page.screenshot({ path: join(shotDir, "feedback-newsmark.png"), clip: { x: 900, y: 0, width: 380, height: 52 } });
});

test("known problems and the site's pages open in the page's language", async () => {
  await page.click("#feedbackButton");
  await page.click("#feedbackKnown");
  await page.click("#feedbackPrivacy");
  await page.keyboard.press("Escape");
  await page.click("#languageButton");
  await page.click('#menus [role=option]:has-text("Deutsch")');
  await page.click("#feedbackButton");
  await page.click("#feedbackTerms");
  await page.keyboard.press("Escape");
  await page.click("#languageButton");
  await page.click('#menus [role=option]:has-text("English")');
  const wanted = [`${central.root}/support.html#known`, `${central.root}/privacy.html`, `${central.root}/de/terms.html`];
  await until(() => wanted.every((u) => opener.opened().includes(u)), 3000, "the three pages");
});

test("with the service down the message is saved as a zip and a mail is prepared", async () => {
  await central.stop();
  await page.click("#feedbackButton");
  await page.click("#feedbackKind-problem");
  // The text went with the sent idea; nothing to send until one is written.
  assert.equal(await page.$eval("#feedbackSend", (n) => n.disabled), true);
  await page.fill("#feedbackText", "The filter clicks.");
  await page.click("#feedbackSend");
  await until(async () => (await dialogText("#feedbackResult")).includes(".zip"), 15000, "the offline answer");
  const shown = await dialogText("#feedbackResult");
  const file = shown.match(/saved as (\/.*?\.zip)/)[1];
  assert.match(file, /\/Documents\/LODESTAR21\/Reports\/Orvo feedback \d{4}-\d\d-\d\d \d\d\.\d\d\.zip$/);
  assert.ok(existsSync(file));
  const mail = await until(() => opener.opened().find((line) => line.startsWith("mailto:")), 5000, "the mail link");
  assert.match(mail, /subject=/);
  assert.match(decodeURIComponent(mail), /The filter clicks\./);
});
