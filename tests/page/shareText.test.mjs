// The share text of a video: one link to the sound in the form the native
// side shortens ("https://…/#<word>/p.{preset}"), whatever the user typed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shareText, linkWord, shareMark, markChoices } from "../../Resources/page/core/shareText.js";

test("the text carries exactly one sound link, ending in the recipe's place", () => {
  for (const [words, sound] of [["", "Lodestar Glow"], ["Listen! https://example.com/x #tag", "Crème Brûlée"], ["   ", ""], ["a\nb", "#/p.\t x"]]) {
    const text = shareText(words, sound);
    const links = text.match(/https:\/\/\S*/g);
    assert.equal(links.length, 1, text);
    assert.match(links[0], /^https:\/\/[^#\s]+\/#[A-Za-z0-9-]+\/p\.\{preset\}$/);
    assert.equal(text.indexOf("https://"), text.lastIndexOf("https://"));
  }
});

test("the link's word keeps to letters, digits and dashes", () => {
  const cases = [["Lodestar Glow", "Lodestar-Glow"], ["Crème Brûlée", "Creme-Brulee"], ["  ", "sound"], ["#/p.{x}", "p-x"], ["☃", "sound"],
                 ["a".repeat(60), "a".repeat(40)]];
  for (const [name, word] of cases) assert.equal(linkWord(name), word, name);
});

test("a mark not on the list becomes the heart", () => {
  assert.equal(shareMark(markChoices[2]), markChoices[2]);
  for (const other of ["A", "", undefined, "\u{1F3B9}\uFE0F"]) assert.equal(shareMark(other), "\u2665");
});
