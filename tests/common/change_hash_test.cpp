#include "common/change_hash.h"

#include <array>
#include <gtest/gtest.h>

namespace {

TEST(ChangeHash, FoldsByXorThenMultiply) {
    // Reference computed by hand from the definition, two steps.
    uint64_t h = 0x14650fb0739d0383ull;
    h = (h ^ 0x12ull) * 0x100000001b3ull;
    h = (h ^ 0xFFFFFFFFFFFFFFFFull) * 0x100000001b3ull;
    m1::change_hash running;
    running.add(0x12).add(~0ull);
    EXPECT_EQ(running.value, h);
    const std::array<uint16_t, 2> words{0x12, 0xFFFF};
    // Narrow values fold zero-extended, so 0xFFFF differs from all ones.
    EXPECT_NE(m1::change_hash_fold<uint16_t>(m1::change_hash_start, words), h);
    EXPECT_EQ(m1::change_hash_fold<uint16_t>(m1::change_hash_start, words),
              m1::change_hash{}.add(0x12).add(0xFFFF).value);
}

TEST(ChangeHash, OrderMatters) {
    EXPECT_NE(m1::change_hash{}.add(1).add(2).value, m1::change_hash{}.add(2).add(1).value);
}

} // namespace
