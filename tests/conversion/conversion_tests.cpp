/*
 * Checks TryStrToInt, StrToIntDef0 and StrToInt against a single table. Accepted text has optional
 * leading spaces and a sign, then decimal digits, or hex after $, x, X or 0x. Decimal values
 * outside the 32-bit signed range are refused, while hex takes any 32 bits and wraps, so $FFFFFFFF
 * gives -1. Trailing spaces, tabs and other scripts' digits are refused.
 */
#include <gtest/gtest.h>

#include <optional>

#include "ui/conversion.h"

namespace {

struct Case {
    const char *text;
    std::optional<std::int32_t> value;  // nullopt: not a number
};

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
    {"$G1", std::nullopt},
    {"abc", std::nullopt},
    {"١٢", std::nullopt},  // digits of another script
    {"--1", std::nullopt},
    {"0x-1", std::nullopt},
};

TEST(Conversion, StrictAndLenientAgreeWithTheTable)
{
    for (const Case &c : kCases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TryStrToInt(text), c.value);
        // For text that is not a number StrToIntDef0 gives 0, so "0" and "abc" look the same to
        // it.
        EXPECT_EQ(StrToIntDef0(text), c.value.value_or(0));
        if (c.value) {
            EXPECT_EQ(StrToInt(text), *c.value);
        } else {
            EXPECT_THROW(StrToInt(text), TConvertError);
        }
    }
}

TEST(Conversion, ErrorNamesTheText)
{
    try {
        StrToInt(QStringLiteral("12б"));
        FAIL() << "no conversion error";
    } catch (const TConvertError &e) {
        // The message quotes the text it could not read, non-Latin letters included.
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("\"12б\" не является целым числом"));
    }
}

} // namespace
