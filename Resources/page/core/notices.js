// Notices the page shows by itself once it has started (a crash report
// waiting, what's new): one at a time, each when no dialog is open.
const queue = [];
let started = false;

const dialogOpen = () => document.getElementById("dialogs").childElementCount > 0;

function next() {
  if (!started || dialogOpen()) return;
  const step = queue.shift();
  if (step) Promise.resolve().then(step).catch(() => {}).then(() => { if (!dialogOpen()) next(); });
}

// step() may open a dialog; the next notice waits until it closes.
export function atStart(step) {
  queue.push(step);
  next();
}

function start() {
  started = true;
  new MutationObserver(next).observe(document.getElementById("dialogs"), { childList: true });
  next();
}

if (document.documentElement.dataset.ready === "1") start();
else {
  const watch = new MutationObserver(() => {
    if (document.documentElement.dataset.ready !== "1") return;
    watch.disconnect();
    start();
  });
  watch.observe(document.documentElement, { attributes: true, attributeFilter: ["data-ready"] });
}
