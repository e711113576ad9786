/*
 * Drives the virtual module through the same entry points the tool binds, plus the VD_ control
 * functions that plug and unplug simulated devices, inject faults and inspect registers and logged
 * requests. M binds every name once per process. Each VirtualModule test resets the module and
 * opens a session with Init, whose attach and detach handlers record into a Recorder. It then
 * talks to a device by sending 256-byte requests and reading the answers as hex text. TearDown
 * ends the session, resets again, and fails the test if any handler ran while no session was open.
 * VirtualModuleRuntime adds a private runtime folder, so the state file, the control socket and
 * the virtual-unit command can be tested against this process.
 */
#include "module.h"

#include "core/status.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// If dlopen fails, the returned Module stays all null with complete false, and each test's SetUp
// then stops. complete is true only when every required, optional and control name resolved.
const Module &M()
{
    static const Module module = [] {
        Module m;
        void *lib = dlopen(VK_VIRTUAL_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return m;
        bool all = true;
// Assigns the pointer and folds in whether it is non-null, so a single missing name clears all.
#define VK_BIND(n) all &= (m.n = reinterpret_cast<decltype(m.n)>(dlsym(lib, #n))) != nullptr;
        VK_ENTRY_POINTS(VK_BIND)
        VK_OPTIONAL_ENTRY_POINTS(VK_BIND)
        VK_CONTROL(VK_BIND)
#undef VK_BIND
        m.complete = all;
        return m;
    }();
    return module;
}

// Reads hex byte pairs separated by white space; %n gives how many characters were used, so text
// moves past them. Parsing stops at the end or at the first text that is not hex, so "03 00 01"
// gives 0x03, 0x00, 0x01.
Bytes Hex(const char *text)
{
    Bytes out;
    unsigned byte;
    int used;
    while (std::sscanf(text, " %2x%n", &byte, &used) == 1) {
        out.push_back(static_cast<std::uint8_t>(byte));
        text += used;
    }
    return out;
}

std::string ToHex(const Bytes &bytes)
{
    std::string out;
    char buf[4];
    for (std::uint8_t b : bytes) {
        // Writes upper-case pairs with one space between them, the form the expected answers below
        // use; buf holds a space, two digits and the terminator.
        std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", b);
        out += buf;
    }
    return out;
}

// What the handlers saw, written on the module's thread, read by the test.
struct Recorder {
    // Guards the containers, which the handlers fill on the module's thread while the test reads
    // them.
    std::mutex mutex;
    std::vector<std::pair<char, void *>> events; // 'A' attach, 'D' detach
    std::set<std::thread::id> threads;
    // Status of WDU_SetInterface(device, 0, 0) from each attach.
    std::vector<wdapi::Status> setInterface;
    // Two entries per attach: vendor id shifted left by 16 and ORed with the product id, then the
    // interface number from the description.
    std::vector<std::uint32_t> vendorProductInterface;
    std::vector<std::string> identities; // "serial|bus path" as the attach handler saw them
    // The value the attach handler returns: 1 accepts the device, 0 refuses it.
    std::atomic<bool> accept{true};
    // True from just before WDU_Init until WDU_Uninit returns; Note counts any handler call made
    // outside that span.
    std::atomic<bool> sessionOpen{false};
    std::atomic<int> outsideSession{0};
    // Slept in each attach after recording, to keep a handler running while the test acts.
    std::chrono::milliseconds attachDelay{0};

    void Note(char kind, void *device)
    {
        // sessionOpen and outsideSession are atomic, so this check needs no lock.
        if (!sessionOpen)
            ++outsideSession;
        std::lock_guard lock(mutex);
        events.emplace_back(kind, device);
        threads.insert(std::this_thread::get_id());
    }
};

std::int32_t OnAttach(void *device, const void *description, void *user)
{
    auto &rec = *static_cast<Recorder *>(user);
    rec.Note('A', device);
    // 0xFF stays when the description yields no interface number, so such an attach fails the
    // check for interface 0.
    std::uint32_t iface = 0xFF;
    wdapi::DescriptionInterfaceNumber(description, iface);
    // Selects the interface from inside the handler, on the module's thread, while the attach is
    // still running.
    const wdapi::Status status = M().WDU_SetInterface(device, 0, 0);
    {
        std::lock_guard lock(rec.mutex);
        rec.setInterface.push_back(status);
        // Vendor 0x03EB and product 0x6127 give 0x03EB6127.
        rec.vendorProductInterface.push_back(std::uint32_t{wdapi::DescriptionVendorId(description)} << 16 |
                                             wdapi::DescriptionProductId(description));
        rec.vendorProductInterface.push_back(iface);
        wdapi::DeviceIdentity identity{};
        identity.Size = sizeof identity;
        // The identity is recorded only when the call succeeds, so a failing call shows up as a
        // missing entry.
        if (M().WDU_GetDeviceIdentity(device, &identity) == 0)
            rec.identities.push_back(std::string(identity.Serial) + "|" + identity.BusPath);
    }
    // Sleeps outside the lock, so a slow attach never keeps the test waiting on mutex.
    std::this_thread::sleep_for(rec.attachDelay);
    return rec.accept ? 1 : 0;
}

void OnDetach(void *device, void *user)
{
    static_cast<Recorder *>(user)->Note('D', device);
}

constexpr wdapi::Status kTimeout = wdapi::kTimeout;

class VirtualModule : public testing::Test {
protected:
    // Bound once and shared by every test, so each test must leave the module reset.
    const Module &m = M();
    Recorder rec;
    // Set by WDU_Init and nulled by Uninit; tests also pass it where a device handle is expected,
    // to show that it is refused.
    void *driver = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(m.complete) << "cannot bind " VK_VIRTUAL_MODULE ": " << dlerror();
        // Starts each test from a reset module, whatever the previous test left behind.
        m.VD_Reset();
    }

    void TearDown() override
    {
        // Also runs when no session is open, and then passes a null driver to WDU_Uninit.
        Uninit();
        m.VD_Reset();
        EXPECT_EQ(rec.outsideSession, 0) << "a handler ran outside WDU_Init..WDU_Uninit";
    }

    wdapi::Status Init()
    {
        // Matches the vendor id 0x03EB and product id 0x6127 that
        // HandlersRunInOrderOnTheModuleThread checks.
        static const wdapi::MatchEntry table{0x03EB, 0x6127, 0, 0, 0, 0, 0, {}};
        static const wdapi::EventTable events{&OnAttach, &OnDetach, nullptr, nullptr};
        // Works on a copy, so the static table stays unchanged while UserData points at this
        // test's recorder.
        wdapi::EventTable withUser = events;
        withUser.UserData = &rec;
        // Set before WDU_Init because handlers for devices plugged earlier may run as soon as the
        // session starts; cleared again if Init fails.
        rec.sessionOpen = true;
        const wdapi::Status status = m.WDU_Init(&driver, &table, 1, &withUser, 1);
        if (status)
            rec.sessionOpen = false;
        return status;
    }

    void Uninit()
    {
        m.WDU_Uninit(driver);
        driver = nullptr;
        rec.sessionOpen = false;
    }

    // Plugs one device, registers, and returns the handle the attach got.
    void *Attached(int *id = nullptr)
    {
        const int plugged = m.VD_Plug();
        if (id)
            *id = plugged;
        EXPECT_EQ(Init(), 0u);
        // Waits for the attach to finish before reading the handle it recorded.
        m.VD_WaitIdle();
        std::lock_guard lock(rec.mutex);
        // The last event is this device's attach, even when the handler refused it; the result is
        // null if no attach ran.
        return rec.events.empty() ? nullptr : rec.events.back().second;
    }

    wdapi::Status Send(void *device, const Bytes &request)
    {
        // The request is zero-padded to a full 256-byte transfer, and the module logs this whole
        // buffer.
        std::uint8_t tx[256] = {};
        std::copy(request.begin(), request.end(), tx);
        std::uint32_t n = 0;
        // Pipe kPipeOut with direction 0 sends the request, with a 500 ms timeout.
        return m.WDU_TransferBulk(device, wdapi::kPipeOut, 0, 0, tx, sizeof tx, &n, 500);
    }

    wdapi::Status Receive(void *device, Bytes &answer, std::uint32_t timeoutMs = 500)
    {
        std::uint8_t rx[256];
        std::uint32_t n = 0;
        // Reads up to 256 bytes; answer gets only the n bytes the module reported, which leaves it
        // empty on a timeout.
        const wdapi::Status status = m.WDU_TransferBulk(device, wdapi::kPipeIn, 1, 0, rx, sizeof rx, &n, timeoutMs);
        answer.assign(rx, rx + n);
        return status;
    }

    // One request and its answer, as hex text.
    std::string Exchange(void *device, const char *request)
    {
        Bytes answer;
        // These are expectations rather than assertions, so a failed step still returns whatever
        // came back and the caller's comparison shows it.
        EXPECT_EQ(Send(device, Hex(request)), 0u) << request;
        EXPECT_EQ(Receive(device, answer), 0u) << request;
        return ToHex(answer);
    }
};

TEST_F(VirtualModule, EventsAreManualResetAndTimeOut)
{
    void *event = nullptr;
    ASSERT_EQ(m.OsEventCreate(&event), 0u);
    // A fresh event is not signalled, so a zero wait times out at once.
    EXPECT_EQ(m.OsEventWait(event, 0), kTimeout) << "created signalled";
    const auto start = Clock::now();
    EXPECT_EQ(m.OsEventWait(event, 40), kTimeout);
    // The timed wait must last at least its 40 ms.
    EXPECT_GE(Clock::now() - start, 40ms);

    std::thread signaller([&] {
        std::this_thread::sleep_for(20ms);
        m.OsEventSignal(event);
    });
    // Waits without limit until the other thread signals, after about 20 ms.
    EXPECT_EQ(m.OsEventWait(event, wdapi::kInfinite), 0u);
    signaller.join();
    // This is manual reset: a successful wait leaves the event signalled, and only OsEventReset
    // clears it.
    EXPECT_EQ(m.OsEventWait(event, 0), 0u) << "a signalled event stays signalled";
    EXPECT_EQ(m.OsEventReset(event), 0u);
    EXPECT_EQ(m.OsEventWait(event, 0), kTimeout);
    m.OsEventClose(event);
    // A null out-pointer is refused with a status.
    EXPECT_NE(m.OsEventCreate(nullptr), 0u);
}

TEST_F(VirtualModule, MutexExcludes)
{
    void *mutex = nullptr;
    ASSERT_EQ(m.OsMutexCreate(&mutex), 0u);
    int counter = 0; // unguarded except by the module's mutex
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            m.OsMutexLock(mutex);
            ++counter;
            m.OsMutexUnlock(mutex);
        }
    };
    std::thread other(work);
    work();
    other.join();
    // Two threads make 20000 increments each, so any update lost for lack of exclusion leaves less
    // than 40000.
    EXPECT_EQ(counter, 40000);
    m.OsMutexClose(mutex);
}

TEST_F(VirtualModule, EveryStatusHasText)
{
    using namespace wdcore;
    const wdapi::Status own[] = {kStatusInvalidParameter, kStatusInvalidHandle, kStatusDeviceGone,
                                 kStatusNoMemory,         kStatusBusy,          kStatusIoError,
                                 kStatusNotFound,         kStatusAccessDenied,  kStatusNotSupported,
                                 kStatusFailed,           kStatusStall,         kStatusOverflow};
    // A status outside the list; its text must be non-empty and differ from the texts of 0 and
    // kTimeout.
    const std::string unknown = m.Stat2Str(0xDEADBEEF);
    std::set<std::string> texts{m.Stat2Str(0), m.Stat2Str(kTimeout), unknown};
    // There must be three distinct texts: success, timeout and the unknown status.
    EXPECT_EQ(texts.size(), 3u);
    for (wdapi::Status status : own) {
        ASSERT_NE(m.Stat2Str(status), nullptr);
        // insert returns false in second when the text is already in the set, which means two
        // statuses share it.
        EXPECT_TRUE(texts.insert(m.Stat2Str(status)).second) << std::hex << status << " shares its text";
    }
    EXPECT_FALSE(unknown.empty());
}

TEST_F(VirtualModule, InitRefusesMissingArguments)
{
    const wdapi::MatchEntry table{0x03EB, 0x6127, 0, 0, 0, 0, 0, {}};
    const wdapi::EventTable events{&OnAttach, &OnDetach, nullptr, &rec};
    const wdapi::EventTable noAttach{nullptr, &OnDetach, nullptr, &rec};
    struct Case {
        const char *what;
        bool withDriver;
        const wdapi::MatchEntry *table;
        std::uint32_t count;
        const wdapi::EventTable *events;
    } const cases[] = {
        {"null driver", false, &table, 1, &events}, {"null table", true, nullptr, 1, &events},
        {"empty table", true, &table, 0, &events},  {"null events", true, &table, 1, nullptr},
        {"null attach", true, &table, 1, &noAttach},
    };
    // With a device plugged, any WDU_Init that succeeded would call the attach handler, so an
    // attach count of 0 shows that every case was refused.
    m.VD_Plug();
    for (const Case &c : cases) {
        void *d = nullptr;
        EXPECT_NE(m.WDU_Init(c.withDriver ? &d : nullptr, c.table, c.count, c.events, 1), 0u) << c.what;
        // On refusal the driver handle stays null.
        EXPECT_EQ(d, nullptr) << c.what;
    }
    // Must return without fault on a null driver.
    m.WDU_Uninit(nullptr);
    EXPECT_EQ(m.VD_AttachCalls(), 0);
}

TEST_F(VirtualModule, HandlersRunInOrderOnTheModuleThread)
{
    // The two devices plugged before the session attach when it opens; the third is plugged while
    // it runs.
    const int first = m.VD_Plug();
    m.VD_Plug();
    ASSERT_EQ(Init(), 0u);
    const int third = m.VD_Plug();
    m.VD_WaitIdle(); // else a device may leave before its attach selects the interface
    m.VD_Unplug(first);
    m.VD_Unplug(third);
    m.VD_WaitIdle();

    std::lock_guard lock(rec.mutex);
    ASSERT_EQ(rec.events.size(), 5u);
    // Three attaches come first, then the detaches of the first and third device in that order,
    // and each detach carries the handle of its own attach.
    const char *order = "AAADD";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rec.events[i].first, order[i]) << i;
    EXPECT_EQ(rec.events[3].second, rec.events[0].second);
    EXPECT_EQ(rec.events[4].second, rec.events[2].second);
    // Every handler call came from one thread, and that thread is not the test's.
    EXPECT_EQ(rec.threads.size(), 1u);
    EXPECT_EQ(rec.threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(m.VD_LastHandlerOnModuleThread(), 1);
    // Each attach selected interface 0 and got status 0.
    EXPECT_EQ(rec.setInterface, (std::vector<wdapi::Status>(3, 0)));
    // Steps by two because each attach recorded a vendor/product word and then an interface
    // number.
    for (std::size_t i = 0; i < rec.vendorProductInterface.size(); i += 2) {
        EXPECT_EQ(rec.vendorProductInterface[i], 0x03EB6127u);
        EXPECT_EQ(rec.vendorProductInterface[i + 1], 0u);
    }
    EXPECT_EQ(m.VD_AttachCalls(), 3);
    EXPECT_EQ(m.VD_DetachCalls(), 2);
}

TEST_F(VirtualModule, RefusedDeviceGetsNoDetachAndNoUsableHandle)
{
    // A refused attach is still recorded by Note, so Attached returns its handle.
    rec.accept = false;
    int id = 0;
    void *device = Attached(&id);
    m.VD_Unplug(id);
    m.VD_WaitIdle();
    EXPECT_EQ(m.VD_AttachCalls(), 1);
    // A device its attach refused gets no detach.
    EXPECT_EQ(m.VD_DetachCalls(), 0);
    // The refused handle is not usable for transfers.
    EXPECT_NE(Send(device, Hex("03 00 01 00 01")), 0u);
}

TEST_F(VirtualModule, SetInterfaceAcceptsOnlyInterfaceZero)
{
    void *device = Attached();
    EXPECT_EQ(m.WDU_SetInterface(device, 0, 0), 0u);
    // A non-zero second or third argument is refused.
    EXPECT_NE(m.WDU_SetInterface(device, 1, 0), 0u);
    EXPECT_NE(m.WDU_SetInterface(device, 0, 1), 0u);
}

TEST_F(VirtualModule, ReadsDefaultRegisters)
{
    int id = 0;
    void *device = Attached(&id);
    // Turning live off freezes the changing counters, so fixed answers can be compared.
    m.VD_SetLive(id, 0);
    // A request is a function byte, then the start register and count as 16-bit big-endian values.
    // A read answer is the function, a byte count of twice the count, then the values. So "03 00
    // 01 00 06" reads registers 1 to 6, and its answer starts 03 0C, for 12 bytes.
    struct Case {
        const char *request, *answer;
    } const cases[] = {
        {"03 00 01 00 06", "03 0C 00 01 00 03 00 00 00 02 00 00 00 C8"},
        {"03 00 13 00 04", "03 08 00 00 00 01 00 01 23 45"},
        {"03 00 17 00 07", "03 0E 03 E8 00 01 00 0A 00 01 00 FA 07 D0 0B B8"},
        {"03 00 3F 00 01", "03 02 00 00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Exchange(device, c.request), c.answer) << c.request;
}

TEST_F(VirtualModule, WritesTakeEffectWithTheApplyMarker)
{
    int id = 0;
    void *device = Attached(&id);
    // A multi-register write (function 10) of 5 and 7 to registers 1 and 2 is answered with its
    // start and count, and the values are only staged.
    EXPECT_EQ(Exchange(device, "10 00 01 00 02 04 00 05 00 07"), "10 00 01 00 02");
    // A single-register write is echoed whole; 0x01F4 = 500 is staged for register 27.
    EXPECT_EQ(Exchange(device, "06 00 1B 01 F4"), "06 00 1B 01 F4");
    EXPECT_EQ(Exchange(device, "03 00 01 00 02"), "03 04 00 01 00 03") << "staged values must not show";
    // VD_GetRegister shows the value in effect, which is still 250.
    EXPECT_EQ(m.VD_GetRegister(id, 27), 250);

    // Writing 0xFFFF to register 0x13 = 19 applies every staged value at once.
    EXPECT_EQ(Exchange(device, "06 00 13 FF FF"), "06 00 13 FF FF");
    EXPECT_EQ(Exchange(device, "03 00 01 00 02"), "03 04 00 05 00 07");
    EXPECT_EQ(Exchange(device, "03 00 13 00 01"), "03 02 00 00") << "the marker register reads 0";
    EXPECT_EQ(m.VD_GetRegister(id, 27), 500);
}

TEST_F(VirtualModule, BoundaryValuesAreAccepted)
{
    int id = 0;
    void *device = Attached(&id);
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {
        {2, 7}, {4, 2}, {5, 1}, {27, 100}, {27, 125}, {27, 1000}, {6, 0xFFFF}, {40, 1},
    };
    for (auto [reg, value] : cases) {
        char request[32];
        // Builds a single-register write. A good one is echoed unchanged, so the request text is
        // also the expected answer; {27, 1000} gives "06 00 1B 03 E8".
        std::snprintf(request, sizeof request, "06 %02X %02X %02X %02X", reg >> 8, reg & 0xFF,
                      value >> 8, value & 0xFF);
        EXPECT_EQ(Exchange(device, request), request);
        // The apply marker, so that VD_GetRegister sees the value.
        Exchange(device, "06 00 13 FF FF");
        EXPECT_EQ(m.VD_GetRegister(id, reg), value) << request;
    }
}

TEST_F(VirtualModule, BadRequestsGetExceptionsAndChangeNothing)
{
    int id = 0;
    void *device = Attached(&id);
    // An error answer is the function with its high bit set, followed by one code. 01 means an
    // unknown function, 02 a register out of range or read-only, and 03 a bad count, byte count or
    // value. In "10 00 01 00 7C F8" the count 0x7C = 124 and the byte count 0xF8 = 248 agree, yet
    // the count is refused.
    struct Case {
        const char *request, *answer;
    } const cases[] = {
        {"04 00 00 00 01", "84 01"},                          // unknown function
        {"2B 0E 01 00", "AB 01"},
        {"03 00 00 00 00", "83 03"},                          // count 0
        {"03 00 00 00 7E", "83 03"},                          // count 126
        {"03 00 3F 00 02", "83 02"},                          // runs past the file
        {"03 00 40 00 01", "83 02"},
        {"06 00 40 00 01", "86 02"},
        {"06 00 14 00 00", "86 02"},                          // exchange status is read-only
        {"06 00 1E 00 00", "86 02"},                          // CAN counter is read-only
        {"10 00 15 00 02 04 00 00 00 00", "90 02"},           // packet count is read-only
        {"10 00 3F 00 02 04 00 01 00 01", "90 02"},
        {"10 00 01 00 00 00", "90 03"},                       // count 0
        {"10 00 01 00 7C F8", "90 03"},                       // count 124
        {"10 00 01 00 02 02 00 05 00 01", "90 03"},           // byte count != 2 * count
        {"06 00 02 00 08", "86 03"},                          // bit-rate index
        {"06 00 04 00 03", "86 03"},                          // parity index
        {"06 00 05 00 02", "86 03"},                          // stop-bits index
        {"06 00 1B 00 C8", "86 03"},                          // CAN rate 200
        {"06 00 13 00 01", "86 03"},                          // marker other than 0xFFFF
        {"10 00 01 00 02 04 00 05 00 08", "90 03"},           // one bad value refuses all
        {"10 00 19 00 03 06 00 07 00 01 00 C8", "90 03"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Exchange(device, c.request), c.answer) << c.request;

    // Applies anything that may have been staged, so a bad request that had staged a value would
    // show below.
    Exchange(device, "06 00 13 FF FF");
    const std::pair<std::uint16_t, std::uint16_t> unchanged[] = {
        {1, 1}, {2, 3}, {4, 2}, {5, 0}, {20, 1}, {25, 10}, {26, 1}, {27, 250}, {40, 0}};
    for (auto [reg, value] : unchanged)
        EXPECT_EQ(m.VD_GetRegister(id, reg), value) << "register " << reg;
}

TEST_F(VirtualModule, RequestsAreLoggedWhole)
{
    int id = 0;
    void *device = Attached(&id);
    Exchange(device, "03 00 01 00 02");
    Exchange(device, "06 00 01 00 09");
    ASSERT_EQ(m.VD_RequestCount(id), 2);
    std::uint8_t out[300];
    // Each logged request is the whole 256-byte buffer that Send passed, not only its meaningful
    // bytes; indexes start at 0.
    EXPECT_EQ(m.VD_Request(id, 1, out, sizeof out), 256);
    EXPECT_EQ(ToHex(Bytes(out, out + 6)), "06 00 01 00 09 00");
    // Index 2 lies past the two logged requests, so the call gives -1.
    EXPECT_EQ(m.VD_Request(id, 2, out, sizeof out), -1);
    m.VD_ClearRequests(id);
    EXPECT_EQ(m.VD_RequestCount(id), 0);
}

TEST_F(VirtualModule, RequestLogKeepsTheMostRecentRequests)
{
    int id = 0;
    void *device = Attached(&id);
    // With N = VD_REQUEST_LOG_MAX, 3N + 5 requests fill the log more than three times over.
    constexpr int kServed = 3 * VD_REQUEST_LOG_MAX + 5;
    for (int i = 0; i < kServed; ++i) {
        std::uint8_t tx[256] = {0x03, 0x00, 0x01, 0x00, 0x01};
        tx[200] = std::uint8_t(i >> 8); // marks the request; the device ignores it
        tx[201] = std::uint8_t(i);
        std::uint32_t n = 0;
        ASSERT_EQ(m.WDU_TransferBulk(device, wdapi::kPipeOut, 0, 0, tx, sizeof tx, &n, 500), 0u);
        Bytes answer;
        ASSERT_EQ(Receive(device, answer), 0u);
    }
    // The count goes on past what the log keeps.
    EXPECT_EQ(m.VD_RequestCount(id), kServed);
    EXPECT_EQ(m.VD_RequestsKept(id), VD_REQUEST_LOG_MAX);

    std::uint8_t out[256];
    // Indexes are those of the whole run: only 2N + 5 up to 3N + 4 are still kept, and older or
    // later indexes give -1.
    const int oldestKept = kServed - VD_REQUEST_LOG_MAX;
    struct Case {
        int index, length;
    } const cases[] = {{0, -1}, {oldestKept - 1, -1}, {oldestKept, 256}, {kServed - 1, 256}, {kServed, -1}};
    for (const Case &c : cases) {
        ASSERT_EQ(m.VD_Request(id, c.index, out, sizeof out), c.length) << c.index;
        if (c.length > 0) {
            // The number written into bytes 200 and 201 shows that the kept slot holds that very
            // request.
            EXPECT_EQ(out[200] << 8 | out[201], c.index & 0xFFFF) << c.index;
        }
    }
    m.VD_ClearRequests(id);
    EXPECT_EQ(m.VD_RequestCount(id), 0);
    EXPECT_EQ(m.VD_RequestsKept(id), 0);
    // After clearing, even index 0 is gone.
    EXPECT_EQ(m.VD_Request(id, 0, out, sizeof out), -1);
}

TEST_F(VirtualModule, IdentityIsKnownInTheAttachHandler)
{
    // A plain VD_Plug gets a generated serial and a port by plug order. The first gets VK40R-0001
    // at 1-1, and the third, given no bus path, gets 1-3.
    m.VD_Plug();
    // An empty serial stays empty rather than being replaced.
    m.VD_PlugIdentified("", "3-1.4.2");
    m.VD_PlugIdentified("AB\xC3\xA9-7", nullptr); // UTF-8 passes unchanged
    const int late = m.VD_Plug();
    // An identity set before the session opens is what the attach sees; 99 names no plugged
    // device, so that call fails.
    ASSERT_TRUE(m.VD_SetIdentity(late, "SET-1", "2-9"));
    EXPECT_FALSE(m.VD_SetIdentity(99, "x", "y"));
    ASSERT_EQ(Init(), 0u);
    m.VD_WaitIdle();
    std::lock_guard lock(rec.mutex);
    EXPECT_EQ(rec.identities,
              (std::vector<std::string>{"VK40R-0001|1-1", "|3-1.4.2", "AB\xC3\xA9-7|1-3", "SET-1|2-9"}));
}

TEST_F(VirtualModule, IdentityTextsAreCutToTheirFields)
{
    int id = 0;
    void *device = Attached(&id);
    const std::string longText(300, 'x');
    // First sets 300-character texts. Then the serial changes to 50 euro signs, and the null bus
    // path keeps the long one.
    ASSERT_TRUE(m.VD_SetIdentity(id, longText.c_str(), longText.c_str()));
    wdapi::DeviceIdentity identity{};
    identity.Size = sizeof identity;
    std::string euros; // 3 bytes each: the 43rd would end past byte 127
    for (int i = 0; i < 50; ++i)
        euros += "\xE2\x82\xAC";
    ASSERT_TRUE(m.VD_SetIdentity(id, euros.c_str(), nullptr));
    ASSERT_EQ(m.WDU_GetDeviceIdentity(device, &identity), 0u);
    // The serial is cut at a whole character: 42 euro signs are 126 bytes, and no partial
    // character follows them.
    EXPECT_EQ(std::string(identity.Serial), euros.substr(0, 126));
    // The bus path keeps 63 characters.
    EXPECT_EQ(std::string(identity.BusPath), longText.substr(0, 63));
    ASSERT_TRUE(m.VD_SetIdentity(id, longText.c_str(), nullptr));
    // A caller with a larger, later struct: the module fills only what it knows.
    struct Larger {
        wdapi::DeviceIdentity known;
        char later[8];
    } larger;
    // Filled with 0x55, so bytes the module did not write stay recognisable.
    std::memset(&larger, 0x55, sizeof larger);
    // Size tells the module how large the caller's struct is.
    larger.known.Size = sizeof larger;
    ASSERT_EQ(m.WDU_GetDeviceIdentity(device, &larger.known), 0u);
    // The serial now holds 127 of the 300 x's.
    EXPECT_EQ(std::string(larger.known.Serial), longText.substr(0, 127));
    EXPECT_EQ(std::string(larger.known.BusPath), longText.substr(0, 63));
    // The byte past the known struct is left untouched, and Size is not rewritten.
    EXPECT_EQ(larger.later[0], 0x55);
    EXPECT_EQ(larger.known.Size, sizeof larger);
}

TEST_F(VirtualModule, IdentityOfABadHandleOrSizeIsAStatus)
{
    int id = 0, refusedId = 0;
    void *device = Attached(&id);
    rec.accept = false;
    // This device's attach refuses it, and its handle is taken from the last recorded event.
    refusedId = m.VD_Plug();
    m.VD_WaitIdle();
    void *refused = nullptr;
    {
        std::lock_guard lock(rec.mutex);
        refused = rec.events.back().second;
    }
    int foreign = 0;
    wdapi::DeviceIdentity identity{};
    // Each bad handle or size must give a status other than success and other than kTimeout; the
    // driver handle does not count as a device handle.
    struct Case {
        const char *what;
        void *device;
        std::uint32_t size;
        bool nullIdentity;
    } const cases[] = {
        {"null handle", nullptr, sizeof identity, false},
        {"foreign pointer", &foreign, sizeof identity, false},
        {"driver handle", driver, sizeof identity, false},
        {"refused device", refused, sizeof identity, false},
        {"size too small", device, sizeof identity - 1, false},
        {"size 0", device, 0, false},
        {"null identity", device, sizeof identity, true},
    };
    for (const Case &c : cases) {
        identity.Size = c.size;
        const wdapi::Status status = m.WDU_GetDeviceIdentity(c.device, c.nullIdentity ? nullptr : &identity);
        EXPECT_NE(status, 0u) << c.what;
        EXPECT_NE(status, kTimeout) << c.what;
    }

    identity.Size = sizeof identity;
    // An injected identity fault is returned as given until it is cleared with 0.
    m.VD_FailIdentity(wdcore::kStatusIoError);
    EXPECT_EQ(m.WDU_GetDeviceIdentity(device, &identity), wdcore::kStatusIoError);
    m.VD_FailIdentity(0);
    EXPECT_EQ(m.WDU_GetDeviceIdentity(device, &identity), 0u);

    ASSERT_TRUE(m.VD_Unplug(id));
    m.VD_WaitIdle();
    // Once the device has left, its old handle gives kStatusDeviceGone.
    EXPECT_EQ(m.WDU_GetDeviceIdentity(device, &identity), wdcore::kStatusDeviceGone);
    (void)refusedId;
}

TEST_F(VirtualModule, UnopenedDevicesAreListedAsInjected)
{
    using wdapi::UnopenedDevice;
    std::uint32_t count = 77;
    // A null driver is refused before any session exists.
    EXPECT_NE(m.WDU_GetUnopenedDevices(nullptr, nullptr, 0, &count), 0u) << "no session yet";
    ASSERT_EQ(Init(), 0u);
    // A null array with max 0 just returns the count.
    ASSERT_EQ(m.WDU_GetUnopenedDevices(driver, nullptr, 0, &count), 0u);
    EXPECT_EQ(count, 0u);

    // The returned values go up by one with each entry added.
    EXPECT_EQ(m.VD_AddUnopened(wdcore::kStatusAccessDenied, "1-4", "/dev/bus/usb/001/005"), 1);
    EXPECT_EQ(m.VD_AddUnopened(wdcore::kStatusBusy, "2-1.3", nullptr), 2);
    UnopenedDevice out[3];
    // The 0x55 fill shows which entries the call wrote.
    std::memset(out, 0x55, sizeof out);
    // With max 1 only out[0] is written, while count still reports both entries.
    ASSERT_EQ(m.WDU_GetUnopenedDevices(driver, out, 1, &count), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[0].Status, wdcore::kStatusAccessDenied);
    EXPECT_STREQ(out[0].BusPath, "1-4");
    EXPECT_STREQ(out[0].DevNode, "/dev/bus/usb/001/005");
    EXPECT_EQ(out[1].Status, 0x55555555u) << "written past max";
    ASSERT_EQ(m.WDU_GetUnopenedDevices(driver, out, 3, &count), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[1].Status, wdcore::kStatusBusy);
    EXPECT_STREQ(out[1].BusPath, "2-1.3");
    // A null device node is listed as an empty string.
    EXPECT_STREQ(out[1].DevNode, "");

    EXPECT_TRUE(m.VD_RemoveUnopened("1-4"));
    // Entries are removed by bus path, so a second removal finds nothing.
    EXPECT_FALSE(m.VD_RemoveUnopened("1-4"));
    ASSERT_EQ(m.WDU_GetUnopenedDevices(driver, out, 3, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(out[0].BusPath, "2-1.3");

    int foreign = 0;
    // A foreign handle, a null count, or a null array with a non-zero max are each refused.
    EXPECT_NE(m.WDU_GetUnopenedDevices(&foreign, out, 3, &count), 0u);
    EXPECT_NE(m.WDU_GetUnopenedDevices(driver, out, 3, nullptr), 0u);
    EXPECT_NE(m.WDU_GetUnopenedDevices(driver, nullptr, 3, &count), 0u);

    m.VD_ClearUnopened();
    ASSERT_EQ(m.WDU_GetUnopenedDevices(driver, out, 3, &count), 0u);
    EXPECT_EQ(count, 0u);
    void *old = driver;
    Uninit();
    // The old driver handle is refused once its session has ended.
    EXPECT_NE(m.WDU_GetUnopenedDevices(old, out, 3, &count), 0u) << "after WDU_Uninit";
}

TEST_F(VirtualModule, LiveCountersMoveOnlyWhileLive)
{
    int id = 0;
    void *device = Attached(&id);
    auto counters = [&] {
        Bytes answer;
        // Reads the 15 registers 20 to 34, so the answer is 2 header bytes and 30 data bytes.
        Send(device, Hex("03 00 14 00 0F"));
        Receive(device, answer);
        return answer;
    };
    const Bytes before = counters();
    for (int i = 0; i < 20; ++i)
        counters();
    const Bytes after = counters();
    ASSERT_EQ(after.size(), 32u);
    // Registers 21 and 22 form one 32-bit count at answer bytes 4 to 7, since register r starts at
    // byte 2 + 2 * (r - 20).
    auto packets = [](const Bytes &a) { return std::uint32_t(a[4] << 24 | a[5] << 16 | a[6] << 8 | a[7]); };
    // Each of the 21 reads after before (20 in the loop plus after) was counted once while live.
    EXPECT_EQ(packets(after) - packets(before), 21u);
    // Bytes 22 onward are registers 30 to 34.
    EXPECT_NE(Bytes(before.begin() + 22, before.end()), Bytes(after.begin() + 22, after.end()))
        << "CAN and test counters (30..34) never moved";

    m.VD_SetLive(id, 0);
    const Bytes frozen = counters();
    // With live off, two reads in a row give the same counters, including the packet count.
    EXPECT_EQ(counters(), frozen);
}

TEST_F(VirtualModule, InvalidHandlesGetStatusNotFault)
{
    void *device = Attached();
    int foreign = 0;
    // A null pointer, a pointer to a plain int, and the driver handle are all wrong for device
    // calls.
    void *const handles[] = {nullptr, &foreign, driver};
    std::uint8_t buffer[256] = {};
    std::uint32_t n = 0;
    for (void *handle : handles) {
        EXPECT_NE(m.WDU_TransferBulk(handle, wdapi::kPipeOut, 0, 0, buffer, 256, &n, 100), 0u);
        EXPECT_NE(m.WDU_SetInterface(handle, 0, 0), 0u);
    }
    // Pipe and direction must agree.
    const std::pair<std::uint32_t, std::uint32_t> wrong[] = {{0x01, 1}, {0x82, 0}, {0x02, 0}, {0x81, 1}};
    for (auto [pipe, read] : wrong) {
        const wdapi::Status status = m.WDU_TransferBulk(device, pipe, read, 0, buffer, 256, &n, 100);
        EXPECT_NE(status, 0u) << pipe;
        // A wrong call fails with a status at once instead of waiting out the timeout.
        EXPECT_NE(status, kTimeout) << pipe;
    }
}

TEST_F(VirtualModule, DepartedDeviceFailsAtOnce)
{
    int id = 0;
    void *device = Attached(&id);
    ASSERT_TRUE(m.VD_Unplug(id));
    m.VD_WaitIdle();
    Bytes answer;
    const auto start = Clock::now();
    // All three calls on a departed device must fail, none of them by timing out, and together
    // within 100 ms.
    for (wdapi::Status status : {Send(device, Hex("03 00 01 00 01")), Receive(device, answer),
                                 m.WDU_SetInterface(device, 0, 0)}) {
        EXPECT_NE(status, 0u);
        EXPECT_NE(status, kTimeout);
    }
    EXPECT_LT(Clock::now() - start, 100ms);
    // A second unplug of the same id finds nothing.
    EXPECT_FALSE(m.VD_Unplug(id));
}

TEST_F(VirtualModule, UnplugAfterSendDetachesBeforeTheSendReturns)
{
    int id = 0;
    void *device = Attached(&id);
    // The next send unplugs the device before it returns, so the detach handler has already run by
    // then.
    m.VD_UnplugAfterSend();
    EXPECT_EQ(Send(device, Hex("03 00 01 00 01")), 0u);
    EXPECT_EQ(m.VD_DetachCalls(), 1);
    EXPECT_EQ(m.VD_PluggedDevices(nullptr, 0), 0);
    Bytes answer;
    const wdapi::Status status = Receive(device, answer);
    EXPECT_NE(status, 0u);
    EXPECT_NE(status, kTimeout);
    // The request was still taken and logged before the device left.
    EXPECT_EQ(m.VD_RequestCount(id), 1);
}

TEST_F(VirtualModule, ReceiveWithoutAnswerTimesOut)
{
    void *device = Attached();
    Bytes answer;
    const auto start = Clock::now();
    // With nothing sent there is no answer: the receive waits out its 50 ms and returns no bytes.
    EXPECT_EQ(Receive(device, answer, 50), kTimeout);
    EXPECT_GE(Clock::now() - start, 50ms);
    EXPECT_TRUE(answer.empty());
}

TEST_F(VirtualModule, LateAnswerReachesALaterReceive)
{
    void *device = Attached();
    // Holds the next answer back for 150 ms.
    m.VD_DelayAnswer(150);
    const auto start = Clock::now();
    ASSERT_EQ(Send(device, Hex("03 00 01 00 01")), 0u);
    Bytes answer;
    // The 30 ms receive gives up without losing the answer, which the next receive still gets.
    EXPECT_EQ(Receive(device, answer, 30), kTimeout);
    EXPECT_EQ(Receive(device, answer, 2000), 0u);
    EXPECT_GE(Clock::now() - start, 150ms);
    // The answer reads register 1, whose value is 1.
    EXPECT_EQ(ToHex(answer), "03 02 00 01");
}

TEST_F(VirtualModule, InjectedFaultsReturnTheirStatus)
{
    constexpr wdapi::Status kFault = wdcore::kStatusIoError;
    m.VD_Plug();
    m.VD_FailInit(kFault);
    // A failed Init leaves driver null, and Init clears sessionOpen again.
    EXPECT_EQ(Init(), kFault);
    EXPECT_EQ(driver, nullptr);
    m.VD_FailInit(0);
    void *device = Attached();
    ASSERT_NE(device, nullptr);

    void *handle = nullptr;
    m.VD_FailMutexCreate(kFault);
    EXPECT_EQ(m.OsMutexCreate(&handle), kFault);
    m.VD_FailMutexCreate(0);
    ASSERT_EQ(m.OsMutexCreate(&handle), 0u);
    m.OsMutexClose(handle);

    // Only the second event creation is faulted, so the first and third succeed.
    m.VD_FailEventCreate(2, kFault);
    std::vector<wdapi::Status> events;
    for (int i = 0; i < 3; ++i) {
        events.push_back(m.OsEventCreate(&handle));
        m.OsEventClose(handle);
    }
    EXPECT_EQ(events, (std::vector<wdapi::Status>{0, kFault, 0}));

    m.VD_FailSetInterface(kFault);
    EXPECT_EQ(m.WDU_SetInterface(device, 0, 0), kFault);
    m.VD_FailSetInterface(0);

    // With first argument 0 the fault hits sends; the second argument picks which following send
    // fails, here the second.
    m.VD_FailTransfer(0, 2, kFault);
    EXPECT_EQ(Send(device, Hex("03 00 01 00 01")), 0u);
    EXPECT_EQ(Send(device, Hex("03 00 01 00 01")), kFault);
    // First argument 1 makes the next receive fail.
    m.VD_FailTransfer(1, 1, kFault);
    Bytes answer;
    EXPECT_EQ(Receive(device, answer), kFault);
    // The answer to the first send survived the failed receive and now comes cut to 3 bytes; -1
    // turns the cutting off.
    m.VD_ShortAnswer(3);
    EXPECT_EQ(Receive(device, answer), 0u);
    EXPECT_EQ(ToHex(answer), "03 02 00");
    m.VD_ShortAnswer(-1);
    EXPECT_EQ(Exchange(device, "03 00 01 00 01"), "03 02 00 01");
}

TEST_F(VirtualModule, UninitWaitsForTheRunningHandler)
{
    // Each attach takes 100 ms, so WDU_Uninit is called while a handler is still running.
    rec.attachDelay = 100ms;
    for (int i = 0; i < 3; ++i)
        m.VD_Plug();
    ASSERT_EQ(Init(), 0u);
    m.WDU_Uninit(driver);
    driver = nullptr;
    rec.sessionOpen = false; // from here on a handler call is a failure
    const int calls = m.VD_AttachCalls();
    // Gives any handler that outlived WDU_Uninit time to show itself; a plug made with no session
    // open must not attach.
    std::this_thread::sleep_for(50ms);
    m.VD_Plug();
    EXPECT_EQ(m.VD_AttachCalls(), calls);
    std::lock_guard lock(rec.mutex);
    // The recorded events equal the module's attach count, so no handler ran after WDU_Uninit
    // returned.
    EXPECT_EQ(static_cast<int>(rec.events.size()), calls);
}

TEST_F(VirtualModule, RepeatedInitAndUninitWhileDevicesComeAndGo)
{
    std::atomic<bool> stop{false};
    // A bus thread plugs and unplugs short-lived devices all the time, racing with each session's
    // start and end.
    std::thread bus([&] {
        while (!stop) {
            const int id = m.VD_Plug();
            std::this_thread::sleep_for(1ms);
            m.VD_Unplug(id);
        }
    });
    // This device stays plugged, so every session has at least one attach.
    const int resident = m.VD_Plug();
    for (int cycle = 0; cycle < 30; ++cycle) {
        ASSERT_EQ(Init(), 0u) << cycle;
        m.VD_WaitIdle();
        Uninit();
        // Per handle: attach first, then at most one detach. Handles may be
        // reused by a later session, so each cycle is checked on its own.
        std::lock_guard lock(rec.mutex);
        std::set<void *> attached, detached;
        for (auto [kind, device] : rec.events) {
            if (kind == 'A')
                EXPECT_TRUE(attached.insert(device).second) << cycle;
            else
                EXPECT_TRUE(attached.count(device) && detached.insert(device).second) << cycle;
        }
        EXPECT_FALSE(attached.empty()) << "the resident device attaches every cycle";
        // Cleared in every cycle because handles may repeat across sessions.
        rec.events.clear();
    }
    stop = true;
    bus.join();
    // The resident device is still plugged after all cycles.
    EXPECT_TRUE(m.VD_Unplug(resident));
}

// Outside tests, the module keeps registers and a control socket in a runtime
// folder; here one of the test's own.
class VirtualModuleRuntime : public VirtualModule {
protected:
    std::string runtimeDir;
    std::string folder; // runtimeDir/vk40rconfig-virtual

    void SetUp() override
    {
        VirtualModule::SetUp();
        char pattern[] = "/tmp/vk-runtime-XXXXXX";
        // mkdtemp creates the folder with mode 0700 and rewrites pattern to its name.
        ASSERT_TRUE(mkdtemp(pattern));
        runtimeDir = pattern;
        folder = runtimeDir + "/vk40rconfig-virtual";
        // The module keeps its files in folder, inside this runtime folder.
        ASSERT_TRUE(m.VD_UseRuntimeDir(runtimeDir.c_str()));
    }

    void TearDown() override
    {
        VirtualModule::TearDown();
        // Removed after the base TearDown has ended the session.
        std::filesystem::remove_all(runtimeDir);
    }

    std::string StateText() const
    {
        std::ostringstream text;
        text << std::ifstream(folder + "/units.state").rdbuf();
        return text.str();
    }

    // Runs the virtual-unit command against this process; its output and exit status.
    std::pair<std::string, int> VirtualUnit(const std::string &arguments) const
    {
        const std::string command =
            "XDG_RUNTIME_DIR='" + runtimeDir + "' '" VK_VIRTUAL_UNIT "' " + arguments + " 2>&1";
        FILE *pipe = popen(command.c_str(), "r");
        std::string output;
        char buffer[512];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        const int status = pipe ? pclose(pipe) : -1;
        // A command that could not be started, or did not exit normally, gives -1.
        return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

    // A process that did not end yet, in the folder as one that ended would
    // leave it: a socket nobody listens on.
    long LeaveStaleSocket()
    {
        // A child that exits at once and is then reaped leaves a pid that no running process has,
        // unless the pid is reused.
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        waitpid(child, nullptr, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = folder + "/" + std::to_string(child) + ".socket";
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        // The socket is bound but never listened on, then closed, so its file stays behind like
        // one left by an ended tool.
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        close(fd);
        return child;
    }
};

TEST_F(VirtualModuleRuntime, SettingsAUnitTookAreStoredBySerialNumberAndComeBack)
{
    m.VD_PlugIdentified("VK40R-0042", "1-5");
    ASSERT_EQ(Init(), 0u);
    m.VD_WaitIdle();
    // The handle of the only attach.
    void *device = rec.events.at(0).second;
    EXPECT_EQ(Exchange(device, "06 00 01 00 09"), "06 00 01 00 09");
    // A staged value alone does not write the state file.
    EXPECT_FALSE(std::filesystem::exists(folder + "/units.state")) << "a staged value is not taken yet";
    EXPECT_EQ(Exchange(device, "06 00 13 FF FF"), "06 00 13 FF FF");
    // After applying, the unit's line holds registers 0 to 2 as 0000, 0009 and 0003.
    EXPECT_NE(StateText().find("\nVK40R-0042 0000 0009 0003 "), std::string::npos) << StateText();
    Uninit();

    // The next run: the unit comes back as it was, another one has defaults.
    m.VD_Reset();
    ASSERT_TRUE(m.VD_UseRuntimeDir(runtimeDir.c_str()));
    const int again = m.VD_PlugIdentified("VK40R-0042", "1-1");
    const int other = m.VD_PlugIdentified("VK40R-0043", "1-2");
    EXPECT_EQ(m.VD_GetRegister(again, 1), 9);
    EXPECT_EQ(m.VD_GetRegister(other, 1), 1);

    // Without a runtime folder (as after VD_Reset) nothing is read.
    m.VD_Reset();
    // After a reset no runtime folder is chosen, so the same serial gets the default 1.
    EXPECT_EQ(m.VD_GetRegister(m.VD_PlugIdentified("VK40R-0042", "1-1"), 1), 1);
}

TEST_F(VirtualModuleRuntime, CountersAreStoredWhenTheSessionEnds)
{
    const int id = m.VD_PlugIdentified("VK40R-0007", "1-1");
    ASSERT_EQ(Init(), 0u);
    m.VD_WaitIdle();
    // Only a read, so nothing is applied; the counters can reach the file only when the session
    // ends.
    Exchange(rec.events.at(0).second, "03 00 15 00 02");
    const std::uint16_t packets = m.VD_GetRegister(id, 22);
    Uninit();
    m.VD_Reset();
    ASSERT_TRUE(m.VD_UseRuntimeDir(runtimeDir.c_str()));
    EXPECT_EQ(m.VD_GetRegister(m.VD_PlugIdentified("VK40R-0007", "1-1"), 22), packets);
}

TEST_F(VirtualModuleRuntime, AFaultyStateFileIsIgnoredWithAWarning)
{
    // A unit line with only registers 0 and 1 makes the file faulty.
    std::ofstream(folder + "/units.state") << "vk40r-virtual-units 1\nVK40R-0001 0000 0009\n";
    testing::internal::CaptureStderr();
    const int id = m.VD_PlugIdentified("VK40R-0001", "1-1");
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.VD_GetRegister(id, 1), 1) << "defaults";
    // The whole file is ignored, with a warning naming the file and the parser's error.
    EXPECT_NE(warning.find("ignoring " + folder + "/units.state (line 2: register 2 missing)"), std::string::npos)
        << warning;
}

TEST_F(VirtualModuleRuntime, AFolderOthersCanReachIsRefused)
{
    // The folder becomes readable and searchable by others, so it is refused.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m.VD_UseRuntimeDir(runtimeDir.c_str()));
    EXPECT_FALSE(m.VD_UseRuntimeDir("relative/path"));
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("is not this user's alone"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("not an absolute path"), std::string::npos) << warnings;
    // A null folder is accepted.
    EXPECT_TRUE(m.VD_UseRuntimeDir(nullptr));
}

TEST_F(VirtualModuleRuntime, TheControlSocketPlugsAndUnplugsOnTheModuleThread)
{
    m.VD_PlugIdentified("VK40R-0001", "1-1");
    ASSERT_EQ(Init(), 0u);
    const std::string socket = folder + "/" + std::to_string(getpid()) + ".socket";
    EXPECT_TRUE(std::filesystem::is_socket(socket));
    // How each command names this process: its short program name and its pid.
    const std::string tool = std::string(program_invocation_short_name) + " (pid " + std::to_string(getpid()) + ")";

    struct Step {
        const char *arguments;
        std::string output;
        int exitStatus;
    };
    // A plug without a serial gets the next generated serial and the next free port, and a bare
    // unplug takes the unit plugged in last. Exit 1 means a refused change, 2 a bad command, and 3
    // that no tool has that pid.
    const Step steps[] = {
        {"plug", "plugged VK40R-0002 at port 1-2 into " + tool + "\n", 0},
        {"plug VK40R-0001", "virtual-unit: " + tool + ": a unit VK40R-0001 is plugged in already\n", 1},
        {"plug VK40R-0100 1-1", "virtual-unit: " + tool + ": port 1-1 is taken\n", 1},
        {"plug VK40R-0100 2-1.4", "plugged VK40R-0100 at port 2-1.4 into " + tool + "\n", 0},
        {"list", tool + ": 3 units\n  VK40R-0001       port 1-1\n  VK40R-0002       port 1-2\n"
                 "  VK40R-0100       port 2-1.4\n", 0},
        {"unplug 1-2", "unplugged VK40R-0002 at port 1-2 from " + tool + "\n", 0},
        {"unplug", "unplugged VK40R-0100 at port 2-1.4 from " + tool + "\n", 0},
        {"unplug VK40R-0100", "virtual-unit: " + tool + ": no unit VK40R-0100 is plugged in\n", 1},
        {"plug --pid 1", "virtual-unit: no tool on the virtual module runs as pid 1\n", 3},
        {"jump", "virtual-unit: unknown command: jump\n", 2},
    };
    for (const Step &step : steps) {
        const auto [output, exitStatus] = VirtualUnit(step.arguments);
        EXPECT_EQ(exitStatus, step.exitStatus) << step.arguments << ": " << output;
        // Exit 2 output starts with the message and then the usage text, so only the prefix is
        // compared.
        if (exitStatus == 2)
            EXPECT_EQ(output.rfind(step.output, 0), 0u) << output; // the usage text follows
        else
            EXPECT_EQ(output, step.output) << step.arguments;
    }

    {
        // Each plug and unplug was taken by the handlers before the answer, on the module's thread.
        std::lock_guard lock(rec.mutex);
        // Five events: the attach of the unit plugged before Init, then two attaches and two
        // detaches from the commands.
        ASSERT_EQ(rec.events.size(), 5u);
        EXPECT_EQ(std::string(1, rec.events[1].first) + rec.events[2].first + rec.events[3].first +
                      rec.events[4].first,
                  "AADD");
        EXPECT_EQ(rec.identities,
                  (std::vector<std::string>{"VK40R-0001|1-1", "VK40R-0002|1-2", "VK40R-0100|2-1.4"}));
        EXPECT_EQ(rec.threads.size(), 1u);
        EXPECT_EQ(rec.threads.count(std::this_thread::get_id()), 0u);
    }
    Uninit();
    EXPECT_FALSE(std::filesystem::exists(socket)) << "removed when the session ends";
    // With the session over, the socket is gone, so list finds no tool and exits with 3.
    EXPECT_EQ(VirtualUnit("list").second, 3);
}

TEST_F(VirtualModuleRuntime, SocketsOfEndedProcessesAreCleared)
{
    ASSERT_EQ(Init(), 0u);
    const long ended = LeaveStaleSocket();
    const auto [output, exitStatus] = VirtualUnit("list");
    EXPECT_EQ(exitStatus, 0) << output;
    // list leaves the ended process out.
    EXPECT_EQ(output.find(std::to_string(ended)), std::string::npos) << output;
    // It also removes that process's socket file, while this process's own socket stays.
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + std::to_string(ended) + ".socket"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + std::to_string(getpid()) + ".socket"));
}

TEST_F(VirtualModuleRuntime, ResetForgetsStoredRegistersAndResetsRunningUnits)
{
    const int id = m.VD_PlugIdentified("VK40R-0001", "1-1");
    ASSERT_EQ(Init(), 0u);
    m.VD_WaitIdle();
    void *device = rec.events.at(0).second;
    // Register 1 becomes 9 and is applied, which writes the state file.
    Exchange(device, "06 00 01 00 09");
    Exchange(device, "06 00 13 FF FF");
    ASSERT_TRUE(std::filesystem::exists(folder + "/units.state"));

    const auto [output, exitStatus] = VirtualUnit("reset");
    EXPECT_EQ(exitStatus, 0) << output;
    // reset removes the file and sets the running unit's registers back to their defaults.
    EXPECT_FALSE(std::filesystem::exists(folder + "/units.state"));
    EXPECT_EQ(m.VD_GetRegister(id, 1), 1);
    Uninit();
    EXPECT_FALSE(std::filesystem::exists(folder + "/units.state")) << "nothing changed since the reset";
}

} // namespace
