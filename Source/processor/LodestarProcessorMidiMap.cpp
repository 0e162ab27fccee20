/*
 * Connects MIDI controllers to sliders and a few control actions. midiMap holds one target index
 * per controller, or -1, and is loaded from and saved to a text setting; applyMidiMap reads it for
 * incoming events and also completes a waiting learn request. A second table, sessionMap, is
 * filled from the sound's own text and takes precedence for the controllers it names. Table
 * entries are changed atomically, and midiMapVersion rises when a mapping is learnt or cleared or
 * the learn target is set.
 */
#include "processor/LodestarProcessor.h"

#include <cstdint>

#include "foundation/NumberText.h"

int LodestarProcessor::midiTargetIndex (const juce::String& targetId)
{
    const auto& sliders = Params::sliderIds();
    const int slider = sliders.indexOf (targetId);
    if (slider >= 0)
        return slider;

    const int control = Params::controlTargetIds.indexOf (targetId);
    // Control targets are numbered after the sliders: with 10 sliders, the second control target
    // is 11. Unknown names give -1.
    return control >= 0 ? sliders.size() + control : -1;
}

namespace
{
// A decimal number as C's atol reads it: leading blanks, a sign, digits, and
// 0 when there are none. Long runs of digits stop growing instead of
// overflowing; any such number is out of the controller range anyway.
int64_t leadingInteger (const juce::String& text) noexcept
{
    auto t = text.getCharPointer();
    while (t.isWhitespace())
        ++t;

    bool negative = false;
    if (*t == '-' || *t == '+')
        negative = t.getAndAdvance() == '-';

    int64_t value = 0;
    while (t.isDigit())
    {
        // Holding the value at 1000000000 keeps the next multiplication far inside 64 bits.
        // "12abc" gives 12.
        value = juce::jmin ((int64_t) 1000000000, value * 10 + (int64_t) (t.getAndAdvance() - '0'));
    }
    return negative ? -value : value;
}

const juce::String& midiTargetId (int index)
{
    // The index must have passed isMidiTarget; there is no lower or upper check here.
    const auto& sliders = Params::sliderIds();
    return index < sliders.size() ? sliders.getReference (index)
                                  : Params::controlTargetIds.getReference (index - sliders.size());
}

bool isMidiTarget (int index) noexcept
{
    // Uses numSliders where midiTargetId uses the list's size, so the two must stay equal.
    return index >= 0 && index < Params::numSliders + Params::controlTargetIds.size();
}
} // namespace

void LodestarProcessor::loadMidiMapSetting()
{
    // Starting from an empty table means that controllers absent from the setting end up unmapped.
    for (auto& entry : midiMap)
        entry = -1;

    // "target=controller;target=controller". Later entries win for a
    // controller; unknown targets and controllers outside 0..127 are skipped.
    juce::StringArray entries;
    entries.addTokens (settings->file.getValue ("midiMap", {}), ";", {});

    for (const auto& entry : entries)
    {
        const auto target = entry.upToFirstOccurrenceOf ("=", false, false);
        const auto controller = leadingInteger (entry.fromFirstOccurrenceOf ("=", false, false));
        const int index = midiTargetIndex (target);
        if (index >= 0 && controller >= 0 && controller <= 127)
            midiMap[(size_t) controller] = index;
    }
}

void LodestarProcessor::saveMidiMap()
{
    juce::StringArray entries;
    for (int cc = 0; cc < 128; ++cc)
    {
        const int index = midiMap[(size_t) cc].load();
        // Skips unmapped controllers. The text has the form that loadMidiMapSetting reads, in
        // ascending controller order.
        if (isMidiTarget (index))
            entries.add (midiTargetId (index) + "=" + juce::String (cc));
    }
    settings->file.setValue ("midiMap", entries.joinIntoString (";"));
}

juce::var LodestarProcessor::midiMapState() const
{
    // Ascending controllers, so a target that two carry reports the higher.
    auto* map = new juce::DynamicObject();
    // The var shares ownership of the object from here on, so nothing needs deleting.
    juce::var mapVar (map);
    for (int cc = 0; cc < 128; ++cc)
    {
        const int index = midiMap[(size_t) cc].load();
        if (isMidiTarget (index))
            map->setProperty (midiTargetId (index), cc);
    }

    const int learning = midiLearnTarget.load();

    auto* state = new juce::DynamicObject();
    state->setProperty ("map", mapVar);
    state->setProperty ("learning", isMidiTarget (learning) ? midiTargetId (learning) : juce::String());
    return state;
}

void LodestarProcessor::clearMidiMapping (const juce::String& targetId)
{
    const int index = midiTargetIndex (targetId);
    if (index >= 0)
    {
        for (auto& entry : midiMap)
        {
            // A failed exchange overwrites expected with the entry's real value, so it is set anew
            // for each entry. Entries given another target in the meantime stay untouched.
            int expected = index;
            entry.compare_exchange_strong (expected, -1);
        }

        // Cancels learning only when it waits for this same target.
        int waiting = index;
        midiLearnTarget.compare_exchange_strong (waiting, -1);
    }

    midiMapVersion.fetch_add (1);
    saveMidiMap();
}

void LodestarProcessor::setMidiLearnTarget (const juce::String& targetId)
{
    // An empty or unknown name stores -1, which ends learning.
    midiLearnTarget.store (targetId.isEmpty() ? -1 : midiTargetIndex (targetId));
    midiMapVersion.fetch_add (1);
}

void LodestarProcessor::applyMidiMap (const juce::MidiBuffer& midi) noexcept
{
    const auto& all = getParameters();

    for (const auto event : midi)
    {
        if (event.numBytes < 3 || (event.data[0] & 0xf0) != 0xb0)
            continue;

        const int cc = event.data[1] & 0x7f;
        const int value = event.data[2] & 0x7f;
        // The sustain pedal and the channel mode messages from 120 up can be neither mapped nor
        // learnt.
        if (cc == 64 || cc >= 120)
            continue;

        // A controller the sound's own map names belongs to it alone.
        const int session = sessionMap[(size_t) cc].load();
        if (session >= 0)
        {
            // A packed entry has the kind in its low byte, the partner controller in the next and
            // the parameter index from bit 16 up. Parameter 5 with partner 33 is 336128 plus the
            // kind; a negative entry means unmapped.
            const int kind = session & 0xff;
            const int partner = (session >> 8) & 0xff;
            if (kind == sessionMapFine)
            {
                // Kept under the coarse controller's number and used when the next coarse message
                // arrives; the fine message alone moves nothing.
                ccLsbValues[(size_t) partner].store (value);
                continue;
            }

            // Coarse 64 with fine 32 gives 8224 / 16383, about 0.502; 127 and 127 give exactly 1.
            const float x = kind == sessionMapCoarse
                                ? (float) (ccLsbValues[(size_t) cc].load() + value * 128) / 16383.0f
                                : (float) value / 127.0f;

            const int parameter = session >> 16;
            if (parameter < all.size())
                all.getUnchecked (parameter)->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, x));
            continue;
        }

        // Only one controller can take a waiting target.
        const int learnt = midiLearnTarget.exchange (-1);
        if (learnt >= 0)
        {
            // Frees the controllers that held this target before, so the learnt one replaces them.
            for (auto& entry : midiMap)
            {
                int expected = learnt;
                entry.compare_exchange_strong (expected, -1);
            }
            midiMap[(size_t) cc].store (learnt);
            midiMapVersion.fetch_add (1);
        }

        // Read after learning, so the message that teaches a controller also moves its target.
        const int index = midiMap[(size_t) cc].load();
        if (index < 0)
            continue;

        const float g = (float) value / 127.0f;
        if (index < Params::numSliders)
        {
            if (auto* parameter = sliderParams[(size_t) index])
                parameter->setValueNotifyingHost (g);
            continue;
        }

        switch (index - Params::numSliders)
        {
            case 0: setPageController (pagePitch, g); expressionOut[0].store (g); break;
            case 1: setPageController (pageMod, g);   expressionOut[1].store (g); break;
            case 2: setPageController (pageSlide, g); expressionOut[2].store (g); break;
            // Triggers from controller value 64 up, as 63 / 127 is just below 0.5. Only a flag is
            // raised here.
            case 3: if (g >= 0.5f) panicRequest.store (true); break;
            default: break;
        }
    }
}

void LodestarProcessor::applySessionMap (const juce::String& text)
{
    resetSessionMap();

    juce::StringArray entries;
    entries.addTokens (text, ";", {});

    const auto& all = getParameters();
    for (const auto& entry : entries)
    {
        juce::StringArray fields;
        fields.addTokens (entry, ",", {});
        // An entry reads "high,low,parameter": "1,33,volume" makes controller 1 the coarse and 33
        // the fine half of volume.
        if (fields.size() != 3)
            continue;

        // Held, not wrapped: "4294967296" must not become controller 0.
        const int high = readInteger (fields[0]);
        const int low = readInteger (fields[1]);

        int index = -1;
        for (int i = 0; i < all.size() && index < 0; ++i)
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[i]))
                if (ranged->getParameterID() == fields[2])
                    index = i;

        if (index < 0 || high < 0 || high >= 120)
            continue;

        if (low >= 0 && low < 120)
        {
            // Each half stores the other's number, which is how the fine message finds the slot
            // that the coarse one reads.
            sessionMap[(size_t) high] = index << 16 | low << 8 | sessionMapCoarse;
            sessionMap[(size_t) low] = index << 16 | high << 8 | sessionMapFine;
        }
        else
        {
            // Without a usable low controller the lower 16 bits stay 0 and applyMidiMap reads a
            // plain value / 127. That needs sessionMapCoarse and sessionMapFine to differ from 0.
            sessionMap[(size_t) high] = index << 16;
        }
    }
}
