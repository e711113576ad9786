#include "description.h"

#include <algorithm>
#include <cstring>

namespace wdcore {

DeviceDescription::DeviceDescription(std::span<const std::uint8_t> deviceDescriptor,
                                     std::span<const std::uint8_t> alternate)
    : description_(new std::uint8_t[kSize]())
{
    std::memcpy(description_.get(), deviceDescriptor.data(),
                std::min(deviceDescriptor.size(), kDeviceDescriptorSize));
    if (alternate.empty())
        return;
    // Never shorter than an interface descriptor, so byte 2 is always readable.
    const std::size_t alternateSize = std::max(alternate.size(), kInterfaceDescriptorSize);
    alternate_.reset(new std::uint8_t[alternateSize]());
    std::memcpy(alternate_.get(), alternate.data(), alternate.size());
    interfaceRecord_.reset(new std::uint8_t[kInterfaceRecordSize]());

    const void *alt = alternate_.get();
    std::memcpy(interfaceRecord_.get() + kAlternatePointer, &alt, sizeof alt);
    const void *record = interfaceRecord_.get();
    std::memcpy(description_.get() + kInterfacePointer, &record, sizeof record);
}

std::uint16_t DeviceDescription::VendorId() const
{
    return static_cast<std::uint16_t>(description_[8] | (description_[9] << 8));
}

std::uint16_t DeviceDescription::ProductId() const
{
    return static_cast<std::uint16_t>(description_[10] | (description_[11] << 8));
}

} // namespace wdcore
