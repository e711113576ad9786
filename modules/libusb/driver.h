// The libusb driver module: one Driver per WDU_Init, one Device per accepted
// (or refused) arrival, freed when the unit departs.
//
// Threads:
// - The event thread (one per Driver) runs libusb's events, opens and claims
//   arrived devices and calls the program's handlers, one at a time, in
//   event order. libusb's hot-plug callback only queues (it may run on any
//   thread that handles events, including WDU_Init's and a transfer's).
// - Transfers and interface selection come from any thread (the window's);
//   a Device's shared lock keeps its libusb handle open while they run, its
//   exclusive lock is taken to close it on departure and at WDU_Uninit.
// - Device handles given to the program are ids in a process-wide registry,
//   so a stale or unknown one yields a status, never a fault.
// - A matching unit that cannot be opened or claimed (no permission, in use)
//   is tried again, quickly at first and then about once a second, for as
//   long as it stays plugged; after half a second it is listed by
//   UnopenedDevices until it opens or leaves.
#pragma once

#include "usb/wdapi.h"

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace wdlibusb {

using Status = std::uint32_t;

Status StatusFromLibusb(int libusbError);

// libusb before 1.0.27 unlocks a handle's mutex it never locked when
// libusb_set_interface_alt_setting finds the device gone (libusb issue
// #1199); a later libusb_close then aborts destroying that mutex.
bool LibusbClosesSafelyAfterGoneAltSetting();

struct Device {
    std::uintptr_t id = 0;
    // Set before the device is registered, never changed after.
    std::string serial;  // UTF-8, "" when it has none or it was unreadable
    std::string busPath; // "1-1.4"
    libusb_device *usbDevice = nullptr; // referenced until it departs
    std::shared_mutex lock;
    libusb_device_handle *handle = nullptr; // null once gone, refused or closed
    Status closedStatus = 0;               // returned once handle is null
    std::vector<int> claimed;
    // libusb_close would abort on this handle (see LibusbClosesSafely): left open.
    bool leakOnClose = false;
    // Event thread only.
    bool accepted = false;
    bool present = true; // not departed yet, so a second arrival report is ignored
};

// Looks a device handle up; null when unknown, departed or released by
// WDU_Uninit.
std::shared_ptr<Device> FindDevice(void *handle);
// The status for a handle FindDevice does not know: gone for one the module
// handed out, invalid otherwise.
Status MissingDeviceStatus(void *handle);
// How many device records exist in the process (all drivers).
std::size_t DeviceRecordCount();

// The bus and port chain as sysfs names the device ("1-1.4"); "" if unknown.
std::string BusPath(libusb_device *device);
// At most max bytes of UTF-8 text, never ending inside a character.
std::string CutUtf8(const std::string &text, std::size_t max);
// A USB string descriptor (UTF-16LE after its two-byte header) as UTF-8.
std::string StringDescriptorToUtf8(const unsigned char *descriptor, int length);

class Driver {
public:
    Driver(const wdapi::MatchEntry *table, std::uint32_t count, const wdapi::EventTable &events);
    ~Driver(); // stops in the order WDU_Uninit needs
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    Status Start();
    bool OnEventThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // Any thread: copies up to max entries, returns how many there are.
    std::uint32_t UnopenedDevices(wdapi::UnopenedDevice *out, std::uint32_t max) const;

private:
    enum class Kind { Arrived, Left };
    struct Event {
        Kind kind;
        libusb_device *usbDevice; // referenced
    };
    struct PendingOpen {
        libusb_device *usbDevice; // referenced
        int attempts = 0;
        std::chrono::steady_clock::time_point arrived, next;
        Status status = 0;     // why the last attempt failed
        bool listed = false;   // reported and in the unopened list
        wdapi::UnopenedDevice entry{};
    };

    static int LIBUSB_CALL OnHotplug(libusb_context *, libusb_device *, libusb_hotplug_event,
                                     void *self);
    void Run();
    void HandleQueued();
    void HandleArrival(libusb_device *usbDevice);
    void HandleDeparture(libusb_device *usbDevice);
    void RetryOpens();
    // false: try again later
    bool TryOpen(PendingOpen &pending);
    // Opens and claims; a failure leaves handle null and gives the libusb error.
    int OpenAndClaim(libusb_device *usbDevice, int interfaceIndex, libusb_device_handle *&handle,
                     int &claimed);
    // Lists the pending units reported as unopened, but for `opened`.
    void PublishUnopened(const libusb_device *opened = nullptr);
    const wdapi::MatchEntry *Match(libusb_device *usbDevice, int &interfaceIndex) const;
    void Close(Device &device, Status statusAfter);
    bool Known(libusb_device *usbDevice) const;

    std::vector<wdapi::MatchEntry> table_;
    wdapi::EventTable events_;
    libusb_context *context_ = nullptr;
    std::vector<libusb_hotplug_callback_handle> callbacks_;
    std::atomic<bool> running_{false};
    std::atomic<std::thread::id> eventThreadId_{};
    std::thread thread_;

    std::mutex queueMutex_;
    std::deque<Event> queue_;

    // Event thread only, until the thread is joined.
    std::vector<PendingOpen> pending_;
    std::vector<std::shared_ptr<Device>> devices_; // until each departs

    mutable std::mutex unopenedMutex_;
    std::vector<wdapi::UnopenedDevice> unopened_; // the listed pending_, in order
};

} // namespace wdlibusb
