/*
 * Checks that copies of a cancellation token share one flag, and that a token made with either
 * sees the cancellation of its sources but never passes its own back to them.
 */
#include "platform/cancellation.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(CancellationToken, CopiesShareOneFlag)
{
    const CancellationToken token;
    const CancellationToken copy = token;
    EXPECT_NO_THROW(copy.throwIfCancelled());
    // cancel works on a const token because the flag is shared state, not part of the token
    // object.
    token.cancel();
    EXPECT_TRUE(copy.isCancelled());
    EXPECT_THROW(copy.throwIfCancelled(), CancellationError);
    EXPECT_FALSE(CancellationToken().isCancelled());
}

TEST(CancellationToken, EitherFollowsBothSourcesButCancelsOnlyItself)
{
    for (int which = 0; which < 2; ++which) {
        const CancellationToken a;
        const CancellationToken b;
        const CancellationToken both = CancellationToken::either(a, b);
        // Copied before any source is cancelled, so the copy must follow the sources live and not
        // just keep the state it was made with.
        const CancellationToken copy = both;
        EXPECT_FALSE(both.isCancelled());
        (which == 0 ? a : b).cancel();
        EXPECT_TRUE(copy.isCancelled()) << which;
        EXPECT_THROW(both.throwIfCancelled(), CancellationError);
    }

    const CancellationToken a;
    const CancellationToken b;
    const CancellationToken both = CancellationToken::either(a, b);
    both.cancel();
    EXPECT_TRUE(both.isCancelled());
    EXPECT_FALSE(a.isCancelled());
    EXPECT_FALSE(b.isCancelled());

    // Linked tokens nest: cancelling the outermost source reaches the innermost job.
    const CancellationToken outer;
    // a and b are still uncancelled here, so only outer can trip the nested token, two links away.
    const CancellationToken nested = CancellationToken::either(CancellationToken::either(outer, a), b);
    outer.cancel();
    EXPECT_TRUE(nested.isCancelled());
}

} // namespace
} // namespace quorvel
