// Stand-ins for the maker's online services on 127.0.0.1 (central service,
// static file host), and a recorder in place of the desktop's opener.
import { createServer } from "node:http";
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// routes: { "GET /path": (request, body) => ({status, type, body, drip}) }; a
// route not named answers 404. Every request is kept in `requests`.
export class StandIn {
  constructor(routes = {}) {
    this.routes = routes;
    this.requests = [];
    this.sockets = new Set();
  }

  async start() {
    this.server = createServer((request, response) => {
      const chunks = [];
      request.on("data", (c) => chunks.push(c));
      request.on("end", async () => {
        const body = Buffer.concat(chunks);
        const path = request.url.split("?")[0];
        this.requests.push({ method: request.method, path, body });
        const route = this.routes[`${request.method} ${path}`];
        const answer = route ? await route(request, body) : { status: 404, body: "" };
        const bytes = Buffer.isBuffer(answer.body) ? answer.body : Buffer.from(typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body));
        response.writeHead(answer.status ?? 200, { "Content-Type": answer.type ?? "application/json", "Content-Length": bytes.length });
        if (!answer.drip) return response.end(bytes);
        // Half now, the rest later: a download the page can watch.
        const half = Math.floor(bytes.length / 2);
        response.write(bytes.subarray(0, half));
        setTimeout(() => response.end(bytes.subarray(half)), answer.drip);
      });
    });
    this.server.on("connection", (s) => { this.sockets.add(s); s.on("close", () => this.sockets.delete(s)); });
    await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.root = `http://127.0.0.1:${this.server.address().port}`;
    return this;
  }

  // Down: nothing listens on its port any more.
  async stop() {
    if (!this.server) return;
    for (const s of this.sockets) s.destroy();
    await new Promise((resolve) => this.server.close(resolve));
    this.server = null;
  }

  hits(method, path) { return this.requests.filter((r) => r.method === method && r.path === path); }
}

// A folder with an "xdg-open" that writes its argument, one a line, to a
// log: put first on the host's PATH.
export class OpenerRecorder {
  constructor() {
    this.folder = mkdtempSync(join(tmpdir(), "orvo-opener-"));
    this.log = join(this.folder, "opened.txt");
    const script = join(this.folder, "xdg-open");
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.log}'\n`);
    chmodSync(script, 0o755);
    this.path = `${this.folder}:${process.env.PATH}`;
  }

  opened() { return existsSync(this.log) ? readFileSync(this.log, "utf8").split("\n").filter(Boolean) : []; }

  remove() { rmSync(this.folder, { recursive: true, force: true }); }
}

// Waits until check() gives something truthy; fails after timeoutMs.
export async function until(check, timeoutMs = 8000, what = "the condition") {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
