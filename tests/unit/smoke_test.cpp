/*
 * Pins GBConfig to 256 bytes, so a layout change fails here.
 */
#include <gtest/gtest.h>

#include "test_context.h"

TEST(Smoke, ConfigIsTheFileRecord) {
    EXPECT_EQ(sizeof(GBConfig), 256u);
}
