// parseInteger against a reference written another way: digit strings compared as text with the range limits, no
// arithmetic that could overflow.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "device/conversion.h"

namespace {

// Bytes to text: most bytes pick from the characters the grammar cares
// about, the rest become arbitrary UTF-16 code units.
QString TextOf(const std::uint8_t *data, std::size_t size)
{
    // The array also holds the literal's terminating null, which is why kLetters subtracts one so
    // that null is never picked.
    static const char16_t kAlphabet[] = u" +-$xX0123456789abcdefABCDEFg\t";
    constexpr std::size_t kLetters = sizeof kAlphabet / sizeof kAlphabet[0] - 1;
    QString text;
    for (std::size_t i = 0; i < size; ++i) {
        // A byte below 0xF0, or a lone final byte, picks an alphabet letter; any other high byte
        // joins the next byte into one UTF-16 code unit, e.g. 0xF3 then 0x41 gives (0x3 << 12) |
        // 0x41 = 0x3041.
        if (data[i] < 0xF0 || i + 1 == size)
            text.append(QChar(kAlphabet[data[i] % kLetters]));
        else {
            text.append(QChar(char16_t((data[i] & 0x0F) << 12 | data[i + 1])));
            // Skips the byte just consumed as the unit's low half.
            ++i;
        }
    }
    return text;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHex(char16_t c) { return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// "0012" -> "12", "000" -> "0".
std::u16string WithoutLeadingZeros(std::u16string digits)
{
    const auto first = digits.find_first_not_of(u'0');
    return first == std::u16string::npos ? u"0" : digits.substr(first);
}

// a <= b for decimal strings without leading zeros.
bool NotAbove(const std::u16string &a, const std::u16string &b)
{
    // For equal lengths the text order matches the numeric order, and a shorter string is always
    // smaller, e.g. "99" against "100" is true by size alone.
    return a.size() != b.size() ? a.size() < b.size() : a <= b;
}

std::optional<std::int32_t> Reference(const QString &qtext)
{
    const std::u16string all(reinterpret_cast<const char16_t *>(qtext.utf16()), std::size_t(qtext.size()));
    // Only leading spaces are skipped, not tabs; an all-space or empty text makes find return
    // npos, which the min clamps to an empty string.
    std::u16string s = all.substr(std::min(all.find_first_not_of(u' '), all.size()));

    std::u16string hex;
    // A hex prefix is taken only at the start, so a sign before it ("-$1") falls into the decimal
    // branch and fails on the '$'.
    if (!s.empty() && (s[0] == u'$' || s[0] == u'x' || s[0] == u'X'))
        hex = s.substr(1);
    else if (s.size() >= 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X'))
        hex = s.substr(2);
    else {
        bool negative = false;
        if (!s.empty() && (s[0] == u'+' || s[0] == u'-')) {
            negative = s[0] == u'-';
            s = s.substr(1);
        }
        if (s.empty())
            return std::nullopt;
        for (char16_t c : s)
            if (!IsDigit(c))
                return std::nullopt;
        const std::u16string digits = WithoutLeadingZeros(s);
        // The negative limit is one larger so that -2147483648 is accepted while +2147483648 is
        // not.
        if (!NotAbove(digits, negative ? u"2147483648" : u"2147483647"))
            return std::nullopt;
        const std::string narrow(digits.begin(), digits.end());
        // The magnitude is at most 2147483648 here, which fits a long long, so strtoll and the
        // negation below cannot overflow.
        const long long magnitude = std::strtoll(narrow.c_str(), nullptr, 10);
        return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    }
    if (hex.empty())
        return std::nullopt;
    for (char16_t c : hex)
        if (!IsHex(c))
            return std::nullopt;
    const std::u16string digits = WithoutLeadingZeros(hex);
    // Eight significant hex digits fill 32 bits; a ninth can only come from a value too large,
    // while leading zeros were already dropped.
    if (digits.size() > 8)
        return std::nullopt;
    const std::string narrow(digits.begin(), digits.end());
    // The value goes through uint32 so that, e.g., "FFFFFFFF" comes out as -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::strtoul(narrow.c_str(), nullptr, 16)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = TextOf(data, size);
    const std::optional<std::int32_t> want = Reference(text);

    // Any disagreement, including one side giving no value, aborts so the fuzzer records the
    // input.
    if (parseInteger(text) != want)
        std::abort();
    return 0;
}
