// Text to integer, as the window reads numbers: leading spaces, then either
// an optional sign and decimal digits within the signed 32-bit range, or a
// hexadecimal prefix ("$", "x", "X", "0x", "0X") and up to 0xFFFFFFFF taken as
// a 32-bit pattern; nothing may follow.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>

class TConvertError : public std::runtime_error {
public:
    explicit TConvertError(const QString &text);
};

std::optional<std::int32_t> TryStrToInt(const QString &text);

// Strict: throws TConvertError for text that is not a number.
std::int32_t StrToInt(const QString &text);

// Lenient: 0 for text that is not a number.
std::int32_t StrToIntDef0(const QString &text);
