/*
 * Turns parameter values into display text and builds the skewed ranges that parameters use. The
 * text functions pick a scale, a unit and a number of decimals; those with an unnamed int ignore
 * it, so no text is shortened to a length. Time and frequency change format with the size of the
 * value.
 */
#include "Parameters.h"

namespace Params
{
namespace
{
    juce::String decimals (float value, int places) { return juce::String (value, places); }
    juce::String rounded (float value) { return juce::String (juce::roundToInt (value)); }
} // namespace

juce::String percentText (float value, int) { return rounded (value * 100.0f) + "%"; }

juce::String formatTime (float seconds)
{
    // Below one second stays in milliseconds even when it rounds up to 1000 ms.
    if (seconds < 1.0f)
        return rounded (seconds * 1000.0f) + " ms";
    return decimals (seconds, 2) + " s";
}

juce::String timeText (float seconds, int) { return formatTime (seconds); }

juce::String formatFrequency (float hertz)
{
    if (hertz < 10.0f)
        return decimals (hertz, 2) + " Hz";
    return rounded (hertz) + " Hz";
}

juce::String frequencyText (float hertz, int) { return formatFrequency (hertz); }
juce::String hzText (float hertz, int) { return decimals (hertz, 2) + " Hz"; }
juce::String dbText (float decibels, int) { return decimals (decibels, 1) + " dB"; }
juce::String bitsText (float bits, int) { return decimals (bits, 1) + " bit"; }
juce::String ratioText (float ratio, int) { return decimals (ratio, 1) + ":1"; }
juce::String oneToText (float ratio, int) { return "1:" + decimals (ratio, 1); }
juce::String numberText (float value, int) { return decimals (value, 2); }

// The skew places centre at the middle of the control: a value's proportion of the range is raised
// to skew, and centre must give 0.5. For 20 to 20000 centred on 1000 the proportion is 980 /
// 19980, about 0.049, and the skew about 0.23. centre must lie strictly between start and end, or
// the logarithms give no usable skew.
juce::NormalisableRange<float> centredRange (float start, float end, float centre)
{
    // Single precision on purpose: stored normalised values depend on this exact skew.
    const float skew = std::log (0.5f) / std::log ((centre - start) / (end - start));
    return { start, end, 0.0f, skew, false };
}

juce::NormalisableRange<float> timeRange (float centre) { return centredRange (0.001f, 5.0f, centre); }
juce::NormalisableRange<float> frequencyRange() { return centredRange (20.0f, 20000.0f, 1000.0f); }
} // namespace Params
