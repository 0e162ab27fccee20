#pragma once

#include <cmath>
#include <optional>

#include "editor/EditorRig.h"
#include "recording/MomentThreads.h"
#include "support/IsolatedHome.h"

namespace orvo::test
{
// An editor whose processor's moment memory the test fills as the audio
// block does: a tone or silence, 10 ms at a time on the rig's clock, the
// processor's own-sound stamp set by every block with sound. Native
// functions that answer later are waited for with JUCE's message loop.
struct MomentRig
{
    static constexpr double rate = 48000.0;
    static constexpr int block = 480; // 10 ms

    explicit MomentRig (EditorRig::Options options = {}) : rig (options), processor (rig.processor) {}

    ~MomentRig() { settle(); }

    void play (double seconds, float level = 0.5f, double hz = 440.0)
    {
        juce::AudioBuffer<float> audio (2, block);
        for (int b = 0; b < (int) std::lround (seconds * 100.0); ++b)
        {
            for (int i = 0; i < block; ++i)
            {
                const auto v = level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) phase++ / rate);
                audio.setSample (0, i, v);
                audio.setSample (1, i, v);
            }
            processor.momentBuffer.write (audio, {}, false);
            rig.advance (10);
            processor.lastOwnSoundTime = rig.time;
        }
    }

    void rest (double seconds)
    {
        juce::AudioBuffer<float> audio (2, block);
        audio.clear();
        for (int b = 0; b < (int) std::lround (seconds * 100.0); ++b)
        {
            processor.momentBuffer.write (audio, {}, false);
            rig.advance (10);
        }
    }

    // Page arguments of any kind, each made a juce::var.
    template <typename... Values>
    static juce::Array<juce::var> args (const Values&... values)
    {
        return juce::Array<juce::var> { juce::var (values)... };
    }

    juce::var call (const juce::String& name, const juce::Array<juce::var>& args)
    {
        const auto answer = rig.call (name, args);
        EXPECT_TRUE (answer.has_value()) << name << " " << args[0].toString() << " did not answer at once";
        return answer.value_or (juce::var());
    }

    juce::var moment (const juce::Array<juce::var>& args) { return call ("moment", args); }

    // The answer of a function that answers later.
    std::optional<juce::var> later (const juce::String& name, const juce::Array<juce::var>& args, int ms = 20000)
    {
        std::optional<juce::var> answer;
        rig.sink->call (name, args, [&answer] (const juce::var& v) { answer = v; });
        for (int waited = 0; ! answer.has_value() && waited < ms; waited += 5)
            pump (5);
        return answer;
    }

    static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    static void settle()
    {
        EXPECT_TRUE (MomentThreads::waitForAll (20000, false));
        pump (20);
    }

    IsolatedHome home;
    EditorRig rig;
    LodestarProcessor& processor;
    int64_t phase = 0;
};
} // namespace orvo::test
