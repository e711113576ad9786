/*
 * Checks parseInteger against a table of texts and the 32-bit value each gives, or nullopt.
 * Accepted forms are decimal with an optional sign after leading spaces, and hex after $, x, X, 0x
 * or 0X read as 32 bits, so $FFFFFFFF is -1. Trailing spaces, tabs, other scripts' digits, signs
 * before hex, and values beyond the range are refused.
 */
#include <gtest/gtest.h>

#include <optional>

#include "device/conversion.h"
#include "printers.h"

namespace {

struct Case {
    const char *text;
    std::optional<std::int32_t> value;  // nullopt: not a number
};

// Leading zeros do not count toward a number's width: "$000000001" parses while "$100000000" does
// not. The width is judged by value, not by digit count.
const Case kCases[] = {
    {"0", 0},
    {"123", 123},
    {"+7", 7},
    {"-1", -1},
    {"   42", 42},
    {"0294967296", 294967296},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"$FF", 255},
    {"$ff", 255},
    {"xA", 10},
    {"X1f", 31},
    {"0x10", 16},
    {"0X7fffffff", INT32_MAX},
    {"$FFFFFFFF", -1},
    {"0x80000000", INT32_MIN},
    {"$000000001", 1},
    {"$100000000", std::nullopt},
    {"  $10", 16},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"-", std::nullopt},
    {"+", std::nullopt},
    {"-$1", std::nullopt},
    {"12 ", std::nullopt},
    {"\t12", std::nullopt},
    {"1e3", std::nullopt},
    {"12a", std::nullopt},
    {"12б", std::nullopt},
    {"$G1", std::nullopt},
    {"abc", std::nullopt},
    {"١٢", std::nullopt},  // digits of another script
    {"１２", std::nullopt}, // full-width digits
    {"--1", std::nullopt},
    {"0x-1", std::nullopt},
};

TEST(Conversion, ParseIntegerFollowsTheTable)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseInteger(QString::fromUtf8(c.text)), c.value);
    }
}

} // namespace
