// Text to integer as people type numbers into the tool: leading spaces, then
// either an optional sign and decimal digits within the signed 32-bit range,
// or a hexadecimal prefix ("$", "x", "X", "0x", "0X") and up to 0xFFFFFFFF
// taken as a 32-bit pattern; nothing may follow.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

std::optional<std::int32_t> parseInteger(QStringView text);
