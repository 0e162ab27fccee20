// Placeholder: the page bridge provides window.__JUCE__.
