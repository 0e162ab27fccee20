// A page host for browser tests: a real processor and its editor with the
// bridge on 127.0.0.1, and no view of its own (a browser driven by the test
// opens the page). An audio thread renders real-time blocks (48 kHz, 256
// samples) with the MIDI of a stand-in device.
//
// Standard output: "root <address>" once, then "page <eventId> <JSON>" for
// every event the page sends, and "reply <JSON>" for each command that
// answers. Standard input, one command a line:
//   emit <eventId> <JSON>    the editor's browser emits the event (JSON: any value)
//   ids                      reply {sliders, toggles, choices}: the page controls' IDs
//   params                   reply [{id, index, kind, start, end, default, text}] of every
//                            parameter ("text": a float with a value-text function)
//   get <id>                 reply the parameter's plain value
//   values                   reply {id: plain value} of every parameter
//   set <id> <plain>         the parameter set as the host would; reply its plain value
//   texts                    reply {id: [[plain, text] ...]} of every float with a text
//                            function, at both ends, the default and the centre
//   mixchain                 reply the unit order of every mixChain value 0..5039
//   midi <b0> [b1 [b2]]      a MIDI message from the device; reply true
//   state                    reply the processor's state as Base64
//   restore <Base64>         the processor's state restored; reply true
//   hide / show              the editor hidden (events are dropped) or shown; reply true
//   level                    reply the output's peak since the last "level"
//   relay                    starts the relay stand-in in this process; reply its
//                            central root
//   setting <key> [value]    an "Interface.settings" value (empty when absent); reply true
//   loopbackOnly             direct channels offer 127.0.0.1 only; reply true
//   addresses <a,b>          the link (while off) finds these as this machine's
//                            addresses; reply true
//   choose [file\tfile ...]  the open file chooser closes with these files (none:
//                            cancelled); reply true. A chooser that opens writes
//                            "chooser <flags>".
//   status                   reply the engine status
//   home                     reply the isolated home folder
// Environment, read before the editor is made: ORVO_HOST_SETTINGS (a JSON object
// written into the interface settings, e.g. the service endpoints),
// ORVO_HOST_LANG_KEY (the language packs' signing modulus in hex) and
// ORVO_HOST_CRASH (a crash file with this text waits in the log folder).
// The host ends when its standard input ends.

#include "Parameters.h"
#include "editor/LodestarEditor.h"
#include "editor/PageControls.h"
#include "foundation/FileLog.h"
#include "foundation/UiSettings.h"
#include "foundation/JsonGuard.h"
#include "link/DirectLink.h"
#include "link/Link.h"
#include "link/RelayRooms.h"
#include "platform/web/WebBrowserTestSink.h"
#include "processor/LodestarProcessor.h"
#include "support/IsolatedHome.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// Renders blocks at the pace a device would ask for them.
class AudioThread
{
public:
    explicit AudioThread (LodestarProcessor& p) : processor (p)
    {
        collector.reset (sampleRate);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

    juce::MidiMessageCollector collector;
    std::atomic<float> peak { 0.0f };

    float takePeak() { return peak.exchange (0.0f); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds ((int) (1.0e6 * blockSize / sampleRate));
        auto next = std::chrono::steady_clock::now();
        while (running)
        {
            midi.clear();
            collector.removeNextBlockOfMessages (midi, blockSize);
            buffer.clear();
            {
                const juce::ScopedLock lock (processor.getCallbackLock());
                if (! processor.isSuspended())
                    processor.processBlock (buffer, midi);
            }
            const auto level = buffer.getMagnitude (0, blockSize);
            for (auto held = peak.load(); level > held && ! peak.compare_exchange_weak (held, level);)
            {
            }
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    LodestarProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};

// Made by "relay"; it goes before the program's end.
std::unique_ptr<orvo::test::RelayRooms> relayRooms;

struct Host
{
    LodestarProcessor& processor;
    juce::AudioProcessorEditor& editor;
    Platform::WebBrowserComponent& browser;
    AudioThread& audio;
    EditorSeams::ChooserClosed& openChooser;
};

void reply (const juce::var& value)
{
    std::cout << "reply " << juce::JSON::toString (value, true) << std::endl;
}

juce::var idList (const juce::StringArray& ids)
{
    juce::Array<juce::var> list;
    for (const auto& id : ids)
        list.add (id);
    return list;
}

juce::RangedAudioParameter* parameter (Host& host, const juce::String& id)
{
    return host.processor.getValueTree().getParameter (id);
}

juce::String kindOf (juce::RangedAudioParameter& p)
{
    if (dynamic_cast<juce::AudioParameterFloat*> (&p) != nullptr) return "float";
    if (dynamic_cast<juce::AudioParameterInt*> (&p) != nullptr) return "int";
    if (dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr) return "bool";
    return "choice";
}

// A float has a text function when its text is not JUCE's seven decimals.
bool hasTextFunction (juce::RangedAudioParameter& p)
{
    return kindOf (p) == "float" && ! p.getText (0.5f, 0).containsOnly ("-0123456789.");
}

juce::var parameterList (Host& host)
{
    juce::Array<juce::var> list;
    for (auto* base : host.processor.getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (base);
        if (p == nullptr)
            continue;
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", p->getParameterID());
        o->setProperty ("index", p->getParameterIndex());
        o->setProperty ("kind", kindOf (*p));
        o->setProperty ("start", p->getNormalisableRange().start);
        o->setProperty ("end", p->getNormalisableRange().end);
        o->setProperty ("default", p->convertFrom0to1 (p->getDefaultValue()));
        o->setProperty ("text", hasTextFunction (*p));
        list.add (juce::var (o));
    }
    return list;
}

juce::var textSamples (Host& host)
{
    auto* result = new juce::DynamicObject();
    for (auto* base : host.processor.getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (base);
        if (p == nullptr || ! hasTextFunction (*p))
            continue;
        juce::Array<juce::var> samples;
        for (const float normalised : { 0.0f, p->getDefaultValue(), 0.5f, 1.0f })
        {
            // The text of the value the parameter would hold, as the page gets it.
            const float plain = p->convertFrom0to1 (normalised);
            samples.add (juce::Array<juce::var> { (double) plain, p->getText (p->convertTo0to1 (plain), 0) });
        }
        result->setProperty (p->getParameterID(), samples);
    }
    return juce::var (result);
}

juce::var mixChainOrders()
{
    juce::Array<juce::var> orders;
    for (int value = 0; value < 5040; ++value)
    {
        juce::Array<juce::var> order;
        for (const int unit : decodeMixChain (value))
            order.add (unit);
        orders.add (order);
    }
    return orders;
}

juce::var setParameter (Host& host, const juce::String& id, double plain)
{
    auto* p = parameter (host, id);
    if (p == nullptr)
        return {};
    p->beginChangeGesture();
    p->setValueNotifyingHost (p->convertTo0to1 ((float) plain));
    p->endChangeGesture();
    return p->convertFrom0to1 (p->getValue());
}

void runCommand (Host& host, const std::string& line)
{
    const auto text = juce::String::fromUTF8 (line.c_str());
    const auto word = text.upToFirstOccurrenceOf (" ", false, false);
    const auto rest = text.fromFirstOccurrenceOf (" ", false, false);
    const auto first = rest.upToFirstOccurrenceOf (" ", false, false);
    const auto second = rest.fromFirstOccurrenceOf (" ", false, false);

    if (word == "emit")
    {
        // A bare whole number is sent as one, as the editor's own events do.
        const bool wholeNumber = second.isNotEmpty() && second.trimCharactersAtStart ("-").containsOnly ("0123456789");
        if (first.isNotEmpty())
            host.browser.emitEventIfBrowserIsVisible (first, wholeNumber ? juce::var (second.getIntValue()) : parseJsonSafely (second));
    }
    else if (word == "ids")
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("sliders", idList (Params::sliderIds()));
        o->setProperty ("toggles", idList (PageControls::toggleIds()));
        o->setProperty ("choices", idList (PageControls::choiceIds()));
        reply (juce::var (o));
    }
    else if (word == "params")
        reply (parameterList (host));
    else if (word == "get")
    {
        auto* p = parameter (host, first);
        reply (p != nullptr ? juce::var (p->convertFrom0to1 (p->getValue())) : juce::var());
    }
    else if (word == "values")
    {
        auto* o = new juce::DynamicObject();
        for (auto* base : host.processor.getParameters())
            if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (base))
                o->setProperty (p->getParameterID(), p->convertFrom0to1 (p->getValue()));
        reply (juce::var (o));
    }
    else if (word == "set")
        reply (setParameter (host, first, second.getDoubleValue()));
    else if (word == "texts")
        reply (textSamples (host));
    else if (word == "mixchain")
        reply (mixChainOrders());
    else if (word == "midi")
    {
        juce::StringArray bytes;
        bytes.addTokens (rest, " ", "");
        bytes.removeEmptyStrings();
        const auto b = [&bytes] (int i) { return i < bytes.size() ? juce::jlimit (0, 255, bytes[i].getIntValue()) : 0; };
        auto message = bytes.size() >= 3 ? juce::MidiMessage (b (0), b (1), b (2))
                                         : bytes.size() == 2 ? juce::MidiMessage (b (0), b (1)) : juce::MidiMessage (b (0));
        message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
        host.audio.collector.addMessageToQueue (message);
        reply (true);
    }
    else if (word == "state")
    {
        juce::MemoryBlock state;
        host.processor.getStateInformation (state);
        reply (state.toBase64Encoding());
    }
    else if (word == "restore")
    {
        juce::MemoryBlock state;
        state.fromBase64Encoding (rest);
        host.processor.setStateInformation (state.getData(), (int) state.getSize());
        reply (true);
    }
    else if (word == "addresses")
    {
        juce::Array<juce::IPAddress> found;
        for (const auto& a : juce::StringArray::fromTokens (rest, ",", ""))
            found.add (juce::IPAddress (a.trim()));
        host.processor.getLink()->setAddressFinder ([found] { return found; });
        reply (true);
    }
    else if (word == "relay")
    {
        if (relayRooms == nullptr)
            relayRooms = std::make_unique<orvo::test::RelayRooms>();
        reply (relayRooms->centralRoot());
    }
    else if (word == "setting")
    {
        UiSettings::shared()->file.setValue (first, second);
        reply (true);
    }
    else if (word == "loopbackOnly")
    {
        DirectLink::setLocalAddresses ({ "127.0.0.1" });
        reply (true);
    }
    else if (word == "level")
        reply (host.audio.takePeak());
    else if (word == "choose")
    {
        juce::Array<juce::URL> chosen;
        for (const auto& path : juce::StringArray::fromTokens (rest, "\t", ""))
            if (path.isNotEmpty())
                chosen.add (juce::URL (juce::File (path)));
        if (auto closed = std::exchange (host.openChooser, nullptr))
            closed (chosen);
        reply (true);
    }
    else if (word == "status")
        reply (host.processor.engineStatus());
    else if (word == "home")
        reply (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName());
    else if (word == "hide" || word == "show")
    {
        host.editor.setVisible (word == "show");
        reply (true);
    }
}

juce::String environment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

void applyEnvironment()
{
    const auto given = parseJsonSafely (environment ("ORVO_HOST_SETTINGS"));
    if (auto* settings = given.getDynamicObject())
    {
        auto shared = UiSettings::shared();
        for (const auto& property : settings->getProperties())
            shared->file.setValue (property.name.toString(), property.value);
        shared->file.saveIfNeeded();
    }
    if (const auto crash = environment ("ORVO_HOST_CRASH"); crash.isNotEmpty())
    {
        const auto folder = FileLog::shared().logsFolder();
        folder.createDirectory();
        folder.getChildFile ("crash-2026-01-01_10-00-00.txt").replaceWithText (crash);
    }
}
} // namespace

int main()
{
    orvo::test::IsolatedHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    applyEnvironment();

    auto processor = std::make_unique<LodestarProcessor>();
    processor->setPlayConfigDetails (0, 2, sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    EditorSeams seams;
    EditorSeams::ChooserClosed openChooser;
    seams.openChooser = [&openChooser] (juce::FileChooser&, int flags, EditorSeams::ChooserClosed closed) {
        openChooser = std::move (closed);
        std::cout << "chooser " << flags << std::endl;
    };
    if (const auto key = environment ("ORVO_HOST_LANG_KEY"); key.isNotEmpty())
        seams.langSigningKey = key;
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

    auto audio = std::make_unique<AudioThread> (*processor);
    Host host { *processor, *editor, *browser, *audio, openChooser };

    std::thread input ([&host, safe = juce::Component::SafePointer<juce::AudioProcessorEditor> (editor.get())] {
        std::string line;
        while (std::getline (std::cin, line))
            juce::MessageManager::callAsync ([&host, safe, line] {
                if (safe != nullptr)
                    runCommand (host, line);
            });
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });

    juce::MessageManager::getInstance()->runDispatchLoop();
    input.join();

    audio.reset();
    editor.reset();
    relayRooms.reset();
    processor->releaseResources();
    return 0;
}
