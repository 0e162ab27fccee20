/*
 * Connects the sequencer's steps to atomic parameter values. `bind` fills a table of pointers by
 * pattern, step and field, and `read` turns the values behind them into plain step settings
 * without any ID lookup. `bind` writes the table without a lock, so it must not run while `read`
 * does.
 */
#include "engine/midi/SeqStepTable.h"

#include <cmath>

#include "Parameters.h"

namespace
{
    // The order must match fieldSuffixes, since both index the same pointer slots.
    enum Field { pitch, on, accent, slide, chance, ratchet };
}

const char* const SeqStepTable::fieldSuffixes[numFields] { "Pitch", "On", "Accent", "Slide", "Chance", "Ratchet" };

void SeqStepTable::bind (const Lookup& find)
{
    for (int p = 0; p < SeqSettings::numPatterns; ++p)
        for (int s = 0; s < SeqSettings::numSteps; ++s)
            for (int f = 0; f < numFields; ++f)
            {
                auto& slot = pointers[(size_t) p][(size_t) s][(size_t) f];
                slot = nullptr;

                if (find != nullptr)
                    slot = find (Params::seqStepId (p, s + 1, fieldSuffixes[f]));
            }
}

void SeqStepTable::read (std::array<SeqSettings::Pattern, SeqSettings::numPatterns>& patterns) const noexcept
{
    for (size_t p = 0; p < pointers.size(); ++p)
        for (size_t s = 0; s < pointers[p].size(); ++s)
        {
            const auto& ptr = pointers[p][s];
            auto& step = patterns[p][s];
            // Resetting first makes the fallbacks below SeqStep's defaults instead of the last
            // block's values.
            step = {};

            const auto value = [&ptr] (Field f, float fallback)
            {
                const auto* v = ptr[(size_t) f];
                return v != nullptr ? v->load (std::memory_order_relaxed) : fallback;
            };

            // Rounding turns a stored 2.9999 into 3, where a plain cast would give 2.
            step.pitch = (int) std::lround (value (pitch, (float) step.pitch));
            step.on = value (on, step.on ? 1.0f : 0.0f) > 0.5f;
            step.accent = value (accent, step.accent ? 1.0f : 0.0f) > 0.5f;
            step.slide = value (slide, step.slide ? 1.0f : 0.0f) > 0.5f;
            step.chance = (int) std::lround (value (chance, (float) step.chance));
            step.ratchet = (int) std::lround (value (ratchet, (float) step.ratchet));
        }
}
