/*
 * Builds the attach description as one zeroed heap block. When an alternate setting is given, two
 * more blocks are chained to it by raw pointers: the description holds the interface record's
 * address, and the record holds the alternate's address.
 */
#include "description.h"

#include <algorithm>
#include <cstring>

namespace wdcore {

DeviceDescription::DeviceDescription(std::span<const std::uint8_t> deviceDescriptor,
                                     std::span<const std::uint8_t> alternate)
    : description_(new std::uint8_t[wdapi::kDescriptionSize]())
{
    // A descriptor longer than 18 bytes is cut; a shorter one leaves the rest zero from the
    // value-initialised allocation.
    std::memcpy(description_.get(), deviceDescriptor.data(),
                std::min(deviceDescriptor.size(), kDeviceDescriptorSize));
    if (alternate.empty())
        return;
    // Never shorter than an interface descriptor, so byte 2 is always readable.
    const std::size_t alternateSize = std::max(alternate.size(), kInterfaceDescriptorSize);
    alternate_.reset(new std::uint8_t[alternateSize]());
    std::memcpy(alternate_.get(), alternate.data(), alternate.size());
    interfaceRecord_.reset(new std::uint8_t[wdapi::kInterfaceRecordSize]());

    const void *alt = alternate_.get();
    // The pointer's bytes are copied because the target offset need not be aligned for a pointer
    // store.
    std::memcpy(interfaceRecord_.get() + wdapi::kInterfaceAlternate, &alt, sizeof alt);
    const void *record = interfaceRecord_.get();
    std::memcpy(description_.get() + wdapi::kDescActiveInterface, &record, sizeof record);
}

} // namespace wdcore
