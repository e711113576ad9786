/*
 * Simulates the 64 holding registers of one device and answers Modbus-style requests (read
 * holding, write single, write multiple) against them. Writes are not held at once. Each write
 * goes into staged_ and reaches committed_, which reads return, only when the apply-marker
 * register 19 is written. The commit runs at the end of that same Serve call. Serve dispatches on
 * the function code, applies a pending commit, then advances the live counters. Set and Restore
 * bypass staging and change the committed and staged values together. A faulty request gets a
 * two-byte exception answer: its function code with the top bit set, then a code.
 */
#include "registers.h"

#include <algorithm>

namespace vdev {
namespace {

// The function codes the device serves; any other code gets kIllegalFunction.
enum : std::uint8_t { kReadHolding = 0x03, kWriteSingle = 0x06, kWriteMultiple = 0x10 };
// Exception codes, sent as the second byte of an exception answer.
enum : std::uint8_t { kIllegalFunction = 0x01, kIllegalAddress = 0x02, kIllegalValue = 0x03 };

// ValueAllowed lets register 19 take only kApplyMarker, and Stage turns that write into a pending
// commit instead of storing it.
constexpr std::uint16_t kApplyMarkerRegister = 19;
constexpr std::uint16_t kApplyMarker = 0xFFFF;
// Registers 20 to 22 and 30 to 34 refuse writes; only Set and Restore change them, including the
// packet count and live counters moved by CountRequest.
constexpr std::uint16_t kExchangeStatus = 20;
constexpr std::uint16_t kPacketCountHigh = 21;
constexpr std::uint16_t kPacketCountLow = 22;
constexpr std::uint16_t kLiveCounters[] = {30, 31, 32, 33, 34};
// Request limits in registers. A read of 125 answers 250 data bytes, which still fits the one-byte
// byte count.
constexpr unsigned kMaxRead = 125;
constexpr unsigned kMaxWrite = 123;

// Writes to these registers are refused with kIllegalAddress, and a commit skips them, so counters
// moved by Set are never overwritten from staged_.
bool ReadOnly(unsigned reg)
{
    return (reg >= kExchangeStatus && reg <= kPacketCountLow) || (reg >= 30 && reg <= 34);
}

// Registers with no case here take any 16-bit value. For example, register 27 takes 250 but
// refuses 200, and register 2 refuses 8.
bool ValueAllowed(unsigned reg, std::uint16_t value)
{
    switch (reg) {
    case 2: return value <= 7; // bit-rate list index
    case 4: return value <= 2; // parity list index
    case 5: return value <= 1; // stop-bits list index
    case 19: return value == kApplyMarker;
    case 27: return value == 100 || value == 125 || value == 250 || value == 500 || value == 1000;
    }
    return true;
}

// Big-endian: the bytes 0x01 0x2C give 300. Callers check the request length before reading.
std::uint16_t Be16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// For example, a refused write single (0x06) answers 0x86 followed by the code.
std::vector<std::uint8_t> Exception(std::uint8_t function, std::uint8_t code)
{
    return {static_cast<std::uint8_t>(function | 0x80), code};
}

// One starting value; registers not listed in kDefaults start at 0.
struct Default {
    std::uint16_t reg;
    std::uint16_t value;
};
// Registers 21 and 22 together start the 32-bit packet count at 0x00012345.
constexpr Default kDefaults[] = {
    {1, 1},     {2, 3},  {4, 2},   {5, 0},   {6, 200},    {20, 1},     {21, 0x0001},
    {22, 0x2345}, {23, 1000}, {24, 1}, {25, 10}, {26, 1}, {27, 250}, {28, 2000}, {29, 3000},
};

} // namespace

// Every device starts from the same defaults; the seed only changes the sequence that moves the
// live counters. staged_ must start equal to committed_, because a commit copies all of staged_
// over.
RegisterFile::RegisterFile(std::uint32_t seed) : rng_(seed * 2654435761u + 1)
{
    for (const Default &d : kDefaults)
        committed_[d.reg] = d.value;
    staged_ = committed_;
}

// Out-of-range registers read as 0 instead of failing.
std::uint16_t RegisterFile::Get(std::uint16_t reg) const
{
    return reg < kRegisterCount ? committed_[reg] : 0;
}

// Both copies are written, so that a later commit does not bring back an older staged value.
void RegisterFile::Set(std::uint16_t reg, std::uint16_t value)
{
    if (reg < kRegisterCount)
        committed_[reg] = staged_[reg] = value;
}

// Any non-empty request is counted by CountRequest, a refused or unknown one as well.
std::vector<std::uint8_t> RegisterFile::Serve(std::span<const std::uint8_t> request)
{
    if (request.empty())
        return {};
    std::vector<std::uint8_t> answer;
    switch (request[0]) {
    case kReadHolding: answer = Read(request); break;
    case kWriteSingle: answer = WriteOne(request); break;
    case kWriteMultiple: answer = WriteMany(request); break;
    default: answer = Exception(request[0], kIllegalFunction); break;
    }
    // The commit comes after the request. A write-multiple that stages values and also writes 19
    // therefore commits them together. Read-only registers and the marker are skipped.
    if (commitPending_) {
        commitPending_ = false;
        ++commits_;
        for (unsigned reg = 0; reg < kRegisterCount; ++reg)
            if (!ReadOnly(reg) && reg != kApplyMarkerRegister)
                committed_[reg] = staged_[reg];
    }
    CountRequest();
    return answer;
}

std::vector<std::uint8_t> RegisterFile::Read(std::span<const std::uint8_t> request) const
{
    // Fewer than 5 bytes cannot hold the first register and the count.
    if (request.size() < 5)
        return Exception(kReadHolding, kIllegalValue);
    const unsigned first = Be16(request, 1);
    const unsigned count = Be16(request, 3);
    if (count < 1 || count > kMaxRead)
        return Exception(kReadHolding, kIllegalValue);
    // For example, first 60 with count 5 reaches 65, beyond the 64 registers, so the answer is an
    // illegal address.
    if (first + count > kRegisterCount)
        return Exception(kReadHolding, kIllegalAddress);
    // Function code, byte count, then each register high byte first; a count of 2 gives a 6-byte
    // answer.
    std::vector<std::uint8_t> answer{kReadHolding, static_cast<std::uint8_t>(2 * count)};
    for (unsigned reg = first; reg < first + count; ++reg) {
        answer.push_back(static_cast<std::uint8_t>(committed_[reg] >> 8));
        answer.push_back(static_cast<std::uint8_t>(committed_[reg]));
    }
    return answer;
}

std::vector<std::uint8_t> RegisterFile::WriteOne(std::span<const std::uint8_t> request)
{
    if (request.size() < 5)
        return Exception(kWriteSingle, kIllegalValue);
    const unsigned reg = Be16(request, 1);
    const std::uint16_t value = Be16(request, 3);
    if (reg >= kRegisterCount || ReadOnly(reg))
        return Exception(kWriteSingle, kIllegalAddress);
    if (!ValueAllowed(reg, value))
        return Exception(kWriteSingle, kIllegalValue);
    Stage(static_cast<std::uint16_t>(reg), value);
    // The answer echoes function code, register and value, and ignores any bytes after them.
    return {request.begin(), request.begin() + 5};
}

std::vector<std::uint8_t> RegisterFile::WriteMany(std::span<const std::uint8_t> request)
{
    if (request.size() < 6)
        return Exception(kWriteMultiple, kIllegalValue);
    const unsigned first = Be16(request, 1);
    const unsigned count = Be16(request, 3);
    const unsigned byteCount = request[5];
    // The byte count must be exactly 2 × count, and that many data bytes must follow. Bytes beyond
    // them are ignored.
    if (count < 1 || count > kMaxWrite || byteCount != 2 * count || request.size() < 6 + byteCount)
        return Exception(kWriteMultiple, kIllegalValue);
    if (first + count > kRegisterCount)
        return Exception(kWriteMultiple, kIllegalAddress);
    // Checked in full first: a refused request changes nothing.
    for (unsigned k = 0; k < count; ++k) {
        if (ReadOnly(first + k))
            return Exception(kWriteMultiple, kIllegalAddress);
    }
    // Each value is checked against its own register, so a block that covers 19 must carry 0xFFFF
    // there.
    for (unsigned k = 0; k < count; ++k) {
        if (!ValueAllowed(first + k, Be16(request, 6 + 2 * k)))
            return Exception(kWriteMultiple, kIllegalValue);
    }
    for (unsigned k = 0; k < count; ++k)
        Stage(static_cast<std::uint16_t>(first + k), Be16(request, 6 + 2 * k));
    // The answer echoes function code, first register and count.
    return {request.begin(), request.begin() + 5};
}

void RegisterFile::Stage(std::uint16_t reg, std::uint16_t value)
{
    // The marker register keeps reading 0; writing it commits what is staged.
    if (reg == kApplyMarkerRegister)
        commitPending_ = true;
    else
        staged_[reg] = value;
}

// Does nothing while not live; served_ counts only the requests served while live.
void RegisterFile::CountRequest()
{
    if (!live_)
        return;
    // The count spans 21 (high) and 22 (low). For example, 0x0001FFFF + 1 sets 21 to 2 and 22 to
    // 0.
    const std::uint32_t packets =
        ((std::uint32_t{committed_[kPacketCountHigh]} << 16) | committed_[kPacketCountLow]) + 1;
    Set(kPacketCountHigh, static_cast<std::uint16_t>(packets >> 16));
    Set(kPacketCountLow, static_cast<std::uint16_t>(packets));

    // Now and then one CAN error or test counter moves by a small step.
    if (++served_ % 3 != 0)
        return;
    // On every third live request the generator steps once. Bits 16 and up pick one of the five
    // counters, and the top byte picks a step of 1 to 3.
    rng_ = rng_ * 1664525u + 1013904223u;
    const std::uint16_t reg = kLiveCounters[(rng_ >> 16) % std::size(kLiveCounters)];
    Set(reg, static_cast<std::uint16_t>(committed_[reg] + 1 + (rng_ >> 24) % 3));
}

} // namespace vdev
