// Shared by the guest's programs: the libusb module through its 14 entry
// points, the program's side of the handlers, and the unit's USB id.
#pragma once

#include "usb/wdapi.h"
#include "usbipunit.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kernelusb {

struct Module {
    void *library = nullptr;
    wdapi::WDU_Init_t Init;
    wdapi::WDU_Uninit_t Uninit;
    wdapi::WDU_SetInterface_t SetInterface;
    wdapi::WDU_TransferBulk_t TransferBulk;
    wdapi::Stat2Str_t Stat2Str;
};

// dlopens the module once (aborts with the loader's message on failure).
Module &Wd();

struct Call {
    bool attach;
    void *device;
    std::thread::id thread;
    std::uint16_t vendor = 0, product = 0;
    bool hasInterface = false;
    std::uint32_t interfaceNumber = 0;
};

// Records the handler calls; accepts every unit.
class Handlers {
public:
    static std::int32_t Attach(void *device, const void *description, void *user);
    static void Detach(void *device, void *user);

    int Count(bool attach);
    // Waits (generously: the guest is emulated) for n calls of a kind.
    bool WaitFor(bool attach, int n, std::chrono::seconds timeout = std::chrono::seconds(60));
    std::vector<Call> Calls();
    void *LastAttached();

private:
    void Record(const Call &call);
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

// WDU_Init for 03eb:6127 with the handlers; WDU_Uninit on destruction.
class Driver {
public:
    explicit Driver(Handlers &handlers);
    ~Driver();
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;
    wdapi::Status status = 0;

private:
    void *driver_ = nullptr;
};

// One request of 256 bytes (the rest zero) and its answer; the answer holds
// the bytes received. Statuses of the two transfers.
struct Exchange {
    wdapi::Status sent = 0, received = 0;
    std::uint32_t sentBytes = 0;
    usbip::Bytes answer;
};
wdapi::Status Send(void *device, const usbip::Bytes &request, std::uint32_t *sent = nullptr);
wdapi::Status Receive(void *device, usbip::Bytes &answer, std::uint32_t timeoutMs = 5000);
Exchange Transact(void *device, const usbip::Bytes &request, std::uint32_t timeoutMs = 5000);

// Read of `count` registers from `first`, as the window sends it.
usbip::Bytes ReadRequest(std::uint16_t first, std::uint16_t count);

// The unit's folder in /sys/bus/usb/devices, found by its serial number; empty if none.
std::string SysfsDevice(const std::string &serial);
std::string ReadText(const std::string &file);

} // namespace kernelusb
