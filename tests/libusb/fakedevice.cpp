/*
 * Emulates a USB device on a umockdev testbed by answering the usbfs ioctls sent to its device
 * node. FakeBus adds a node with sysfs properties and an "add" uevent; OnIoctl then handles each
 * ioctl on umockdev's thread, holding the bus mutex. Bulk OUT submissions are logged and turned
 * into answers by Answer over the device's registers. Answers wait until an IN URB is pending;
 * MatchAnswers then pairs them in order and moves the URB to its client's reapable queue for Reap.
 * UpdateFifo keeps the FIFO node's fill state in step with whether anything is reapable. Device
 * state outlives its nodes, so a replugged device keeps its registers.
 */
#include "fakedevice.h"

#include <umockdev.h>

#include <fcntl.h>
#include <glob.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

namespace fakeusb {
namespace {

// Every node sits on this bus; BusNumber returns it for any id.
constexpr int kBus = 1;
// The only bulk endpoints Submit accepts, and the ones written into the descriptors.
constexpr std::uint8_t kOut = 0x01;
constexpr std::uint8_t kIn = 0x82;

// The serial's string index goes into the device descriptor only when a serial exists;
// SubmitControl answers it only together with kLanguage.
constexpr std::uint8_t kSerialIndex = 3;
constexpr std::uint16_t kLanguage = 0x0409;

// Device, configuration, one vendor-class interface, bulk OUT 0x01 and IN 0x82.
Bytes Descriptors(std::uint16_t vendorId, std::uint16_t productId, bool serial)
{
    // Vendor and product ids are stored low byte first; without a serial the serial index byte is
    // 0.
    return {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40,
            std::uint8_t(vendorId), std::uint8_t(vendorId >> 8),
            std::uint8_t(productId), std::uint8_t(productId >> 8),
            0x00, 0x01, 0x01, 0x02, serial ? kSerialIndex : std::uint8_t(0), 0x01,
            0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
            0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00,
            0x07, 0x05, kOut, 0x02, 0x40, 0x00, 0x00,
            0x07, 0x05, kIn, 0x02, 0x40, 0x00, 0x00};
}

// Two lowercase hex digits per byte, e.g. {0x12, 0x01} gives "1201"; used for the descriptors line
// of the device description.
std::string Hex(const Bytes &bytes)
{
    std::string s;
    char b[3];
    for (auto v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

// A string descriptor: length, type 3, then UTF-16LE code units.
Bytes StringDescriptor(const std::string &utf8)
{
    // The length byte stays 0 until the end, when the final size is known.
    Bytes d{0, 0x03};
    const auto unit = [&](unsigned u) {
        d.push_back(std::uint8_t(u));
        d.push_back(std::uint8_t(u >> 8));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the count of continuation bytes; "é" is C3 A9: more is 1, cp starts
        // at 0x03, and 0x03 << 6 | 0x29 gives 0xE9.
        const int more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t cp = more == 0 ? c : more == 1 ? c & 0x1F : more == 2 ? c & 0x0F : c & 0x07;
        // The bound stops a truncated sequence at the string's end; i still advances by the full
        // length, which ends the loop.
        for (int k = 1; k <= more && i + std::size_t(k) < utf8.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + std::size_t(k)]) & 0x3F);
        i += std::size_t(more) + 1;
        // Code points above 0xFFFF become a surrogate pair: U+1F600 gives 0xD83D then 0xDE00.
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    // The length counts 2 header bytes plus 2 per code unit, e.g. "AB" gives 6.
    d[0] = std::uint8_t(d.size());
    return d;
}

// A submitted URB kept until its client reaps it, together with the status and length to report
// and any bytes to copy into the caller's buffer.
struct Urb {
    // Dropped by Release after a reap, when the client vanishes, or in the bus destructor.
    UMockdevIoctlData *data; // owned reference
    int status = 0;
    int actual = 0;
    Bytes answer; // for receives
    std::size_t answerAt = 0; // where the answer goes in the buffer (after a control setup)
};

// State that survives replugging: all nodes made for one id point at the same Device, with its
// registers, request log and test switches.
struct Device {
    // 0x10000 entries, so every uint16 register number is in range.
    std::vector<std::uint16_t> registers = std::vector<std::uint16_t>(0x10000);
    std::vector<Bytes> requests;
    bool mute = false;
    bool heldElsewhere = false;
    int stringRequests = 0;
    std::string serial;
    std::uint16_t vendorId = 0, productId = 0;
};

// One appearance of a device on the bus, at one address.
struct Node {
    std::mutex *mutex = nullptr; // the bus's
    Device *device = nullptr;
    int address = 0;
    std::string syspath, devnode, nodePath;
    // Attached to devnode in AddNode; detached and unreferenced only in the destructor.
    UMockdevIoctlBase *handler = nullptr;
    // Opened read-write and non-blocking on the node's file in the testbed.
    int fifo = -1;
    bool fifoFull = false; // one byte in the FIFO: libusb's poll sees nothing to reap
    // Set by Unplug; from then on submissions fail with ENODEV and an empty reap reports ENODEV
    // instead of EAGAIN.
    bool gone = false;
    // Answers made by OUT requests, oldest first, until an IN URB takes them.
    std::deque<Bytes> answers;
    std::deque<std::pair<UMockdevIoctlClient *, Urb>> receives; // waiting for an answer
    // Keyed by client, so each process reaps only its own completed URBs, front first.
    std::map<UMockdevIoctlClient *, std::deque<Urb>> reapable;
};

} // namespace

namespace {

// umockdev sends each uevent without waiting, and gives up (ending the
// process) when a listener's queue is full: only max_dgram_qlen (often 10)
// events fit. On a busy machine the listener's thread falls that far behind
// a storm, so every uevent waits until each listener has room for it.
void WaitForListenerRoom(const std::string &root)
{
    glob_t found{};
    // With no listener sockets there is nothing to wait for.
    if (glob((root + "/event[0-9]*").c_str(), GLOB_NOSORT, nullptr, &found) != 0) {
        globfree(&found);
        return;
    }
    for (std::size_t i = 0; i < found.gl_pathc; ++i) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zero-initialised and only size - 1 bytes are copied, so the path stays
        // terminated.
        std::strncpy(address.sun_path, found.gl_pathv[i], sizeof address.sun_path - 1);
        const int fd = socket(AF_UNIX, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // A listener whose socket cannot be made is skipped.
        if (fd < 0)
            continue;
        // A datagram socket polls writable only while its peer's queue has
        // room. A listener that never reads again is left to umockdev after
        // a while, rather than hanging the test.
        if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
            pollfd room{fd, POLLOUT, 0};
            // Retries only after EINTR; a timeout after 30000 ms or any other result moves on to
            // the next listener.
            while (poll(&room, 1, 30000) < 0 && errno == EINTR) {
            }
        }
        close(fd);
    }
    globfree(&found);
}

} // namespace

// Bus-wide state; the one mutex guards it, and every node points at the same mutex for its ioctl
// callbacks.
struct FakeBus::Impl {
    mutable std::mutex mutex;
    UMockdevTestbed *testbed = nullptr;
    std::string root;
    // Only grows, so each node, a replug included, gets a fresh address, devnode and syspath.
    int nextAddress = 2;
    // Ids start at 1 and are never removed.
    std::map<int, std::unique_ptr<Device>> devices;
    std::map<int, Node *> current; // device id -> its present node
    // The signal handlers hold raw Node pointers as user data, so nodes must live as long as their
    // handlers.
    std::vector<std::unique_ptr<Node>> nodes;      // every node, kept until the end

    // Unknown ids throw out_of_range, so every per-device accessor with a bad id throws instead of
    // adding an entry.
    Device &Dev(int id) const
    {
        auto it = devices.find(id);
        if (it == devices.end())
            throw std::out_of_range("no such fake device");
        return *it->second;
    }
    void AddNode(int id);
};

namespace {

// Clears the pointer, so a second Release of the same Urb does nothing.
void Release(Urb &urb)
{
    if (urb.data)
        g_object_unref(urb.data);
    urb.data = nullptr;
}

// usbfs signals "something to reap" with POLLOUT. The node is a FIFO holding
// one byte (full, so not writable) while there is nothing to reap; an
// always-ready node would make libusb's event loop spin.
void UpdateFifo(Node &node)
{
    // Ready when any client has at least one URB waiting to be reaped.
    bool ready = false;
    for (const auto &[client, urbs] : node.reapable)
        ready = ready || !urbs.empty();
    if (ready && node.fifoFull) {
        char b;
        // fifoFull changes only when the non-blocking read or write succeeds; otherwise the next
        // update tries again.
        if (read(node.fifo, &b, 1) == 1)
            node.fifoFull = false;
    } else if (!ready && !node.fifoFull) {
        const char b = 0;
        if (write(node.fifo, &b, 1) == 1)
            node.fifoFull = true;
    }
}

// Oldest answer meets oldest pending receive: two OUT requests and then one IN complete that IN
// with the first answer, and the second answer waits.
void MatchAnswers(Node &node)
{
    while (!node.answers.empty() && !node.receives.empty()) {
        auto [client, urb] = std::move(node.receives.front());
        node.receives.pop_front();
        auto *u = reinterpret_cast<usbdevfs_urb *>(urb.data->data);
        urb.answer = std::move(node.answers.front());
        node.answers.pop_front();
        // An answer longer than the IN buffer is cut to buffer_length, and actual reports the cut
        // size.
        if (urb.answer.size() > std::size_t(u->buffer_length))
            urb.answer.resize(std::size_t(u->buffer_length));
        urb.actual = int(urb.answer.size());
        node.reapable[client].push_back(std::move(urb));
    }
}

// GET_DESCRIPTOR of a string; anything else stalls.
void SubmitControl(Node &node, UMockdevIoctlClient *client, UMockdevIoctlData *data)
{
    auto *u = reinterpret_cast<usbdevfs_urb *>(data->data);
    constexpr int kSetup = 8;
    // A buffer shorter than the 8-byte setup packet is refused with EINVAL, and the data reference
    // is dropped.
    if (u->buffer_length < kSetup) {
        g_object_unref(data);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    UMockdevIoctlData *buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer),
                                                            std::size_t(u->buffer_length), nullptr);
    Bytes setup(buffer->data, buffer->data + kSetup);
    g_object_unref(buffer);
    // wValue, wIndex and wLength are read low byte first from the setup packet.
    const unsigned value = unsigned(setup[2] | setup[3] << 8);
    const unsigned index = unsigned(setup[4] | setup[5] << 8);
    const unsigned length = unsigned(setup[6] | setup[7] << 8);
    // Defaults to a stall (-EPIPE), with any answer placed after the setup bytes; only a
    // recognised string request replaces it.
    Urb urb{data, -EPIPE, 0, {}, kSetup};
    const std::string &serial = node.device->serial;
    // A device-to-host GET_DESCRIPTOR for a string is counted only when the device has a serial;
    // without one every string request stalls uncounted.
    if (setup[0] == 0x80 && setup[1] == 0x06 && value >> 8 == 0x03 && !serial.empty()) {
        ++node.device->stringRequests;
        // Index 0 returns a language list with one entry; the serial index asked with another
        // language leaves the answer empty, so it stalls.
        if ((value & 0xFF) == 0)
            urb.answer = {0x04, 0x03, std::uint8_t(kLanguage), std::uint8_t(kLanguage >> 8)};
        else if ((value & 0xFF) == kSerialIndex && index == kLanguage)
            urb.answer = StringDescriptor(serial);
    }
    if (!urb.answer.empty()) {
        urb.status = 0;
        // Cut to wLength and to the buffer room after the setup: serial "AB" asked with wLength 2
        // returns only its first 2 bytes.
        urb.answer.resize(std::min<std::size_t>(urb.answer.size(), std::min<unsigned>(
                                                    length, unsigned(u->buffer_length - kSetup))));
        urb.actual = int(urb.answer.size());
    }
    node.reapable[client].push_back(std::move(urb));
    // The submit call itself always succeeds here; the stall or the data reaches the client
    // through a reap.
    umockdev_ioctl_client_complete(client, 0, 0);
}

void Submit(Node &node, UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    // The reference resolved here is the one the Urb keeps until it is reaped or released.
    UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    auto *u = reinterpret_cast<usbdevfs_urb *>(data->data);
    // Control on endpoint 0 is checked first; after Unplug it falls through to the ENODEV branch
    // below.
    if (!node.gone && u->type == USBDEVFS_URB_TYPE_CONTROL && u->endpoint == 0) {
        SubmitControl(node, client, data);
        return;
    }
    if (node.gone || u->type != USBDEVFS_URB_TYPE_BULK || (u->endpoint != kOut && u->endpoint != kIn)) {
        const int error = node.gone ? ENODEV : EINVAL;
        g_object_unref(data);
        umockdev_ioctl_client_complete(client, -1, error);
        return;
    }
    if (u->endpoint == kOut) {
        const int length = u->buffer_length;
        UMockdevIoctlData *buffer = umockdev_ioctl_data_resolve(
            data, offsetof(usbdevfs_urb, buffer), std::size_t(length), nullptr);
        // With no buffer resolved the request is logged as empty, and Answer gives nothing for it.
        Bytes request(buffer ? buffer->data : nullptr, buffer ? buffer->data + length : nullptr);
        if (buffer)
            g_object_unref(buffer);
        // Every OUT buffer is logged, even when muted or unanswered.
        node.device->requests.push_back(request);
        Bytes answer = Answer(node.device->registers, request);
        // A mute device drops its answers, so IN URBs stay pending until discarded or unplugged.
        if (!node.device->mute && !answer.empty())
            node.answers.push_back(std::move(answer));
        // OUT completes at once, reporting the whole length as sent.
        node.reapable[client].push_back(Urb{data, 0, length, {}});
    } else {
        node.receives.emplace_back(client, Urb{data, 0, 0, {}});
    }
    // Matching after either kind lets an earlier answer meet a new IN, or a new answer meet an
    // earlier IN.
    MatchAnswers(node);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void Reap(Node &node, UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    auto &urbs = node.reapable[client];
    // Both reap ioctls return at once: EAGAIN with nothing to reap, ENODEV once unplugged.
    if (urbs.empty()) {
        umockdev_ioctl_client_complete(client, -1, node.gone ? ENODEV : EAGAIN);
        return;
    }
    Urb urb = std::move(urbs.front());
    urbs.pop_front();
    auto *u = reinterpret_cast<usbdevfs_urb *>(urb.data->data);
    u->status = urb.status;
    u->actual_length = urb.actual;
    if (!urb.answer.empty()) {
        // Only the bytes that arrived reach the caller's buffer.
        UMockdevIoctlData *buffer = umockdev_ioctl_data_resolve(
            urb.data, offsetof(usbdevfs_urb, buffer), urb.answerAt + urb.answer.size(), nullptr);
        std::memcpy(buffer->data + urb.answerAt, urb.answer.data(), urb.answer.size());
        g_object_unref(buffer);
    }
    // Writes urb.data into the reap argument as the pointer the caller gets back; the reference is
    // released only after that.
    UMockdevIoctlData *pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), nullptr);
    umockdev_ioctl_data_set_ptr(pointer, 0, urb.data);
    g_object_unref(pointer);
    Release(urb);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void Discard(Node &node, UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    gulong address;
    // The argument is the URB's address in the client, compared with client_addr of the pending
    // receives.
    std::memcpy(&address, arg->data, sizeof address);
    // Only pending IN URBs can be discarded; completed or OUT ones give EINVAL.
    for (auto it = node.receives.begin(); it != node.receives.end(); ++it) {
        if (it->first == client && it->second.data->client_addr == address) {
            Urb urb = std::move(it->second);
            node.receives.erase(it);
            // The discarded URB still has to be reaped, now with -ENOENT.
            urb.status = -ENOENT;
            node.reapable[client].push_back(std::move(urb));
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

// Reads the unsigned int (or the first of a struct) the ioctl points to.
unsigned ArgValue(UMockdevIoctlData *arg, std::size_t size, std::size_t offset = 0)
{
    // When resolving fails the value read is 0.
    UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg, 0, size, nullptr);
    unsigned v = 0;
    if (d) {
        std::memcpy(&v, d->data + offset, sizeof v);
        g_object_unref(d);
    }
    return v;
}

// Runs on umockdev's thread for each ioctl on the node, holding the bus mutex throughout;
// returning TRUE marks every request as handled, unknown ones included.
gboolean OnIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user)
{
    auto *node = static_cast<Node *>(user);
    std::lock_guard lock(*node->mutex);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
        const std::uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM
            | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        std::memcpy(d->data, &caps, sizeof caps);
        g_object_unref(d);
        umockdev_ioctl_client_complete(client, 0, 0);
        break;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM: {
        // The interface number is the first field of both argument kinds.
        const unsigned number = ArgValue(
            arg, request == USBDEVFS_DISCONNECT_CLAIM ? sizeof(usbdevfs_disconnect_claim) : sizeof(unsigned));
        const bool claim = request != USBDEVFS_RELEASEINTERFACE;
        // Order of checks: gone, then a wrong interface, then busy; a release never gets EBUSY.
        // Claiming interface 0 while held elsewhere gives EBUSY.
        const int error = node->gone ? ENODEV
            : number != 0            ? ENOENT
            : claim && node->device->heldElsewhere ? EBUSY
                                                   : 0;
        umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
        break;
    }
    case USBDEVFS_SETINTERFACE: {
        const unsigned number = ArgValue(arg, sizeof(usbdevfs_setinterface));
        const unsigned alternate = ArgValue(arg, sizeof(usbdevfs_setinterface),
                                            offsetof(usbdevfs_setinterface, altsetting));
        const int error = node->gone ? ENODEV : (number != 0 || alternate != 0) ? EINVAL : 0;
        umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
        break;
    }
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
        umockdev_ioctl_client_complete(client, -1, ENODATA); // no kernel driver bound
        break;
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        // These succeed with no effect unless the device is gone.
        umockdev_ioctl_client_complete(client, node->gone ? -1 : 0, node->gone ? ENODEV : 0);
        break;
    case USBDEVFS_SUBMITURB:
        Submit(*node, client, arg);
        break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        Reap(*node, client, arg);
        break;
    case USBDEVFS_DISCARDURB:
        Discard(*node, client, arg);
        break;
    default:
        std::fprintf(stderr, "fake device: unexpected ioctl 0x%lx\n", request);
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        break;
    }
    // Submits, reaps and discards all change the reapable queues, so the FIFO is synced after each
    // ioctl.
    UpdateFifo(*node);
    return TRUE;
}

// A closing process loses its pending receives and unreaped URBs; queued answers stay for the next
// receive.
void OnClientVanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user)
{
    auto *node = static_cast<Node *>(user);
    std::lock_guard lock(*node->mutex);
    for (auto it = node->receives.begin(); it != node->receives.end();) {
        if (it->first == client) {
            Release(it->second);
            it = node->receives.erase(it);
        } else {
            ++it;
        }
    }
    for (auto &urb : node->reapable[client])
        Release(urb);
    node->reapable.erase(client);
    UpdateFifo(*node);
}

bool PreloadLoaded()
{
    // Looks for the library's name among the process's mapped files.
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    return text.find("libumockdev-preload") != std::string::npos;
}

} // namespace

// When the library is missing, sets LD_PRELOAD and replaces the process with the same binary and
// argv; it returns only if the library was already loaded, and a failed exec exits with 127.
void EnsurePreloaded(int, char **argv)
{
    if (PreloadLoaded())
        return;
    const char *preload = std::getenv("LD_PRELOAD");
    // Appended, so a sanitizer runtime already listed stays first.
    std::string value = preload && *preload ? std::string(preload) + ":" : std::string();
    value += "libumockdev-preload.so.0";
    setenv("LD_PRELOAD", value.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan && *asan ? std::string(asan) + ":" : std::string();
    setenv("ASAN_OPTIONS", (options + "verify_asan_link_order=0").c_str(), 1);
#endif
    execv("/proc/self/exe", argv);
    std::perror("re-executing with umockdev's preload library");
    std::exit(127);
}

Bytes Answer(std::vector<std::uint16_t> &registers, const Bytes &request)
{
    if (request.empty())
        return {};
    // Missing bytes read as 0, so a short request still parses.
    const auto at = [&](std::size_t i) { return i < request.size() ? request[i] : std::uint8_t(0); };
    const std::uint8_t function = request[0];
    // Fields are big-endian: 03 00 19 00 02 reads 2 registers starting at 25.
    const unsigned first = unsigned(at(1) << 8 | at(2));
    const unsigned count = unsigned(at(3) << 8 | at(4));
    const Bytes exception{std::uint8_t(function | 0x80), 0x02};
    switch (function) {
    case 0x03: {
        // Up to 127 registers: the answer still fits 256 bytes.
        if (count == 0 || count > 127 || first + count > registers.size())
            return exception;
        // Byte count, then big-endian values: registers 25 = 12 and 26 = 3 give 03 04 00 0C 00 03.
        Bytes answer{0x03, std::uint8_t(2 * count)};
        for (unsigned i = 0; i < count; ++i) {
            answer.push_back(std::uint8_t(registers[first + i] >> 8));
            answer.push_back(std::uint8_t(registers[first + i]));
        }
        return answer;
    }
    case 0x10: {
        const unsigned bytes = at(5);
        // The byte count must equal 2 * count, and all data bytes must be present.
        if (count == 0 || bytes != 2 * count || 6 + bytes > request.size()
            || first + count > registers.size())
            return exception;
        for (unsigned i = 0; i < count; ++i)
            registers[first + i] = std::uint16_t(request[6 + 2 * i] << 8 | request[7 + 2 * i]);
        // The answer echoes function, first register and count.
        return Bytes(request.begin(), request.begin() + 5);
    }
    case 0x06:
        // The count field is the value: 06 00 13 FF FF sets register 0x13 to 0xFFFF.
        registers[first] = std::uint16_t(count);
        // A request shorter than 5 bytes is echoed whole.
        return Bytes(request.begin(), request.begin() + std::min<std::size_t>(5, request.size()));
    default:
        // Unknown functions get exception code 1.
        return {std::uint8_t(function | 0x80), 0x01};
    }
}

// Throws unless the preload library is already mapped; the testbed's root path is copied and the
// GLib string freed.
FakeBus::FakeBus() : impl_(std::make_unique<Impl>())
{
    if (!PreloadLoaded())
        throw std::runtime_error("umockdev's preload library is not loaded (see EnsurePreloaded)");
    impl_->testbed = umockdev_testbed_new();
    gchar *root = umockdev_testbed_get_root_dir(impl_->testbed);
    impl_->root = root;
    g_free(root);
}

// Each node's URB references are dropped under the lock, then its handler is detached and freed
// and its FIFO closed; the testbed goes last.
FakeBus::~FakeBus()
{
    for (auto &node : impl_->nodes) {
        {
            std::lock_guard lock(impl_->mutex);
            for (auto &[client, urb] : node->receives)
                Release(urb);
            node->receives.clear();
            for (auto &[client, urbs] : node->reapable)
                for (auto &urb : urbs)
                    Release(urb);
            node->reapable.clear();
        }
        umockdev_testbed_detach_ioctl(impl_->testbed, node->devnode.c_str(), nullptr);
        g_object_unref(node->handler);
        close(node->fifo);
    }
    g_object_unref(impl_->testbed);
}

// Order matters: handler attached, FIFO made and filled, device added (sending "add"), and only
// then the node published in current.
void FakeBus::Impl::AddNode(int id)
{
    auto node = std::make_unique<Node>();
    Node &n = *node;
    n.mutex = &mutex;
    n.device = devices.at(id).get();
    // The first Plug gets address 2: devnode /dev/bus/usb/001/002, syspath ending "usb1/1-2".
    n.address = nextAddress++;
    char name[64];
    std::snprintf(name, sizeof name, "/dev/bus/usb/%03d/%03d", kBus, n.address);
    n.devnode = name;
    n.nodePath = root + n.devnode;
    n.syspath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(n.address);

    n.handler = umockdev_ioctl_base_new();
    // The Node's heap address is stable because nodes are kept until the destructor.
    g_signal_connect(n.handler, "handle-ioctl", G_CALLBACK(OnIoctl), &n);
    g_signal_connect(n.handler, "client-vanished", G_CALLBACK(OnClientVanished), &n);
    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, n.devnode.c_str(), n.handler, &error)) {
        std::string message = error ? error->message : "attach_ioctl failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
    // The node must exist as a FIFO before the "add" uevent (see UpdateFifo).
    std::filesystem::create_directories(std::filesystem::path(n.nodePath).parent_path());
    if (mkfifo(n.nodePath.c_str(), 0666) != 0)
        throw std::runtime_error("mkfifo " + n.nodePath + ": " + std::strerror(errno));
    n.fifo = open(n.nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (n.fifo < 0)
        throw std::runtime_error("open " + n.nodePath + ": " + std::strerror(errno));
    fcntl(n.fifo, F_SETPIPE_SZ, 4096); // a single slot: one byte makes it full
    {
        std::lock_guard lock(mutex);
        // Locked because the handler can already be called; with nothing reapable this writes the
        // byte, so the node starts full.
        UpdateFifo(n);
    }

    char description[1024];
    // The minor number is address - 1, e.g. 189:1 for address 2; syspath + 4 drops the leading
    // "/sys".
    std::snprintf(description, sizeof description,
                  "P: %s\n"
                  "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
                  "E: DEVNAME=%s\nE: BUSNUM=%03d\nE: DEVNUM=%03d\nE: MAJOR=189\nE: MINOR=%d\n"
                  "E: PRODUCT=%x/%x/100\n"
                  "A: busnum=%d\\n\nA: devnum=%d\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n"
                  "A: dev=189:%d\\n\n"
                  "H: descriptors=%s\n",
                  n.syspath.c_str() + 4, n.devnode.c_str(), kBus, n.address, n.address - 1,
                  n.device->vendorId, n.device->productId, kBus, n.address, n.address - 1,
                  Hex(Descriptors(n.device->vendorId, n.device->productId, !n.device->serial.empty())).c_str());
    // Sends the "add" uevent itself.
    WaitForListenerRoom(root);
    if (!umockdev_testbed_add_from_string(testbed, description, &error)) {
        std::string message = error ? error->message : "add_from_string failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
    {
        std::lock_guard lock(mutex);
        current[id] = node.get();
        nodes.push_back(std::move(node));
    }
}

// Ids run 1, 2, ... from the map's size; devices are never removed, so ids stay unique, and
// registers start at 0.
int FakeBus::Plug(std::uint16_t vendorId, std::uint16_t productId, const std::string &serial)
{
    int id;
    {
        std::lock_guard lock(impl_->mutex);
        id = int(impl_->devices.size()) + 1;
        auto device = std::make_unique<Device>();
        device->vendorId = vendorId;
        device->productId = productId;
        device->serial = serial;
        impl_->devices.emplace(id, std::move(device));
    }
    impl_->AddNode(id);
    return id;
}

void FakeBus::Replug(int id)
{
    // A new node for the existing Device, so registers, log and switches carry over; an unknown id
    // throws out_of_range.
    impl_->AddNode(id);
}

void FakeBus::RepeatArrival(int id)
{
    // An unplugged id sends nothing; the syspath is copied under the lock and the uevent sent
    // without it.
    std::string syspath;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->current.find(id);
        if (it == impl_->current.end())
            return;
        syspath = it->second->syspath;
    }
    WaitForListenerRoom(impl_->root);
    umockdev_testbed_uevent(impl_->testbed, syspath.c_str(), "add");
}

void FakeBus::Unplug(int id)
{
    Node *node;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->current.find(id);
        if (it == impl_->current.end())
            return;
        node = it->second;
        impl_->current.erase(it);
        // Set before the receives move, so later ioctls on this node fail with ENODEV.
        node->gone = true;
        // An unplug cannot raise POLLERR here: pending receives end with ENODEV.
        for (auto &[client, urb] : node->receives) {
            urb.status = -ENODEV;
            node->reapable[client].push_back(std::move(urb));
        }
        node->receives.clear();
        // Unreceived answers are dropped along with the receives.
        node->answers.clear();
        UpdateFifo(*node);
    }
    // The uevent first: removing the device first loses its properties.
    WaitForListenerRoom(impl_->root);
    umockdev_testbed_uevent(impl_->testbed, node->syspath.c_str(), "remove");
    umockdev_testbed_remove_device(impl_->testbed, node->syspath.c_str());
}

std::uint16_t FakeBus::Register(int id, std::uint16_t reg) const
{
    std::lock_guard lock(impl_->mutex);
    // reg is a uint16, so it always falls inside the register vector.
    return impl_->Dev(id).registers[reg];
}

void FakeBus::SetRegister(int id, std::uint16_t reg, std::uint16_t value)
{
    std::lock_guard lock(impl_->mutex);
    impl_->Dev(id).registers[reg] = value;
}

std::vector<Bytes> FakeBus::Requests(int id) const
{
    std::lock_guard lock(impl_->mutex);
    // Returns a copy, taken under the lock.
    return impl_->Dev(id).requests;
}

void FakeBus::ClearRequests(int id)
{
    std::lock_guard lock(impl_->mutex);
    impl_->Dev(id).requests.clear();
}

void FakeBus::SetMute(int id, bool mute)
{
    std::lock_guard lock(impl_->mutex);
    impl_->Dev(id).mute = mute;
}

void FakeBus::SetHeldElsewhere(int id, bool held)
{
    std::lock_guard lock(impl_->mutex);
    impl_->Dev(id).heldElsewhere = held;
}

int FakeBus::StringRequests(int id) const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->Dev(id).stringRequests;
}

int FakeBus::BusNumber(int) const
{
    return kBus;
}

int FakeBus::Address(int id) const
{
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->current.find(id);
    // Returns 0 when the id is unknown or currently unplugged; NodePath returns an empty string
    // then.
    return it == impl_->current.end() ? 0 : it->second->address;
}

std::string FakeBus::NodePath(int id) const
{
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->current.find(id);
    return it == impl_->current.end() ? std::string() : it->second->nodePath;
}

} // namespace fakeusb
