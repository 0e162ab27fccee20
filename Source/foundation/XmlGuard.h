#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// The deepest nesting of elements that parseXmlSafely hands to the parser;
// our own documents nest two or three deep.
constexpr int maxXmlDepth = 32;

// True when JUCE's XML parser may be given the text: well-formed UTF-8
// (isWellFormedUtf8); no "<!" at all (no DTD or entity declaration, which
// JUCE expands without limit, and no comment or CDATA, which our writers
// never make); "&" only in the five predefined entities and in character
// references to code points up to U+10FFFF; tags JUCE's writer could have
// written (a name, then name="value" attributes); elements nested at most
// maxXmlDepth deep, since JUCE's parser recurses once per level; and a
// document element that closes, so a cut-off document is not taken for a
// short one. Only processing instructions may stand before the document
// element; what follows it is not looked at (JUCE ignores it too).
bool isSafeXml (const void* utf8, size_t numBytes) noexcept;
bool isSafeXml (const juce::String& text) noexcept;

// The document element of the text, or nothing when it fails isSafeXml or
// does not parse. Every XML that comes from a file, a host or a peer is read
// through one of these.
std::unique_ptr<juce::XmlElement> parseXmlSafely (const void* utf8, size_t numBytes);
std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text);
