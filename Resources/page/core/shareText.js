// The text that goes with a shared video: the user's words and one link to
// the sound. The native side puts the sound's recipe in place of {preset},
// asks the maker's service for a short link and puts it, with the mark, in
// place of the long one.
export const soundSite = "https://www.lodestar21.com";
export const markChoices = ["\u2665", "\u{1F3B9}", "\u{1F525}", "\u2728", "\u{1F3B6}", "\u{1F319}"];

// The word after "#" names the sound in the link; it keeps to letters,
// digits and "-" so that it ends where the link ends.
export function linkWord(name) {
  const word = String(name || "").normalize("NFKD").replace(/[\u0300-\u036f]/g, "")
    .replace(/[^A-Za-z0-9]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 40).replace(/-+$/, "");
  return word || "sound";
}

export function soundLink(name) {
  return `${soundSite}/s/#${linkWord(name)}/p.{preset}`;
}

// The share text with its one link at the end (a link the user typed is
// taken out: the native side shortens only the first).
export function shareText(words, soundName) {
  const own = String(words || "").replace(/https:\/\/\S*/g, "").replace(/[ \t]+/g, " ").trim().slice(0, 400);
  return own ? `${own}\n${soundLink(soundName)}` : soundLink(soundName);
}

// A mark the user chose, else the heart.
export function shareMark(choice) {
  return markChoices.includes(choice) ? choice : markChoices[0];
}
