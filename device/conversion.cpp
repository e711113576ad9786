/*
 * Parses a typed integer in one pass: spaces are skipped, a hexadecimal prefix selects the base-16
 * branch, which accepts any 32-bit pattern, and otherwise an optional sign and decimal digits must
 * fit int32. Any other character anywhere, trailing spaces included, makes the result nullopt.
 */
#include "device/conversion.h"

namespace {

// Gives the value of one hexadecimal digit of either case, or -1 for any other character, which
// ends the parse.
int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::int32_t> parseInteger(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    if (i == n)
        return std::nullopt;

    // A prefix counts only right after the spaces, so "-0x10" takes the decimal branch and fails
    // at the 'x'.
    qsizetype hexStart = -1;
    if (text[i] == QLatin1Char('$') || text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))
        hexStart = i + 1;
    else if (text[i] == QLatin1Char('0') && i + 1 < n
             && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X')))
        hexStart = i + 2;

    if (hexStart >= 0) {
        if (hexStart == n)
            return std::nullopt;
        std::uint64_t value = 0;
        for (qsizetype j = hexStart; j < n; ++j) {
            const int d = HexDigit(text[j]);
            if (d < 0)
                return std::nullopt;
            value = value * 16 + unsigned(d);
            // Checked after every digit, so the uint64 never grows past 36 bits: "$FFFFFFFF"
            // passes and comes back as -1, while "$100000000" fails.
            if (value > 0xFFFFFFFFu)
                return std::nullopt;
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    bool negative = false;
    if (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == n)
        return std::nullopt;
    // The negative limit is one larger, so "-2147483648" parses and "2147483648" fails.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < '0' || u > '9')
            return std::nullopt;
        value = value * 10 + (u - '0');
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}
