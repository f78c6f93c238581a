/*
 * Checks that lib_read_int64 and lib_read_int read the number at the start of a text and stop at
 * the range of their type when it does not fit.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "lib/lib.h"

TEST(ReadInt, ReadsTheLeadingNumberAndSaturatesAtTheTypesRange) {
    struct row {
        const char* text;
        int64_t as64;
        int as32;
    };
    // Rows one past a limit tell saturating from wrapping: 2147483648 wrapped to 32 bits would
    // come out negative, not as INT32_MAX.
    const row rows[] = {
        {"", 0, 0},
        {"abc", 0, 0},
        {"  \t42xyz", 42, 42},
        {"+7", 7, 7},
        {"-0", 0, 0},
        {"- 5", 0, 0},  // the sign must touch the digits
        {"2147483647", 2147483647, 2147483647},
        {"2147483648", 2147483648LL, INT32_MAX},
        {"-2147483648", -2147483648LL, INT32_MIN},
        {"-2147483649", -2147483649LL, INT32_MIN},
        {"9223372036854775807", INT64_MAX, INT32_MAX},
        {"9223372036854775808", INT64_MAX, INT32_MAX},
        {"-9223372036854775808", INT64_MIN, INT32_MIN},
        {"-99999999999999999999999", INT64_MIN, INT32_MIN},
    };
    for (const row& r : rows) {
        EXPECT_EQ(lib_read_int64(r.text), r.as64) << r.text;
        EXPECT_EQ(lib_read_int(r.text), r.as32) << r.text;
    }
}
