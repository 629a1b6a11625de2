#include <gtest/gtest.h>

#include "Git/MergeQueue.h"

namespace kestrune {
namespace {

using Admission = MergeQueue::Admission;

TEST(MergeQueue, PanesTakeTurnsPerRepository) {
    MergeQueue q;
    EXPECT_EQ(q.enqueue("/r", "a"), Admission::proceeding());
    EXPECT_EQ(q.enqueue("/r", "b"), Admission::queuedAt(1));
    EXPECT_EQ(q.enqueue("/r", "c"), Admission::queuedAt(2));
    MergeQueue before = q;
    EXPECT_EQ(q.enqueue("/r", "a"), Admission::alreadyInLine());
    EXPECT_EQ(q, before);
    // Paths are not normalised.
    EXPECT_EQ(q.enqueue("/r/", "a"), Admission::proceeding());

    EXPECT_EQ(q.turn("/r", "b"), MergeQueue::Turn::wait);
    q.release("/r", "a");
    EXPECT_EQ(q.holder("/r"), "b");
    EXPECT_EQ(q.position("/r", "c"), 1);
    EXPECT_EQ(q.position("/r", "a"), std::nullopt);
    EXPECT_EQ(q.turn("/r", "b"), MergeQueue::Turn::go);

    // A waiter whose entry vanished stops instead of waiting for ever.
    q.release("/r", "c");
    EXPECT_EQ(q.turn("/r", "c"), MergeQueue::Turn::lost);
    q.release("/r", "b");
    EXPECT_EQ(q.holder("/r"), std::nullopt);
    EXPECT_EQ(q.lines.count("/r"), 0u);
    EXPECT_EQ(q.enqueue("/r", "z"), Admission::proceeding());
    q.release("/nowhere", "z");
    EXPECT_EQ(q.holder("/r/"), "a");
}

TEST(MergeStaleness, Threshold) {
    EXPECT_EQ(MergeStaleness::behind(3, 5), std::nullopt);
    EXPECT_EQ(MergeStaleness::behind(5, 5), 5);
    EXPECT_EQ(MergeStaleness::behind(0, 0), std::nullopt);
    EXPECT_EQ(MergeStaleness::behind(1, 0), 1);
    EXPECT_EQ(MergeStaleness::behind(-2, -5), std::nullopt);
}

}  // namespace
}  // namespace kestrune
