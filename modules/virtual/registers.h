// Register file of one simulated device and the Modbus-style requests that
// reach it. Not thread-safe: the module's lock guards each instance.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vdev {

inline constexpr int kRegisterCount = 64;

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

private:
    std::vector<std::uint8_t> Read(std::span<const std::uint8_t> request) const;
    std::vector<std::uint8_t> WriteOne(std::span<const std::uint8_t> request);
    std::vector<std::uint8_t> WriteMany(std::span<const std::uint8_t> request);
    void Stage(std::uint16_t reg, std::uint16_t value);
    void CountRequest();

    std::array<std::uint16_t, kRegisterCount> committed_{};
    std::array<std::uint16_t, kRegisterCount> staged_{};
    bool live_ = true;
    bool commitPending_ = false;
    std::uint32_t rng_;
    std::uint32_t served_ = 0;
};

} // namespace vdev
