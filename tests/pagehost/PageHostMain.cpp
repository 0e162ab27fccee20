// A page host for browser tests: a real processor and its editor with the
// bridge on 127.0.0.1, and no view of its own (a browser driven by the test
// opens the page).
//
// Standard output: "root <address>" once, then "page <eventId> <JSON>" for
// every event the page sends. Standard input, one command a line:
//   emit <eventId> <JSON>    the editor's browser emits the event
// The host ends when its standard input ends.

#include "editor/LodestarEditor.h"
#include "foundation/JsonGuard.h"
#include "platform/web/WebBrowserTestSink.h"
#include "processor/LodestarProcessor.h"
#include "support/IsolatedHome.h"

#include <iostream>
#include <string>
#include <thread>

namespace
{
void runCommand (Platform::WebBrowserComponent& browser, const std::string& line)
{
    const auto text = juce::String::fromUTF8 (line.c_str());
    if (text.startsWith ("emit "))
    {
        const auto rest = text.substring (5);
        const auto eventId = rest.upToFirstOccurrenceOf (" ", false, false);
        const auto json = rest.fromFirstOccurrenceOf (" ", false, false);
        if (eventId.isNotEmpty())
            browser.emitEventIfBrowserIsVisible (eventId, parseJsonSafely (json));
    }
}
} // namespace

int main()
{
    orvo::test::IsolatedHome home;
    juce::ScopedJuceInitialiser_GUI gui;

    auto processor = std::make_unique<LodestarProcessor>();
    processor->prepareToPlay (48000.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    editor->setVisible (true);

    auto* browser = Platform::WebBrowserTestSink::findBrowser (*editor);
    if (browser == nullptr)
        return 1;

    Platform::WebBrowserTestSink sink (*browser);
    sink.onPageEvent = [] (const Platform::WebBrowserTestSink::Event& e) {
        std::cout << "page " << e.eventId.toString() << " " << juce::JSON::toString (e.payload, true) << std::endl;
    };
    std::cout << "root " << browser->getResourceProviderRoot() << std::endl;

    std::thread input ([browser = juce::Component::SafePointer<Platform::WebBrowserComponent> (browser)] {
        std::string line;
        while (std::getline (std::cin, line))
            juce::MessageManager::callAsync ([browser, line] {
                if (browser != nullptr)
                    runCommand (*browser, line);
            });
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });

    juce::MessageManager::getInstance()->runDispatchLoop();
    input.join();

    editor.reset();
    processor->releaseResources();
    return 0;
}
