#include <gtest/gtest.h>
TEST(RmlLayout, Placeholder) { EXPECT_TRUE(true); }
