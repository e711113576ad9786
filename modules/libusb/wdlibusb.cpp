// Entry points of the libusb driver module; events, mutexes and Stat2Str come
// from the shared core.
#include "driver.h"

#include "core/os.h"
#include "core/status.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <shared_mutex>

#define WDLIBUSB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Lets WDU_Uninit refuse a pointer it never handed out.
std::mutex g_driversMutex;
std::set<wdlibusb::Driver *> g_drivers;

// How many alternate settings the interface has in the active
// configuration: 0 when it has none, -1 when the configuration is unreadable.
int AlternateSettings(libusb_device_handle *handle, int interfaceNumber)
{
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_active_config_descriptor(libusb_get_device(handle), &config) != 0)
        return -1;
    int count = 0;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &iface = config->interface[i];
        if (iface.num_altsetting > 0 && iface.altsetting[0].bInterfaceNumber == interfaceNumber)
            count = iface.num_altsetting;
    }
    libusb_free_config_descriptor(config);
    return count;
}

} // namespace

using namespace wdlibusb;

WDLIBUSB_EXPORT std::uint32_t WDU_Init(void **driver, const wdapi::MatchEntry *table,
                                       std::uint32_t count, const wdapi::EventTable *events,
                                       std::uint32_t /*options*/)
{
    if (!driver)
        return wdcore::kStatusInvalidParameter;
    *driver = nullptr;
    if (!table || count == 0 || !events)
        return wdcore::kStatusInvalidParameter;
    auto *created = new (std::nothrow) Driver(table, count, *events);
    if (!created)
        return wdcore::kStatusNoMemory;
    if (Status status = created->Start(); status != wdcore::kStatusSuccess) {
        delete created;
        return status;
    }
    {
        std::lock_guard lock(g_driversMutex);
        g_drivers.insert(created);
    }
    *driver = created;
    return wdcore::kStatusSuccess;
}

WDLIBUSB_EXPORT void WDU_Uninit(void *driver)
{
    auto *d = static_cast<Driver *>(driver);
    {
        std::lock_guard lock(g_driversMutex);
        // A handler must not uninit its own driver: the thread cannot join itself.
        if (!d || !g_drivers.count(d) || d->OnEventThread())
            return;
        g_drivers.erase(d);
    }
    delete d;
}

WDLIBUSB_EXPORT std::uint32_t WDU_SetInterface(void *device, std::uint32_t interfaceNumber,
                                               std::uint32_t alternateSetting)
{
    auto d = FindDevice(device);
    if (!d)
        return MissingDeviceStatus(device);
    if (interfaceNumber > 0xFF || alternateSetting > 0xFF)
        return wdcore::kStatusInvalidParameter;
    std::unique_lock lock(d->lock);
    if (!d->handle)
        return d->closedStatus;
    const int number = static_cast<int>(interfaceNumber);
    // Claiming again is harmless and, unlike selecting the alternate setting,
    // safe to call on a device already gone (see leakOnClose).
    if (int r = libusb_claim_interface(d->handle, number); r != 0)
        return StatusFromLibusb(r);
    if (std::find(d->claimed.begin(), d->claimed.end(), number) == d->claimed.end())
        d->claimed.push_back(number);
    // With a single alternate setting there is nothing to select, and not
    // calling libusb closes the window of libusb issue #1199 (see leakOnClose).
    const int count = AlternateSettings(d->handle, number);
    // A device that cannot describe itself has mostly gone already: selecting
    // on it is the very call that libusb issue #1199 makes unsafe.
    if (count < 0)
        return wdcore::kStatusDeviceGone;
    if (count <= 1)
        return count == 1 && alternateSetting == 0 ? wdcore::kStatusSuccess : wdcore::kStatusNotFound;
    const int r = libusb_set_interface_alt_setting(d->handle, number, static_cast<int>(alternateSetting));
    if (r == LIBUSB_ERROR_NO_DEVICE && !LibusbClosesSafelyAfterGoneAltSetting())
        d->leakOnClose = true;
    return StatusFromLibusb(r);
}

WDLIBUSB_EXPORT std::uint32_t WDU_TransferBulk(void *device, std::uint32_t pipe, std::uint32_t read,
                                               std::uint32_t /*options*/, void *buffer,
                                               std::uint32_t length, std::uint32_t *transferred,
                                               std::uint32_t timeoutMs)
{
    if (transferred)
        *transferred = 0;
    auto d = FindDevice(device);
    if (!d)
        return MissingDeviceStatus(device);
    const bool in = (pipe & LIBUSB_ENDPOINT_IN) != 0;
    if (pipe > 0xFF || in != (read != 0) || (!buffer && length) || length > INT_MAX)
        return wdcore::kStatusInvalidParameter;
    // libusb's 0 means no limit, as the interface's 0xFFFFFFFF does.
    const unsigned timeout = timeoutMs == wdapi::kInfinite ? 0 : timeoutMs;

    std::shared_lock lock(d->lock);
    if (!d->handle)
        return d->closedStatus;
    int actual = 0;
    const int r = libusb_bulk_transfer(d->handle, static_cast<unsigned char>(pipe),
                                       static_cast<unsigned char *>(buffer),
                                       static_cast<int>(length), &actual, timeout);
    // A receive that timed out still reports the bytes that did arrive.
    if (transferred)
        *transferred = static_cast<std::uint32_t>(actual);
    // A stalled endpoint stays halted until the host clears it; the program
    // has no call for that, so without this every later transfer stalls too.
    if (r == LIBUSB_ERROR_PIPE)
        libusb_clear_halt(d->handle, static_cast<unsigned char>(pipe));
    return StatusFromLibusb(r);
}

WDLIBUSB_EXPORT std::uint32_t WDU_GetDeviceIdentity(void *device, wdapi::DeviceIdentity *identity)
{
    auto d = FindDevice(device);
    if (!d)
        return MissingDeviceStatus(device);
    if (!identity || identity->Size < sizeof(wdapi::DeviceIdentity))
        return wdcore::kStatusInvalidParameter;
    {
        // A refused unit has no usable handle, so no identity either.
        std::shared_lock lock(d->lock);
        if (!d->handle)
            return d->closedStatus;
    }
    // Both texts were cut to fit when the unit arrived.
    wdapi::DeviceIdentity filled{};
    filled.Size = identity->Size;
    std::memcpy(filled.Serial, d->serial.data(), std::min(d->serial.size(), sizeof filled.Serial - 1));
    std::memcpy(filled.BusPath, d->busPath.data(), std::min(d->busPath.size(), sizeof filled.BusPath - 1));
    // Only what this struct knows: a larger one from a later caller keeps its tail.
    std::memcpy(identity, &filled, sizeof filled);
    return wdcore::kStatusSuccess;
}

WDLIBUSB_EXPORT std::uint32_t WDU_GetUnopenedDevices(void *driver, wdapi::UnopenedDevice *out,
                                                     std::uint32_t max, std::uint32_t *count)
{
    // Held while copying, so WDU_Uninit cannot free the driver meanwhile.
    std::lock_guard lock(g_driversMutex);
    auto *d = static_cast<Driver *>(driver);
    if (!d || !g_drivers.count(d))
        return wdcore::kStatusInvalidHandle;
    if (!count || (!out && max))
        return wdcore::kStatusInvalidParameter;
    *count = d->UnopenedDevices(out, max);
    return wdcore::kStatusSuccess;
}

// Not part of the module interface: lets the module's tests see that unit
// records do not pile up. How many exist in the process now.
WDLIBUSB_EXPORT std::uint32_t WDLIBUSB_DebugDeviceRecords(void)
{
    return static_cast<std::uint32_t>(DeviceRecordCount());
}
