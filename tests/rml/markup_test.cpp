#include <gtest/gtest.h>
TEST(RmlMarkup, Placeholder) { EXPECT_TRUE(true); }
