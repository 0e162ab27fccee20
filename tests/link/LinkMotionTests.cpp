// Motion values a linked device sends, as the page reads them.

#include "editor/EditorRig.h"
#include "link/LinkTestSupport.h"

#include <limits>

using namespace orvo::test;

namespace
{
constexpr const char* room = "123456";

// Builds one message by hand: the letter T, then each value as four little-endian bytes, so two
// values make nine bytes.
juce::MemoryBlock motionMessage (std::initializer_list<float> values)
{
    juce::MemoryOutputStream out;
    out.writeByte ('T');
    for (auto v : values)
        out.writeFloat (v);
    return out.getMemoryBlock();
}

class LinkMotion : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test clock goes in before the host starts, so silence is measured in the
        // milliseconds a test advances and not in real time.
        link().setClock (clock.function());
        ASSERT_TRUE (link().startHost (room));
        ASSERT_TRUE (client.connect (link().port));
        const auto h = client.handshake (hello (3, link().layoutHash(), 9), room);
        ASSERT_TRUE (h.verdict && *h.verdict == text ("O"));
    }

    void TearDown() override { link().stop(); }

    Link& link() { return *rig.processor.getLink(); }
    juce::String read() { return orvo::test::text (*rig.call ("motionRead")); }
    bool remoteActive() { return (bool) (*rig.call ("motion"))[4]; }

    // Declared before the rig, so it is destroyed after the rig whose link reads it.
    TestClock clock;
    EditorRig rig;
    RawClient client;
};

TEST_F (LinkMotion, SentValuesReadBackUntilThePeerFallsSilent)
{
    const auto zeros = juce::String ("[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]");
    EXPECT_EQ (read(), zeros);
    EXPECT_FALSE (remoteActive());

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // Index 2 is sent as 2 and reads back as 1; the not-a-number at index 3 reads back as 0. The
    // others come back unchanged.
    ASSERT_TRUE (client.sendFrame (motionMessage ({ 0.5f, -0.25f, 2.0f, nan, 0.125f, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1.0f })));
    const auto sent = juce::String ("[0.5,-0.25,1,0,0.125,0,0,0,0,0,0,0,0,0,-1]");
    ASSERT_TRUE (waitUntil ([&] { return read() == sent; })) << read();
    EXPECT_TRUE (remoteActive());

    // A shorter message changes only the values it carries.
    clock.advance (400);
    ASSERT_TRUE (client.sendFrame (motionMessage ({ -0.5f, 0.75f })));
    const auto changed = juce::String ("[-0.5,0.75,1,0,0.125,0,0,0,0,0,0,0,0,0,-1]");
    ASSERT_TRUE (waitUntil ([&] { return read() == changed; })) << read();

    clock.advance (400);
    EXPECT_TRUE (remoteActive()) << "400 ms after the last message";
    EXPECT_EQ (read(), changed);

    // 400 + 101 puts the clock 501 ms after the second message. The flag must drop at once, while
    // the zeroed values are waited for.
    clock.advance (101);
    EXPECT_FALSE (remoteActive());
    EXPECT_TRUE (waitUntil ([&] { return read() == zeros; })) << read();
    EXPECT_EQ (link().motionMs.load(), 0u);
}
} // namespace
