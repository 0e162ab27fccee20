#pragma once

#include <juce_core/juce_core.h>

namespace Platform
{
// The page's side of the bridge, served as "__bridge__/backend.js": it sets
// window.__JUCE__ with the initialisation data (the JSON text of an object
// whose every value is an array) and a backend with addEventListener,
// removeEventListener and emitEvent over the bridge's WebSocket.
juce::String bridgeScript (const juce::String& initialisationJson);
} // namespace Platform
