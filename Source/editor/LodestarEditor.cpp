#include "editor/LodestarEditor.h"

#include "processor/LodestarProcessor.h"

LodestarEditor::LodestarEditor (LodestarProcessor& p) : juce::AudioProcessorEditor (p), processor (p)
{
    browser = std::make_unique<Browser> (createWebOptions());
    addAndMakeVisible (*browser);
    browser->goToURL (browser->getResourceProviderRoot());
    setSize (1280, 760);
}

LodestarEditor::~LodestarEditor()
{
    browser.reset();
}

void LodestarEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void LodestarEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
}
