/*
 * Checks the resources built into the program against their source files, and the packed format
 * some of them are stored in. A table lists the expected identifiers, sources and storage form in
 * stored order, and the first two tests compare the built-in list and its contents with it. The
 * rest cover lookup by exact identifier, then pack blocks with ResourceWrapping and read them back
 * through unwrapResource, which reports success and obeys a size limit, and readResource, which
 * returns just the bytes. Damaged and untagged blocks are fed to both.
 */
#include "foundation/EmbeddedResources.h"
#include "foundation/ResourceWrapping.h"
#include "support/ResourceSource.h"

#include <gtest/gtest.h>

namespace
{
// One expected entry. A tagged resource is stored packed and has to be unwrapped, while an
// untagged one is stored as its plain bytes.
struct StoredResource
{
    const char* identifier;
    const char* source; // below Resources/
    bool tagged;
};

// The order matters: entry i must match identifierAt (i) and fileNameAt (i). A resource that is
// added, removed or moved needs the same change here.
const StoredResource storedResources[] = {
    { "index_html", "index.html", true },
    { "licenses_txt", "licenses.txt", true },
    { "whatsnew_json", "whatsnew.json", true },
    { "help_json", "help.json", true },
    { "learn_json", "learn.json", true },
    { "langdehelp_json", "lang/lang-de-help.json", true },
    { "langdelearn_json", "lang/lang-de-learn.json", true },
    { "langdepage_json", "lang/lang-de-page.json", true },
    { "langdeui_json", "lang/lang-de-ui.json", true },
    { "langdewhatsnew_json", "lang/lang-de-whatsnew.json", true },
    { "langenui_json", "lang/lang-en-ui.json", true },
    { "langeshelp_json", "lang/lang-es-help.json", true },
    { "langeslearn_json", "lang/lang-es-learn.json", true },
    { "langespage_json", "lang/lang-es-page.json", true },
    { "langesui_json", "lang/lang-es-ui.json", true },
    { "langeswhatsnew_json", "lang/lang-es-whatsnew.json", true },
    { "langfrhelp_json", "lang/lang-fr-help.json", true },
    { "langfrlearn_json", "lang/lang-fr-learn.json", true },
    { "langfrpage_json", "lang/lang-fr-page.json", true },
    { "langfrui_json", "lang/lang-fr-ui.json", true },
    { "langfrwhatsnew_json", "lang/lang-fr-whatsnew.json", true },
    { "langkinds_json", "lang/lang-kinds.json", true },
    { "langnlhelp_json", "lang/lang-nl-help.json", true },
    { "langnllearn_json", "lang/lang-nl-learn.json", true },
    { "langnlpage_json", "lang/lang-nl-page.json", true },
    { "langnlui_json", "lang/lang-nl-ui.json", true },
    { "langnlwhatsnew_json", "lang/lang-nl-whatsnew.json", true },
    { "langpacks_json", "lang/lang-packs.json", true },
    { "AudiowideRegular_ttf", "fonts/Audiowide-Regular.ttf", false },
    { "HomemadeAppleRegular_ttf", "fonts/HomemadeApple-Regular.ttf", false },
    { "factory_json", "presets/factory.json", false },
    { "index_js", "juce/index.js", false },
    { "check_native_interop_js", "juce/check_native_interop.js", false },
};

juce::File sourceFile (const char* source)
{
    return orvo::test::resourceSource (source);
}

juce::MemoryBlock wrap (const juce::MemoryBlock& plain)
{
    auto packed = ResourceWrapping::wrap (plain.getData(), plain.getSize());
    return { packed.data(), packed.size() };
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated. Random bits
// hardly compress, which covers packed data that does not shrink.
juce::MemoryBlock randomBytes (size_t size, juce::int64 seed)
{
    juce::Random random (seed);
    juce::MemoryBlock block (size);
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

// Compressible text, so the packed form is much smaller than the plain one.
juce::MemoryBlock textBytes (size_t size)
{
    // Whole lines are added until there are at least size bytes, then just the first size bytes
    // are returned. The last line may be cut, but the length is exact, which the limit cases rely
    // on.
    juce::MemoryOutputStream text;
    for (int line = 0; text.getDataSize() < size; ++line)
        text << "{\"line\": " << line << ", \"text\": \"Orvo resource\"}\r\n";
    return { text.getData(), size };
}

juce::MemoryBlock unwrapped (const juce::MemoryBlock& packed, juce::int64 limit, bool& ok)
{
    // The output starts with old content, so an unwrap that fails without clearing it shows up as
    // five leftover bytes.
    juce::MemoryBlock out ("stale", 5);
    ok = EmbeddedResources::unwrapResource (packed.getData(), packed.getSize(), limit, out);
    return out;
}

// MemoryBlock's operator== hands null pointers to memcmp for empty blocks.
::testing::AssertionResult sameBytes (const juce::MemoryBlock& actual, const juce::MemoryBlock& expected)
{
    if (actual.getSize() != expected.getSize())
        return ::testing::AssertionFailure() << actual.getSize() << " bytes, expected " << expected.getSize();

    if (actual.getSize() > 0 && std::memcmp (actual.getData(), expected.getData(), actual.getSize()) != 0)
        return ::testing::AssertionFailure() << "the bytes differ";

    return ::testing::AssertionSuccess();
}

// Multiplies by 31 and adds each character, wrapping at 32 bits. The collision test uses it to
// prove that its two identifiers really share a hash value.
juce::uint32 lookupHash (const char* identifier)
{
    juce::uint32 hash = 0;
    for (auto* c = identifier; *c != 0; ++c)
        hash = hash * 31 + (juce::uint32) *c;
    return hash;
}
} // namespace

TEST (EmbeddedResources, listHoldsEveryResourceInStoredOrder)
{
    // This has to stop the test on a mismatch, because the loop below indexes the table with the
    // built-in count.
    ASSERT_EQ (EmbeddedResources::count(), (int) std::size (storedResources));

    for (int i = 0; i < EmbeddedResources::count(); ++i)
    {
        SCOPED_TRACE (storedResources[i].identifier);
        EXPECT_STREQ (EmbeddedResources::identifierAt (i), storedResources[i].identifier);
        EXPECT_EQ (juce::String (EmbeddedResources::fileNameAt (i)),
                   sourceFile (storedResources[i].source).getFileName());
    }

    // An index just outside either end gives null instead of reading past the list.
    EXPECT_EQ (EmbeddedResources::identifierAt (-1), nullptr);
    EXPECT_EQ (EmbeddedResources::identifierAt (EmbeddedResources::count()), nullptr);
    EXPECT_EQ (EmbeddedResources::fileNameAt (EmbeddedResources::count()), nullptr);
}

TEST (EmbeddedResources, everyResourceReadsBackAsItsSourceFile)
{
    for (const auto& stored : storedResources)
    {
        SCOPED_TRACE (stored.identifier);
        juce::MemoryBlock expected;
        ASSERT_TRUE (sourceFile (stored.source).loadFileAsData (expected));

        int size = -1;
        auto* data = EmbeddedResources::getNamedResource (stored.identifier, size);
        ASSERT_NE (data, nullptr);
        // The stored form is checked apart from the content, since readResource gives the plain
        // bytes either way and would hide a resource stored in the wrong form.
        EXPECT_EQ (ResourceWrapping::isTagged (data, (size_t) size), stored.tagged);

        if (! stored.tagged)
        {
            EXPECT_EQ ((size_t) size, expected.getSize()); // used in place, unchanged
        }

        EXPECT_TRUE (sameBytes (EmbeddedResources::readResource (data, (size_t) size), expected));
    }
}

TEST (EmbeddedResources, lookupNeedsTheExactIdentifier)
{
    // Near misses: wrong case, a dot for the underscore, a missing ending, a trailing space, and
    // file names or paths in place of identifiers.
    const char* misses[] = { "", "FACTORY_JSON", "Factory_json", "factory.json", "factory", "factory_json ",
                             "presets/factory.json", "index.html", "nothing" };

    for (auto* identifier : misses)
    {
        SCOPED_TRACE (identifier);
        // Starts at a value no miss may leave behind, so the check for 0 proves that the lookup
        // wrote the size.
        int size = 123;
        EXPECT_EQ (EmbeddedResources::getNamedResource (identifier, size), nullptr);
        EXPECT_EQ (size, 0);
    }

    int size = 123;
    EXPECT_EQ (EmbeddedResources::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST (EmbeddedResources, identifierWithCollidingHashFindsNothing)
{
    // "fa" and "gB" add the same to the hash, so these two collide.
    ASSERT_EQ (lookupHash ("gBctory_json"), lookupHash ("factory_json"));

    int size = 123;
    EXPECT_EQ (EmbeddedResources::getNamedResource ("gBctory_json", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_NE (EmbeddedResources::getNamedResource ("factory_json", size), nullptr);
}

TEST (EmbeddedResources, readResourceCopiesUntaggedAndShortBlocks)
{
    // These blocks are too short to hold the four byte tag, or start with something close to it
    // such as another last digit or lower case. They must come back as they are and not be treated
    // as packed.
    const juce::MemoryBlock blocks[] = { { "LS2", 3 }, { "L", 1 }, { "abcd", 4 }, { "LS22 and more", 13 },
                                         { "ls21xyz", 7 }, randomBytes (1000, 7) };

    for (const auto& block : blocks)
        EXPECT_TRUE (sameBytes (EmbeddedResources::readResource (block.getData(), block.getSize()), block));

    EXPECT_EQ (EmbeddedResources::readResource (nullptr, 0).getSize(), 0u);
}

TEST (EmbeddedResources, packedBlocksUnwrapToTheirBytes)
{
    // An empty block, a single byte, data that hardly compresses in a small and a large size, and
    // a large text that compresses well.
    const juce::MemoryBlock plains[] = { {}, { "x", 1 }, randomBytes (100, 1), randomBytes (70000, 2),
                                         textBytes (300000) };

    for (const auto& plain : plains)
    {
        SCOPED_TRACE (plain.getSize());
        auto packed = wrap (plain);
        ASSERT_TRUE (ResourceWrapping::isTagged (packed.getData(), packed.getSize()));

        bool ok = false;
        EXPECT_TRUE (sameBytes (unwrapped (packed, -1, ok), plain));
        EXPECT_TRUE (ok);
        EXPECT_TRUE (sameBytes (EmbeddedResources::readResource (packed.getData(), packed.getSize()), plain));
    }
}

TEST (EmbeddedResources, unwrapLimitAllowsExactlyTheLimit)
{
    struct Case
    {
        size_t plainSize;
        juce::int64 limit;
        bool ok;
    };

    // The limit applies to the plain size, not the packed one. Exactly 100 bytes pass a limit of
    // 100 and 101 do not. A limit of -1 means no limit, while 0 is a real limit that lets through
    // just an empty block.
    const Case cases[] = {
        { 100, 100, true }, { 101, 100, false }, { 100, 99, false },      { 0, 0, true },
        { 1, 0, false },    { 100, -1, true },   { 300000, 299999, false }, { 300000, 300000, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.plainSize) + " bytes, limit " + juce::String (c.limit));
        auto plain = textBytes (c.plainSize);
        // Starts as the opposite of the expected result, so a call that never sets it fails the
        // check.
        bool ok = ! c.ok;
        auto out = unwrapped (wrap (plain), c.limit, ok);
        EXPECT_EQ (ok, c.ok);

        // A refused block must leave nothing behind, not the part that was unpacked before the
        // limit was reached.
        EXPECT_TRUE (sameBytes (out, c.ok ? plain : juce::MemoryBlock()));
    }
}

TEST (EmbeddedResources, unwrapRefusesUntaggedBlocks)
{
    // Unlike readResource, which copies an untagged block, unwrapResource treats a missing tag as
    // a failure and empties the output.
    const juce::MemoryBlock blocks[] = { {}, { "LS2", 3 }, { "LS22xxxxxxxx", 12 }, textBytes (100) };

    for (const auto& block : blocks)
    {
        bool ok = true;
        EXPECT_EQ (unwrapped (block, -1, ok).getSize(), 0u);
        EXPECT_FALSE (ok);
    }

    juce::MemoryBlock out ("stale", 5);
    EXPECT_FALSE (EmbeddedResources::unwrapResource (nullptr, 0, -1, out));
    EXPECT_EQ (out.getSize(), 0u);
}

TEST (EmbeddedResources, damagedStreamFails)
{
    const auto plain = textBytes (20000);
    const auto packed = wrap (plain);
    const auto size = packed.getSize();
    // Keeps the damage points below apart. With more than 40 bytes the middle lies at index 20 or
    // later, clear of the tag and of the byte changed at index 4.
    ASSERT_GT (size, 40u);

    // Returns a copy with one bit changed, so each case damages a fresh block and packed itself
    // stays whole.
    auto flipped = [&] (size_t index) {
        auto copy = packed;
        copy[index] = (char) (copy[index] ^ 0x01);
        return copy;
    };

    // The stream left unscrambled: a correct zlib stream, but not ours.
    juce::MemoryBlock unscrambled (packed);
    // Scrambling a second time undoes the first. The four tag bytes are skipped, so the block
    // still counts as tagged and fails because of its stream.
    ResourceWrapping::scramble (static_cast<std::uint8_t*> (unscrambled.getData()) + 4, size - 4);

    const std::pair<const char*, juce::MemoryBlock> damaged[] = {
        { "tag only", { packed.getData(), 4 } },
        { "last byte missing", { packed.getData(), size - 1 } },
        { "cut in half", { packed.getData(), size / 2 } },
        { "header byte changed", flipped (4) },
        { "middle byte changed", flipped (size / 2) },
        { "checksum changed", flipped (size - 1) },
        { "not scrambled", unscrambled },
    };

    for (const auto& [what, block] : damaged)
    {
        SCOPED_TRACE (what);
        bool ok = true;
        EXPECT_EQ (unwrapped (block, -1, ok).getSize(), 0u);
        EXPECT_FALSE (ok);
        // The call runs before ok is read, because || evaluates its left side first. The same
        // damage must fail under a limit as well as without one.
        EXPECT_FALSE (unwrapped (block, 8388608, ok).getSize() > 0 || ok);
        // A tagged block that cannot be unpacked gives an empty result here, not a copy of the
        // packed bytes.
        EXPECT_EQ (EmbeddedResources::readResource (block.getData(), block.getSize()).getSize(), 0u);
    }
}
