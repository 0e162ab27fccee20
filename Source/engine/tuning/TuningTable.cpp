/*
 * Builds tunings from fixed tables or Scala text and turns them into per-key semitone offsets.
 * Both sources fill the same cents array, with the root left implicit and the period stored last,
 * which is the layout keyOffsets relies on. parseScala steps through description, count and
 * degrees, and fills a local table until the whole scale has passed its checks.
 */
#include "engine/tuning/TuningTable.h"

#include "Parameters.h"
#include "foundation/NumberText.h"
#include "foundation/Utf8Check.h"

#include <cmath>

namespace
{
constexpr double builtInCents[TuningTable::numBuiltIn][12] = {
    { 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200 },
    { 111.73, 203.91, 315.64, 386.31, 498.04, 590.22, 701.96, 813.69, 884.36, 1017.6, 1088.27, 1200 },
    { 90.22, 203.91, 294.13, 407.82, 498.04, 611.73, 701.96, 792.18, 905.87, 996.09, 1109.78, 1200 },
    { 76.05, 193.16, 310.26, 386.31, 503.42, 579.47, 696.58, 772.63, 889.74, 1006.84, 1082.89, 1200 },
    { 90.22, 192.18, 294.13, 390.22, 498.04, 588.27, 696.09, 792.18, 888.27, 996.09, 1092.18, 1200 },
};

// Leading optional sign and digits, as C's atol reads them, but accumulated in a double
// so that no length of digits can overflow (it saturates to infinity instead).
double leadingNumber (juce::String::CharPointerType t)
{
    // Reading stops at the first other character, so "3/2" gives 3; text without leading digits
    // gives 0, which the callers reject.
    while (t.isWhitespace())
        ++t;

    auto negative = false;
    if (*t == '-' || *t == '+')
        negative = t.getAndAdvance() == '-';

    auto value = 0.0;
    while (t.isDigit())
        value = value * 10.0 + (double) (t.getAndAdvance() - '0');

    return negative ? -value : value;
}

// One degree line in cents; false for a value that cannot be a degree.
bool readDegree (const juce::String& line, double& cents)
{
    const auto field = line.upToFirstOccurrenceOf (" ", false, false)
                           .upToFirstOccurrenceOf ("\t", false, false);

    // A dot marks a value in cents, anything else a ratio: "3/2" becomes about 701.955 and a bare
    // "2" becomes 1200.
    if (field.containsChar ('.'))
    {
        cents = readDouble (field);
    }
    else
    {
        const auto slash = field.indexOfChar ('/');
        const auto numerator = leadingNumber (field.getCharPointer());
        const auto denominator = slash < 0 ? 1.0 : leadingNumber (field.substring (slash + 1).getCharPointer());

        if (! (numerator > 0.0) || ! (denominator > 0.0))
            return false;

        cents = 1200.0 * std::log2 (numerator / denominator);
    }

    // Two overlong numbers can both saturate, and infinity over infinity is not a number; this
    // check rejects that.
    return std::isfinite (cents);
}
} // namespace

TuningTable TuningTable::fromBuiltIn (int index)
{
    const auto row = juce::jlimit (0, numBuiltIn - 1, index);

    TuningTable table;
    std::copy (std::begin (builtInCents[row]), std::end (builtInCents[row]), table.cents.begin());
    table.count = 12;
    table.name = Params::tuningNames[row]; // empty if the list were shorter
    return table;
}

void TuningTable::keyOffsets (int root, float (&offsets)[128]) const noexcept
{
    if (count <= 0)
    {
        std::fill (std::begin (offsets), std::end (offsets), 0.0f);
        return;
    }

    const auto n = juce::jmin (count, maxDegrees);
    const auto period = cents[(size_t) (n - 1)];
    const auto ref = 60 + juce::jlimit (0, 11, root);

    for (int i = 0; i < 128; ++i)
    {
        const auto fromRef = i - ref;
        // Division rounded down, since C++ rounds toward zero. With 12 degrees, the key just below
        // the reference has fromRef -1, giving k = -1 and d = 11, the eleventh degree one period
        // lower.
        const auto k = fromRef >= 0 ? fromRef / n : -((n - 1 - fromRef) / n);
        const auto d = fromRef - k * n;
        // Degree 0 is the root and has no entry. In the Just table with root 0, key 64 is degree 4
        // at 386.31 cents, so its offset is 3.8631 + 60 - 64 = -0.1369.
        const auto pitch = (k * period + (d == 0 ? 0.0 : cents[(size_t) (d - 1)])) / 100.0;
        offsets[i] = (float) juce::jlimit (-48.0, 48.0, pitch + ref - i);
    }
}

bool parseScala (const juce::String& text, TuningTable& out)
{
    enum class Expect { description, count, degrees };

    // Text that is not whole UTF-8 would throw the line splitting off.
    if (! isWellFormedUtf8 (text))
        return false;

    auto expect = Expect::description;
    TuningTable result;
    auto wanted = 0;
    auto read = 0;

    for (const auto& rawLine : juce::StringArray::fromLines (text))
    {
        if (rawLine.startsWithChar ('!'))
            continue;

        const auto line = rawLine.trim();

        // Handled before the blank-line test because an empty description is still a description;
        // skipping it would take the count line as the name.
        if (expect == Expect::description)
        {
            result.name = line;
            expect = Expect::count;
            continue;
        }

        if (line.isEmpty())
            continue;

        if (expect == Expect::count)
        {
            const auto n = leadingNumber (line.getCharPointer());
            // Checked while still a double, so a huge or infinite count never reaches the int
            // conversion.
            if (n <= 0.0 || n > TuningTable::maxDegrees)
                return false;

            wanted = (int) n;
            expect = Expect::degrees;
            continue;
        }

        double cents = 0.0;
        if (! readDegree (line, cents))
            return false;

        result.cents[(size_t) read++] = cents;
        if (read == wanted)
            break;
    }

    // Also catches text that ends before a count or partway through the degrees. Only the last
    // degree must be positive; earlier ones may be zero or negative.
    if (wanted < 1 || read != wanted || ! (result.cents[(size_t) (wanted - 1)] > 0.0))
        return false;

    result.count = wanted;
    out = std::move (result);
    return true;
}
