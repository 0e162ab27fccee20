// The page host (a real processor and editor with the bridge on 127.0.0.1)
// and headless Chromium on its page, for the page's tests.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { before, after } from "node:test";
import { chromium } from "playwright-core";

export const shotDir = process.env.ORVO_SHOT_DIR || tmpdir();

export class PageRig {
  constructor() {
    this.fromHost = [];
    this.waiting = [];
    this.consoleErrors = [];
    this.failedRequests = [];
  }

  // env: more of the host's environment (its ORVO_HOST_* settings, PATH).
  async start({ width = 1280, height = 760, args = [], env = {} } = {}) {
    const program = process.env.ORVO_PAGE_HOST;
    if (!program) throw new Error("ORVO_PAGE_HOST names the host program");
    this.host = spawn(program, args, { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, ...env } });
    createInterface({ input: this.host.stdout }).on("line", (line) => {
      const w = this.waiting.findIndex((x) => line.startsWith(x.prefix));
      if (w >= 0) this.waiting.splice(w, 1)[0].resolve(line);
      else this.fromHost.push(line);
    });
    this.root = (await this.nextLine("root ", 15000)).slice(5);
    this.profile = mkdtempSync(join(tmpdir(), "orvo-chromium-"));
    this.browser = await chromium.launchPersistentContext(this.profile, {
      executablePath: process.env.ORVO_CHROMIUM || "/usr/bin/chromium",
      headless: true,
      viewport: { width, height },
      args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync"],
    });
    this.page = await this.browser.newPage();
    this.page.on("requestfailed", (r) => this.failedRequests.push(r.url()));
    this.page.on("console", (m) => { if (m.type() === "error") this.consoleErrors.push(m.text()); });
    this.page.on("pageerror", (e) => this.consoleErrors.push(String(e)));
    return this;
  }

  // Opens the page and waits until it has built itself.
  async open({ ready = true } = {}) {
    await this.page.goto(this.root);
    if (ready)
      await this.page.waitForFunction(() => document.documentElement.dataset.ready === "1", null, { timeout: 15000 });
    return this.page;
  }

  nextLine(prefix, timeoutMs = 5000) {
    return new Promise((resolve, reject) => {
      const found = this.fromHost.findIndex((l) => l.startsWith(prefix));
      if (found >= 0) return resolve(this.fromHost.splice(found, 1)[0]);
      const timer = setTimeout(() => reject(new Error(`no "${prefix}" from the host`)), timeoutMs);
      this.waiting.push({ prefix, resolve: (l) => { clearTimeout(timer); resolve(l); } });
    });
  }

  // Drops what the host sent so far (page events nobody waits for).
  forget(prefix = "") { this.fromHost = this.fromHost.filter((l) => !l.startsWith(prefix)); }

  send(line) { this.host.stdin.write(line + "\n"); }

  // A host command that answers one "reply <JSON>" line.
  async ask(line, timeoutMs = 10000) {
    this.send(line);
    return JSON.parse((await this.nextLine("reply ", timeoutMs)).slice(6));
  }

  async stop() {
    await this.browser?.close();
    this.host?.stdin.end();
    if (this.host && this.host.exitCode === null) {
      const killer = setTimeout(() => this.host.kill("SIGKILL"), 10000);
      await new Promise((resolve) => this.host.on("exit", resolve));
      clearTimeout(killer);
    }
    if (this.profile) rmSync(this.profile, { recursive: true, force: true });
  }
}

// What the view does when it is shown again: the page sees its visibility
// go hidden, then visible.
export const showPageAgain = (page) => page.evaluate(() => {
  Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
  document.dispatchEvent(new Event("visibilitychange"));
  Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
  document.dispatchEvent(new Event("visibilitychange"));
});

// A rig started before a test file's tests, its page open (handed to
// opened), stopped after them.
export function rigForTests(opened, options) {
  const rig = new PageRig();
  before(async () => {
    await rig.start(options);
    opened(await rig.open());
  });
  after(() => rig.stop());
  return rig;
}
