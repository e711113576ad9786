// Status codes of the project's driver modules. 0 and the time-out value are
// fixed by the module interface; the rest are the modules' own failures.
#pragma once

#include <cstdint>

namespace wdcore {

using Status = std::uint32_t;

inline constexpr Status kStatusSuccess = 0;
inline constexpr Status kStatusTimeout = 0x20000015;

// Own failures, kept clear of the time-out value.
inline constexpr Status kStatusInvalidParameter = 0x5D000001;
inline constexpr Status kStatusInvalidHandle = 0x5D000002;
inline constexpr Status kStatusDeviceGone = 0x5D000003;
inline constexpr Status kStatusNoMemory = 0x5D000004;
inline constexpr Status kStatusBusy = 0x5D000005;
inline constexpr Status kStatusIoError = 0x5D000006;
inline constexpr Status kStatusNotFound = 0x5D000007;
inline constexpr Status kStatusAccessDenied = 0x5D000008;
inline constexpr Status kStatusNotSupported = 0x5D000009;
inline constexpr Status kStatusFailed = 0x5D00000A;
inline constexpr Status kStatusStall = 0x5D00000B;
inline constexpr Status kStatusOverflow = 0x5D00000C;

} // namespace wdcore
