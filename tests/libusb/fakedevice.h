// A USB device emulated with umockdev that speaks the register protocol:
// bulk OUT 0x01 takes a request (03 read, 10 write several, 06 write one),
// bulk IN 0x82 returns its answer. libusb (and so the libusb driver module)
// sees it as 03eb:6127 with one vendor-class interface, at sysfs path
// "1-<address>"; with a serial number it answers the string descriptor
// requests for it (in UTF-16LE, language 0x0409).
//
// Use:
//   int main(argc, argv) { fakeusb::EnsurePreloaded(argc, argv); ... }
//   fakeusb::FakeBus bus;          // before WDU_Init / libusb_init
//   int id = bus.Plug();           // arrival reaches hot-plug listeners
//   bus.SetRegister(id, 25, 7);    // ...WDU_Init, exchanges...
//   bus.Unplug(id);                // departure; WDU_Uninit before ~FakeBus
//
// Thread rules: every member may be called from any thread; the device's
// answers come from umockdev's own thread under the bus's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fakeusb {

// Re-executes the process with umockdev's preload library when it is not
// loaded yet (it must be there from the start). Call first in main.
void EnsurePreloaded(int argc, char **argv);

using Bytes = std::vector<std::uint8_t>;

class FakeBus {
public:
    FakeBus();
    ~FakeBus();
    FakeBus(const FakeBus &) = delete;
    FakeBus &operator=(const FakeBus &) = delete;

    // A new device (registers all 0) appears at a new address; returns its id.
    // serial: UTF-8; empty gives a device without a serial number.
    int Plug(std::uint16_t vendorId = 0x03EB, std::uint16_t productId = 0x6127,
             const std::string &serial = {});
    // The device disappears; pending receives end as the device being gone.
    void Unplug(int id);
    // The same device (registers kept) appears again at a new address.
    void Replug(int id);
    // Sends the plugged device's "add" uevent again (a repeated arrival report).
    void RepeatArrival(int id);

    std::uint16_t Register(int id, std::uint16_t reg) const;
    void SetRegister(int id, std::uint16_t reg, std::uint16_t value);

    // Every request the device took, each the whole buffer sent, in order.
    std::vector<Bytes> Requests(int id) const;
    void ClearRequests(int id);

    // A mute device takes requests but answers none, so receives time out.
    void SetMute(int id, bool mute);
    // While held elsewhere, claiming its interface fails as busy (EBUSY), as
    // when another program has claimed it.
    void SetHeldElsewhere(int id, bool held);
    // String descriptor requests the device answered.
    int StringRequests(int id) const;

    int BusNumber(int id) const;
    int Address(int id) const;
    // The device node inside the testbed, e.g. to take its permissions away.
    std::string NodePath(int id) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The answer the device gives to a request, or nothing (no answer).
Bytes Answer(std::vector<std::uint16_t> &registers, const Bytes &request);

} // namespace fakeusb
