// Reading numbers the way the program's files and scripts write them.
#include <cstdint>

#include "lib/lib.h"

// Reads a decimal number from the front of a text: leading blanks, one sign, then digits up to the
// first other character. Without digits the result is 0; a number out of range gives the nearest
// limit, and the int reader narrows the 64-bit result the same way.
int64_t lib_read_int64(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t n = 0;
    const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tested before multiplying, so n never wraps: at 922337203685477580 a further digit 8
        // exceeds the positive limit.
        if (n > (limit - digit) / 10) return negative ? INT64_MIN : INT64_MAX;
        n = n * 10 + digit;
    }
    if (!negative) return static_cast<int64_t>(n);
    return n == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(n);
}

int lib_read_int(std::string_view text) {
    int64_t n = lib_read_int64(text);
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int>(n);
}
