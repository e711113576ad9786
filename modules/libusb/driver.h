// The libusb driver module: one Driver per WDU_Init, one Device per accepted
// (or refused) arrival.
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

// Looks a device handle up; null when unknown or released by WDU_Uninit.
std::shared_ptr<Device> FindDevice(void *handle);

class Driver {
public:
    Driver(const wdapi::MatchEntry *table, std::uint32_t count, const wdapi::EventTable &events);
    ~Driver(); // stops in the order WDU_Uninit needs
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    Status Start();
    bool OnEventThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    enum class Kind { Arrived, Left };
    struct Event {
        Kind kind;
        libusb_device *usbDevice; // referenced
    };
    struct PendingOpen {
        libusb_device *usbDevice; // referenced
        int attempts;
        std::chrono::steady_clock::time_point next;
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
    std::vector<std::shared_ptr<Device>> devices_;
};

} // namespace wdlibusb
