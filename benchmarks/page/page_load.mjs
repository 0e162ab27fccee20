// The page's speed in headless Chromium on the page host:
//   load     from opening the page until every control shows its value
//   restore  from a restored state until every control follows it
//   idle     the page's own main-thread time while nothing plays
//   ORVO_PAGE_HOST=<build>/tests/orvo_page_host node benchmarks/page/page_load.mjs [runs]
// Prints the median and the range of each. The WebKit view's idle CPU, with
// the program, is benchmarks/page/idle_cpu.sh.
import { PageRig } from "../../tests/page/support/pageRig.mjs";

const runs = Number(process.argv[2] || 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const report = (name, xs, unit) =>
  console.log(`${name.padEnd(8)} median ${median(xs).toFixed(1)} ${unit}  (${Math.min(...xs).toFixed(1)} .. ${Math.max(...xs).toFixed(1)}, ${xs.length} runs)`);

const rig = new PageRig();
await rig.start();
const page = rig.page;

const allKnown = () => window.Juce.allStates().length === 670 && window.Juce.allStates().every((s) => s.known);
const load = [];
for (let i = 0; i < runs; ++i) {
  const start = Date.now();
  await page.goto(rig.root);
  await page.waitForFunction(allKnown, null, { polling: "raf", timeout: 30000 });
  load.push(Date.now() - start);
}
report("load", load, "ms");

// Two states that differ in every parameter the page shows.
const params = await rig.ask("params");
const original = await rig.ask("state");
const values = await rig.ask("values");
for (const p of params) {
  const span = p.end - p.start, now = values[p.id];
  rig.send(`set ${p.id} ${p.kind === "bool" ? (now >= 0.5 ? 0 : 1) : now + span / 4 <= p.end ? now + span / 4 : now - span / 4}`);
}
for (let i = 0; i < params.length; ++i) await rig.nextLine("reply ");
const other = await rig.ask("state");
const otherValues = await rig.ask("values");

const follows = (expected) => window.Juce.allStates().every((s) => {
  const v = expected[s.name];
  if (s.kind === "toggle") return s.value === (v >= 0.5);
  if (s.kind === "comboBox") return s.getChoiceIndex() === Math.round(v);
  return Math.abs(s.value - v) <= Math.max(1e-6, Math.abs(v) * 1e-6);
});
const restore = [];
for (let i = 0; i < runs; ++i) {
  const [state, expected] = i % 2 === 0 ? [original, values] : [other, otherValues];
  const start = Date.now();
  rig.send(`restore ${state}`);
  await page.waitForFunction(follows, expected, { polling: "raf", timeout: 30000 });
  restore.push(Date.now() - start);
  await rig.nextLine("reply ");
}
report("restore", restore, "ms");

const cdp = await page.context().newCDPSession(page);
await cdp.send("Performance.enable");
const taskTime = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
const idle = [];
await new Promise((r) => setTimeout(r, 2000));
for (let i = 0; i < Math.min(runs, 3); ++i) {
  const before = await taskTime(), start = Date.now();
  await new Promise((r) => setTimeout(r, 3000));
  idle.push((100 * (await taskTime() - before) * 1000) / (Date.now() - start));
}
report("idle", idle, "% of one core");
await rig.stop();
