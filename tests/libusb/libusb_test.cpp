// The libusb driver module (build/<preset>/bin/wdapi1010.dll) against a
// umockdev-emulated device, through the module's binary interface only.
#include "fakedevice.h"
#include "usb/wdapi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using fakeusb::Bytes;

constexpr wdapi::Status kTimeout = wdapi::kTimeout;
// The module's own statuses (modules/core/status.h).
constexpr wdapi::Status kDeviceGone = 0x5D000003;
// The status a unit held by another program carries in the unopened list;
// UnitInUseIsListedAndAttachedWhenReleased compares it by exact value.
constexpr wdapi::Status kBusy = 0x5D000005;
// The status a unit whose device node cannot be opened carries in the unopened list, compared by
// exact value in the permission test.
constexpr wdapi::Status kAccessDenied = 0x5D000008;

// Function pointers looked up in the loaded driver module; the tests reach the module only through
// these. Any missing export aborts the whole run at load time rather than failing one test later.
struct Module {
    // No destructor calls dlclose, so the module stays loaded until the process exits and its
    // state carries over from one test to the next.
    void *library = nullptr;
    wdapi::WDU_Init_t Init;
    wdapi::WDU_Uninit_t Uninit;
    wdapi::WDU_SetInterface_t SetInterface;
    wdapi::WDU_TransferBulk_t TransferBulk;
    wdapi::Stat2Str_t Stat2Str;
    wdapi::WDU_GetDeviceIdentity_t GetDeviceIdentity;
    wdapi::WDU_GetUnopenedDevices_t GetUnopenedDevices;
    std::uint32_t (*DebugDeviceRecords)();

    Module()
    {
        // RTLD_NOW resolves every import of the module at load, so an unresolved one fails here
        // and not in the middle of a test; RTLD_LOCAL keeps its symbols out of the global
        // namespace.
        library = dlopen(WDLIBUSB_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            // Prints the loader's reason and aborts, since no test can run without the module.
            std::fprintf(stderr, "%s\n", dlerror());
            std::abort();
        }
        Init = Get<wdapi::WDU_Init_t>("WDU_Init");
        Uninit = Get<wdapi::WDU_Uninit_t>("WDU_Uninit");
        SetInterface = Get<wdapi::WDU_SetInterface_t>("WDU_SetInterface");
        TransferBulk = Get<wdapi::WDU_TransferBulk_t>("WDU_TransferBulk");
        Stat2Str = Get<wdapi::Stat2Str_t>("Stat2Str");
        GetDeviceIdentity = Get<wdapi::WDU_GetDeviceIdentity_t>("WDU_GetDeviceIdentity");
        GetUnopenedDevices = Get<wdapi::WDU_GetUnopenedDevices_t>("WDU_GetUnopenedDevices");
        // DebugDeviceRecords counts the module's per-unit records; DepartedUnitsLeaveNoRecords
        // uses it to see that records go with their units.
        DebugDeviceRecords = Get<decltype(DebugDeviceRecords)>("WDLIBUSB_DebugDeviceRecords");
    }
    // Looks up an exported name and casts it to F. Nothing checks that F matches the export's real
    // signature, so every caller must pass the exact type.
    template <class F> F Get(const char *name)
    {
        void *p = dlsym(library, name);
        if (!p)
            std::abort();
        return reinterpret_cast<F>(p);
    }
};

// Function-local static: built on the first call, with initialisation that is thread-safe under
// C++ rules. main calls it before any test so loading happens early.
Module &Wd()
{
    static Module module;
    return module;
}

// Parses whitespace-separated hex tokens and keeps each value's low byte, so "12 01 eb" gives
// {0x12, 0x01, 0xEB}. Parsing stops at the first token that is not hex, so a malformed string
// yields a shorter vector rather than an error.
Bytes FromHex(const std::string &hex)
{
    Bytes out;
    std::istringstream in(hex);
    unsigned v;
    while (in >> std::hex >> v)
        out.push_back(std::uint8_t(v));
    return out;
}

// The program's side: records handler calls and the thread they ran on.
struct Handlers {
    // One handler invocation. The descriptor and interface fields are filled only for attaches;
    // detaches carry just the device and the thread.
    struct Call {
        bool attach;
        void *device;
        std::thread::id thread;
        Bytes deviceDescriptor;
        bool hasInterface = false;
        std::uint32_t interfaceNumber = 0;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    // Attach refuses while the number of attaches already recorded is below this. With refuse 1,
    // the first call sees a count of 0 and refuses; the second sees 1 and accepts.
    std::atomic<int> refuse{0}; // how many of the first arrivals to refuse
    // inside counts handlers running right now. overlaps counts the entries that found another
    // handler already inside, so any nonzero value means two handlers ran at once.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    // Runs before the accept decision and before Record, so a WaitFor on this arrival returns only
    // after onAttach has finished.
    std::function<void(void *)> onAttach; // runs inside the attach handler

    // Matches the module's attach callback; `user` is the Handlers pointer passed in the event
    // table. Returns 1 to accept the unit and 0 to refuse it.
    static std::int32_t Attach(void *device, const void *description, void *user)
    {
        auto *self = static_cast<Handlers *>(user);
        Enter guard(*self);
        Call call{true, device, std::this_thread::get_id(), {}, false, 0};
        const auto *bytes = static_cast<const std::uint8_t *>(description);
        // Copies exactly 18 bytes, the size of a standard USB device descriptor, so the
        // description must begin with a full one.
        call.deviceDescriptor.assign(bytes, bytes + 18);
        call.hasInterface = wdapi::DescriptionInterfaceNumber(description, call.interfaceNumber);
        if (self->onAttach)
            self->onAttach(device);
        // Count runs before Record, so the current call is not yet counted when the refuse
        // threshold is compared.
        const bool accept = self->Count(true) >= self->refuse;
        // Recorded after the decision, so the next arrival's Count includes this one.
        self->Record(call);
        return accept ? 1 : 0;
    }
    static void Detach(void *device, void *user)
    {
        auto *self = static_cast<Handlers *>(user);
        Enter guard(*self);
        self->Record({false, device, std::this_thread::get_id(), {}, false, 0});
    }

    // RAII guard around each handler. The 2 ms sleep holds it long enough that two handlers
    // running on different threads would almost surely overlap and be counted.
    struct Enter {
        Handlers &h;
        explicit Enter(Handlers &handlers) : h(handlers)
        {
            if (h.inside.fetch_add(1) != 0)
                ++h.overlaps;
            std::this_thread::sleep_for(2ms); // widens any overlap
        }
        ~Enter() { --h.inside; }
    };

    // notify_all wakes every WaitFor so each can re-check its own predicate.
    void Record(const Call &call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(call);
        changed.notify_all();
    }
    int Count(bool attach)
    {
        std::lock_guard lock(mutex);
        return int(std::count_if(calls.begin(), calls.end(), [&](const Call &c) { return c.attach == attach; }));
    }
    // Waits (generously) until `n` calls of a kind happened; false if never.
    bool WaitFor(bool attach, int n)
    {
        std::unique_lock lock(mutex);
        // The predicate form also covers calls that were recorded before the wait began, as well
        // as spurious wakeups. After 20 s it returns the predicate's final value, so it gives
        // false if the count was never reached.
        return changed.wait_for(lock, 20s, [&] {
            return std::count_if(calls.begin(), calls.end(), [&](const Call &c) { return c.attach == attach; }) >= n;
        });
    }
    // Returns a copy made under the lock, so callers can index it while handler threads keep
    // appending.
    std::vector<Call> Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Each test gets a fresh bus, handlers and driver pointer. TearDown runs before the members are
// destroyed, so the module is shut down while the handlers it calls back still exist.
class LibusbModule : public ::testing::Test {
protected:
    void TearDown() override { Uninit(); }

    void Init()
    {
        // Matches only this vendor and product id; the remaining fields stay zero.
        const wdapi::MatchEntry match{0x03EB, 0x6127, 0, 0, 0, 0, 0, {}};
        // Both handlers receive &handlers back as their user pointer; the third entry is left
        // null.
        const wdapi::EventTable events{&Handlers::Attach, &Handlers::Detach, nullptr, &handlers};
        // ASSERT in a void helper only returns from Init itself; the calling test carries on and
        // fails on its later expectations.
        ASSERT_EQ(Wd().Init(&driver, &match, 1, &events, 1), 0u);
    }
    void Uninit()
    {
        Wd().Uninit(driver);
        // Clearing the pointer lets Attached call Init again and gives later calls a null driver.
        driver = nullptr;
    }
    // Plugs a device, waits for its attach and selects its interface.
    void *Attached()
    {
        // Taken before plugging so the wait target is exact. Init runs only if the module is not
        // yet running, so the first unit in a test is reported as present at start.
        const int before = handlers.Count(true);
        id = bus.Plug();
        if (!driver)
            Init();
        EXPECT_TRUE(handlers.WaitFor(true, before + 1));
        // Takes the newest recorded call, which is this arrival as long as no other event happened
        // while waiting.
        void *device = handlers.Calls().back().device;
        EXPECT_EQ(Wd().SetInterface(device, 0, 0), 0u);
        return device;
    }
    wdapi::Status Send(void *device, const Bytes &request)
    {
        // Zero-filled: the request bytes go at the front and all 256 bytes are always sent,
        // whatever the request's length.
        std::uint8_t tx[256] = {};
        std::copy(request.begin(), request.end(), tx);
        std::uint32_t sent = 0;
        // Out pipe, read flag 0, a 256-byte length and a 500 ms timeout.
        const auto status = Wd().TransferBulk(device, wdapi::kPipeOut, 0, 0, tx, 256, &sent, 500);
        if (status == 0) {
            // A success must have moved the whole buffer; a short write fails the test, but the
            // status is still returned.
            EXPECT_EQ(sent, 256u);
        }
        return status;
    }
    wdapi::Status Receive(void *device, Bytes &answer, std::uint32_t timeoutMs = 500)
    {
        std::uint8_t rx[256];
        // Fills the buffer with 0xEE so bytes the module did not write stay recognisable. received
        // starts at 0xFFFF so a count left untouched fails EXPECT_LE.
        std::fill(std::begin(rx), std::end(rx), 0xEE);
        std::uint32_t received = 0xFFFF;
        const auto status = Wd().TransferBulk(device, wdapi::kPipeIn, 1, 0, rx, 256, &received, timeoutMs);
        EXPECT_LE(received, 256u);
        // Clipped to 256 so an out-of-range count cannot read past rx.
        answer.assign(rx, rx + std::min<std::uint32_t>(received, 256));
        // Bytes that did not arrive are left alone.
        if (received < 256) {
            EXPECT_EQ(rx[received], 0xEE);
        }
        return status;
    }

    // The serial number and bus path the module reports; "!status" on failure.
    std::string Identity(void *device)
    {
        wdapi::DeviceIdentity identity;
        // Filling with 0x55 makes fields the module leaves unwritten or unterminated show up as
        // garbage instead of zeros. Size must be the full struct size: IdentityChecksItsArguments
        // shows smaller values are refused.
        std::memset(&identity, 0x55, sizeof identity);
        identity.Size = sizeof identity;
        if (const auto status = Wd().GetDeviceIdentity(device, &identity))
            return "!" + std::to_string(status);
        // For a unit without a serial number this gives, for example, "|1-5".
        return std::string(identity.Serial) + "|" + identity.BusPath;
    }
    std::vector<wdapi::UnopenedDevice> Unopened()
    {
        wdapi::UnopenedDevice out[8];
        std::uint32_t count = 0;
        EXPECT_EQ(Wd().GetUnopenedDevices(driver, out, 8, &count), 0u);
        // The count may exceed the 8 slots, so the vector is clipped to what was actually stored.
        return std::vector<wdapi::UnopenedDevice>(out, out + std::min<std::uint32_t>(count, 8));
    }
    // Polls the unopened list (generously) until it has n entries; false if never.
    bool WaitForUnopened(std::size_t n)
    {
        // 2000 polls of 10 ms is about 20 s, the same limit as WaitFor. The size must match
        // exactly, so a list with too many entries also keeps the loop waiting.
        for (int i = 0; i < 2000; ++i) {
            if (Unopened().size() == n)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // For bus address 3 this gives "1-3", the bus path the module is expected to report.
    std::string SysfsName(int device) { return "1-" + std::to_string(bus.Address(device)); }
    std::string DevNode(int device)
    {
        char node[64];
        // Bus 1, address 3 gives "/dev/bus/usb/001/003".
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus.BusNumber(device), bus.Address(device));
        return node;
    }

    fakeusb::FakeBus bus; // before the module's libusb context, gone after it
    Handlers handlers;
    void *driver = nullptr;
    // The bus id of the unit Attached last plugged, used by tests for register and request checks.
    int id = 0;
};

TEST_F(LibusbModule, DevicePresentAtStartIsReportedWithItsDescriptors)
{
    // Plugged before Init, so the module must find the unit when it starts, not through an arrival
    // event.
    bus.Plug();
    Init();
    ASSERT_TRUE(handlers.WaitFor(true, 1));
    const auto call = handlers.Calls().front();
    // Handlers must run on a module thread, never on the caller of Init.
    EXPECT_NE(call.thread, std::this_thread::get_id());
    EXPECT_EQ(call.deviceDescriptor, FromHex("12 01 00 02 00 00 00 40 eb 03 27 61 00 01 01 02 00 01"));
    ASSERT_TRUE(call.hasInterface);
    EXPECT_EQ(call.interfaceNumber, 0u);
}

TEST_F(LibusbModule, PlugAndUnplugReachTheHandlersOnTheModulesThread)
{
    Init();
    const int device = bus.Plug();
    ASSERT_TRUE(handlers.WaitFor(true, 1));
    bus.Unplug(device);
    ASSERT_TRUE(handlers.WaitFor(false, 1));
    bus.Replug(device);
    ASSERT_TRUE(handlers.WaitFor(true, 2));

    const auto calls = handlers.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].attach && !calls[1].attach && calls[2].attach);
    // A departure is reported with the same handle as the arrival it ends.
    EXPECT_EQ(calls[1].device, calls[0].device);
    EXPECT_NE(calls[2].device, calls[0].device); // a new arrival, a new handle
    for (const auto &call : calls) {
        EXPECT_NE(call.thread, std::this_thread::get_id());
        // Every call, arrival or departure, runs on one and the same thread.
        EXPECT_EQ(call.thread, calls[0].thread);
    }
}

TEST_F(LibusbModule, HandlersRunOneAtATimeInArrivalOrder)
{
    // Selecting the interface inside the handler makes each handler do real module work while it
    // holds the Enter guard.
    handlers.onAttach = [&](void *device) { Wd().SetInterface(device, 0, 0); };
    Init();
    const int a = bus.Plug(), b = bus.Plug(), c = bus.Plug();
    ASSERT_TRUE(handlers.WaitFor(true, 3));
    bus.Unplug(b);
    ASSERT_TRUE(handlers.WaitFor(false, 1));
    EXPECT_EQ(handlers.overlaps, 0);
    (void)a;
    (void)c;
    const auto calls = handlers.Calls();
    // Three attaches come first, so calls[3] is the only detach.
    EXPECT_EQ(calls[3].device, calls[1].device); // b left, b was the second arrival
}

TEST_F(LibusbModule, RepeatedArrivalReportAndRefusedDeviceGiveNoExtraCalls)
{
    // The first arrival is refused; the repeated arrival report and the departure of that unit
    // must then give no calls at all.
    handlers.refuse = 1;
    Init();
    const int refused = bus.Plug();
    ASSERT_TRUE(handlers.WaitFor(true, 1));
    bus.RepeatArrival(refused);
    bus.Unplug(refused); // the departure of a device never accepted
    const int accepted = bus.Plug();
    ASSERT_TRUE(handlers.WaitFor(true, 2));
    bus.Unplug(accepted);
    ASSERT_TRUE(handlers.WaitFor(false, 1)); // every earlier event is handled by now

    const auto calls = handlers.Calls();
    // Exactly the refused attach, the accepted attach and the accepted unit's detach.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[1].attach);
    EXPECT_EQ(calls[2].device, calls[1].device);
    // A refused unit's handle is not usable afterwards.
    EXPECT_NE(Wd().SetInterface(calls[0].device, 0, 0), 0u);
}

// libusb 1.0.26 corrupts a handle's mutex when the alternate setting is
// selected on a device already gone, and closing that handle then aborts.
TEST_F(LibusbModule, InterfaceSelectedAfterTheDeviceWentIsClosedSafely)
{
    // Holds the bus id of the first unit. exchange(0) lets only the one handler that finds a
    // nonzero id run the body, which selects the interface, unplugs that unit, waits and selects
    // again. Since refuse is 1, that arrival is refused and the module must close a handle whose
    // interface was selected after its unit left.
    std::atomic<int> first{0};
    handlers.onAttach = [&](void *device) {
        if (const int gone = first.exchange(0)) {
            ASSERT_EQ(Wd().SetInterface(device, 0, 0), 0u);
            bus.Unplug(gone);
            std::this_thread::sleep_for(200ms); // lets libusb see the departure
            EXPECT_NE(Wd().SetInterface(device, 0, 0), 0u);
        }
    };
    handlers.refuse = 1;
    Init();
    first = bus.Plug();
    ASSERT_TRUE(handlers.WaitFor(true, 1));
    bus.Plug(); // handled only after the refused one was closed
    ASSERT_TRUE(handlers.WaitFor(true, 2));
}

TEST_F(LibusbModule, InterfaceSelection)
{
    void *device = Attached();
    struct Case {
        std::uint32_t interfaceNumber, alternate;
        bool ok;
    };
    // The last case repeats 0/0 to show that the failed selections leave the handle usable.
    for (const Case &c : {Case{0, 0, true}, Case{1, 0, false}, Case{0, 1, false}, Case{0, 0, true}}) {
        const auto status = Wd().SetInterface(device, c.interfaceNumber, c.alternate);
        EXPECT_EQ(status == 0, c.ok) << c.interfaceNumber << "/" << c.alternate << ": " << Wd().Stat2Str(status);
    }
}

TEST_F(LibusbModule, RequestsAreAnsweredByTheDevice)
{
    void *device = Attached();
    // Registers preset on the emulated unit; the first case's expected answer depends on them.
    bus.SetRegister(id, 25, 0x0102);
    bus.SetRegister(id, 26, 0xA0B0);
    struct Case {
        const char *request, *answer;
        std::uint16_t reg, value; // a register's value after the answer
    };
    // Each case pairs a request with the expected answer and one register whose value is checked
    // afterwards.
    const Case cases[] = {
        {"03 00 19 00 02", "03 04 01 02 a0 b0", 25, 0x0102},
        {"10 00 01 00 02 04 00 07 00 03", "10 00 01 00 02", 2, 0x0003},
        {"06 00 13 ff ff", "06 00 13 ff ff", 19, 0xFFFF},
        {"03 00 01 00 02", "03 04 00 07 00 03", 1, 0x0007},
    };
    for (const Case &c : cases) {
        // Clearing first means Requests shows only this case's traffic: exactly one request of the
        // full 256 bytes.
        bus.ClearRequests(id);
        ASSERT_EQ(Send(device, FromHex(c.request)), 0u) << c.request;
        Bytes answer;
        ASSERT_EQ(Receive(device, answer), 0u) << c.request;
        EXPECT_EQ(answer, FromHex(c.answer)) << c.request;
        EXPECT_EQ(bus.Register(id, c.reg), c.value) << c.request;
        const auto requests = bus.Requests(id);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].size(), 256u); // the whole buffer goes out
    }
}

TEST_F(LibusbModule, ReceiveWithoutAnswerTimesOut)
{
    void *device = Attached();
    // A muted unit accepts requests but sends no answer, so the receive must end in the module's
    // timeout status with nothing received.
    bus.SetMute(id, true);
    ASSERT_EQ(Send(device, FromHex("03 00 01 00 01")), 0u);
    Bytes answer;
    EXPECT_EQ(Receive(device, answer, 100), kTimeout);
    EXPECT_TRUE(answer.empty());
    // The device is still usable afterwards.
    bus.SetMute(id, false);
    ASSERT_EQ(Send(device, FromHex("03 00 01 00 01")), 0u);
    EXPECT_EQ(Receive(device, answer), 0u);
    EXPECT_EQ(answer, FromHex("03 02 00 00"));
}

TEST_F(LibusbModule, BadHandlesAndArgumentsGiveAStatus)
{
    void *device = Attached();
    // Waiting for the detach makes sure the module already knows the handle is gone.
    bus.Unplug(id);
    ASSERT_TRUE(handlers.WaitFor(false, 1));
    std::uint8_t buffer[256] = {};
    std::uint32_t n;
    struct Case {
        const char *what;
        void *device;
        std::uint32_t pipe, read;
        void *buffer;
    };
    // Departed handles in both directions, a null handle, and an address the module never handed
    // out.
    const Case cases[] = {
        {"departed, send", device, 0x01, 0, buffer},
        {"departed, receive", device, 0x82, 1, buffer},
        {"null handle", nullptr, 0x01, 0, buffer},
        {"unknown handle", buffer, 0x01, 0, buffer},
    };
    for (const Case &c : cases) {
        const auto status = Wd().TransferBulk(c.device, c.pipe, c.read, 0, c.buffer, 256, &n, 500);
        EXPECT_NE(status, 0u) << c.what;
        EXPECT_NE(status, kTimeout) << c.what;
        // The text must differ from the text for 0x7777, which is taken here as a status the
        // module does not know.
        EXPECT_STRNE(Wd().Stat2Str(status), Wd().Stat2Str(0x7777)) << c.what; // a known status
        EXPECT_NE(Wd().SetInterface(c.device, 0, 0), 0u) << c.what;
        EXPECT_EQ(Identity(c.device)[0], '!') << c.what;
    }
    // A departed handle specifically gives kDeviceGone, not just any failure.
    EXPECT_EQ(Wd().TransferBulk(device, 0x01, 0, 0, buffer, 256, &n, 500), kDeviceGone);
}

TEST_F(LibusbModule, IdentityGivesSerialNumberAndBusPath)
{
    // 100 copies of a three-byte UTF-8 sequence make 300 bytes. 42 whole sequences are 126 bytes
    // and a 43rd would end at 129, past the 127-byte limit, so the report is cut at 126.
    std::string euros;
    for (int i = 0; i < 100; ++i)
        euros += "\xE2\x82\xAC";
    struct Case {
        const char *what;
        std::string serial; // empty: the device has none
        std::string reported;
    } const cases[] = {
        {"none", "", ""},
        {"ASCII", "VK40R-000123", "VK40R-000123"},
        {"beyond ASCII, with a surrogate pair", "Z\xC3\xBC\xE2\x82\xAC\xF0\x9D\x84\x9E",
         "Z\xC3\xBC\xE2\x82\xAC\xF0\x9D\x84\x9E"},
        // 300 bytes of UTF-8: cut before the character that would not fit 127.
        {"longer than the field", euros, euros.substr(0, 126)},
    };
    std::mutex inAttachMutex;
    std::string inAttach;
    // Records the identity as seen inside the attach handler, so the module must answer
    // GetDeviceIdentity before the attach returns. The mutex is needed because the handler runs on
    // the module's thread.
    handlers.onAttach = [&](void *device) {
        const std::string identity = Identity(device);
        std::lock_guard lock(inAttachMutex);
        inAttach = identity;
    };
    Init();
    for (const Case &c : cases) {
        const int before = handlers.Count(true);
        const int device = bus.Plug(0x03EB, 0x6127, c.serial);
        ASSERT_TRUE(handlers.WaitFor(true, before + 1)) << c.what;
        void *handle = handlers.Calls().back().device;
        EXPECT_EQ(Identity(handle), c.reported + "|" + SysfsName(device)) << c.what;
        // The handler for this unit has already finished, because Record, which WaitFor waits on,
        // follows onAttach.
        std::lock_guard lock(inAttachMutex);
        EXPECT_EQ(inAttach, c.reported + "|" + SysfsName(device)) << c.what << ": in the attach handler";
        // String descriptors must be requested only when the unit has a serial number; for "none"
        // there must be no such request at all.
        EXPECT_EQ(bus.StringRequests(device) > 0, !c.serial.empty()) << c.what;
    }
}

TEST_F(LibusbModule, IdentityChecksItsArguments)
{
    void *device = Attached();
    wdapi::DeviceIdentity identity{};
    // A Size of 0, or one byte short of the struct, is refused.
    for (std::uint32_t size : {0u, std::uint32_t(sizeof identity - 1)}) {
        identity.Size = size;
        EXPECT_NE(Wd().GetDeviceIdentity(device, &identity), 0u) << size;
    }
    EXPECT_NE(Wd().GetDeviceIdentity(device, nullptr), 0u);
    // A caller with a larger, later struct: only the known part is written.
    struct Larger {
        wdapi::DeviceIdentity known;
        char later[8];
    } larger;
    std::memset(&larger, 0x55, sizeof larger);
    larger.known.Size = sizeof larger;
    ASSERT_EQ(Wd().GetDeviceIdentity(device, &larger.known), 0u);
    EXPECT_EQ(larger.later[0], 0x55);
    EXPECT_EQ(std::string(larger.known.BusPath), SysfsName(id));

    std::uint32_t count = 0;
    int foreign = 0;
    // A null driver, a pointer that is not a driver, a null count and a nonzero capacity with a
    // null array all fail. A zero capacity with a null array succeeds and reports 0 entries.
    EXPECT_NE(Wd().GetUnopenedDevices(nullptr, nullptr, 0, &count), 0u);
    EXPECT_NE(Wd().GetUnopenedDevices(&foreign, nullptr, 0, &count), 0u);
    EXPECT_NE(Wd().GetUnopenedDevices(driver, nullptr, 0, nullptr), 0u);
    EXPECT_NE(Wd().GetUnopenedDevices(driver, nullptr, 1, &count), 0u);
    EXPECT_EQ(Wd().GetUnopenedDevices(driver, nullptr, 0, &count), 0u);
    EXPECT_EQ(count, 0u);
}

// A unit another program holds is listed as busy, and attached once it is let go.
TEST_F(LibusbModule, UnitInUseIsListedAndAttachedWhenReleased)
{
    const int held = bus.Plug();
    // Held before Init, so the module's first open finds the unit busy and lists it instead of
    // attaching it.
    bus.SetHeldElsewhere(held, true);
    Init();
    ASSERT_TRUE(WaitForUnopened(1));
    auto entries = Unopened();
    EXPECT_EQ(entries[0].Status, kBusy) << Wd().Stat2Str(entries[0].Status);
    EXPECT_EQ(std::string(entries[0].BusPath), SysfsName(held));
    EXPECT_EQ(std::string(entries[0].DevNode), DevNode(held));
    // Other units are not held up meanwhile.
    const int free = bus.Plug();
    ASSERT_TRUE(handlers.WaitFor(true, 1));
    EXPECT_EQ(Identity(handlers.Calls().back().device), "|" + SysfsName(free));
    EXPECT_EQ(Unopened().size(), 1u);

    // Once the unit is released, the module attaches it and drops it from the unopened list.
    bus.SetHeldElsewhere(held, false);
    ASSERT_TRUE(handlers.WaitFor(true, 2));
    EXPECT_TRUE(Unopened().empty()) << "still listed after the attach";
    void *device = handlers.Calls().back().device;
    EXPECT_EQ(Identity(device), "|" + SysfsName(held));
    ASSERT_EQ(Wd().SetInterface(device, 0, 0), 0u);
    ASSERT_EQ(Send(device, FromHex("03 00 01 00 01")), 0u);
    Bytes answer;
    EXPECT_EQ(Receive(device, answer), 0u);
}

TEST_F(LibusbModule, UnitLeavesTheUnopenedListWhenUnplugged)
{
    const int held = bus.Plug();
    bus.SetHeldElsewhere(held, true);
    Init();
    ASSERT_TRUE(WaitForUnopened(1));
    bus.Unplug(held);
    EXPECT_TRUE(WaitForUnopened(0));
    // A unit that was never opened leaves the list without ever producing an attach.
    EXPECT_EQ(handlers.Count(true), 0);
}

// Unit records go with their units: a long run of arrivals and departures
// leaves none behind, and every departed handle still answers with a status.
TEST_F(LibusbModule, DepartedUnitsLeaveNoRecords)
{
    // Expects zero records before Init, which relies on every earlier test's TearDown having
    // called Uninit, because the module stays loaded for the whole run.
    EXPECT_EQ(Wd().DebugDeviceRecords(), 0u);
    Init();
    std::vector<void *> departed;
    constexpr int kCycles = 40;
    for (int i = 0; i < kCycles; ++i) {
        const int device = bus.Plug();
        // Each cycle waits for both its attach and its detach, so every arrival and departure is
        // handled before the next plug.
        ASSERT_TRUE(handlers.WaitFor(true, i + 1));
        departed.push_back(handlers.Calls().back().device);
        bus.Unplug(device);
        ASSERT_TRUE(handlers.WaitFor(false, i + 1));
    }
    // Events run in order: once this one is attached, every departure before
    // it has been dealt with.
    Attached();
    // Only the unit attached just now still has a record.
    EXPECT_EQ(Wd().DebugDeviceRecords(), 1u);
    std::uint8_t buffer[256] = {};
    std::uint32_t n;
    for (void *handle : departed) {
        // Departed handles still give kDeviceGone for both calls, even though their records are
        // gone.
        EXPECT_EQ(Wd().TransferBulk(handle, 0x01, 0, 0, buffer, 256, &n, 500), kDeviceGone);
        EXPECT_EQ(Wd().SetInterface(handle, 0, 0), kDeviceGone);
    }
    Uninit();
    // Uninit removes the remaining record as well.
    EXPECT_EQ(Wd().DebugDeviceRecords(), 0u);
}

TEST_F(LibusbModule, UninitWithADeviceAttachedAndInitAgain)
{
    void *device = Attached();
    Uninit();
    EXPECT_EQ(handlers.Count(false), 0); // no detach: notifications stopped
    std::uint8_t buffer[256] = {};
    std::uint32_t n;
    // The old handle stops working after Uninit.
    EXPECT_NE(Wd().TransferBulk(device, 0x01, 0, 0, buffer, 256, &n, 500), 0u);
    // A second Uninit with a null driver must simply return.
    Wd().Uninit(nullptr);

    Init();
    // The unit is still plugged, so the new Init reports it as present at start, which makes the
    // second attach overall.
    ASSERT_TRUE(handlers.WaitFor(true, 2));
    void *again = handlers.Calls().back().device;
    ASSERT_EQ(Wd().SetInterface(again, 0, 0), 0u);
    EXPECT_EQ(Send(again, FromHex("03 00 01 00 01")), 0u);
}

TEST_F(LibusbModule, NoBusyLoopWhileIdle)
{
    Attached();
    timespec start, end;
    // Measures the CPU time of the whole process over one second of wall time, with a unit
    // attached and no traffic.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    std::this_thread::sleep_for(1s);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    const double cpu = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    // A spin guard, not a benchmark: a spinning event loop takes most of a core.
    EXPECT_LT(cpu, 0.2);
}

// Root passes permission checks through CAP_DAC_OVERRIDE; dropping it from
// the effective set (threads created later inherit that) makes the node's
// permissions count again.
class WithoutDacOverride {
public:
    WithoutDacOverride() { Set(false); }
    ~WithoutDacOverride() { Set(true); }

private:
    // Reads the calling thread's capability sets, then either clears both bits from the effective
    // set or restores those bits that are still permitted. Only data[0] is touched because both
    // capability numbers are below 32. Return values are not checked: if capset leaves the bit
    // set, the open probe in each test still succeeds and the test is skipped.
    static void Set(bool on)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        syscall(SYS_capget, &header, data);
        const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        data[0].effective = on ? data[0].effective | (data[0].permitted & bits) : data[0].effective & ~bits;
        syscall(SYS_capset, &header, data);
    }
};

// Starts capturing stderr (fd 2) into a file; Text() reads what came so far.
class StderrCapture {
public:
    StderrCapture()
    {
        // mkstemp fills in the XXXXXX in path_ itself and returns an open descriptor. The original
        // fd 2 is kept in saved_ before being replaced.
        capture_ = mkstemp(path_);
        saved_ = dup(2);
        dup2(capture_, 2);
    }
    ~StderrCapture()
    {
        // Restores the original stderr before closing the copies and removing the file.
        dup2(saved_, 2);
        close(saved_);
        close(capture_);
        unlink(path_);
    }
    std::string Text() const
    {
        // Reopens the file by name on each call, so it sees everything written so far.
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    // 30 characters plus the terminator, with room to spare.
    char path_[40] = "/tmp/libusb-test-stderr-XXXXXX";
    int capture_ = -1, saved_ = -1;
};

// udev may grant access only after the arrival: the unit is listed as access
// denied meanwhile, and attached as soon as the permission comes.
// (umockdev's preload library keeps a record of every failed open of an
// emulated node, 50 at most per process: one refused unit here.)
TEST_F(LibusbModule, UnitWithoutPermissionIsListedAndAttachedWhenAccessArrives)
{
    const int late = bus.Plug();
    // The node is made inaccessible before dropping the override. The open probe that follows
    // skips the test where permissions still let it open.
    chmod(bus.NodePath(late).c_str(), 0);
    WithoutDacOverride restricted;
    if (const int fd = open(bus.NodePath(late).c_str(), O_RDWR | O_NONBLOCK); fd >= 0) {
        close(fd);
        GTEST_SKIP() << "permissions are not enforced for this user";
    }
    // Capture starts before Init so every line the module writes lands in the file.
    StderrCapture capture;
    Init();
    ASSERT_TRUE(WaitForUnopened(1));
    const auto entries = Unopened();
    EXPECT_EQ(entries[0].Status, kAccessDenied) << Wd().Stat2Str(entries[0].Status);
    EXPECT_EQ(std::string(entries[0].BusPath), SysfsName(late));
    EXPECT_EQ(std::string(entries[0].DevNode), DevNode(late));
    EXPECT_EQ(handlers.Count(true), 0);

    // Granting access lets the module's next attempt open and attach the unit.
    chmod(bus.NodePath(late).c_str(), 0666);
    ASSERT_TRUE(handlers.WaitFor(true, 1));
    EXPECT_TRUE(Unopened().empty()) << "still listed after the attach";
    void *device = handlers.Calls().back().device;
    EXPECT_EQ(Identity(device), "|" + SysfsName(late));
    ASSERT_EQ(Wd().SetInterface(device, 0, 0), 0u);
    EXPECT_EQ(Send(device, FromHex("03 00 01 00 01")), 0u);
    Bytes answer;
    EXPECT_EQ(Receive(device, answer), 0u);
    // Uninit comes before reading the capture, so the module cannot add more lines after Text is
    // called.
    Uninit();
    // One line, however often the unit was tried.
    const std::string text = capture.Text();
    // Counts newlines across all output: one line in total, however many attempts failed.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(LibusbModule, DeviceWithoutPermissionIsRefusedWithOneLineNamingTheRule)
{
    const int device = bus.Plug();
    chmod(bus.NodePath(device).c_str(), 0);
    WithoutDacOverride restricted;
    if (const int fd = open(bus.NodePath(device).c_str(), O_RDWR | O_NONBLOCK); fd >= 0) {
        close(fd);
        GTEST_SKIP() << "permissions are not enforced for this user";
    }

    // Redirects stderr by hand, as StderrCapture does, and restores it only after Uninit.
    char path[] = "/tmp/libusb-test-stderr-XXXXXX";
    const int capture = mkstemp(path);
    const int saved = dup(2);
    dup2(capture, 2);
    Init();
    std::string text;
    // Polls every 50 ms, for up to 200 polls or 10 s, until the first full line appears.
    for (int i = 0; i < 200 && text.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        std::ifstream in(path);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    Uninit();
    dup2(saved, 2);
    close(saved);
    close(capture);
    unlink(path);

    // The node never becomes accessible, so no attach may happen.
    EXPECT_EQ(handlers.Count(true), 0);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    char where[64];
    std::snprintf(where, sizeof where, "bus %03d, address %03d", bus.BusNumber(device), bus.Address(device));
    // The single line must contain the vendor and product ids, the bus and address, the rules file
    // path and the word "replug".
    for (const char *part : {static_cast<const char *>("03eb:6127"), static_cast<const char *>(where), "/usr/lib/udev/rules.d/70-vk40rconfig.rules", "replug"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " missing in: " << text;
}

} // namespace

int main(int argc, char **argv)
{
    // Runs first, before the module is loaded or any test starts.
    fakeusb::EnsurePreloaded(argc, argv);
    // Loaded before any emulation thread exists: ThreadSanitizer's symbolizer
    // running on such a thread can deadlock with a dlopen.
    Wd();
    // Called only after the module is already loaded.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
