// The virtual-device module: a simulated bus of devices behind the 14 entry
// points of wdapi1010.dll and the two optional ones (identity, unopened
// units), plus the VD_* control interface for tests.
//
// Outside tests, the devices' registers outlive the process (statefile.h),
// and the virtual-unit command plugs and unplugs devices through a control
// socket while a session runs (controlsocket.h).
//
// Thread rules: one lock (State::mutex) guards the bus, the devices, the
// handle registry, the session and the faults. Handlers run on the session's
// dispatcher thread with no lock held, so they may call back into the module.
// Device handles are checked against the registry before use, so a stale or
// foreign pointer gets a status instead of a fault. Control requests run on
// the control socket's thread and take the same lock; a plug or unplug from
// there reaches the handlers through the dispatcher, as any other does.
// Saving the state file takes State::saveMutex and then State::mutex, never
// the other way round, and does its file work without State::mutex.
#include "controlsocket.h"
#include "registers.h"
#include "runtimefolder.h"
#include "statefile.h"
#include "vdcontrol.h"

#include "core/description.h"
#include "core/dispatcher.h"
#include "core/os.h"
#include "core/status.h"
#include "usb/wdapi.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace wdcore;

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the VD_REGISTER_COUNT macro of vdcontrol.h and the register file size in step.
static_assert(vdev::kRegisterCount == VD_REGISTER_COUNT);

// The identity Matches compares against each entry of the session's match table.
constexpr std::uint16_t kVendorId = 0x03EB;
constexpr std::uint16_t kProductId = 0x6127;
constexpr std::uint8_t kDeviceClass = 0x00;    // class defined per interface
constexpr std::uint8_t kInterfaceClass = 0xFF; // vendor specific

// Byte 5 is what Matches compares with DeviceSubClass; the attach handler receives both
// descriptors through DeviceDescription.
constexpr std::uint8_t kDeviceDescriptor[18] = {
    0x12, 0x01, 0x00, 0x02, kDeviceClass, 0x00, 0x00, 0x40,
    kVendorId & 0xFF, kVendorId >> 8, kProductId & 0xFF, kProductId >> 8,
    0x00, 0x01, 0x01, 0x02, 0x03, 0x01,
};
// Byte 2 is the only interface number WDU_SetInterface accepts; bytes 6 and 7 are compared by
// Matches.
constexpr std::uint8_t kInterfaceDescriptor[9] = {
    0x09, 0x04, 0x00, 0x00, 0x02, kInterfaceClass, 0x00, 0x00, 0x00,
};

// One queued reply and the time from which ReceiveLocked may hand it out, which is later when
// VD_DelayAnswer is set.
struct Answer {
    std::vector<std::uint8_t> bytes;
    Clock::time_point readyAt;
};

// Copies text into a fixed field, always NUL-terminated, cut to fit before a
// UTF-8 character that would not.
template <std::size_t N> void CopyText(char (&field)[N], const std::string &text)
{
    // Example: with a 4-byte field, n starts at 3. If a two-byte character sits at bytes 2 and 3,
    // byte 3 is a continuation byte, so n drops to 2 and only the first two bytes are copied.
    std::size_t n = std::min(text.size(), N - 1);
    while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(field, text.data(), n);
    // Zero-fills everything past the text, so the field keeps no bytes from before.
    std::memset(field + n, 0, N - n);
}

// Longer results are cut at 31 characters by snprintf.
std::string Format(const char *format, int id)
{
    char text[32];
    std::snprintf(text, sizeof text, format, id);
    return text;
}

std::string DefaultSerial(int id)
{
    return Format("VK40R-%04d", id);
}

std::string PortOf(int number)
{
    return Format("1-%d", number);
}

// baseline starts equal to the default registers, so a device whose registers were never changed
// has nothing to save.
struct Device {
    explicit Device(int id)
        : id(id), registers(static_cast<std::uint32_t>(id)), baseline(registers.Values()),
          serial(DefaultSerial(id)), busPath(PortOf(id))
    {
    }
    const int id;
    // Set false by an unplug or VD_Reset. The Device object stays in State::devices until a reset,
    // so the VD_* calls and SaveChanges still reach it.
    bool plugged = true;
    vdev::RegisterFile registers;
    // The registers as the state file had them when last read or written by
    // this process; what differs from them is this process's to save.
    vdev::Registers baseline;
    // Replies in send order; each send with a non-empty answer adds one, and each successful
    // receive takes one.
    std::deque<Answer> answers;
    // The most recent VD_REQUEST_LOG_MAX requests; requestCount counts all
    // since the last clear, so the oldest kept one has index
    // requestCount - requests.size().
    std::deque<std::vector<std::uint8_t>> requests;
    long long requestCount = 0;
    std::string serial, busPath;
    // Waited on by ReceiveLocked with State::mutex.
    std::condition_variable changed; // an answer was queued or the device left
    // Faults of this device alone (VD_RefuseWritesOf, VD_UnplugAfterSends).
    std::uint8_t refuseWritesCode = 0;
    int unplugAfterSends = 0;
};

// The opaque pointer the attach handler gets. There is a separate one per attach, so the registry
// can drop one session's handles without touching the Device.
struct DeviceHandle {
    std::shared_ptr<Device> device;
};

// Created by WDU_Init, one at a time.
struct Session {
    std::vector<wdapi::MatchEntry> table;
    wdapi::EventTable events{};
    // Only devices whose attach handler returned non-zero are here, and only they get a detach
    // call.
    std::map<int, DeviceHandle *> accepted; // until the device's detach
    // Kept until WDU_Uninit even after a detach, so a stale handle still points at live memory
    // while the registry check turns it away.
    std::vector<std::unique_ptr<DeviceHandle>> handles; // freed by WDU_Uninit
    Dispatcher dispatcher; // last: stops before the rest is destroyed
};

// countdown n makes the n-th call from now return status once; 0 means off.
struct TransferFault {
    int countdown = 0;
    Status status = 0;
};

struct State {
    std::mutex mutex;
    // bus holds only plugged devices. devices also keeps unplugged ones, for VD_GetRegister and
    // SaveChanges.
    std::vector<std::shared_ptr<Device>> bus; // plugged, in plug order
    std::map<int, std::shared_ptr<Device>> devices; // every device since the last reset
    int nextId = 1;
    std::shared_ptr<Session> session;
    // A handle is usable only while it is in this set: added by DeliverAttach and removed on a
    // refused attach or at WDU_Uninit.
    std::set<const void *> handles; // valid device handles

    std::vector<wdapi::UnopenedDevice> unopened;

    Status failInit = 0;
    Status failMutexCreate = 0;
    Status failSetInterface = 0;
    Status failIdentity = 0;
    TransferFault failEventCreate;
    TransferFault failTransfer[2]; // send, receive
    // -1: answers are not cut.
    int shortAnswer = -1;
    int refuseWrites = 0;  // exception code for every write request; 0: none
    int delayMs = 0;
    bool unplugAfterSend = false;

    // The runtime folder in use; empty when the devices are the process's
    // own (under tests).
    std::string folder;
    // Saves within this process run one at a time; FolderLock orders saves across processes.
    std::mutex saveMutex;
    // Taken without State::mutex. ControlServer::Stop answers a request being served first, and
    // that request's handler takes State::mutex.
    std::mutex controlMutex; // starts and stops of the control socket
    vdev::ControlServer control;
};

// A bus holds at most this many devices, as a USB bus does.
constexpr int kMaxPlugged = 127;

// The format attribute lets the compiler check arguments against the format; messages past 1023
// bytes are cut.
void Warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Warn(const char *format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::string text = "wdapi1010.dll (virtual): ";
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    text.append(buffer).append("\n");
    std::fputs(text.c_str(), stderr);
}

// The registers stored for every unit; none when the file cannot be used.
vdev::StoredUnits ReadStored(const std::string &folder)
{
    // An empty folder means isolation: nothing stored, no file read.
    vdev::StoredUnits units;
    if (folder.empty())
        return units;
    std::string error;
    const std::string path = vdev::StatePath(folder);
    // ReadStoredUnits leaves units empty on failure, so every device starts from its defaults.
    if (!vdev::ReadStoredUnits(path, units, error))
        Warn("ignoring %s (%s): units start from their defaults", path.c_str(), error.c_str());
    return units;
}

// Declared ahead because S() plugs the starting devices.
void PlugLocked(State &s, const std::shared_ptr<Device> &device, const vdev::StoredUnits &stored);

// How many devices the process starts with: VK_VIRTUAL_UNITS, 1 by default.
int UnitsAtStart()
{
    const char *text = std::getenv("VK_VIRTUAL_UNITS");
    if (!text)
        return 1;
    char *end = nullptr;
    errno = 0;
    const long count = std::strtol(text, &end, 10);
    // Refuses "", "3x", "-1", " 2", "+2" and 200. The first-character check catches a sign or
    // leading space that strtol would accept.
    if (end == text || *end || errno || count < 0 || count > kMaxPlugged || !(*text >= '0' && *text <= '9')) {
        Warn("VK_VIRTUAL_UNITS=%s is not a number from 0 to %d: starting with 1 unit", text, kMaxPlugged);
        return 1;
    }
    return static_cast<int>(count);
}

// The runtime folder, unless VK_VIRTUAL_ISOLATED=1 keeps the devices to the
// process (as tests do).
std::string FolderAtStart()
{
    const char *isolated = std::getenv("VK_VIRTUAL_ISOLATED");
    // Any non-empty value other than "0" isolates; unset, "" or "0" uses the runtime folder.
    if (isolated && std::strcmp(isolated, "0") != 0 && *isolated)
        return {};
    // The folder is created if missing; on failure the path is empty and the process runs
    // isolated.
    const vdev::RuntimeFolder folder = vdev::OpenRuntimeFolder(nullptr, true);
    if (!folder)
        Warn("%s: virtual units keep no registers between runs and cannot be plugged from outside",
             folder.problem.c_str());
    return folder.path;
}

// Never destroyed, so nothing runs into a dead lock during process exit.
// VK_VIRTUAL_UNITS devices (one by default) are plugged in from the start,
// so the tool shows live devices.
State &S()
{
    // Built once by a function-local static. PlugLocked runs without State::mutex here because no
    // other thread can reach the state yet. No session exists yet either, so no attach is posted;
    // WDU_Init posts those.
    static State *state = [] {
        auto *s = new State;
        s->folder = FolderAtStart();
        const vdev::StoredUnits stored = ReadStored(s->folder);
        for (int n = UnitsAtStart(); n > 0; --n)
            PlugLocked(*s, std::make_shared<Device>(s->nextId++), stored);
        return s;
    }();
    return *state;
}

// Atomic because handlers update them on the dispatcher thread without a lock, while tests read
// them from their own thread.
std::atomic<int> g_attachCalls{0};
std::atomic<int> g_detachCalls{0};
std::atomic<int> g_lastHandlerOnModuleThread{0};

// With countdown 2, the first call lowers it to 1 and returns 0. The second call lowers it to 0
// and returns status, clearing it. The fault fires once.
Status TakeFault(TransferFault &fault)
{
    if (fault.countdown <= 0 || --fault.countdown > 0)
        return 0;
    return std::exchange(fault.status, 0);
}

// Hook for the core's object creation. A mutex fault fails every creation while it is set; an
// event fault fails only on the counted call.
Status CreateFault(CreateKind kind)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    return kind == CreateKind::Mutex ? s.failMutexCreate : TakeFault(s.failEventCreate);
}

// Installs the hook during static initialization, before any entry point runs.
[[maybe_unused]] const bool g_hookInstalled = (SetCreateFaultHook(&CreateFault), true);

// A zero field in an entry matches anything; vendor and product must always match. If no entry
// matches, the session gets no attach events at all.
bool Matches(const Session &session)
{
    return std::any_of(session.table.begin(), session.table.end(), [](const wdapi::MatchEntry &e) {
        return e.VendorId == kVendorId && e.ProductId == kProductId &&
               (e.DeviceClass == 0 || e.DeviceClass == kDeviceClass) &&
               (e.DeviceSubClass == 0 || e.DeviceSubClass == kDeviceDescriptor[5]) &&
               (e.InterfaceClass == 0 || e.InterfaceClass == kInterfaceClass) &&
               (e.InterfaceSubClass == 0 || e.InterfaceSubClass == kInterfaceDescriptor[6]) &&
               (e.InterfaceProtocol == 0 || e.InterfaceProtocol == kInterfaceDescriptor[7]);
    });
}

// Runs on the dispatcher thread.
void DeliverAttach(Session *session, std::shared_ptr<Device> device)
{
    State &s = S();
    auto owned = std::make_unique<DeviceHandle>();
    DeviceHandle *handle = owned.get();
    handle->device = device;
    {
        // The handle is registered before the handler runs, so the handler can already use it. The
        // lock is released across the call so the handler may call back into the module.
        std::lock_guard lock(s.mutex);
        s.handles.insert(handle);
        session->handles.push_back(std::move(owned));
    }
    const DeviceDescription description(kDeviceDescriptor, kInterfaceDescriptor);
    g_lastHandlerOnModuleThread = session->dispatcher.OnDispatcherThread();
    const std::int32_t accepted =
        session->events.Attach(handle, description.Data(), session->events.UserData);
    ++g_attachCalls;

    // Accepted handles are remembered by device id, which is how DeliverDetach finds them.
    std::lock_guard lock(s.mutex);
    if (accepted)
        session->accepted[device->id] = handle;
    else
        s.handles.erase(handle); // a refused device gets no usable handle
}

// Runs on the dispatcher thread.
void DeliverDetach(Session *session, int id)
{
    // The handle stays in State::handles after the detach, until WDU_Uninit. Calls on it then
    // return kStatusDeviceGone rather than kStatusInvalidHandle.
    State &s = S();
    DeviceHandle *handle = nullptr;
    {
        std::lock_guard lock(s.mutex);
        auto it = session->accepted.find(id);
        if (it == session->accepted.end())
            return;
        handle = it->second;
        session->accepted.erase(it);
    }
    // WDU_Init requires only an attach handler; without a detach handler the entry is still
    // dropped from accepted.
    if (!session->events.Detach)
        return;
    g_lastHandlerOnModuleThread = session->dispatcher.OnDispatcherThread();
    session->events.Detach(handle, session->events.UserData);
    ++g_detachCalls;
}

// Nothing is posted without a session or when its table matches no entry. The raw session pointer
// in the task belongs to the session that owns the dispatcher running it.
void PostAttachLocked(State &s, const std::shared_ptr<Device> &device)
{
    if (s.session && Matches(*s.session))
        s.session->dispatcher.Post([session = s.session.get(), device] { DeliverAttach(session, device); });
}

// Puts a new device on the bus with the registers stored for its serial
// number, if any.
void PlugLocked(State &s, const std::shared_ptr<Device> &device, const vdev::StoredUnits &stored)
{
    // The stored registers replace the defaults and also become the baseline, so nothing is saved
    // unless this process changes them.
    if (auto it = stored.find(device->serial); it != stored.end()) {
        device->registers.Restore(it->second);
        device->baseline = it->second;
    }
    s.bus.push_back(device);
    s.devices[device->id] = device;
    PostAttachLocked(s, device);
}

// Writes what this process changed in its devices into the state file,
// merged with what other processes stored there meanwhile. Call it without
// State::mutex held.
void SaveChanges()
{
    // Takes a snapshot under State::mutex and does the file work without it. Devices whose serial
    // cannot be stored, an empty one for example, are never saved.
    State &s = S();
    std::lock_guard saving(s.saveMutex);
    std::string folder;
    std::vector<vdev::UnitChange> changes;
    std::vector<std::shared_ptr<Device>> changed;
    {
        std::lock_guard lock(s.mutex);
        folder = s.folder;
        if (folder.empty())
            return;
        for (const auto &[id, device] : s.devices) {
            if (device->registers.Values() != device->baseline && vdev::CanStoreSerial(device->serial)) {
                changes.push_back({device->serial, device->registers.Values(), device->baseline});
                changed.push_back(device);
            }
        }
    }
    if (changes.empty())
        return;
    const std::string path = vdev::StatePath(folder);
    vdev::FolderLock folderLock(folder); // other processes merge one at a time
    vdev::StoredUnits units;
    std::string error;
    // If the read fails, units is empty, so the file is rewritten with only this process's changed
    // units.
    if (!vdev::ReadStoredUnits(path, units, error))
        Warn("%s could not be read (%s) and is written anew", path.c_str(), error.c_str());
    vdev::MergeChanges(units, changes);
    // After a failed write the baselines stay as they were, so the same changes are tried again at
    // the next save.
    if (!vdev::WriteStoredUnits(path, units, error)) {
        Warn("%s", error.c_str());
        return;
    }
    // Baselines move only for registers that were saved. A register changed again after the
    // snapshot still differs from its new baseline and goes out with the next save.
    std::lock_guard lock(s.mutex);
    for (std::size_t k = 0; k < changes.size(); ++k)
        for (int reg = 0; reg < vdev::kRegisterCount; ++reg)
            if (changes[k].current[reg] != changes[k].baseline[reg])
                changed[k]->baseline[reg] = changes[k].current[reg];
}

// Wakes receivers waiting on the device, which then return kStatusDeviceGone, and posts a detach
// when a session exists. Returns false when the id is not plugged.
bool UnplugLocked(State &s, int id)
{
    auto it = std::find_if(s.bus.begin(), s.bus.end(), [id](const auto &d) { return d->id == id; });
    if (it == s.bus.end())
        return false;
    std::shared_ptr<Device> device = *it;
    s.bus.erase(it);
    device->plugged = false;
    device->changed.notify_all();
    if (s.session)
        s.session->dispatcher.Post([session = s.session.get(), id] { DeliverDetach(session, id); });
    return true;
}

std::shared_ptr<Device> DeviceOfHandleLocked(State &s, void *handle)
{
    // The set lookup comes before the cast, so a pointer never handed out is never dereferenced.
    if (!handle || !s.handles.count(handle))
        return nullptr;
    return static_cast<DeviceHandle *>(handle)->device;
}

std::shared_ptr<Device> DeviceByIdLocked(State &s, int id)
{
    auto it = s.devices.find(id);
    return it == s.devices.end() ? nullptr : it->second;
}

// Every send is logged. Unless refused, it is served, and its answer is queued for a receive. The
// lock is released before SaveChanges, which takes saveMutex before State::mutex, and before
// WaitIdle, since the detach handler may call back in.
Status SendLocked(State &s, std::unique_lock<std::mutex> &lock, const std::shared_ptr<Device> &device,
                  const std::uint8_t *buffer, std::uint32_t length, std::uint32_t *transferred)
{
    std::vector<std::uint8_t> request(buffer, buffer + length);
    // Commits() before and after Serve show whether this request wrote the apply marker.
    const std::uint32_t commits = device->registers.Commits();
    // Write requests are function 6 and 16; a refusal answers them without touching the registers.
    const bool write = !request.empty() && (request[0] == 0x06 || request[0] == 0x10);
    // A refusal of this unit alone, else of every unit.
    const int refusal = device->refuseWritesCode ? device->refuseWritesCode : s.refuseWrites;
    std::vector<std::uint8_t> answer = write && refusal
        ? std::vector<std::uint8_t>{static_cast<std::uint8_t>(request[0] | 0x80), static_cast<std::uint8_t>(refusal)}
        : device->registers.Serve(request);
    const bool committed = device->registers.Commits() != commits;
    // Bounded: the tool polls for as long as it runs.
    if (device->requests.size() >= VD_REQUEST_LOG_MAX)
        device->requests.pop_front();
    device->requests.push_back(std::move(request));
    ++device->requestCount;
    if (!answer.empty()) {
        // The answer becomes ready delayMs after the send; ReceiveLocked waits for that time.
        device->answers.push_back({std::move(answer), Clock::now() + std::chrono::milliseconds(s.delayMs)});
        device->changed.notify_all();
    }
    // A send always accepts the whole buffer.
    if (transferred)
        *transferred = length;
    std::shared_ptr<Session> detaching;
    // The per-device countdown: n = 2 unplugs after the second send from now. When it fires, the
    // one-shot VD_UnplugAfterSend flag stays set for a later send.
    const bool unplugThis = device->unplugAfterSends > 0 && --device->unplugAfterSends == 0;
    if (s.unplugAfterSend || unplugThis) {
        if (!unplugThis)
            s.unplugAfterSend = false;
        // A copy of the session, so the wait below still works if WDU_Uninit clears s.session
        // after the unlock.
        detaching = s.session;
        UnplugLocked(s, device->id);
    }
    lock.unlock();
    // Settings a unit took are stored at once, as a unit keeps them.
    if (committed)
        SaveChanges();
    if (detaching)
        detaching->dispatcher.WaitIdle(); // the detach handler has returned
    return kStatusSuccess;
}

// Waits for the first queued answer to become ready. An answer longer than length is cut, and the
// rest is dropped with it. With timeoutMs 0 and no answer ready, it returns kStatusTimeout at
// once.
Status ReceiveLocked(State &s, std::unique_lock<std::mutex> &lock, const std::shared_ptr<Device> &device,
                     std::uint8_t *buffer, std::uint32_t length, std::uint32_t *transferred,
                     std::uint32_t timeoutMs)
{
    const bool unlimited = timeoutMs == wdapi::kInfinite;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Checked after each wake, so an unplug ends a wait.
        if (!device->plugged)
            return kStatusDeviceGone;
        const Clock::time_point now = Clock::now();
        if (!device->answers.empty() && device->answers.front().readyAt <= now) {
            const std::vector<std::uint8_t> &bytes = device->answers.front().bytes;
            std::size_t n = std::min<std::size_t>(bytes.size(), length);
            if (s.shortAnswer >= 0)
                n = std::min<std::size_t>(n, static_cast<std::size_t>(s.shortAnswer));
            if (n)
                std::memcpy(buffer, bytes.data(), n);
            if (transferred)
                *transferred = static_cast<std::uint32_t>(n);
            device->answers.pop_front();
            return kStatusSuccess;
        }
        if (!unlimited && now >= deadline)
            return kStatusTimeout;
        // A late answer stays queued for a later receive.
        Clock::time_point until = unlimited ? Clock::time_point::max() : deadline;
        // The wait also ends when the first queued answer becomes ready.
        if (!device->answers.empty())
            until = std::min(until, device->answers.front().readyAt);
        // Waits without a limit only when the timeout is infinite and nothing is queued; a send or
        // an unplug notifies changed.
        if (until == Clock::time_point::max())
            device->changed.wait(lock);
        else
            device->changed.wait_until(lock, until);
    }
}

// A text for one field of a control answer: no tabs or line ends.
std::string Field(std::string text)
{
    // Control bytes become '?', so a serial or port cannot break the tab- and line-separated
    // control answer.
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}

bool ValidPort(const std::string &port)
{
    // The port must leave room for the NUL in the BusPath field, so CopyText never cuts it.
    return !port.empty() && port.size() < sizeof(wdapi::DeviceIdentity{}.BusPath) &&
           std::all_of(port.begin(), port.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

std::string ListDevices()
{
    State &s = S();
    // The answer is a "tool" line with the process name, then one "unit" line per plugged device
    // in plug order.
    std::string answer = std::string("tool\t") + Field(program_invocation_short_name) + "\n";
    std::lock_guard lock(s.mutex);
    for (const auto &device : s.bus)
        answer += "unit\t" + Field(device->serial) + "\t" + Field(device->busPath) + "\n";
    return answer;
}

// The handlers have taken every plug and unplug so far.
void WaitForHandlers()
{
    // The session is copied under the lock and waited on without it, because handlers may take
    // State::mutex.
    State &s = S();
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(s.mutex);
        session = s.session;
    }
    if (session)
        session->dispatcher.WaitIdle();
}

// A new device; without a serial number, the next unused VK40R-NNNN, and
// without a port, the lowest free 1-N.
std::string PlugDevice(const std::string &serial, const std::string &port)
{
    // A serial must also fit the Serial field with its NUL, so WDU_GetDeviceIdentity reports it
    // whole.
    if (!serial.empty() && (!vdev::CanStoreSerial(serial) || serial.size() >= sizeof(wdapi::DeviceIdentity{}.Serial)))
        return "error\tnot a serial number: " + Field(serial) + "\n";
    if (!port.empty() && !ValidPort(port))
        return "error\tnot a port (digits, '-' and '.', e.g. 1-4 or 2-1.3): " + Field(port) + "\n";
    State &s = S();
    std::string folder;
    {
        std::lock_guard lock(s.mutex);
        folder = s.folder;
    }
    // The state file is read before State::mutex is taken; file work never runs under it.
    const vdev::StoredUnits stored = ReadStored(folder);
    std::string plugged;
    {
        std::lock_guard lock(s.mutex);
        const auto serialPlugged = [&s](const std::string &text) {
            return std::any_of(s.bus.begin(), s.bus.end(), [&](const auto &d) { return d->serial == text; });
        };
        const auto portPlugged = [&s](const std::string &text) {
            return std::any_of(s.bus.begin(), s.bus.end(), [&](const auto &d) { return d->busPath == text; });
        };
        if (static_cast<int>(s.bus.size()) >= kMaxPlugged)
            return "error\tthe bus holds " + std::to_string(kMaxPlugged) + " units already\n";
        if (!serial.empty() && serialPlugged(serial))
            return "error\ta unit " + serial + " is plugged in already\n";
        if (!port.empty() && portPlugged(port))
            return "error\tport " + port + " is taken\n";
        // Skips ids whose default serial is already plugged, for example one plugged by name as
        // VK40R-0003. The skipped ids are used up.
        while (serial.empty() && serialPlugged(DefaultSerial(s.nextId)))
            ++s.nextId;
        auto device = std::make_shared<Device>(s.nextId++);
        if (!serial.empty())
            device->serial = serial;
        device->busPath = port;
        // The lowest free port: with 1-1 and 1-3 plugged, the new device gets 1-2.
        for (int number = 1; device->busPath.empty(); ++number)
            if (!portPlugged(PortOf(number)))
                device->busPath = PortOf(number);
        // The stored registers are looked up by the final serial, so a unit plugged again by name
        // gets back what it held.
        PlugLocked(s, device, stored);
        plugged = "plugged\t" + device->serial + "\t" + device->busPath + "\n";
    }
    WaitForHandlers();
    return plugged;
}

// Unplugs the device with that serial number or port; "" the last one plugged.
std::string UnplugDevice(const std::string &unit)
{
    State &s = S();
    std::string unplugged;
    {
        std::lock_guard lock(s.mutex);
        // An empty name takes the last device on the bus, which is the one plugged last. Otherwise
        // the first device whose serial or port matches is taken.
        auto it = unit.empty() ? (s.bus.empty() ? s.bus.end() : s.bus.end() - 1)
                               : std::find_if(s.bus.begin(), s.bus.end(), [&](const auto &d) {
                                     return d->serial == unit || d->busPath == unit;
                                 });
        if (it == s.bus.end())
            return unit.empty() ? "error\tno unit is plugged in\n" : "error\tno unit " + Field(unit) + " is plugged in\n";
        unplugged = "unplugged\t" + Field((*it)->serial) + "\t" + Field((*it)->busPath) + "\n";
        UnplugLocked(s, (*it)->id);
    }
    // Runs after the lock is released, as SaveChanges needs.
    SaveChanges(); // what it holds is there when it is plugged in again
    WaitForHandlers();
    return unplugged;
}

// Every device of this process back to the registers it came with.
std::string ResetRegisters()
{
    // Covers every device since the last reset, plugged or not. Each gets its defaults from a
    // fresh RegisterFile, and the baseline is set to match, so nothing is saved. The state file
    // keeps what it holds.
    State &s = S();
    std::lock_guard lock(s.mutex);
    for (const auto &[id, device] : s.devices) {
        device->registers.Restore(vdev::RegisterFile(static_cast<std::uint32_t>(id)).Values());
        device->baseline = device->registers.Values();
    }
    return "reset\t" + std::to_string(s.devices.size()) + "\n";
}

// Splits on spaces and tabs and drops empty words. "plug\tVK40R-0009 2-1" gives a serial and a
// port. A wrong word count is answered like an unknown request.
std::string ControlRequest(const std::string &request)
{
    std::vector<std::string> words;
    for (std::size_t at = 0; at < request.size();) {
        // find_first_of returns npos on the last word; the min turns it into the end of the text.
        const std::size_t end = std::min(request.find_first_of(" \t", at), request.size());
        if (end > at)
            words.push_back(request.substr(at, end - at));
        at = end + 1;
    }
    const std::size_t n = words.size();
    const std::string command = n ? words[0] : std::string();
    if (command == "list" && n == 1)
        return ListDevices();
    if (command == "plug" && n <= 3)
        return PlugDevice(n > 1 ? words[1] : std::string(), n > 2 ? words[2] : std::string());
    if (command == "unplug" && n <= 2)
        return UnplugDevice(n > 1 ? words[1] : std::string());
    if (command == "reset" && n == 1)
        return ResetRegisters();
    return "error\tunknown request: " + Field(request) + "\n";
}

void StartControl()
{
    State &s = S();
    std::lock_guard control(s.controlMutex);
    std::string folder;
    {
        std::lock_guard lock(s.mutex);
        // The session is checked again because WDU_Init released State::mutex before calling this.
        // An isolated process (empty folder) opens no socket.
        if (!s.session)
            return;
        folder = s.folder;
    }
    std::string error;
    if (!folder.empty() && !s.control.Start(folder, &ControlRequest, error))
        Warn("%s: units cannot be plugged from outside", error.c_str());
}

void StopControl()
{
    State &s = S();
    std::lock_guard control(s.controlMutex);
    s.control.Stop();
}

} // namespace

extern "C" {

WDCORE_EXPORT std::uint32_t WDU_Init(void **driver, const wdapi::MatchEntry *table, std::uint32_t count,
                                     const wdapi::EventTable *events, std::uint32_t /*options*/)
{
    // *driver is cleared first, so the caller holds null after any failure.
    if (driver)
        *driver = nullptr;
    if (!driver || !table || count == 0 || !events || !events->Attach)
        return kStatusInvalidParameter;
    State &s = S();
    std::unique_lock lock(s.mutex);
    if (s.failInit)
        return s.failInit;
    // Only one session at a time; a second WDU_Init gets kStatusBusy.
    if (s.session)
        return kStatusBusy;
    auto session = std::make_shared<Session>();
    session->table.assign(table, table + count);
    session->events = *events;
    s.session = session;
    // Each plugged device gets an attach, in plug order, if the table matches.
    for (const auto &device : s.bus)
        PostAttachLocked(s, device);
    *driver = session.get();
    lock.unlock();
    // Started after the unlock; StartControl takes controlMutex and then State::mutex itself.
    StartControl();
    return kStatusSuccess;
}

WDCORE_EXPORT void WDU_Uninit(void *driver)
{
    if (!driver)
        return;
    State &s = S();
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(s.mutex);
        // A call from a handler on the dispatcher thread, or with a driver that is not the current
        // session, is ignored.
        if (!s.session || s.session.get() != driver || s.session->dispatcher.OnDispatcherThread())
            return;
    }
    StopControl(); // no plug from outside while the session ends
    {
        std::lock_guard lock(s.mutex);
        // Checked again because another thread may have ended the session while the control socket
        // stopped.
        if (!s.session || s.session.get() != driver)
            return;
        session = std::move(s.session);
    }
    session->dispatcher.Stop(); // events already queued still reach their handlers
    {
        std::lock_guard lock(s.mutex);
        // Handles are unregistered only after the dispatcher stopped and every queued handler ran.
        // From then on, calls with them return kStatusInvalidHandle; the objects are freed with
        // the session.
        for (const auto &handle : session->handles)
            s.handles.erase(handle.get());
    }
    SaveChanges(); // counters that moved since the last settings were taken
}

WDCORE_EXPORT std::uint32_t WDU_SetInterface(void *device, std::uint32_t interfaceNumber,
                                             std::uint32_t alternateSetting)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<Device> d = DeviceOfHandleLocked(s, device);
    if (!d)
        return kStatusInvalidHandle;
    if (!d->plugged)
        return kStatusDeviceGone;
    if (s.failSetInterface)
        return s.failSetInterface;
    // Only the interface number from the descriptor, with alternate setting 0, succeeds.
    return interfaceNumber == kInterfaceDescriptor[2] && alternateSetting == 0 ? kStatusSuccess
                                                                               : kStatusNotFound;
}

WDCORE_EXPORT std::uint32_t WDU_TransferBulk(void *device, std::uint32_t pipe, std::uint32_t read,
                                             std::uint32_t /*options*/, void *buffer, std::uint32_t length,
                                             std::uint32_t *transferred, std::uint32_t timeoutMs)
{
    if (transferred)
        *transferred = 0;
    State &s = S();
    std::unique_lock lock(s.mutex);
    std::shared_ptr<Device> d = DeviceOfHandleLocked(s, device);
    if (!d)
        return kStatusInvalidHandle;
    if (!d->plugged)
        return kStatusDeviceGone;
    // The direction flag must agree with the pipe; a null buffer is allowed only with length 0.
    const bool send = pipe == wdapi::kPipeOut && read == 0;
    const bool receive = pipe == wdapi::kPipeIn && read == 1;
    if ((!send && !receive) || (!buffer && length))
        return kStatusInvalidParameter;
    // Counted per direction and taken before the transfer, so a failed send is not logged or
    // served.
    if (Status fault = TakeFault(s.failTransfer[receive ? 1 : 0]))
        return fault;
    auto *bytes = static_cast<std::uint8_t *>(buffer);
    return send ? SendLocked(s, lock, d, bytes, length, transferred)
                : ReceiveLocked(s, lock, d, bytes, length, transferred, timeoutMs);
}

WDCORE_EXPORT std::uint32_t WDU_GetDeviceIdentity(void *device, wdapi::DeviceIdentity *identity)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<Device> d = DeviceOfHandleLocked(s, device);
    if (!d)
        return kStatusInvalidHandle;
    if (!d->plugged)
        return kStatusDeviceGone;
    // The caller states its struct size in Size, and a smaller one is refused.
    if (!identity || identity->Size < sizeof(wdapi::DeviceIdentity))
        return kStatusInvalidParameter;
    if (s.failIdentity)
        return s.failIdentity;
    CopyText(identity->Serial, d->serial);
    CopyText(identity->BusPath, d->busPath);
    return kStatusSuccess;
}

WDCORE_EXPORT std::uint32_t WDU_GetUnopenedDevices(void *driver, wdapi::UnopenedDevice *out,
                                                   std::uint32_t max, std::uint32_t *count)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    if (!driver || !s.session || s.session.get() != driver)
        return kStatusInvalidHandle;
    if (!count || (!out && max))
        return kStatusInvalidParameter;
    // *count is always the full number of entries, even when out holds fewer; a max of 0 with a
    // null out asks only for the count.
    const std::size_t n = std::min<std::size_t>(max, s.unopened.size());
    std::copy_n(s.unopened.begin(), n, out);
    *count = static_cast<std::uint32_t>(s.unopened.size());
    return kStatusSuccess;
}

WDCORE_EXPORT void VD_Reset(void)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    // Devices on the bus are marked gone, so waiting receives return kStatusDeviceGone. No detach
    // is posted.
    for (const auto &device : s.bus) {
        device->plugged = false;
        device->changed.notify_all();
    }
    s.bus.clear();
    s.devices.clear();
    s.nextId = 1;
    s.unopened.clear();
    s.failInit = s.failMutexCreate = s.failSetInterface = s.failIdentity = 0;
    s.failEventCreate = {};
    s.failTransfer[0] = s.failTransfer[1] = {};
    s.shortAnswer = -1;
    s.refuseWrites = 0;
    s.delayMs = 0;
    s.unplugAfterSend = false;
    // With the folder cleared, SaveChanges and StartControl do nothing until VD_UseRuntimeDir.
    s.folder.clear();
    g_attachCalls = 0;
    g_detachCalls = 0;
    g_lastHandlerOnModuleThread = 0;
}

WDCORE_EXPORT int VD_Plug(void)
{
    return VD_PlugIdentified(nullptr, nullptr);
}

WDCORE_EXPORT int VD_PlugIdentified(const char *serial, const char *busPath)
{
    State &s = S();
    std::string folder;
    {
        std::lock_guard lock(s.mutex);
        folder = s.folder;
    }
    // The file is read without the lock, as in PlugDevice.
    const vdev::StoredUnits stored = ReadStored(folder);
    std::lock_guard lock(s.mutex);
    auto device = std::make_shared<Device>(s.nextId++);
    // The serial and bus path are taken as given, with no check for duplicates or length; CopyText
    // cuts them when they are reported.
    if (serial)
        device->serial = serial;
    if (busPath)
        device->busPath = busPath;
    PlugLocked(s, device, stored);
    return device->id;
}

WDCORE_EXPORT bool VD_UseRuntimeDir(const char *runtimeDir)
{
    State &s = S();
    vdev::RuntimeFolder folder;
    if (runtimeDir) {
        // The folder is opened and checked before the lock is taken. On failure path is empty,
        // which turns storage and the socket off.
        folder = vdev::OpenRuntimeFolder(runtimeDir, true);
        if (!folder)
            Warn("%s", folder.problem.c_str());
    }
    std::lock_guard lock(s.mutex);
    s.folder = folder.path;
    // A null runtimeDir returns true and turns both off.
    return !runtimeDir || folder;
}


WDCORE_EXPORT bool VD_Unplug(int id)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    return UnplugLocked(s, id);
}

WDCORE_EXPORT int VD_PluggedDevices(int *ids, int max)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    // Writes at most max ids, but always returns how many are plugged.
    for (int i = 0; ids && i < max && i < static_cast<int>(s.bus.size()); ++i)
        ids[i] = s.bus[i]->id;
    return static_cast<int>(s.bus.size());
}

WDCORE_EXPORT void VD_WaitIdle(void)
{
    State &s = S();
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(s.mutex);
        session = s.session;
    }
    if (session)
        session->dispatcher.WaitIdle();
}

WDCORE_EXPORT std::uint16_t VD_GetRegister(int id, std::uint16_t reg)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<Device> d = DeviceByIdLocked(s, id);
    // Unknown ids read 0. Unplugged devices still answer until a reset.
    return d ? d->registers.Get(reg) : 0;
}

WDCORE_EXPORT void VD_SetRegister(int id, std::uint16_t reg, std::uint16_t value)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    // Goes around staging. The value is saved at the next SaveChanges, since it now differs from
    // the baseline.
    if (std::shared_ptr<Device> d = DeviceByIdLocked(s, id))
        d->registers.Set(reg, value);
}

WDCORE_EXPORT void VD_SetLive(int id, int live)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    if (std::shared_ptr<Device> d = DeviceByIdLocked(s, id))
        d->registers.SetLive(live != 0);
}

WDCORE_EXPORT bool VD_SetIdentity(int id, const char *serial, const char *busPath)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<Device> d = DeviceByIdLocked(s, id);
    if (!d)
        return false;
    // No length limit here; WDU_GetDeviceIdentity cuts the texts to their fields.
    if (serial)
        d->serial = serial;
    if (busPath)
        d->busPath = busPath;
    return true;
}

WDCORE_EXPORT int VD_AddUnopened(std::uint32_t status, const char *busPath, const char *devNode)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    wdapi::UnopenedDevice entry{};
    entry.Status = status;
    // Null texts become empty fields, and long texts are cut by CopyText.
    CopyText(entry.BusPath, busPath ? busPath : "");
    CopyText(entry.DevNode, devNode ? devNode : "");
    s.unopened.push_back(entry);
    return static_cast<int>(s.unopened.size());
}

WDCORE_EXPORT bool VD_RemoveUnopened(const char *busPath)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    const std::string path = busPath ? busPath : "";
    // Compares with the field's NUL-terminated text, so a bus path cut by VD_AddUnopened matches
    // only in its cut form.
    auto it = std::find_if(s.unopened.begin(), s.unopened.end(),
                           [&](const wdapi::UnopenedDevice &e) { return path == e.BusPath; });
    if (it == s.unopened.end())
        return false;
    s.unopened.erase(it);
    return true;
}

WDCORE_EXPORT void VD_ClearUnopened(void)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    s.unopened.clear();
}

WDCORE_EXPORT void VD_FailIdentity(std::uint32_t status)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    s.failIdentity = status;
}

WDCORE_EXPORT void VD_FailInit(std::uint32_t status)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    s.failInit = status;
}

WDCORE_EXPORT void VD_FailMutexCreate(std::uint32_t status)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    s.failMutexCreate = status;
}

WDCORE_EXPORT void VD_FailEventCreate(int n, std::uint32_t status)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    // A status of 0 disarms the fault whatever n is.
    s.failEventCreate = {status ? n : 0, status};
}

WDCORE_EXPORT void VD_FailSetInterface(std::uint32_t status)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    s.failSetInterface = status;
}

WDCORE_EXPORT void VD_FailTransfer(int read, int n, std::uint32_t status)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    // Any non-zero read selects the receive fault.
    s.failTransfer[read ? 1 : 0] = {status ? n : 0, status};
}

WDCORE_EXPORT void VD_ShortAnswer(int bytes)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    // Every negative value means whole answers.
    s.shortAnswer = bytes < 0 ? -1 : bytes;
}

WDCORE_EXPORT void VD_RefuseWrites(int exceptionCode)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    s.refuseWrites = exceptionCode;
}

WDCORE_EXPORT void VD_DelayAnswer(int ms)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    // A negative delay counts as 0.
    s.delayMs = std::max(ms, 0);
}

WDCORE_EXPORT void VD_UnplugAfterSend(void)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    s.unplugAfterSend = true;
}

WDCORE_EXPORT bool VD_RefuseWritesOf(int id, int exceptionCode)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<Device> d = DeviceByIdLocked(s, id);
    if (d)
        d->refuseWritesCode = static_cast<std::uint8_t>(exceptionCode);
    return d != nullptr;
}

WDCORE_EXPORT bool VD_UnplugAfterSends(int id, int n)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<Device> d = DeviceByIdLocked(s, id);
    if (d)
        d->unplugAfterSends = std::max(n, 0);
    return d != nullptr;
}

WDCORE_EXPORT int VD_RequestCount(int id)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<Device> d = DeviceByIdLocked(s, id);
    // Capped at INT_MAX, since requestCount is a long long.
    return d ? static_cast<int>(std::min<long long>(d->requestCount, INT_MAX)) : 0;
}

WDCORE_EXPORT int VD_RequestsKept(int id)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<Device> d = DeviceByIdLocked(s, id);
    return d ? static_cast<int>(d->requests.size()) : 0;
}

WDCORE_EXPORT int VD_Request(int id, int index, std::uint8_t *out, int max)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<Device> d = DeviceByIdLocked(s, id);
    if (!d)
        return -1;
    // Example: with 1030 received and 1024 kept, the oldest kept index is 6. Index 5 gives -1, and
    // index 6 is requests[0].
    const long long oldest = d->requestCount - static_cast<long long>(d->requests.size());
    if (index < oldest || index >= d->requestCount)
        return -1; // never received, or dropped from the log
    const std::vector<std::uint8_t> &request = d->requests[static_cast<std::size_t>(index - oldest)];
    const int n = std::min(static_cast<int>(request.size()), std::max(max, 0));
    if (out && n > 0)
        std::memcpy(out, request.data(), static_cast<std::size_t>(n));
    // Returns the full length even when max is smaller, so the caller can see the copy was cut.
    return static_cast<int>(request.size());
}

WDCORE_EXPORT void VD_ClearRequests(int id)
{
    State &s = S();
    std::lock_guard lock(s.mutex);
    if (std::shared_ptr<Device> d = DeviceByIdLocked(s, id)) {
        d->requests.clear();
        // The count restarts, so indices start again at 0.
        d->requestCount = 0;
    }
}

WDCORE_EXPORT int VD_AttachCalls(void)
{
    // Read without the lock, since the counters are atomic.
    return g_attachCalls;
}

WDCORE_EXPORT int VD_DetachCalls(void)
{
    return g_detachCalls;
}

WDCORE_EXPORT int VD_LastHandlerOnModuleThread(void)
{
    return g_lastHandlerOnModuleThread;
}

} // extern "C"
