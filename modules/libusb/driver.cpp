/*
 * Watches libusb hot-plug events for devices that fit a match table, opens and claims them on a
 * dedicated event thread, and hands each opened unit to the attach handler under a numeric id kept
 * in a global registry. OnHotplug only queues arrivals and departures. Run drains that queue,
 * retries refused opens with back-off, and blocks in libusb until the next retry or message. A
 * unit that keeps refusing is reported to stderr and listed for UnopenedDevices. A departure
 * closes the handle, calls the detach handler for accepted units and drops the registry entry.
 */
#include "driver.h"

#include "core/description.h"
#include "core/status.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>
#include <tuple>

#ifndef VK_UDEV_RULE_PATH
#define VK_UDEV_RULE_PATH "/usr/lib/udev/rules.d/70-vk40rconfig.rules"
#endif

namespace wdlibusb {
namespace {

using namespace std::chrono_literals;

// udev may still be applying its rules right after an arrival: a refused
// unit is tried again, quickly at first, then with a growing delay up to once
// a second, for as long as it stays plugged (a permission granted late is
// picked up without a replug). It is reported once it has been refused for
// half a second.
constexpr int kQuickAttempts = 5;
constexpr auto kQuickDelay = 20ms;
constexpr auto kSlowDelayFirst = 50ms;
constexpr auto kSlowDelayMax = 1000ms;
constexpr auto kReportAfter = 500ms;
// Reading the serial number at arrival holds up the event thread.
constexpr unsigned kStringTimeoutMs = 300;
// Only deregistration, a hot-plug message or a transfer ends the wait early.
constexpr auto kIdleWait = 60s;

// Maps the ids given to handlers to their device records; this mutex also guards g_nextId.
std::mutex g_registryMutex;
std::map<std::uintptr_t, std::shared_ptr<Device>> g_registry;
// Ids start here and only grow, so MissingDeviceStatus can tell a retired id from one never
// issued.
std::uintptr_t g_nextId = 0x1000;

std::uintptr_t Register(const std::shared_ptr<Device> &device)
{
    std::lock_guard lock(g_registryMutex);
    device->id = g_nextId++;
    g_registry.emplace(device->id, device);
    return device->id;
}

void Unregister(std::uintptr_t id)
{
    std::lock_guard lock(g_registryMutex);
    g_registry.erase(id);
}

template <std::size_t N> void CopyText(char (&field)[N], const std::string &text)
{
    // N - 1 bytes leave room for the terminator, and the memset zero-fills the rest: a 3-byte text
    // in a char[8] gives 3 bytes and 5 zeros.
    const std::string cut = CutUtf8(text, N - 1);
    std::memcpy(field, cut.data(), cut.size());
    std::memset(field + cut.size(), 0, N - cut.size());
}

// Encodes one code point as 1 to 4 UTF-8 bytes, chosen by its range; U+00E9 gives 0xC3 0xA9.
void AppendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The serial number string, read from the opened device; "" when it has
// none or does not give it.
std::string ReadSerial(libusb_device_handle *handle, std::uint8_t index)
{
    if (!index)
        return {};
    // A string descriptor's length field is one byte, so no descriptor is longer than 255 bytes.
    unsigned char buffer[255];
    const auto read = [&](std::uint8_t i, std::uint16_t language) {
        return libusb_control_transfer(handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                       std::uint16_t(LIBUSB_DT_STRING << 8 | i), language, buffer,
                                       sizeof buffer, kStringTimeoutMs);
    };
    // String 0 lists the languages; the first one is asked for.
    int r = read(0, 0);
    // Under 4 bytes there is no language id: the 2-byte header plus one 16-bit code are needed.
    if (r < 4 || buffer[1] != LIBUSB_DT_STRING)
        return {};
    // Little-endian: buffer[2] is the low byte.
    const std::uint16_t language = std::uint16_t(buffer[2] | buffer[3] << 8);
    r = read(index, language);
    // A failed read gives a negative r, which StringDescriptorToUtf8 turns into an empty string.
    // The result is cut to fit the identity's Serial field with its terminator.
    return CutUtf8(StringDescriptorToUtf8(buffer, r), sizeof(wdapi::DeviceIdentity::Serial) - 1);
}

// Rebuilds the 18 bytes in USB wire order from libusb's parsed fields, splitting each 16-bit field
// low byte first.
std::array<std::uint8_t, 18> Serialize(const libusb_device_descriptor &d)
{
    return {d.bLength,
            d.bDescriptorType,
            static_cast<std::uint8_t>(d.bcdUSB),
            static_cast<std::uint8_t>(d.bcdUSB >> 8),
            d.bDeviceClass,
            d.bDeviceSubClass,
            d.bDeviceProtocol,
            d.bMaxPacketSize0,
            static_cast<std::uint8_t>(d.idVendor),
            static_cast<std::uint8_t>(d.idVendor >> 8),
            static_cast<std::uint8_t>(d.idProduct),
            static_cast<std::uint8_t>(d.idProduct >> 8),
            static_cast<std::uint8_t>(d.bcdDevice),
            static_cast<std::uint8_t>(d.bcdDevice >> 8),
            d.iManufacturer,
            d.iProduct,
            d.iSerialNumber,
            d.bNumConfigurations};
}

std::array<std::uint8_t, 9> Serialize(const libusb_interface_descriptor &d)
{
    return {d.bLength,           d.bDescriptorType,    d.bInterfaceNumber,
            d.bAlternateSetting, d.bNumEndpoints,      d.bInterfaceClass,
            d.bInterfaceSubClass, d.bInterfaceProtocol, d.iInterface};
}

// A zero in a match entry is a wildcard that fits any value.
bool Fits(std::uint8_t wanted, std::uint8_t actual)
{
    return wanted == 0 || wanted == actual;
}

bool FitsId(std::uint16_t wanted, std::uint16_t actual)
{
    return wanted == 0 || wanted == actual;
}

// Owns the active configuration descriptor for one scope. config stays null when libusb cannot
// supply it, and every use checks for that.
struct ConfigDescriptor {
    libusb_config_descriptor *config = nullptr;
    explicit ConfigDescriptor(libusb_device *device)
    {
        if (libusb_get_active_config_descriptor(device, &config) != 0)
            config = nullptr;
    }
    ~ConfigDescriptor()
    {
        if (config)
            libusb_free_config_descriptor(config);
    }
    ConfigDescriptor(const ConfigDescriptor &) = delete;
    ConfigDescriptor &operator=(const ConfigDescriptor &) = delete;

    // Only alternate setting 0 is examined. An out-of-range index, including -1 from a match
    // without an interface, gives null.
    const libusb_interface_descriptor *Alternate0(int index) const
    {
        if (!config || index < 0 || index >= config->bNumInterfaces
            || config->interface[index].num_altsetting < 1)
            return nullptr;
        return &config->interface[index].altsetting[0];
    }
};

void ReportOpenFailure(libusb_device *device, int error)
{
    libusb_device_descriptor d{};
    libusb_get_device_descriptor(device, &d);
    const unsigned bus = libusb_get_bus_number(device);
    const unsigned address = libusb_get_device_address(device);
    if (error == LIBUSB_ERROR_ACCESS) {
        std::fprintf(stderr,
                     "wdapi1010.dll: no permission to open USB device %04x:%04x (bus %03u, "
                     "address %03u); install the udev rule %s, then unplug and replug the "
                     "device\n",
                     d.idVendor, d.idProduct, bus, address, VK_UDEV_RULE_PATH);
    } else if (error == LIBUSB_ERROR_BUSY) {
        std::fprintf(stderr,
                     "wdapi1010.dll: USB device %04x:%04x (bus %03u, address %03u) is in use by "
                     "another program\n",
                     d.idVendor, d.idProduct, bus, address);
    } else {
        std::fprintf(stderr, "wdapi1010.dll: cannot open USB device %04x:%04x (bus %03u, address %03u): %s\n",
                     d.idVendor, d.idProduct, bus, address, libusb_strerror(error));
    }
}

} // namespace

// Maps libusb error codes to module status codes; anything not listed becomes kStatusFailed.
Status StatusFromLibusb(int error)
{
    switch (error) {
    case LIBUSB_SUCCESS: return wdcore::kStatusSuccess;
    case LIBUSB_ERROR_TIMEOUT: return wdcore::kStatusTimeout;
    case LIBUSB_ERROR_NO_DEVICE: return wdcore::kStatusDeviceGone;
    case LIBUSB_ERROR_PIPE: return wdcore::kStatusStall;
    case LIBUSB_ERROR_OVERFLOW: return wdcore::kStatusOverflow;
    case LIBUSB_ERROR_BUSY: return wdcore::kStatusBusy;
    case LIBUSB_ERROR_IO: return wdcore::kStatusIoError;
    case LIBUSB_ERROR_ACCESS: return wdcore::kStatusAccessDenied;
    case LIBUSB_ERROR_NOT_FOUND: return wdcore::kStatusNotFound;
    case LIBUSB_ERROR_NOT_SUPPORTED: return wdcore::kStatusNotSupported;
    case LIBUSB_ERROR_INVALID_PARAM: return wdcore::kStatusInvalidParameter;
    case LIBUSB_ERROR_NO_MEM: return wdcore::kStatusNoMemory;
    default: return wdcore::kStatusFailed;
    }
}

bool LibusbClosesSafelyAfterGoneAltSetting()
{
    const libusb_version *v = libusb_get_version();
    return std::tie(v->major, v->minor, v->micro) >= std::make_tuple(std::uint16_t(1), std::uint16_t(0), std::uint16_t(27));
}

std::shared_ptr<Device> FindDevice(void *handle)
{
    std::lock_guard lock(g_registryMutex);
    auto it = g_registry.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == g_registry.end() ? nullptr : it->second;
}

// Tells a stale id from a bogus one. With g_nextId at 0x1003, an unregistered 0x1001 gives
// kStatusDeviceGone, while 0x0500 or 0x1003 give kStatusInvalidHandle.
Status MissingDeviceStatus(void *handle)
{
    // Ids are handed out in order and never reused.
    const auto id = reinterpret_cast<std::uintptr_t>(handle);
    std::lock_guard lock(g_registryMutex);
    return id >= 0x1000 && id < g_nextId ? wdcore::kStatusDeviceGone : wdcore::kStatusInvalidHandle;
}

std::size_t DeviceRecordCount()
{
    std::lock_guard lock(g_registryMutex);
    return g_registry.size();
}

// Forms the bus number, a dash and the dotted port chain: bus 3 with ports 1 and 4 gives "3-1.4".
// The result is empty when libusb reports no ports or an error.
std::string BusPath(libusb_device *device)
{
    std::uint8_t ports[8];
    const int n = libusb_get_port_numbers(device, ports, sizeof ports);
    if (n <= 0)
        return {};
    std::string path = std::to_string(libusb_get_bus_number(device)) + "-";
    for (int i = 0; i < n; ++i)
        path += (i ? "." : "") + std::to_string(ports[i]);
    return path;
}

std::string CutUtf8(const std::string &text, std::size_t max)
{
    if (text.size() <= max)
        return text;
    // Backs up from the cut point until text[n] starts a character. If max is 4 and bytes 3 and 4
    // form one 2-byte character, n ends at 3.
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n; // text[n] continues a character: cut before that character
    return text.substr(0, n);
}

std::string StringDescriptorToUtf8(const unsigned char *descriptor, int length)
{
    if (length < 2 || descriptor[1] != LIBUSB_DT_STRING)
        return {};
    // bLength may claim fewer bytes than were read, so the smaller of the two bounds the loop.
    const int end = std::min<int>(length, descriptor[0]);
    std::string out;
    // Reads UTF-16LE code units from byte 2 onward; an odd trailing byte is dropped.
    for (int i = 2; i + 1 < end; i += 2) {
        char32_t c = char32_t(descriptor[i] | descriptor[i + 1] << 8);
        // A high surrogate followed by a low one combines into one code point: 0xD83D then 0xDE00
        // gives 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < end) {
            const char32_t low = char32_t(descriptor[i + 2] | descriptor[i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD; // a lone surrogate
        // A zero code unit ends the text early.
        if (c == 0)
            break;
        AppendUtf8(out, c);
    }
    return out;
}

Driver::Driver(const wdapi::MatchEntry *table, std::uint32_t count, const wdapi::EventTable &events)
    : table_(table, table + count), events_(events)
{
}

Status Driver::Start()
{
    if (int r = libusb_init(&context_); r != 0) {
        context_ = nullptr;
        return StatusFromLibusb(r);
    }
    // Without hot-plug support nothing would report arrivals. The context stays for the destructor
    // to exit.
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return wdcore::kStatusNotSupported;

    // One entry: let libusb filter. Several: take all and filter in Match().
    const bool single = table_.size() == 1;
    // With a single entry, a zero field still means any. With several entries every filter is
    // relaxed, so Match sees every device.
    const auto id = [&](std::uint16_t v) { return single && v ? int(v) : LIBUSB_HOTPLUG_MATCH_ANY; };
    const int deviceClass = single && table_[0].DeviceClass ? table_[0].DeviceClass : LIBUSB_HOTPLUG_MATCH_ANY;
    libusb_hotplug_callback_handle callback;
    // Reports the devices present now from inside this call, on this thread.
    int r = libusb_hotplug_register_callback(
        context_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
        LIBUSB_HOTPLUG_ENUMERATE, id(table_[0].VendorId), id(table_[0].ProductId), deviceClass,
        &Driver::OnHotplug, this, &callback);
    if (r != 0)
        return StatusFromLibusb(r);
    // Kept so the destructor can deregister the callback.
    callbacks_.push_back(callback);

    running_ = true;
    thread_ = std::thread(&Driver::Run, this);
    return wdcore::kStatusSuccess;
}

Driver::~Driver()
{
    // Cleared first so Run's loop and HandleQueued stop after their current step; the join below
    // then waits for that.
    running_ = false;
    // Deregistering wakes libusb_handle_events on the event thread.
    for (auto callback : callbacks_)
        libusb_hotplug_deregister_callback(context_, callback);
    if (context_)
        libusb_interrupt_event_handler(context_);
    if (thread_.joinable())
        thread_.join();

    // After the join only this thread touches devices_, pending_ and queue_. Each entry holds its
    // own libusb device reference, which is dropped before libusb_exit.
    for (auto &device : devices_) {
        Close(*device, wdcore::kStatusInvalidHandle);
        Unregister(device->id);
        if (device->usbDevice)
            libusb_unref_device(device->usbDevice);
        device->usbDevice = nullptr;
    }
    devices_.clear();
    for (auto &pending : pending_)
        libusb_unref_device(pending.usbDevice);
    for (auto &event : queue_)
        libusb_unref_device(event.usbDevice);
    if (context_)
        libusb_exit(context_);
}

int LIBUSB_CALL Driver::OnHotplug(libusb_context *context, libusb_device *usbDevice,
                                  libusb_hotplug_event event, void *self)
{
    auto *driver = static_cast<Driver *>(self);
    // Opening and calling handlers here would run them on whichever thread
    // happens to handle events; the event thread does it after the return.
    {
        std::lock_guard lock(driver->queueMutex_);
        // The event holds its own reference, so the device outlives this callback. HandleQueued or
        // the destructor drops it.
        driver->queue_.push_back(
            {event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? Kind::Arrived : Kind::Left,
             libusb_ref_device(usbDevice)});
    }
    // When libusb calls this on another thread, the interrupt wakes the event thread from its wait
    // so the queued event is handled at once.
    if (std::this_thread::get_id() != driver->eventThreadId_.load())
        libusb_interrupt_event_handler(context);
    return 0;
}

void Driver::Run()
{
    eventThreadId_ = std::this_thread::get_id();
    while (running_) {
        HandleQueued();
        RetryOpens();
        // With nothing pending the wait is kIdleWait. Otherwise it is the time to the earliest
        // retry, never negative and never longer than kIdleWait.
        auto wait = std::chrono::duration_cast<std::chrono::microseconds>(kIdleWait);
        if (!pending_.empty()) {
            auto next = pending_.front().next;
            for (const auto &p : pending_)
                next = std::min(next, p.next);
            wait = std::clamp(std::chrono::duration_cast<std::chrono::microseconds>(
                                  next - std::chrono::steady_clock::now()),
                              std::chrono::microseconds(0), wait);
        }
        // libusb takes a timeval, so 1,250,000 µs becomes 1 s and 250,000 µs.
        timeval tv{static_cast<time_t>(wait.count() / 1000000),
                   static_cast<suseconds_t>(wait.count() % 1000000)};
        libusb_handle_events_timeout_completed(context_, &tv, nullptr);
    }
}

void Driver::HandleQueued()
{
    for (;;) {
        Event event;
        {
            std::lock_guard lock(queueMutex_);
            // running_ is checked under the lock on every round, so shutdown stops draining
            // between events. Whatever is left is released by the destructor.
            if (queue_.empty() || !running_)
                return;
            event = queue_.front();
            queue_.pop_front();
        }
        if (event.kind == Kind::Arrived)
            HandleArrival(event.usbDevice);
        else
            HandleDeparture(event.usbDevice);
        // Drops the reference taken in OnHotplug; code that keeps the device took its own.
        libusb_unref_device(event.usbDevice);
    }
}

bool Driver::Known(libusb_device *usbDevice) const
{
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const PendingOpen &p) { return p.usbDevice == usbDevice; })
        || std::any_of(devices_.begin(), devices_.end(), [&](const auto &d) {
               return d->present && d->usbDevice == usbDevice;
           });
}

void Driver::HandleArrival(libusb_device *usbDevice)
{
    int interfaceIndex;
    // A device may be reported twice (enumeration and the uevent).
    if (Known(usbDevice) || !Match(usbDevice, interfaceIndex))
        return;
    PendingOpen pending;
    pending.usbDevice = libusb_ref_device(usbDevice);
    // next equals arrived, so the first open attempt comes on the next RetryOpens pass.
    pending.arrived = pending.next = std::chrono::steady_clock::now();
    CopyText(pending.entry.BusPath, BusPath(usbDevice));
    char node[64];
    // The bus and address are printed as three digits each: bus 1, address 7 gives
    // /dev/bus/usb/001/007.
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", unsigned(libusb_get_bus_number(usbDevice)),
                  unsigned(libusb_get_device_address(usbDevice)));
    CopyText(pending.entry.DevNode, node);
    pending_.push_back(pending);
}

void Driver::HandleDeparture(libusb_device *usbDevice)
{
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->usbDevice == usbDevice) {
            // listed is read before erase invalidates the iterator. The list is republished only
            // when the unit was shown in it.
            const bool listed = it->listed;
            libusb_unref_device(it->usbDevice);
            pending_.erase(it);
            if (listed)
                PublishUnopened();
            return;
        }
    }
    // A departure without an arrival finds nothing.
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
        const std::shared_ptr<Device> device = *it;
        if (!device->present || device->usbDevice != usbDevice)
            continue;
        // Marked absent first, so Known no longer matches the unit while the close and the handler
        // run.
        device->present = false;
        Close(*device, wdcore::kStatusDeviceGone);
        libusb_unref_device(device->usbDevice);
        device->usbDevice = nullptr;
        // Only units the attach handler accepted get a detach call.
        if (device->accepted && events_.Detach)
            events_.Detach(reinterpret_cast<void *>(device->id), events_.UserData);
        // The record goes with the unit; its id now answers "gone" (see
        // MissingDeviceStatus), and a transfer still running keeps the
        // record alive until it returns.
        Unregister(device->id);
        devices_.erase(it);
        return;
    }
}

// Rebuilds the public list from listed pending units, leaving out opened, which TryOpen still
// holds in pending_ when it calls this. The swap happens under the list's own mutex, so
// UnopenedDevices never sees a half-built list.
void Driver::PublishUnopened(const libusb_device *opened)
{
    std::vector<wdapi::UnopenedDevice> listed;
    for (const auto &p : pending_)
        if (p.listed && p.usbDevice != opened)
            listed.push_back(p.entry);
    std::lock_guard lock(unopenedMutex_);
    unopened_.swap(listed);
}

std::uint32_t Driver::UnopenedDevices(wdapi::UnopenedDevice *out, std::uint32_t max) const
{
    std::lock_guard lock(unopenedMutex_);
    // Copies at most max entries but returns the full count, so a caller can pass null or 0 to
    // learn the buffer size needed.
    const std::size_t n = std::min<std::size_t>(max, unopened_.size());
    if (out)
        std::copy_n(unopened_.begin(), n, out);
    return static_cast<std::uint32_t>(unopened_.size());
}

void Driver::RetryOpens()
{
    const auto now = std::chrono::steady_clock::now();
    // Handlers may take a while; keep the arrival order among the pending.
    for (std::size_t i = 0; i < pending_.size() && running_;) {
        if (pending_[i].next > now) {
            ++i;
            continue;
        }
        // TryOpen works on a copy, which is written back on failure with its new attempts, status
        // and retry time.
        PendingOpen pending = pending_[i];
        const bool wasListed = pending.listed;
        const Status wasStatus = pending.entry.Status;
        if (TryOpen(pending)) {
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            libusb_unref_device(pending.usbDevice);
        } else {
            pending_[i] = pending;
            ++i;
        }
        // The public list is rebuilt only when the unit's listing or shown status changed.
        if (pending.listed != wasListed || pending.entry.Status != wasStatus)
            PublishUnopened();
    }
}

int Driver::OpenAndClaim(libusb_device *usbDevice, int interfaceIndex, libusb_device_handle *&handle,
                         int &claimed)
{
    handle = nullptr;
    claimed = -1;
    if (int r = libusb_open(usbDevice, &handle); r != 0) {
        handle = nullptr;
        return r;
    }
    // Lets libusb detach a kernel driver when an interface is claimed and reattach it on release.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    // Claimed now, so that a unit another program holds is known as such.
    ConfigDescriptor config(usbDevice);
    if (const auto *alt = config.Alternate0(interfaceIndex)) {
        const int r = libusb_claim_interface(handle, alt->bInterfaceNumber);
        // Busy and access failures close the handle and count as a refused open, so the unit is
        // retried later.
        if (r == LIBUSB_ERROR_BUSY || r == LIBUSB_ERROR_ACCESS) {
            libusb_close(handle);
            handle = nullptr;
            return r;
        }
        // Any other failure is left to the program's interface selection.
        if (r == 0)
            claimed = alt->bInterfaceNumber;
    }
    // 0 also covers a device with no matching interface and a claim that failed for another
    // reason; claimed stays -1 in both cases.
    return 0;
}

bool Driver::TryOpen(PendingOpen &pending)
{
    // Match runs again only to recover the interface index; the unit already matched on arrival.
    int interfaceIndex = -1;
    Match(pending.usbDevice, interfaceIndex);
    libusb_device_handle *handle = nullptr;
    int claimed = -1;
    if (int r = OpenAndClaim(pending.usbDevice, interfaceIndex, handle, claimed); r != 0) {
        const auto now = std::chrono::steady_clock::now();
        ++pending.attempts;
        pending.entry.Status = StatusFromLibusb(r);
        // A unit already gone is not listed: its departure is on its way.
        if (!pending.listed && r != LIBUSB_ERROR_NO_DEVICE && now - pending.arrived >= kReportAfter) {
            // Reported once, because listed stays true until an open succeeds.
            ReportOpenFailure(pending.usbDevice, r);
            pending.listed = true;
        }
        // Attempts 1 to 4 wait 20 ms. From the 5th the delay doubles from 50 ms: 5 gives 50, 6
        // gives 100, 7 gives 200. From the 10th it is capped at 1000 ms.
        const int slow = std::clamp(pending.attempts - kQuickAttempts, 0, 5);
        pending.next = now
            + (pending.attempts < kQuickAttempts
                   ? kQuickDelay
                   : std::min<std::chrono::milliseconds>(kSlowDelayFirst * (1 << slow), kSlowDelayMax));
        return false;
    }
    if (pending.listed) {
        pending.listed = false;
        PublishUnopened(pending.usbDevice); // before the attach handler runs
    }

    libusb_device_descriptor dd{};
    libusb_get_device_descriptor(pending.usbDevice, &dd);
    ConfigDescriptor config(pending.usbDevice);
    const auto deviceBytes = Serialize(dd);
    // alternate stays empty when the interface index has no descriptor, and then the description's
    // interface pointer is null.
    std::array<std::uint8_t, 9> alternateBytes{};
    std::span<const std::uint8_t> alternate;
    if (const auto *alt = config.Alternate0(interfaceIndex)) {
        alternateBytes = Serialize(*alt);
        alternate = alternateBytes;
    }
    // A local: the pointer the handler receives is valid only until Attach returns.
    const wdcore::DeviceDescription description(deviceBytes, alternate);

    auto device = std::make_shared<Device>();
    // Uses the handle just opened. Up to two control transfers of kStringTimeoutMs each hold up
    // the event thread.
    device->serial = ReadSerial(handle, dd.iSerialNumber);
    device->busPath = pending.entry.BusPath;
    device->usbDevice = libusb_ref_device(pending.usbDevice);
    device->handle = handle;
    if (claimed >= 0)
        device->claimed.push_back(claimed);
    // Registered before Attach, so the id can be found while the handler runs.
    Register(device);
    devices_.push_back(device);

    void *id = reinterpret_cast<void *>(device->id);
    // A missing attach handler counts as a refusal. A refused unit keeps its record, registry
    // entry and present flag, so it is not added again, but its handle is closed.
    const bool accepted = events_.Attach && events_.Attach(id, description.Data(), events_.UserData);
    if (accepted)
        device->accepted = true;
    else
        Close(*device, wdcore::kStatusInvalidHandle);
    return true;
}

// Returns the first entry whose device fields fit and that has an interface whose alternate 0
// fits; interfaceIndex gets that interface. An entry with no interface fields still picks the
// first interface, so only a device with no readable interfaces gets -1.
const wdapi::MatchEntry *Driver::Match(libusb_device *usbDevice, int &interfaceIndex) const
{
    libusb_device_descriptor dd{};
    if (libusb_get_device_descriptor(usbDevice, &dd) != 0)
        return nullptr;
    ConfigDescriptor config(usbDevice);
    for (const auto &entry : table_) {
        if (!FitsId(entry.VendorId, dd.idVendor) || !FitsId(entry.ProductId, dd.idProduct)
            || !Fits(entry.DeviceClass, dd.bDeviceClass) || !Fits(entry.DeviceSubClass, dd.bDeviceSubClass))
            continue;
        const bool anyInterface = !entry.InterfaceClass && !entry.InterfaceSubClass && !entry.InterfaceProtocol;
        const int count = config.config ? config.config->bNumInterfaces : 0;
        for (int i = 0; i < count; ++i) {
            const auto *alt = config.Alternate0(i);
            if (alt && Fits(entry.InterfaceClass, alt->bInterfaceClass)
                && Fits(entry.InterfaceSubClass, alt->bInterfaceSubClass)
                && Fits(entry.InterfaceProtocol, alt->bInterfaceProtocol)) {
                interfaceIndex = i;
                return &entry;
            }
        }
        // Reached when no interface fits; only an entry without interface fields still takes the
        // device.
        if (anyInterface) {
            interfaceIndex = -1;
            return &entry;
        }
    }
    return nullptr;
}

void Driver::Close(Device &device, Status statusAfter)
{
    std::unique_lock lock(device.lock);
    // With leakOnClose set, the handle is parked in a static list instead of being closed, yet the
    // device still reads as closed with statusAfter.
    if (device.handle && device.leakOnClose) {
        // A small leak instead of an abort; kept reachable on purpose.
        static std::mutex parkedMutex;
        static std::vector<libusb_device_handle *> parked;
        std::lock_guard parkedLock(parkedMutex);
        parked.push_back(device.handle);
        device.handle = nullptr;
        device.closedStatus = statusAfter;
    } else if (device.handle) {
        // Interfaces are released before the handle closes. A device without a handle is left
        // untouched, so a second Close does nothing.
        for (int number : device.claimed)
            libusb_release_interface(device.handle, number);
        device.claimed.clear();
        libusb_close(device.handle);
        device.handle = nullptr;
        // Holds the status for later calls on this closed device, such as kStatusDeviceGone after
        // a departure.
        device.closedStatus = statusAfter;
    }
}

} // namespace wdlibusb
