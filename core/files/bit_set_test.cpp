/*
 * Tests CBitSet with gtest: range checks on single bits, clamping of M, the text form, forward
 * search, subset tests and masking between sets of different sizes, and CopyFrom keeping the
 * target's own size.
 */
#include "core/files/bit_set.h"

#include <gtest/gtest.h>

namespace rn {
namespace {

TEST(BitSetTest, SetAndClearOnlyInRange) {
    CBitSet set(20);
    EXPECT_EQ(set.Highest(), 20);
    EXPECT_TRUE(set.Set(0));
    EXPECT_TRUE(set.Set(20));
    EXPECT_TRUE(set.Set(20));  // unchanged still succeeds
    EXPECT_FALSE(set.Set(21));
    EXPECT_FALSE(set.Set(-1));
    EXPECT_TRUE(set.Test(20));
    EXPECT_FALSE(set.Test(21));
    EXPECT_TRUE(set.Clear(20));
    EXPECT_TRUE(set.Clear(20));
    EXPECT_FALSE(set.Clear(21));
    EXPECT_FALSE(set.Test(20));
    EXPECT_TRUE(set.Test(0));
    set.ClearAll();
    EXPECT_TRUE(set.IsEmpty());
}

TEST(BitSetTest, HighestIsClamped) {
    EXPECT_EQ(CBitSet(-5).Highest(), 0);
    // 1 << 20 is above 65535, so M becomes 0xFFFF and bit 0x10000 is refused.
    EXPECT_EQ(CBitSet(1 << 20).Highest(), 0xFFFF);
    CBitSet big(1 << 20);
    EXPECT_TRUE(big.Set(0xFFFF));
    EXPECT_FALSE(big.Set(0x10000));
}

TEST(BitSetTest, TextForm) {
    struct Case {
        int highest;
        std::vector<int> bits;
        const char* text;
    } cases[] = {
        {5, {}, "{}"},
        {5, {1, 4}, "{1,4}"},
        {5, {4, 1}, "{1,4}"},
        {5, {0, 5}, "{0}"},  // bit M is not shown
        {40, {3, 16, 17, 39}, "{3,16,17,39}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CBitSet set(c.highest);
        // ASSERT ends the case if a listed bit is out of range, so the text is never checked on a
        // partial set.
        for (int b : c.bits) ASSERT_TRUE(set.Set(b));
        EXPECT_EQ(set.ToString(), c.text);
    }
}

TEST(BitSetTest, NextSet) {
    CBitSet set(100);
    // M = 100 gives seven words; 16 and 17 open the second word and 99 and 100 share the last, so
    // the searches cross the four empty words between them.
    for (int b : {3, 16, 17, 99, 100}) set.Set(b);
    EXPECT_EQ(set.NextSet(-4), 3);
    EXPECT_EQ(set.NextSet(4), 16);
    EXPECT_EQ(set.NextSet(17), 17);
    EXPECT_EQ(set.NextSet(18), 99);
    EXPECT_EQ(set.NextSet(100), 100);
    EXPECT_EQ(set.NextSet(101), -1);
    EXPECT_EQ(CBitSet(50).NextSet(0), -1);
}

TEST(BitSetTest, ContainsAndClearBits) {
    CBitSet input(20);
    for (int b : {1, 2, 7, 18}) input.Set(b);
    struct Case {
        int highest;
        std::vector<int> bits;
        bool contained;
    } cases[] = {
        {20, {}, true}, {20, {1}, true}, {20, {2, 7, 18}, true}, {20, {2, 3}, false},
        {5, {1, 2}, true}, {40, {1, 2}, true}, {40, {1, 35}, false}, {20, {19}, false},
    };
    // The masks with M = 5 and M = 40 test size mismatch: a shorter mask is compared over its own
    // words only, and a longer one fails on any bit beyond input's M, as bit 35 does.
    for (const Case& c : cases) {
        CBitSet mask(c.highest);
        for (int b : c.bits) mask.Set(b);
        SCOPED_TRACE(mask.ToString() + " of highest " + std::to_string(c.highest));
        EXPECT_EQ(input.Contains(mask), c.contained);
    }
    CBitSet clear(30);
    clear.Set(2);
    clear.Set(18);
    clear.Set(25);
    // The mask is longer than input, so only the words both share matter; bit 25 has no place in
    // input and is ignored, which leaves {1,7}.
    input.ClearBits(clear);
    EXPECT_EQ(input.ToString(), "{1,7}");
}

TEST(BitSetTest, CopyFromKeepsOwnSize) {
    CBitSet big(40);
    for (int b : {1, 10, 15, 33}) big.Set(b);
    CBitSet small(10);
    small.CopyFrom(big);
    EXPECT_EQ(small.Highest(), 10);
    EXPECT_EQ(small.NextSet(0), 1);
    EXPECT_EQ(small.NextSet(2), 10);
    EXPECT_EQ(small.NextSet(11), -1);  // bit 15 lies above M and is not copied

    CBitSet target(40);
    target.Set(35);
    CBitSet source(5);
    source.Set(3);
    // source has one word, so only target's first word is replaced; bit 35, in target's third
    // word, is left as it was.
    target.CopyFrom(source);
    EXPECT_TRUE(target.Test(3));
    EXPECT_TRUE(target.Test(35));  // beyond the source's words: unchanged
    EXPECT_FALSE(target.Test(1));

    CBitSet copy = big;  // a value: copies are independent
    copy.Clear(1);
    EXPECT_TRUE(big.Test(1));
}

}  // namespace
}  // namespace rn
