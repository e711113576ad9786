// Binary interface of the driver module "wdapi1010.dll".
// Every module (virtual, libusb, third-party) exports exactly these entry
// points with C linkage, so modules are interchangeable without a rebuild.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wdapi {

using Status = std::uint32_t;

inline constexpr Status kSuccess = 0;
inline constexpr Status kTimeout = 0x20000015;
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

inline constexpr std::uint8_t kPipeOut = 0x01;  // to the device
inline constexpr std::uint8_t kPipeIn = 0x82;   // from the device

struct MatchEntry {
    std::uint16_t VendorId;
    std::uint16_t ProductId;
    std::uint8_t DeviceClass;
    std::uint8_t DeviceSubClass;
    std::uint8_t InterfaceClass;
    std::uint8_t InterfaceSubClass;
    std::uint8_t InterfaceProtocol;
    std::uint8_t Padding[3];
};
static_assert(sizeof(MatchEntry) == 12);

extern "C" {
using AttachHandler = std::int32_t (*)(void *device, const void *description, void *userData);
using DetachHandler = void (*)(void *device, void *userData);
using PowerChangeHandler = std::int32_t (*)(void *device, std::uint32_t event, void *userData);
}

struct EventTable {
    AttachHandler Attach;
    DetachHandler Detach;
    PowerChangeHandler PowerChange;
    void *UserData;
};
static_assert(sizeof(EventTable) == 4 * sizeof(void *));

extern "C" {
using WDU_Init_t = Status (*)(void **driver, const MatchEntry *table, std::uint32_t count,
                              const EventTable *events, std::uint32_t options);
using WDU_Uninit_t = void (*)(void *driver);
using WDU_SetInterface_t = Status (*)(void *device, std::uint32_t interfaceNumber,
                                      std::uint32_t alternateSetting);
using WDU_TransferBulk_t = Status (*)(void *device, std::uint32_t pipe, std::uint32_t read,
                                      std::uint32_t options, void *buffer, std::uint32_t length,
                                      std::uint32_t *transferred, std::uint32_t timeoutMs);
using OsEventCreate_t = Status (*)(void **event);
using OsEventClose_t = void (*)(void *event);
using OsEventWait_t = Status (*)(void *event, std::uint32_t timeoutMs);
using OsEventSignal_t = Status (*)(void *event);
using OsEventReset_t = Status (*)(void *event);
using OsMutexCreate_t = Status (*)(void **mutex);
using OsMutexClose_t = void (*)(void *mutex);
using OsMutexLock_t = Status (*)(void *mutex);
using OsMutexUnlock_t = Status (*)(void *mutex);
using Stat2Str_t = const char *(*)(Status status);
}

// Optional entry points, looked up after the 14 above; a module without them
// still works (units are then known by their order, and no access problem is
// reported).
//
// Identity of an accepted unit. The caller sets Size = sizeof(DeviceIdentity)
// before the call; a module fills at most Size bytes, so the struct can grow
// at its end later.
struct DeviceIdentity {
    std::uint32_t Size;
    char Serial[128]; // USB serial number string, UTF-8, NUL-terminated; "" when it has none
    char BusPath[64]; // bus and port chain as sysfs names it, e.g. "1-1.4"; NUL-terminated
};
static_assert(sizeof(DeviceIdentity) == 196);
static_assert(offsetof(DeviceIdentity, Serial) == 4);
static_assert(offsetof(DeviceIdentity, BusPath) == 132);

// Why a unit is unopened (UnopenedDevice::Status). A caller tells the user
// how to fix these two; any other status it names with Stat2Str.
inline constexpr Status kStatusBusy = 0x5D000005;         // claimed by another program
inline constexpr Status kStatusAccessDenied = 0x5D000008; // no permission to open the device node
// A transfer failed because the unit is gone: the module may say so before
// its detach handler has run.
inline constexpr Status kStatusDeviceGone = 0x5D000003;

// A matching unit the module saw but could not open or claim, as it stands
// now: it leaves the list when it is opened later or unplugged.
struct UnopenedDevice {
    std::uint32_t Status; // why: kStatusAccessDenied, kStatusBusy, or another status (Stat2Str describes it)
    char BusPath[64];     // as above
    char DevNode[64];     // e.g. "/dev/bus/usb/001/005"; "" if unknown
};
static_assert(sizeof(UnopenedDevice) == 132);
static_assert(offsetof(UnopenedDevice, BusPath) == 4);
static_assert(offsetof(UnopenedDevice, DevNode) == 68);

extern "C" {
// 0 on success; non-zero for an unknown or departed handle, a null identity
// or a Size below sizeof(DeviceIdentity).
using WDU_GetDeviceIdentity_t = Status (*)(void *device, DeviceIdentity *identity);
// Copies up to max entries into out (may be null when max is 0) and sets
// *count to how many there are in all. 0, or non-zero for a bad driver
// handle. Callable from any thread.
using WDU_GetUnopenedDevices_t = Status (*)(void *driver, UnopenedDevice *out, std::uint32_t max,
                                            std::uint32_t *count);
}

// Device description handed to the attach handler (valid only during that call):
//   0..17  standard USB device descriptor (vendor id at 8, product id at 10, little-endian)
//   0x34   pointer to the active interface record, possibly unaligned, or null
// Interface record: at 8 a pointer to the active alternate setting, or null;
// the alternate setting starts with the 9-byte USB interface descriptor.
inline constexpr std::size_t kDescVendorId = 8;
inline constexpr std::size_t kDescProductId = 10;
inline constexpr std::size_t kDescActiveInterface = 0x34;
inline constexpr std::size_t kDescriptionSize = kDescActiveInterface + sizeof(void *);
inline constexpr std::size_t kInterfaceAlternate = 8;
inline constexpr std::size_t kInterfaceRecordSize = kInterfaceAlternate + sizeof(void *);
inline constexpr std::size_t kAlternateInterfaceNumber = 2;

inline std::uint16_t ReadLe16(const void *base, std::size_t offset)
{
    unsigned char b[2];
    std::memcpy(b, static_cast<const unsigned char *>(base) + offset, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

inline const void *ReadPointer(const void *base, std::size_t offset)
{
    const void *p;
    std::memcpy(&p, static_cast<const unsigned char *>(base) + offset, sizeof p);
    return p;
}

inline std::uint16_t DescriptionVendorId(const void *description)
{
    return ReadLe16(description, kDescVendorId);
}

inline std::uint16_t DescriptionProductId(const void *description)
{
    return ReadLe16(description, kDescProductId);
}

// The interface number of the active alternate setting; false when the
// description lacks the active interface or its alternate setting.
inline bool DescriptionInterfaceNumber(const void *description, std::uint32_t &number)
{
    if (!description)
        return false;
    const void *iface = ReadPointer(description, kDescActiveInterface);
    if (!iface)
        return false;
    const void *alternate = ReadPointer(iface, kInterfaceAlternate);
    if (!alternate)
        return false;
    std::uint8_t n;
    std::memcpy(&n, static_cast<const unsigned char *>(alternate) + kAlternateInterfaceNumber, 1);
    number = n;
    return true;
}

} // namespace wdapi
