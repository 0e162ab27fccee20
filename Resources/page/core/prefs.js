// The page's own preferences, kept in the browser's local storage.
const prefix = "orvo.";

export function getPref(key, fallback) {
  try {
    const text = window.localStorage.getItem(prefix + key);
    return text === null ? fallback : JSON.parse(text);
  } catch (e) {
    return fallback;
  }
}

export function setPref(key, value) {
  try { window.localStorage.setItem(prefix + key, JSON.stringify(value)); } catch (e) { /* storage full or off */ }
}
