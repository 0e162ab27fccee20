// Tells whether the page runs with the native side's bridge.
window.__JUCE__NATIVE_INTEROP__ = !!(window.__JUCE__ && window.__JUCE__.backend);
