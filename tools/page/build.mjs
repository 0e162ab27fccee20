// Builds the page: bundles Resources/page/ into the one "index.html" (script
// and style inline, admitted by their hashes) and unpacks the fonts' latin
// WOFF files to TrueType.
//   node tools/page/build.mjs <output folder>
import { build } from "esbuild";
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { inflateSync } from "node:zlib";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const pageDir = join(root, "Resources", "page");
const out = process.argv[2];
if (!out) {
  console.error("usage: build.mjs <output folder>");
  process.exit(2);
}

// "orvo:panels" imports every module of Resources/page/panels/, in name order,
// so a panel plugs in by its file alone.
const panelsPlugin = {
  name: "panels",
  setup(b) {
    b.onResolve({ filter: /^orvo:panels$/ }, () => ({ path: "panels", namespace: "orvo" }));
    b.onLoad({ filter: /.*/, namespace: "orvo" }, () => {
      const dir = join(pageDir, "panels");
      const files = readdirSync(dir).filter((f) => f.endsWith(".js")).sort();
      return { contents: files.map((f) => `import "./${f}";`).join("\n"), resolveDir: dir, loader: "js" };
    });
  },
};

const common = { bundle: true, write: false, logLevel: "error", legalComments: "none", charset: "utf8" };
// WebKit2GTK 2.40 (Debian 12) and Chromium: ES2020 covers both.
const script = (await build({ ...common, entryPoints: [join(pageDir, "main.js")], format: "iife", plugins: [panelsPlugin],
                              target: ["es2020"], minifyWhitespace: true, minifySyntax: true })).outputFiles[0].text;
const style = (await build({ ...common, entryPoints: [join(pageDir, "style.css")], loader: { ".css": "css" }, external: ["fonts/*"],
                             minify: true })).outputFiles[0].text;

const hash = (text) => "'sha256-" + createHash("sha256").update(text, "utf8").digest("base64") + "'";
// The bridge's own header narrows connect-src to its port.
const policy = ["default-src 'none'", `script-src 'self' ${hash(script)}`, `style-src 'self' ${hash(style)}`,
                "font-src 'self'", "img-src 'self' data: blob:", "media-src 'self' data: blob:",
                "connect-src 'self' ws://127.0.0.1:*", "base-uri 'none'", "form-action 'none'",
                "object-src 'none'"].join("; ");

const template = readFileSync(join(pageDir, "index.html"), "utf8");
const fill = (marker, text) => {
  if (!template.includes(marker)) throw new Error(`index.html lacks ${marker}`);
  return text;
};
// Inline text must not end its own element early.
if (/<\/script/i.test(script) || /<\/style/i.test(style)) throw new Error("the bundle closes its element");
const html = template
  .replace("<!--POLICY-->", () => fill("<!--POLICY-->", `<meta http-equiv="Content-Security-Policy" content="${policy}">`))
  .replace("<!--STYLE-->", () => fill("<!--STYLE-->", `<style>${style}</style>`))
  .replace("<!--SCRIPT-->", () => fill("<!--SCRIPT-->", `<script>${script}</script>`));
mkdirSync(join(out, "fonts"), { recursive: true });
writeFileSync(join(out, "index.html"), html);

// WOFF 1.0 to the sfnt it wraps: the same tables, each inflated when stored
// deflated, 4-byte aligned, with the offset table's search fields.
function woffToSfnt(woff) {
  if (woff.toString("latin1", 0, 4) !== "wOFF") throw new Error("not a WOFF file");
  const flavor = woff.readUInt32BE(4);
  const numTables = woff.readUInt16BE(12);
  const tables = [];
  for (let i = 0; i < numTables; ++i) {
    const at = 44 + i * 20;
    const entry = { tag: woff.readUInt32BE(at), offset: woff.readUInt32BE(at + 4), compLength: woff.readUInt32BE(at + 8),
                    origLength: woff.readUInt32BE(at + 12), checksum: woff.readUInt32BE(at + 16) };
    const stored = woff.subarray(entry.offset, entry.offset + entry.compLength);
    entry.data = entry.compLength < entry.origLength ? inflateSync(stored) : Buffer.from(stored);
    if (entry.data.length !== entry.origLength) throw new Error("a WOFF table has the wrong length");
    tables.push(entry);
  }
  tables.sort((a, b) => a.tag - b.tag);
  let power = 1, log = 0;
  while (power * 2 <= numTables) { power *= 2; ++log; }
  const headerSize = 12 + 16 * numTables;
  let size = headerSize;
  for (const t of tables) size += (t.data.length + 3) & ~3;
  const sfnt = Buffer.alloc(size);
  sfnt.writeUInt32BE(flavor, 0);
  sfnt.writeUInt16BE(numTables, 4);
  sfnt.writeUInt16BE(power * 16, 6);
  sfnt.writeUInt16BE(log, 8);
  sfnt.writeUInt16BE(numTables * 16 - power * 16, 10);
  let offset = headerSize;
  tables.forEach((t, i) => {
    const at = 12 + i * 16;
    sfnt.writeUInt32BE(t.tag, at);
    sfnt.writeUInt32BE(t.checksum, at + 4);
    sfnt.writeUInt32BE(offset, at + 8);
    sfnt.writeUInt32BE(t.data.length, at + 12);
    t.data.copy(sfnt, offset);
    offset += (t.data.length + 3) & ~3;
  });
  return sfnt;
}

const require = createRequire(join(root, "package.json"));
for (const [pkg, file, name] of [["@fontsource/audiowide", "audiowide-latin-400-normal.woff", "Audiowide-Regular.ttf"],
                                 ["@fontsource/homemade-apple", "homemade-apple-latin-400-normal.woff", "HomemadeApple-Regular.ttf"]]) {
  const woff = readFileSync(join(dirname(require.resolve(`${pkg}/package.json`)), "files", file));
  writeFileSync(join(out, "fonts", name), woffToSfnt(woff));
}
