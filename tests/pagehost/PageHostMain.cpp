// A page host for browser tests: a real processor and its editor with the
// bridge on 127.0.0.1, and no view of its own (a browser driven by the test
// opens the page).
//
// Standard output: "root <address>" once, then "page <eventId> <JSON>" for
// every event the page sends, and "chooser <flags>" when the editor opens a
// file chooser. Standard input, one command a line:
//   emit <eventId> <JSON>    the editor's browser emits the event
//   choose [file\tfile...]   closes the open chooser with these files (none: cancelled)
//   audio                    starts the audio thread (processing blocks at the real pace)
//   midi cc|on|off <n> <v>   a MIDI message reaches the next audio block
//   params                   reply: {id: [plain value, normalised value]} of every parameter
//   status                   reply: the engine status
//   home                     reply: the isolated home folder
// The host ends when its standard input ends.

#include "editor/LodestarEditor.h"
#include "foundation/JsonGuard.h"
#include "platform/web/WebBrowserTestSink.h"
#include "processor/LodestarProcessor.h"
#include "support/IsolatedHome.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace
{
void reply (const juce::var& value) { std::cout << "reply " << juce::JSON::toString (value, true) << std::endl; }

// The test's stand-in for an audio device: blocks of 256 samples at 48 kHz,
// with the MIDI the test sent.
class AudioPump
{
public:
    explicit AudioPump (LodestarProcessor& p) : processor (p) {}
    ~AudioPump()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    void start()
    {
        if (! thread.joinable())
            thread = std::thread ([this] { run(); });
    }

    void add (const juce::MidiMessage& message)
    {
        const std::lock_guard<std::mutex> lock (pendingLock);
        pending.addEvent (message, 0);
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        while (running)
        {
            {
                const std::lock_guard<std::mutex> lock (pendingLock);
                midi.swapWith (pending);
            }
            buffer.clear();
            processor.processBlock (buffer, midi);
            midi.clear();
            next += std::chrono::microseconds (5333);
            std::this_thread::sleep_until (next);
        }
    }

    LodestarProcessor& processor;
    std::mutex pendingLock;
    juce::MidiBuffer pending;
    std::atomic<bool> running { true };
    std::thread thread;
};

struct Host
{
    LodestarProcessor& processor;
    AudioPump& audio;
    const juce::File home;
    EditorSeams::ChooserClosed chooserClosed;
};

void runHostCommand (Host& host, const juce::String& text)
{
    if (text == "choose" || text.startsWith ("choose "))
    {
        juce::Array<juce::URL> chosen;
        for (const auto& path : juce::StringArray::fromTokens (text.fromFirstOccurrenceOf (" ", false, false), "\t", ""))
            if (path.isNotEmpty())
                chosen.add (juce::URL (juce::File (path)));
        if (auto closed = std::exchange (host.chooserClosed, {}))
            closed (chosen);
    }
    else if (text.startsWith ("midi "))
    {
        const auto words = juce::StringArray::fromTokens (text, " ", "");
        const int n = juce::jlimit (0, 127, words[2].getIntValue());
        const int v = juce::jlimit (0, 127, words[3].getIntValue());
        if (words[1] == "cc")
            host.audio.add (juce::MidiMessage::controllerEvent (1, n, v));
        else if (words[1] == "on")
            host.audio.add (juce::MidiMessage::noteOn (1, n, (juce::uint8) juce::jmax (1, v)));
        else if (words[1] == "off")
            host.audio.add (juce::MidiMessage::noteOff (1, n));
    }
    else if (text == "audio")
        host.audio.start();
    else if (text == "params")
    {
        auto* values = new juce::DynamicObject();
        juce::var answer (values);
        for (auto* parameter : host.processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                values->setProperty (ranged->getParameterID(),
                                     juce::Array<juce::var> { ranged->convertFrom0to1 (ranged->getValue()), ranged->getValue() });
        reply (answer);
    }
    else if (text == "status")
        reply (host.processor.engineStatus());
    else if (text == "home")
        reply (host.home.getFullPathName());
}

void runCommand (Host& host, Platform::WebBrowserComponent& browser, const std::string& line)
{
    const auto text = juce::String::fromUTF8 (line.c_str());
    if (! text.startsWith ("emit "))
        runHostCommand (host, text);
    else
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
    auto audio = std::make_unique<AudioPump> (*processor);
    Host host { *processor, *audio, juce::File (home.path().string()), {} };

    EditorSeams seams;
    seams.openChooser = [&host] (juce::FileChooser&, int flags, EditorSeams::ChooserClosed closed) {
        host.chooserClosed = std::move (closed);
        std::cout << "chooser " << flags << std::endl;
    };
    std::unique_ptr<juce::AudioProcessorEditor> editor (new LodestarEditor (*processor, seams));
    editor->setVisible (true);

    auto* browser = Platform::WebBrowserTestSink::findBrowser (*editor);
    if (browser == nullptr)
        return 1;

    Platform::WebBrowserTestSink sink (*browser);
    sink.onPageEvent = [] (const Platform::WebBrowserTestSink::Event& e) {
        std::cout << "page " << e.eventId.toString() << " " << juce::JSON::toString (e.payload, true) << std::endl;
    };
    std::cout << "root " << browser->getResourceProviderRoot() << std::endl;

    std::thread input ([&host, browser = juce::Component::SafePointer<Platform::WebBrowserComponent> (browser)] {
        std::string line;
        while (std::getline (std::cin, line))
            juce::MessageManager::callAsync ([&host, browser, line] {
                if (browser != nullptr)
                    runCommand (host, *browser, line);
            });
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });

    juce::MessageManager::getInstance()->runDispatchLoop();
    input.join();

    editor.reset();
    audio.reset();
    processor->releaseResources();
    return 0;
}
