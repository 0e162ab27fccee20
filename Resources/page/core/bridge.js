// The native side: functions that answer once, and events both ways.

const functions = new Map();

export function native(name) {
  let fn = functions.get(name);
  if (!fn) {
    fn = window.Juce.getNativeFunction(name);
    functions.set(name, fn);
  }
  return fn;
}

// Calls a native function; a failure answers null, never throws.
export async function call(name, ...args) {
  try {
    return await native(name)(...args);
  } catch (e) {
    return null;
  }
}

// Listens to a native event; returns the function that stops listening.
export function on(eventId, fn) {
  const registration = window.__JUCE__.backend.addEventListener(eventId, (payload) => {
    try { fn(payload); } catch (e) { reportError(e); }
  });
  return () => window.__JUCE__.backend.removeEventListener(registration);
}

export function emit(eventId, payload) {
  window.__JUCE__.backend.emitEvent(eventId, payload);
}

// The page's address holds the bridge's secret token: it goes into no log.
export function withoutToken(text) {
  return String(text).split(document.baseURI).join("/").replace(/\b[0-9a-f]{32}\b/g, "<token>");
}

let reported = 0;
export function reportError(error) {
  if (++reported > 50) return;
  const message = error && error.stack ? String(error.stack) : String(error);
  call("log", withoutToken(message).slice(0, 2000));
}
