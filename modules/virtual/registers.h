// Register file of one simulated device and the Modbus-style requests that
// reach it. Not thread-safe: the module's lock guards each instance.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vdev {

inline constexpr int kRegisterCount = 64;
using Registers = std::array<std::uint16_t, kRegisterCount>;

class RegisterFile {
public:
    explicit RegisterFile(std::uint32_t seed);

    // Serves one request (function code first); returns the answer, empty
    // when the request holds nothing to answer.
    std::vector<std::uint8_t> Serve(std::span<const std::uint8_t> request);

    // The value the device holds (what a read returns).
    std::uint16_t Get(std::uint16_t reg) const;
    // Sets what the device holds, bypassing staging and validation.
    void Set(std::uint16_t reg, std::uint16_t value);
    void SetLive(bool live) { live_ = live; }
    // Everything the device holds, e.g. to keep it between runs.
    const Registers &Values() const { return committed_; }
    // Holds values from now on; nothing staged survives.
    void Restore(const Registers &values) { committed_ = staged_ = values; }
    // Grows with every commit (a write of the apply marker).
    std::uint32_t Commits() const { return commits_; }

private:
    std::vector<std::uint8_t> Read(std::span<const std::uint8_t> request) const;
    std::vector<std::uint8_t> WriteOne(std::span<const std::uint8_t> request);
    std::vector<std::uint8_t> WriteMany(std::span<const std::uint8_t> request);
    void Stage(std::uint16_t reg, std::uint16_t value);
    void CountRequest();

    Registers committed_{};
    Registers staged_{};
    bool live_ = true;
    bool commitPending_ = false;
    std::uint32_t rng_;
    std::uint32_t served_ = 0;
    std::uint32_t commits_ = 0;
};

} // namespace vdev
