// A unit 03eb:6127 that the kernel sees as a real USB device: it is served
// over USB/IP to vhci-hcd (root only, in the test guest). The kernel owns
// one end of a stream socket pair, this process answers every URB on the
// other end: enumeration on endpoint 0, requests on bulk OUT 0x01 and their
// answers on bulk IN 0x82, from the same register file as the virtual module.
#pragma once

#include "registers.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace usbip {

using Bytes = std::vector<std::uint8_t>;

class Unit {
public:
    explicit Unit(std::string serial, std::uint32_t seed = 1);
    ~Unit(); // unplugs
    Unit(const Unit &) = delete;
    Unit &operator=(const Unit &) = delete;

    // Connects the unit to a free vhci port; false (with the reason) when
    // the kernel refused.
    bool Plug(std::string *error = nullptr);
    // Offers the unit as usbipd on another machine does: on TCP
    // address:tcpPort under the bus id busId, to the first client that
    // imports it (`usbip attach -r ADDRESS -b BUSID`), which hands the
    // connection to vhci; the unit is then served on it. False (with the
    // reason) when it cannot listen there.
    bool Export(const std::string &address, std::uint16_t tcpPort, const std::string &busId,
                std::string *error = nullptr);
    // The host lets go of the port (a detach), as pulling the cable does.
    void Unplug();
    // The unit drops its end of the connection, as a unit losing power does.
    void Vanish();
    bool Plugged() const;
    int Port() const;
    const std::string &Serial() const { return serial_; }

    std::uint16_t Register(std::uint16_t reg);
    void SetRegister(std::uint16_t reg, std::uint16_t value);
    // Stops the packet count and the counters moving on their own.
    void SetLive(bool live);

    // Faults, all off at the start.
    void SetMute(bool mute);            // requests are taken, never answered
    void SetDelay(int ms);              // answers are ready this long after the request
    void SetShortAnswer(int bytes);     // answers cut to this many bytes (-1: whole)
    // The next transfer on that endpoint stalls; the endpoint stays halted
    // until the host clears the halt (CLEAR_FEATURE ENDPOINT_HALT).
    void StallNext(bool in);
    bool Halted(bool in);
    int HaltsCleared();

    // Receives the kernel holds at the unit, waiting for an answer.
    int PendingReceives();
    // Blocks until a receive is held at the unit; false after timeout.
    bool WaitForPendingReceive(std::chrono::milliseconds timeout);
    std::vector<Bytes> Requests();
    void ClearRequests();

private:
    struct Answer {
        Bytes bytes;
        std::chrono::steady_clock::time_point readyAt;
    };
    struct PendingIn {
        std::uint32_t seqnum;
        std::uint32_t length;
    };

    void Serve(int fd);
    void ServeImport(int listener, std::string busId);
    bool Handle(int fd, const std::uint8_t *header);
    void Deliver(int fd);
    void Control(int fd, std::uint32_t seqnum, const std::uint8_t *setup, const Bytes &data);
    void Reply(int fd, std::uint32_t seqnum, std::int32_t status, const std::uint8_t *data, std::uint32_t length);
    void Stop(bool vanish);
    void Wake();

    const std::string serial_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    vdev::RegisterFile registers_;
    std::deque<Answer> answers_;
    std::deque<PendingIn> pending_;
    std::vector<Bytes> requests_;
    bool mute_ = false;
    int delayMs_ = 0;
    int shortAnswer_ = -1;
    bool stallNext_[2] = {false, false}; // out, in
    bool halted_[2] = {false, false};
    int haltsCleared_ = 0;

    bool connected_ = false;
    int port_ = -1; // the vhci port Plug took; -1 for an exported unit
    int socket_ = -1;
    int listener_ = -1; // Export's, until a client imported the unit
    int wake_ = -1; // eventfd
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace usbip
