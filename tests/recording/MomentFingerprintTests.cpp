/*
 * Checks that the key for a moment changes with whatever shapes the video and stays the same when
 * only the share text differs. A base key is taken from one set of options and one sound, then
 * compared with keys in which a single thing has been altered. The second test looks at hashVar on
 * its own, the hash for single option values, including arrays and objects.
 */
#include <gtest/gtest.h>

#include "recording/MomentFingerprint.h"

// The key a finished video is remembered by: the options but "text", and
// the moment's sound sampled every 61 samples.
namespace
{
// Builds an object from name and value pairs. Calls can be nested, as the emojis entries do.
juce::var options (std::initializer_list<std::pair<const char*, juce::var>> entries)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : entries)
        object->setProperty (name, value);
    // The returned var takes a counted reference to the new object, which is freed with the last
    // var that holds it.
    return object;
}

juce::AudioBuffer<float> sound()
{
    juce::AudioBuffer<float> audio (2, 1000);
    // A repeating ramp between -0.1 and 0.099, shifted by three steps on the second channel so
    // that the two differ.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            audio.setSample (c, i, 0.001f * (float) ((i * 7 + c * 3) % 200) - 0.1f);
    return audio;
}

TEST (MomentFingerprint, TheShareTextAloneChangesNothingAnythingElseDoes)
{
    const auto audio = sound();
    const auto base = options ({ { "kind", "video" }, { "text", "listen!" }, { "x0", 128 }, { "colors", "#1c1c1a,#ff9550,#f0e8d6,#fff4e0" },
                                 { "emojis", juce::Array<juce::var> { options ({ { "png", "data:a" } }) } } });
    const auto key = momentFingerprint (base, audio, 48000.0);
    EXPECT_NE (key, 0);

    EXPECT_EQ (momentFingerprint (options ({ { "kind", "video" }, { "text", "other words" }, { "x0", 128 },
                                             { "colors", "#1c1c1a,#ff9550,#f0e8d6,#fff4e0" },
                                             { "emojis", juce::Array<juce::var> { options ({ { "png", "data:a" } }) } } }),
                                  audio, 48000.0),
               key);

    // One change each: x0, the last digit of the last colour, a png inside the nested emoji
    // object, and the emojis left out altogether.
    const juce::var changed[] = {
        options ({ { "kind", "video" }, { "text", "listen!" }, { "x0", 129 }, { "colors", "#1c1c1a,#ff9550,#f0e8d6,#fff4e0" },
                   { "emojis", juce::Array<juce::var> { options ({ { "png", "data:a" } }) } } }),
        options ({ { "kind", "video" }, { "text", "listen!" }, { "x0", 128 }, { "colors", "#1c1c1a,#ff9550,#f0e8d6,#fff4e1" },
                   { "emojis", juce::Array<juce::var> { options ({ { "png", "data:a" } }) } } }),
        options ({ { "kind", "video" }, { "text", "listen!" }, { "x0", 128 }, { "colors", "#1c1c1a,#ff9550,#f0e8d6,#fff4e0" },
                   { "emojis", juce::Array<juce::var> { options ({ { "png", "data:b" } }) } } }),
        options ({ { "kind", "video" }, { "text", "listen!" }, { "x0", 128 }, { "colors", "#1c1c1a,#ff9550,#f0e8d6,#fff4e0" } }),
    };
    for (const auto& other : changed)
        EXPECT_NE (momentFingerprint (other, audio, 48000.0), key) << juce::JSON::toString (other, true);

    // The sound: a sample the key looks at, the rate, the length.
    auto moved = audio;
    // Index 305 is a multiple of 61, so the key looks at it; the second channel is used to show
    // that it counts too.
    moved.setSample (1, 61 * 5, moved.getSample (1, 61 * 5) + 0.25f);
    EXPECT_NE (momentFingerprint (base, moved, 48000.0), key);
    EXPECT_NE (momentFingerprint (base, audio, 44100.0), key);
    auto shorter = audio;
    // With 1000 or 999 samples the key looks at the same places, 0, 61 and so on up to 976, and
    // their values are kept. Only the length itself can make the keys differ.
    shorter.setSize (2, 999, true);
    EXPECT_NE (momentFingerprint (base, shorter, 48000.0), key);

    // Not an object: only the sound counts, and still never 0.
    EXPECT_EQ (momentFingerprint (juce::var(), audio, 48000.0), momentFingerprint (juce::var (7), audio, 48000.0));
    // The least there can be to hash: no options, no channels and no samples.
    EXPECT_NE (momentFingerprint (juce::var(), juce::AudioBuffer<float>(), 48000.0), 0);
}

TEST (MomentFingerprint, ValuesHashByTheirContent)
{
    EXPECT_EQ (hashVar ("abc"), (uint64_t) juce::String ("abc").hashCode64());
    // The order of the elements counts, not just which ones there are.
    EXPECT_NE (hashVar (juce::Array<juce::var> { "a", "b" }), hashVar (juce::Array<juce::var> { "b", "a" }));
    EXPECT_NE (hashVar (juce::Array<juce::var> {}), hashVar (juce::Array<juce::var> { "" }));
    // Both objects hold the value 1, so the property's name must go into the hash as well.
    EXPECT_NE (hashVar (options ({ { "a", 1 } })), hashVar (options ({ { "b", 1 } })));
    // Anything else by its JSON text.
    EXPECT_EQ (hashVar (1.5), (uint64_t) juce::String ("1.5").hashCode64());
    // The JSON text of a bool is "true", whereas the var's own toString would give "1".
    EXPECT_EQ (hashVar (true), (uint64_t) juce::String ("true").hashCode64());
}
} // namespace
