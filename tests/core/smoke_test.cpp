/*
 * Checks that the JSON type parses an array as one.
 */
#include <gtest/gtest.h>
#include "core/json.h"
TEST(Smoke, Json) { EXPECT_TRUE(velquor::Json::parse("[1]").is_array()); }
