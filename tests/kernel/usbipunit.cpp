/*
 * Serves a USB device from user space over the USB/IP protocol. Plug hands one end of a socket
 * pair to vhci_hcd through its sysfs attach file; Export instead listens on TCP and answers a
 * client's import request before serving the accepted connection. Either way one background thread
 * runs Serve, which reads URB headers and lets Handle answer control transfers from fixed
 * descriptors and bulk OUT requests from the register file, while bulk IN receives wait until
 * Deliver pairs them with queued answers. All state sits under one mutex shared with the test
 * thread. Stop ends the thread through shutdown, the stopping flag and an eventfd wake-up.
 */
#include "usbipunit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace usbip {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kVhci = "/sys/devices/platform/vhci_hcd.0/";
constexpr int kPorts = 8; // high-speed ports of vhci_hcd.0

enum : std::uint32_t { kCmdSubmit = 1, kCmdUnlink = 2, kRetSubmit = 3, kRetUnlink = 4 };
// The handshake before the URBs, as usbipd answers `usbip attach`.
constexpr std::uint16_t kProtocolVersion = 0x0111;
constexpr std::uint16_t kRequestImport = 0x8003, kReplyImport = 0x0003;
constexpr std::size_t kBusIdSize = 32;
// Every USB/IP command and reply starts with a header of this size.
constexpr std::size_t kHeaderSize = 48;
constexpr std::int32_t kStall = -32;      // -EPIPE
constexpr std::int32_t kUnlinked = -104;  // -ECONNRESET
constexpr std::uint32_t kSpeedFull = 2;
constexpr std::uint8_t kOutEndpoint = 1, kInEndpoint = 2;

// Full speed, as the unit is: 64-byte packets.
const std::uint8_t kDeviceDescriptor[18] = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0xEB, 0x03,
                                            0x27, 0x61, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
// One configuration, one vendor-class interface, bulk OUT 0x01, bulk IN 0x82.
const std::uint8_t kConfiguration[32] = {
    0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
    0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00,
    0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00,
    0x07, 0x05, 0x82, 0x02, 0x40, 0x00, 0x00};

// Reads four bytes in network byte order, as every USB/IP header field is sent.
std::uint32_t Get32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void Put32(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// Retries reads interrupted by a signal; end of stream before n bytes counts as failure, so a
// header cut short ends the connection.
bool ReadAll(int fd, std::uint8_t *p, std::size_t n)
{
    while (n) {
        const ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= std::size_t(r);
    }
    return true;
}

bool WriteAll(int fd, const std::uint8_t *p, std::size_t n)
{
    while (n) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process.
        const ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= std::size_t(r);
    }
    return true;
}

Bytes StringDescriptor(const std::string &text)
{
    // Builds a USB string descriptor with each character widened to two bytes, low byte first:
    // "VK" gives 06 03 56 00 4B 00.
    Bytes d{std::uint8_t(2 + 2 * text.size()), 0x03};
    for (char c : text) {
        d.push_back(std::uint8_t(c));
        d.push_back(0);
    }
    return d;
}

bool WriteSysfs(const std::string &file, const std::string &text, std::string *error)
{
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = file + ": " + std::strerror(errno);
        return false;
    }
    const ssize_t r = write(fd, text.data(), text.size());
    // close may overwrite errno, so the write's error is saved first; a short write counts as a
    // failed one.
    const int saved = errno;
    close(fd);
    if (r != ssize_t(text.size())) {
        if (error)
            *error = file + " <- '" + text + "': " + std::strerror(saved);
        errno = saved;
        return false;
    }
    return true;
}

// Ports whose status line says free (VDEV_ST_NULL).
std::vector<int> FreePorts()
{
    std::vector<int> free;
    std::ifstream in(std::string(kVhci) + "status");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string hub;
        int port = -1, state = -1;
        // Lines whose first field is not hs, or whose numbers fail to parse and stay -1, are
        // skipped.
        fields >> hub >> port >> state;
        if (hub == "hs" && port >= 0 && port < kPorts && state == 4)
            free.push_back(port);
    }
    return free;
}

} // namespace

Unit::Unit(std::string serial, std::uint32_t seed) : serial_(std::move(serial)), registers_(seed) {}

Unit::~Unit()
{
    Unplug();
}

bool Unit::Plug(std::string *error)
{
    {
        std::lock_guard lock(mutex_);
        if (connected_)
            return true;
    }
    // Joining any finished serving thread first matters, since assigning a new std::thread to a
    // joinable thread_ would call std::terminate.
    Stop(true); // a connection the kernel dropped on its own
    // The lock is held through the whole attach loop, so setters and queries from other threads
    // wait until Plug returns.
    std::unique_lock lock(mutex_);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        if (error)
            *error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    // A port just let go of may still be shutting down: try again a while.
    bool attached = false;
    std::string why = "no free vhci port";
    // Up to 200 rounds 10 ms apart, about two seconds of sleeping; each round rereads the status
    // file.
    for (int attempt = 0; attempt < 200 && !attached; ++attempt) {
        for (int port : FreePorts()) {
            // Port 0 gives 0x10002, port 3 gives 0x10005.
            const int devid = (1 << 16) | (port + 2);
            char text[64];
            // The attach file takes one line: port, this process's socket descriptor, device id
            // and speed.
            std::snprintf(text, sizeof text, "%d %d %d %u", port, pair[1], devid, kSpeedFull);
            if (WriteSysfs(std::string(kVhci) + "attach", text, &why)) {
                port_ = port;
                attached = true;
                break;
            }
        }
        if (!attached)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(pair[1]); // the kernel holds its own reference now
    if (!attached) {
        close(pair[0]);
        if (error)
            *error = why;
        return false;
    }
    socket_ = pair[0];
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    connected_ = true;
    stopping_ = false;
    answers_.clear();
    pending_.clear();
    halted_[0] = halted_[1] = false;
    stallNext_[0] = stallNext_[1] = false;
    // The thread gets the descriptor by value, so Serve never reads socket_ unguarded; requests_
    // and haltsCleared_ are not reset and carry over between pluggings.
    thread_ = std::thread([this, fd = socket_] { Serve(fd); });
    return true;
}

bool Unit::Export(const std::string &address, std::uint16_t tcpPort, const std::string &busId, std::string *error)
{
    // Stop(true) skips the vhci detach and ends any earlier serving thread before thread_ is
    // reassigned.
    Stop(true);
    const auto fail = [error](const std::string &what, int fd) {
        if (error)
            *error = what + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    };
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(tcpPort);
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        // inet_pton returns 0 without setting errno for a malformed address, so errno is set for
        // fail's message.
        errno = EINVAL;
        return fail(address, -1);
    }
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // SO_REUSEADDR lets a later test bind the same port while an earlier connection is still in
    // TIME_WAIT.
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0)
        return fail("socket", listener);
    if (bind(listener, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 || listen(listener, 1) != 0)
        return fail("listen on " + address + ":" + std::to_string(tcpPort), listener);
    std::lock_guard lock(mutex_);
    listener_ = listener;
    // port_ -1 keeps Stop from writing the vhci detach file; connected_ stays false until
    // ServeImport accepts an import, so Plugged reports false meanwhile.
    port_ = -1;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stopping_ = false;
    answers_.clear();
    pending_.clear();
    halted_[0] = halted_[1] = false;
    stallNext_[0] = stallNext_[1] = false;
    thread_ = std::thread([this, listener, busId] { ServeImport(listener, busId); });
    return true;
}

// Waits for a client that imports busId, answers it with the unit's record,
// then serves the unit on that connection. Other requests are refused.
void Unit::ServeImport(int listener, std::string busId)
{
    // wake_ is read once; Stop closes it only after joining this thread.
    int wake;
    {
        std::lock_guard lock(mutex_);
        wake = wake_;
    }
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        {
            std::lock_guard lock(mutex_);
            // Stop sets stopping_ before waking the eventfd, so a stop always ends the loop here;
            // a poll cut short by a signal just loops again.
            if (stopping_)
                return;
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::uint8_t request[8 + kBusIdSize];
        // The request is 40 bytes: version, code and status, then a 32-byte bus id compared up to
        // its first NUL; a short read, another version or code, or another bus id all lead to a
        // refusal.
        const bool import = ReadAll(fd, request, sizeof request) && (request[0] << 8 | request[1]) == kProtocolVersion &&
                            (request[2] << 8 | request[3]) == kRequestImport &&
                            std::string(reinterpret_cast<const char *>(request + 8), strnlen(reinterpret_cast<const char *>(request + 8), kBusIdSize)) == busId;
        // op_common, then the device: path, bus id, bus and device number,
        // speed, ids, bcdDevice, class triple, configuration, counts.
        Bytes reply(8 + 256 + kBusIdSize + 12 + 6 + 6, 0);
        // The buffer is 8 + 256 + 32 + 12 + 6 + 6 = 320 bytes, all zero, so unset fields and
        // string tails stay zero; a refusal sends only its first 8 bytes.
        reply[0] = kProtocolVersion >> 8;
        reply[1] = kProtocolVersion & 0xFF;
        reply[3] = kReplyImport;
        if (!import) {
            Put32(reply.data() + 4, 1); // refused
            WriteAll(fd, reply.data(), 8);
            close(fd);
            continue;
        }
        std::uint8_t *device = reply.data() + 8;
        std::snprintf(reinterpret_cast<char *>(device), 256, "/sys/devices/platform/vk40r/usb1/%s", busId.c_str());
        // At most 31 bytes are copied, so the zero-filled 32-byte field always keeps a terminating
        // NUL.
        std::memcpy(device + 256, busId.data(), std::min(busId.size(), kBusIdSize - 1));
        std::uint8_t *numbers = device + 256 + kBusIdSize;
        Put32(numbers, 1);              // bus
        Put32(numbers + 4, 2);          // device
        Put32(numbers + 8, kSpeedFull);
        std::memcpy(numbers + 12, "\x03\xeb\x61\x27\x01\x00", 6); // 03eb:6127, bcdDevice 1.00, big-endian
        const std::uint8_t tail[6] = {0, 0, 0, 1, 1, 1}; // class triple, configuration 1, one of each
        std::memcpy(numbers + 18, tail, sizeof tail);
        if (!WriteAll(fd, reply.data(), reply.size())) {
            close(fd);
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            // The accepted socket becomes socket_ for Stop to shut down, and closing the listener
            // turns away any further client.
            socket_ = fd;
            connected_ = true;
            close(listener_);
            listener_ = -1;
        }
        // Serving continues on this same thread, so thread_ stays the one Stop joins.
        Serve(fd);
        return;
    }
}

void Unit::Unplug()
{
    Stop(false);
}

void Unit::Vanish()
{
    Stop(true);
}

void Unit::Stop(bool vanish)
{
    int port;
    bool detach;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            return;
        port = port_;
        // Only a still-connected unit that Plug attached gets the sysfs detach; Vanish and
        // exported units rely on the shutdown below.
        detach = connected_ && !vanish && port >= 0;
    }
    // The detach shuts the connection down; a vanishing unit does it itself.
    if (detach)
        WriteSysfs(std::string(kVhci) + "detach", std::to_string(port), nullptr);
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        // shutdown makes Serve's read fail, Wake breaks ServeImport's poll on the listener, and
        // stopping_ ends either loop; moving the thread out leaves thread_ unjoinable, so a second
        // Stop returns at the first check.
        shutdown(socket_, SHUT_RDWR);
        stopping_ = true;
        thread = std::move(thread_);
    }
    Wake();
    // Joined without the lock, since the serving thread takes it on its way out.
    thread.join();
    std::lock_guard lock(mutex_);
    // Descriptors close only after the join, so no thread still polls or reads them.
    for (int *fd : {&socket_, &wake_, &listener_}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    connected_ = false;
    answers_.clear(); // the unit lost power with them
    pending_.clear();
    changed_.notify_all();
}

bool Unit::Plugged() const
{
    std::lock_guard lock(mutex_);
    return connected_;
}

int Unit::Port() const
{
    std::lock_guard lock(mutex_);
    return port_;
}

std::uint16_t Unit::Register(std::uint16_t reg)
{
    std::lock_guard lock(mutex_);
    // Takes the mutex because the serving thread uses the register file while answering bulk OUT
    // requests.
    return registers_.Get(reg);
}

void Unit::SetRegister(std::uint16_t reg, std::uint16_t value)
{
    std::lock_guard lock(mutex_);
    registers_.Set(reg, value);
}

void Unit::SetLive(bool live)
{
    std::lock_guard lock(mutex_);
    registers_.SetLive(live);
}

void Unit::SetMute(bool mute)
{
    std::lock_guard lock(mutex_);
    mute_ = mute;
}

void Unit::SetDelay(int ms)
{
    std::lock_guard lock(mutex_);
    // Negative delays count as zero.
    delayMs_ = std::max(ms, 0);
}

void Unit::SetShortAnswer(int bytes)
{
    std::lock_guard lock(mutex_);
    // Every negative size becomes -1, which Deliver reads as no cut.
    shortAnswer_ = bytes < 0 ? -1 : bytes;
}

void Unit::StallNext(bool in)
{
    std::lock_guard lock(mutex_);
    // Indexed by the bool: false picks the OUT endpoint, true the IN one.
    stallNext_[in] = true;
}

bool Unit::Halted(bool in)
{
    std::lock_guard lock(mutex_);
    return halted_[in];
}

int Unit::HaltsCleared()
{
    std::lock_guard lock(mutex_);
    return haltsCleared_;
}

int Unit::PendingReceives()
{
    std::lock_guard lock(mutex_);
    return int(pending_.size());
}

bool Unit::WaitForPendingReceive(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // Handle notifies when it holds a receive; the notifications from Serve's exit and Stop leave
    // the predicate false, since both empty pending_.
    return changed_.wait_for(lock, timeout, [&] { return !pending_.empty(); });
}

std::vector<Bytes> Unit::Requests()
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void Unit::ClearRequests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void Unit::Wake()
{
    std::lock_guard lock(mutex_);
    // Skipped when no eventfd exists, as before the first Plug or Export or after Stop; the result
    // is ignored because one pending wake-up is enough.
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t r = write(wake_, &one, sizeof one);
    }
}

void Unit::Serve(int fd)
{
    int wake;
    {
        std::lock_guard lock(mutex_);
        wake = wake_;
    }
    for (;;) {
        int timeoutMs = -1;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            // Ready answers go out before every poll as well as on each IN submit, so a delayed
            // answer is sent when due even without new traffic.
            Deliver(fd);
            // Wake up when the first held answer becomes ready.
            if (!pending_.empty() && !answers_.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    answers_.front().readyAt - Clock::now());
                // One millisecond is added after the truncating cast so poll does not return just
                // before the answer is ready: 4.6 ms left is cast to 4 and polled as 5; an overdue
                // answer gives 0.
                timeoutMs = int(std::max<long>(left.count() + 1, 0));
            }
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            std::uint64_t n;
            // Reading the eventfd resets its counter; otherwise poll would keep reporting it
            // readable.
            [[maybe_unused]] ssize_t r = read(wake, &n, sizeof n);
        }
        // A hang-up or error also leads into ReadAll, whose failure ends the loop.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            std::uint8_t header[kHeaderSize];
            if (!ReadAll(fd, header, sizeof header) || !Handle(fd, header))
                break;
        }
    }
    // The host let go (detach) or the connection broke.
    std::lock_guard lock(mutex_);
    // answers_ are kept here; Stop or the next Plug clears them.
    connected_ = false;
    pending_.clear();
    changed_.notify_all();
}

bool Unit::Handle(int fd, const std::uint8_t *h)
{
    // Header offsets: command 0, sequence number 4, direction 12 (0 OUT, 1 IN), endpoint 16; a
    // submit has its length at 24 and setup packet at 40, an unlink its target sequence number at
    // 20.
    const std::uint32_t command = Get32(h), seqnum = Get32(h + 4), direction = Get32(h + 12),
                        endpoint = Get32(h + 16);
    if (command == kCmdUnlink) {
        const std::uint32_t target = Get32(h + 20);
        std::lock_guard lock(mutex_);
        auto it = std::find_if(pending_.begin(), pending_.end(), [&](const PendingIn &p) { return p.seqnum == target; });
        // A target still held is dropped and reported unlinked, and never gets a RET_SUBMIT; one
        // no longer held gets status 0.
        std::int32_t status = 0; // already answered
        if (it != pending_.end()) {
            pending_.erase(it);
            status = kUnlinked;
        }
        std::uint8_t reply[kHeaderSize] = {};
        Put32(reply, kRetUnlink);
        Put32(reply + 4, seqnum);
        Put32(reply + 20, std::uint32_t(status));
        return WriteAll(fd, reply, sizeof reply);
    }
    // Any other command, or a length over 1 MiB, returns false and so ends the connection in
    // Serve.
    if (command != kCmdSubmit)
        return false;
    const std::uint32_t length = Get32(h + 24);
    if (length > (1u << 20))
        return false;
    Bytes data;
    // Only OUT submits carry data after the header; an IN's length is how much the host can take.
    if (direction == 0 && length) {
        data.resize(length);
        if (!ReadAll(fd, data.data(), length))
            return false;
    }
    std::lock_guard lock(mutex_);
    if (endpoint == 0) {
        Control(fd, seqnum, h + 40, data);
    } else if (endpoint == kOutEndpoint && direction == 0) {
        // A stall sets halted_ and clears stallNext_, so later transfers keep stalling until
        // CLEAR_FEATURE resets halted_ in Control.
        if (stallNext_[0] || halted_[0]) {
            stallNext_[0] = false;
            halted_[0] = true;
            Reply(fd, seqnum, kStall, nullptr, 0);
        } else {
            // The request is logged even when muted; a mute or an empty answer queues nothing, so
            // a later receive stays held.
            Bytes answer = registers_.Serve(data);
            requests_.push_back(std::move(data));
            if (!mute_ && !answer.empty())
                answers_.push_back({std::move(answer), Clock::now() + std::chrono::milliseconds(delayMs_)});
            // Reports the full request length as taken, even when muted or when no answer was
            // queued.
            Reply(fd, seqnum, 0, nullptr, length);
        }
    } else if (endpoint == kInEndpoint && direction == 1) {
        if (stallNext_[1] || halted_[1]) {
            stallNext_[1] = false;
            halted_[1] = true;
            Reply(fd, seqnum, kStall, nullptr, 0);
        } else {
            // Held in arrival order; Deliver answers at once if an answer is already ready.
            pending_.push_back({seqnum, length});
            changed_.notify_all();
            Deliver(fd);
        }
    } else {
        // Any other endpoint, or a bulk endpoint used in the wrong direction, stalls.
        Reply(fd, seqnum, kStall, nullptr, 0);
    }
    return true;
}

// Hands ready answers to held receives, oldest first on both sides.
void Unit::Deliver(int fd)
{
    // Answers and receives pair strictly in order; the loop stops at the first answer not yet
    // ready even if later ones are.
    while (!pending_.empty() && !answers_.empty() && answers_.front().readyAt <= Clock::now()) {
        const PendingIn in = pending_.front();
        pending_.pop_front();
        Bytes bytes = std::move(answers_.front().bytes);
        answers_.pop_front();
        // The least of answer size, receive length and shortAnswer_ is sent: a 10-byte answer to a
        // 64-byte receive with shortAnswer_ 4 sends 4 bytes, and the rest of that answer is
        // dropped.
        std::size_t n = std::min<std::size_t>(bytes.size(), in.length);
        if (shortAnswer_ >= 0)
            n = std::min<std::size_t>(n, std::size_t(shortAnswer_));
        Reply(fd, in.seqnum, 0, bytes.data(), std::uint32_t(n));
    }
}

void Unit::Control(int fd, std::uint32_t seqnum, const std::uint8_t *setup, const Bytes &)
{
    const std::uint8_t type = setup[0], request = setup[1];
    // Setup fields are little-endian, unlike the USB/IP header, so they are assembled low byte
    // first.
    const std::uint16_t value = std::uint16_t(setup[2] | setup[3] << 8);
    const std::uint16_t index = std::uint16_t(setup[4] | setup[5] << 8);
    const std::uint16_t length = std::uint16_t(setup[6] | setup[7] << 8);
    const auto answer = [&](const std::uint8_t *p, std::size_t n) {
        // Every answer is cut to wLength: a host asking for 9 bytes of the configuration gets only
        // its first 9.
        Reply(fd, seqnum, 0, p, std::uint32_t(std::min<std::size_t>(n, length)));
    };
    // Accepts only the endpoint addresses the descriptors declare: index 0x01 gives side 0 and
    // 0x82 side 1, while 0x81 or 0x02 fail and the request stalls.
    const auto endpointSide = [&](int &side) {
        if ((index & 0x7F) == kOutEndpoint && !(index & 0x80))
            side = 0;
        else if ((index & 0x7F) == kInEndpoint && (index & 0x80))
            side = 1;
        else
            return false;
        return true;
    };
    int side = 0;
    // Request type in the high byte, request in the low: type 0x80 with request 6 gives 0x8006.
    switch (type << 8 | request) {
    case 0x8006: { // GET_DESCRIPTOR
        const int kind = value >> 8, number = value & 0xFF;
        if (kind == 1)
            return answer(kDeviceDescriptor, sizeof kDeviceDescriptor);
        if (kind == 2 && number == 0)
            return answer(kConfiguration, sizeof kConfiguration);
        if (kind == 3 && number <= 3) {
            static const std::uint8_t languages[4] = {4, 3, 0x09, 0x04};
            if (number == 0)
                return answer(languages, sizeof languages);
            const Bytes text = StringDescriptor(number == 1 ? "VK" : number == 2 ? "VK-40R" : serial_);
            return answer(text.data(), text.size());
        }
        break; // a full-speed unit has no qualifier or other descriptors
    }
    case 0x0009: // SET_CONFIGURATION
    case 0x010B: // SET_INTERFACE
        // SET_CONFIGURATION accepts value 0 or 1, SET_INTERFACE only interface 0 with alternate 0;
        // anything else falls through to the stall.
        if ((request == 0x09 && value <= 1) || (request == 0x0B && value == 0 && index == 0))
            return answer(nullptr, 0);
        break;
    case 0x8008: { // GET_CONFIGURATION
        static const std::uint8_t one = 1;
        return answer(&one, 1);
    }
    case 0x8000: { // GET_STATUS of the device
        static const std::uint8_t status[2] = {0, 0};
        return answer(status, 2);
    }
    case 0x8200: // GET_STATUS of an endpoint
        if (endpointSide(side)) {
            const std::uint8_t status[2] = {std::uint8_t(halted_[side]), 0};
            return answer(status, 2);
        }
        break;
    case 0x0201: // CLEAR_FEATURE ENDPOINT_HALT
    case 0x0203: // SET_FEATURE ENDPOINT_HALT
        if (value == 0 && endpointSide(side)) {
            // SET_FEATURE halts the endpoint, CLEAR_FEATURE releases it and is counted; stallNext_
            // is left as it is.
            halted_[side] = request == 0x03;
            if (request == 0x01)
                ++haltsCleared_;
            return answer(nullptr, 0);
        }
        break;
    }
    // Every request not answered above, unknown descriptors included, ends here with a stall.
    Reply(fd, seqnum, kStall, nullptr, 0);
}

void Unit::Reply(int fd, std::uint32_t seqnum, std::int32_t status, const std::uint8_t *data, std::uint32_t length)
{
    std::uint8_t header[kHeaderSize] = {};
    Put32(header, kRetSubmit);
    Put32(header + 4, seqnum);
    // The status goes out as its 32-bit two's-complement pattern, so kStall is sent as 0xFFFFFFE0.
    Put32(header + 20, std::uint32_t(status));
    Put32(header + 24, length);
    Bytes message(header, header + kHeaderSize);
    // Only an IN carries data back; an OUT reports how much it took.
    if (data)
        message.insert(message.end(), data, data + length);
    // A failed write is not reported here; Serve notices a broken connection on its next read.
    WriteAll(fd, message.data(), message.size());
}

} // namespace usbip
