/*
 * Checks that locks of equal name exclude one another through a file in the locks folder, and that
 * exit() or destruction frees the name. The second test covers how a name becomes a file name that
 * stays inside that folder. Both set up an isolated home before the first lock asks for its path.
 */
#include <gtest/gtest.h>

#include "platform/NamedLock.h"
#include "platform/UserPlaces.h"
#include "support/IsolatedHome.h"

TEST (NamedLock, ExcludesOtherHoldersUntilReleased)
{
    orvo::test::IsolatedHome home;
    NamedLock first ("orvo-take-one");
    NamedLock second ("orvo-take-one");
    NamedLock other ("orvo-take-two");

    ASSERT_TRUE (first.tryEnter());
    EXPECT_TRUE (first.tryEnter()) << "a holder may ask again";
    EXPECT_TRUE (first.file().isAChildOf (Platform::locksFolder()));
    EXPECT_FALSE (second.tryEnter());
    EXPECT_EQ (second.failureReason(), "held");
    EXPECT_TRUE (other.tryEnter()) << "other names are other locks";

    first.exit();
    EXPECT_FALSE (first.file().exists()) << "a released lock leaves no file behind";
    EXPECT_TRUE (second.tryEnter());
    EXPECT_TRUE (second.failureReason().isEmpty());

    {
        NamedLock scoped ("orvo-take-three");
        ASSERT_TRUE (scoped.tryEnter());
    }
    NamedLock after ("orvo-take-three");
    EXPECT_TRUE (after.tryEnter()) << "destruction releases";
}

TEST (NamedLock, NamesCannotLeaveTheLocksFolder)
{
    orvo::test::IsolatedHome home;
    struct Case
    {
        const char* name;
        const char* fileName;
    };
    // A leading dot, a slash and a percent sign become % plus two hex digits, while later dots
    // stay: ../../etc gives %2E.%2F..%2Fetc. The empty name maps to a lone %, which no escape
    // yields.
    const Case cases[] = {
        { "Orvo-run-1234", "Orvo-run-1234" },
        { "Orvo-link-ab12", "Orvo-link-ab12" },
        { "take.one_2", "take.one_2" },
        { "../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd" },
        { ".hidden", "%2Ehidden" },
        { "a/b", "a%2Fb" },
        { "50%", "50%25" },
        { "", "%" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (NamedLock::fileNameFor (c.name), c.fileName) << c.name;
        NamedLock lock (c.name);
        EXPECT_EQ (lock.file().getParentDirectory(), Platform::locksFolder()) << c.name;
    }

    // Names that differ stay apart after encoding.
    EXPECT_NE (NamedLock::fileNameFor ("a/b"), NamedLock::fileNameFor ("a_b"));
    // The percent sign is escaped too, so a%2Fb becomes a%252Fb and cannot meet the a%2Fb made
    // from a/b.
    EXPECT_NE (NamedLock::fileNameFor ("a%2Fb"), NamedLock::fileNameFor ("a/b"));
}
