/*
 * Passes controller moves, note releases and modulation levels between threads through atomics,
 * without a lock. setPageController and letGoNote leave requests in slots and bit masks.
 * takeControllerValues empties the slots that addRemoteKey fills, and modulationActivity reads the
 * levels that publishActivity stores.
 */
#include "processor/LodestarProcessor.h"

#include <cmath>

void LodestarProcessor::setPageController (const juce::String& name, float value)
{
    if (name == "pitch")         setPageController (pagePitch, value);
    else if (name == "mod")      setPageController (pageMod, value);
    else if (name == "slide")    setPageController (pageSlide, value);
    else if (name == "pressure") setPageController (pagePressure, value);
    else if (name == "sustain")  setPageController (pageSustain, value);
}

void LodestarProcessor::setPageController (PageController which, float value) noexcept
{
    // A value that is not a number counts as the bottom of the range.
    const float v = std::isnan (value) ? 0.0f : juce::jlimit (0.0f, 1.0f, value);

    int slot = 0;
    switch (which)
    {
        // Scaled to 14 bits: 0.5 gives 8191.5, which rounds to the even 8192, the centre of the
        // MIDI pitch wheel.
        case pagePitch:    slot = (int) std::nearbyint (v * 16383.0f); break;
        case pageMod:
        case pageSlide:
        case pagePressure: slot = (int) std::nearbyint (v * 127.0f); break;
        case pageSustain:  slot = v > 0.5f ? 127 : 0; break;
        default:           return;
    }

    pageControllerIn[(size_t) which].store (slot);
}

void LodestarProcessor::letGoNote (int note)
{
    // The unsigned cast turns negative notes into large numbers, so one test covers both ends.
    if ((unsigned int) note > 127u)
        return;

    const auto bit = (uint32_t) 1 << (note % 32);
    // Every processor in the split chain gets its own bit, and fetch_or keeps releases already
    // waiting in the same word.
    for (auto* p = this; p != nullptr; p = p->splitChild.get())
        p->letGoMask[(size_t) (note / 32)].fetch_or (bit);
}

juce::var LodestarProcessor::takeControllerValues()
{
    static constexpr const char* names[] = { "pitch", "mod", "slide" };

    auto* values = new juce::DynamicObject();
    // The var owns the object from here on, so it is freed when nothing new was found.
    juce::var result (values);
    bool any = false;

    for (size_t i = 0; i < expressionOut.size(); ++i)
    {
        // Reading and marking the slot empty is one step, so a value stored at the same moment is
        // either taken now or left for the next call.
        const float value = expressionOut[i].exchange (-1.0f);
        if (value >= 0.0f)
        {
            values->setProperty (names[i], value);
            any = true;
        }
    }

    return any ? result : juce::var();
}

juce::var LodestarProcessor::modulationActivity() const
{
    juce::Array<juce::var> destinations, sources;
    // Destinations fill the front of the array and sources follow, the same layout publishActivity
    // writes.
    for (int i = 0; i < numActivityValues; ++i)
        (i < numActivityDestinations ? destinations : sources).add (activityValues[(size_t) i].load());

    auto* activity = new juce::DynamicObject();
    activity->setProperty ("active", activityLive.load());
    activity->setProperty ("dest", destinations);
    activity->setProperty ("src", sources);
    return activity;
}

void LodestarProcessor::publishActivity (const float* destinations, const float* sources) noexcept
{
    for (int i = 0; i < numActivityDestinations; ++i)
        activityValues[(size_t) i].store (destinations[i], std::memory_order_relaxed);
    for (int i = numActivityDestinations; i < numActivityValues; ++i)
        activityValues[(size_t) i].store (sources[i - numActivityDestinations], std::memory_order_relaxed);
    activityLive.store (true);
}

void LodestarProcessor::clearActivity() noexcept
{
    // The last levels stay in place; only the flag tells a reader that they are no longer live.
    activityLive.store (false);
}
