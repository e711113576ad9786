// The libusb module (build/<preset>/bin/wdapi1010.dll) on the real Linux USB
// stack of the test guest: usbcore, usbfs, vhci-hcd, udev's hot-plug events
// and device nodes, with units served over USB/IP by this process. Runs as
// root inside the guest only (scripts/kernel-usb-test.sh); it is no CTest test.
#include "core/status.h"
#include "kernelusb.h"
#include "registers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace {

using namespace std::chrono_literals;
using namespace kernelusb;
using usbip::Bytes;

// The counts can be lowered for a quick look (VK_KERNEL_EXCHANGES, VK_KERNEL_UNPLUGS).
int Count(const char *name, int fallback)
{
    const char *text = std::getenv(name);
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

int OpenDescriptors()
{
    int n = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n - 1; // the one opendir holds
}

Bytes ReadAnswer(std::uint16_t value)
{
    return {0x03, 0x02, std::uint8_t(value >> 8), std::uint8_t(value)};
}

class KernelUsb : public ::testing::Test {
protected:
    // Plugs the unit, waits for its attach and selects its interface.
    void *PlugAndAttach(usbip::Unit &unit, Handlers &handlers)
    {
        const int before = handlers.Count(true);
        std::string error;
        EXPECT_TRUE(unit.Plug(&error)) << error;
        if (!handlers.WaitFor(true, before + 1)) {
            // Tells a lost arrival from a late one.
            const std::string sysfs = SysfsDevice(unit.Serial());
            const bool late = handlers.WaitFor(true, before + 1, std::chrono::seconds(70));
            ADD_FAILURE() << "no attach for " << unit.Serial() << " within 60 s ("
                          << (late ? "it came within 130 s" : "none within 130 s") << "); the kernel "
                          << (sysfs.empty() ? "had not enumerated it" : "had enumerated it as " + sysfs);
            return nullptr;
        }
        void *device = handlers.LastAttached();
        EXPECT_EQ(Wd().SetInterface(device, 0, 0), 0u);
        return device;
    }
};

TEST_F(KernelUsb, ArrivalAndDepartureReachTheHandlersThroughHotPlug)
{
    usbip::Unit unit("VK40R-HOTPLUG");
    Handlers handlers;
    Driver driver(handlers);
    ASSERT_EQ(driver.status, 0u);
    EXPECT_EQ(handlers.Count(true), 0); // nothing plugged at the start

    std::string error;
    ASSERT_TRUE(unit.Plug(&error)) << error;
    ASSERT_TRUE(handlers.WaitFor(true, 1));
    const Call arrival = handlers.Calls().front();
    EXPECT_NE(arrival.thread, std::this_thread::get_id());
    EXPECT_EQ(arrival.vendor, 0x03EB);
    EXPECT_EQ(arrival.product, 0x6127);
    ASSERT_TRUE(arrival.hasInterface);
    EXPECT_EQ(arrival.interfaceNumber, 0u);

    // The kernel enumerated it as what it is.
    const std::string sysfs = SysfsDevice("VK40R-HOTPLUG");
    ASSERT_FALSE(sysfs.empty());
    EXPECT_EQ(ReadText(sysfs + "/idVendor"), "03eb");
    EXPECT_EQ(ReadText(sysfs + "/idProduct"), "6127");
    EXPECT_EQ(ReadText(sysfs + "/bInterfaceClass").size(), 0u); // a device, not an interface
    EXPECT_EQ(ReadText(sysfs + ":1.0/bInterfaceClass"), "ff");

    ASSERT_EQ(Wd().SetInterface(arrival.device, 0, 0), 0u);
    const Exchange e = Transact(arrival.device, ReadRequest(1, 1));
    EXPECT_EQ(e.sent, 0u);
    EXPECT_EQ(e.answer, ReadAnswer(1));

    unit.Unplug();
    ASSERT_TRUE(handlers.WaitFor(false, 1));
    const Call departure = handlers.Calls().back();
    EXPECT_EQ(departure.device, arrival.device);
    EXPECT_EQ(departure.thread, arrival.thread);
    EXPECT_TRUE(SysfsDevice("VK40R-HOTPLUG").empty());
}

// Random requests of every kind the register file knows, refused ones too;
// a second register file with the same seed says what each answer must be.
TEST_F(KernelUsb, ExchangesAreAnsweredByTheUnitEveryAnswerChecked)
{
    const int count = Count("VK_KERNEL_EXCHANGES", 10000);
    constexpr std::uint32_t kSeed = 7;
    usbip::Unit unit("VK40R-EXCHANGE", kSeed);
    vdev::RegisterFile expected(kSeed);
    Handlers handlers;
    Driver driver(handlers);
    void *device = PlugAndAttach(unit, handlers);
    ASSERT_NE(device, nullptr);

    std::mt19937 rng(20261212);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int wrong = 0;
    for (int i = 0; i < count && wrong < 5; ++i) {
        Bytes request;
        switch (pick(0, 9)) {
        case 0: case 1: case 2: case 3: // reads, some past the end or too long
            request = ReadRequest(std::uint16_t(pick(0, 70)), std::uint16_t(pick(0, 130)));
            break;
        case 4: case 5: { // single writes, some refused
            const std::uint16_t reg = std::uint16_t(pick(0, 66)), value = std::uint16_t(pick(0, 2) ? pick(0, 9) : pick(0, 0xFFFF));
            request = {0x06, 0, std::uint8_t(reg), std::uint8_t(value >> 8), std::uint8_t(value)};
            break;
        }
        case 6: case 7: { // multiple writes
            const int first = pick(0, 30), n = pick(1, 6);
            request = {0x10, 0, std::uint8_t(first), 0, std::uint8_t(n), std::uint8_t(2 * n)};
            for (int k = 0; k < n; ++k) {
                request.push_back(0);
                request.push_back(std::uint8_t(pick(0, 3)));
            }
            break;
        }
        case 8: // Apply
            request = {0x06, 0x00, 0x13, 0xFF, 0xFF};
            break;
        default: // a function the unit does not know
            request = {std::uint8_t(pick(0, 1) ? 0x04 : 0x2B), 0, 1, 0, 1};
        }
        Bytes whole(256, 0);
        std::copy(request.begin(), request.end(), whole.begin());
        const Bytes want = expected.Serve(whole);
        const Exchange e = Transact(device, request);
        if (e.sent != 0 || e.sentBytes != 256 || e.received != 0 || e.answer != want) {
            ++wrong;
            ADD_FAILURE() << "exchange " << i << ": send " << Wd().Stat2Str(e.sent) << " (" << e.sentBytes
                          << " bytes), receive " << Wd().Stat2Str(e.received) << ", " << e.answer.size()
                          << " bytes, wanted " << want.size();
        }
    }
    EXPECT_EQ(int(unit.Requests().size()), count);
    for (std::uint16_t reg = 0; reg < 64; ++reg)
        EXPECT_EQ(unit.Register(reg), expected.Get(reg)) << reg;
}

struct Fault {
    const char *what;
    void (*arm)(usbip::Unit &);
    std::uint32_t timeoutMs;
    wdapi::Status status;
    std::size_t bytes; // of the answer "03 02 00 07", when the status is success
};

TEST_F(KernelUsb, FaultsGiveTheirStatusAndTheUnitServesTheNextRequest)
{
    const Fault faults[] = {
        {"no answer", [](usbip::Unit &u) { u.SetMute(true); }, 300, wdcore::kStatusTimeout, 0},
        {"late answer, within the time-out", [](usbip::Unit &u) { u.SetDelay(300); }, 3000, 0, 4},
        {"short answer", [](usbip::Unit &u) { u.SetShortAnswer(3); }, 3000, 0, 3},
        {"stalled receive", [](usbip::Unit &u) { u.StallNext(true); }, 3000, wdcore::kStatusStall, 0},
    };
    usbip::Unit unit("VK40R-FAULTS");
    unit.SetLive(false);
    unit.SetRegister(1, 7);
    Handlers handlers;
    Driver driver(handlers);
    void *device = PlugAndAttach(unit, handlers);
    ASSERT_NE(device, nullptr);

    for (const Fault &f : faults) {
        f.arm(unit);
        const Exchange e = Transact(device, ReadRequest(1, 1), f.timeoutMs);
        EXPECT_EQ(e.sent, 0u) << f.what;
        EXPECT_EQ(e.received, f.status) << f.what << ": " << Wd().Stat2Str(e.received);
        const Bytes whole = ReadAnswer(7);
        EXPECT_EQ(e.answer, Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(f.bytes))) << f.what;

        unit.SetMute(false);
        unit.SetDelay(0);
        unit.SetShortAnswer(-1);
        const Exchange next = Transact(device, ReadRequest(1, 1));
        EXPECT_EQ(next.received, 0u) << "after " << f.what << ": " << Wd().Stat2Str(next.received);
        EXPECT_EQ(next.answer, ReadAnswer(7)) << "after " << f.what;
        EXPECT_FALSE(unit.Halted(true)) << "after " << f.what;
    }
}

TEST_F(KernelUsb, StalledSendGivesItsStatusAndTheUnitServesTheNextRequest)
{
    usbip::Unit unit("VK40R-STALL");
    unit.SetLive(false);
    Handlers handlers;
    Driver driver(handlers);
    void *device = PlugAndAttach(unit, handlers);
    ASSERT_NE(device, nullptr);

    unit.StallNext(false);
    std::uint32_t sent = 1;
    EXPECT_EQ(Send(device, ReadRequest(1, 1), &sent), wdcore::kStatusStall);
    EXPECT_EQ(sent, 0u);
    const Exchange next = Transact(device, ReadRequest(1, 1));
    EXPECT_EQ(next.sent, 0u) << Wd().Stat2Str(next.sent);
    EXPECT_EQ(next.answer, ReadAnswer(1));
    EXPECT_GE(unit.HaltsCleared(), 1);
}

// As the virtual module's unit does, one that answers after the time-out
// still answers: the next receive gets that answer.
TEST_F(KernelUsb, AnAnswerLaterThanTheTimeOutComesWithTheNextReceive)
{
    usbip::Unit unit("VK40R-LATE");
    unit.SetLive(false);
    unit.SetRegister(1, 5);
    Handlers handlers;
    Driver driver(handlers);
    void *device = PlugAndAttach(unit, handlers);
    ASSERT_NE(device, nullptr);

    // Far apart, so that a slow guest cannot blur the two.
    unit.SetDelay(4000);
    const Exchange e = Transact(device, ReadRequest(1, 1), 200);
    EXPECT_EQ(e.received, wdcore::kStatusTimeout);
    EXPECT_TRUE(e.answer.empty());
    Bytes late;
    EXPECT_EQ(Receive(device, late, 30000), 0u);
    EXPECT_EQ(late, ReadAnswer(5));
}

// The unit goes while a receive waits at it, by a detach or by dropping its
// connection: the receive fails (device gone) with no bytes, the departure reaches the
// handler, the re-plugged unit is picked up and answers its new request,
// and no descriptor is left behind.
TEST_F(KernelUsb, UnplugDuringATransferThenReplug)
{
    const int rounds = Count("VK_KERNEL_UNPLUGS", 100);
    usbip::Unit unit("VK40R-UNPLUG");
    unit.SetLive(false);
    Handlers handlers;
    Driver driver(handlers);
    void *device = PlugAndAttach(unit, handlers);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(Transact(device, ReadRequest(25, 1)).answer, ReadAnswer(10));
    const int descriptors = OpenDescriptors();
    std::map<std::string, int> cut; // how the waiting receives ended

    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        // The answer to this request is still in the unit when it goes.
        unit.SetRegister(25, std::uint16_t(1000 + round));
        unit.SetDelay(60000);
        ASSERT_EQ(Send(device, ReadRequest(25, 1)), 0u) << round;
        wdapi::Status status = 0;
        Bytes answer{0xEE};
        std::thread receiver([&] { status = Receive(device, answer, 30000); });
        ASSERT_TRUE(unit.WaitForPendingReceive(30s)) << round;
        if (round % 2)
            unit.Vanish();
        else
            unit.Unplug();
        receiver.join();
        ++cut[std::string(round % 2 ? "vanished: " : "detached: ") + Wd().Stat2Str(status)];
        EXPECT_EQ(status, wdcore::kStatusDeviceGone) << round << ": " << Wd().Stat2Str(status);
        EXPECT_TRUE(answer.empty()) << round;
        ASSERT_TRUE(handlers.WaitFor(false, round + 1)) << round;
        EXPECT_EQ(handlers.Calls().back().device, device) << round;
        EXPECT_NE(Send(device, ReadRequest(25, 1)), 0u) << round; // the old handle stays gone

        unit.SetDelay(0);
        unit.SetRegister(25, std::uint16_t(round));
        void *again = PlugAndAttach(unit, handlers);
        ASSERT_NE(again, nullptr) << round;
        ASSERT_NE(again, device) << round;
        device = again;
        const Exchange e = Transact(device, ReadRequest(25, 1));
        EXPECT_EQ(e.received, 0u) << round;
        EXPECT_EQ(e.answer, ReadAnswer(std::uint16_t(round))) << round;
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    for (const auto &[how, n] : cut)
        std::printf("receive cut by the unplug, %s (%d)\n", how.c_str(), n);
}

TEST_F(KernelUsb, TwoUnitsAtOnceEachAnsweringForItself)
{
    usbip::Unit first("VK40R-FIRST", 1), second("VK40R-SECOND", 2);
    first.SetLive(false);
    second.SetLive(false);
    first.SetRegister(25, 0x1111);
    second.SetRegister(25, 0x2222);
    Handlers handlers;
    Driver driver(handlers);
    void *a = PlugAndAttach(first, handlers);
    void *b = PlugAndAttach(second, handlers);
    ASSERT_TRUE(a && b && a != b);
    EXPECT_NE(first.Port(), second.Port());

    std::atomic<int> wrong{0};
    const auto talk = [&](void *device, std::uint16_t value) {
        for (int i = 0; i < 300; ++i)
            wrong += Transact(device, ReadRequest(25, 1)).answer != ReadAnswer(value);
    };
    std::thread ta(talk, a, 0x1111), tb(talk, b, 0x2222);
    ta.join();
    tb.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(first.Requests().size(), 300u);
    EXPECT_EQ(second.Requests().size(), 300u);

    // One goes, the other stays.
    first.Unplug();
    ASSERT_TRUE(handlers.WaitFor(false, 1));
    EXPECT_EQ(handlers.Calls().back().device, a);
    EXPECT_EQ(Transact(b, ReadRequest(25, 1)).answer, ReadAnswer(0x2222));
}

// A process of another user does the whole exchange (see main); its exit
// status and what it wrote to stderr come back.
struct UserRun {
    int exitStatus = -1;
    std::string stderrText;
};

constexpr uid_t kTestUser = 4242;
constexpr gid_t kTestGroup = 4243;

// waitSeconds: how long the other process waits for the unit's attach.
UserRun RunAsUser(const std::vector<gid_t> &groups, std::uint16_t expected, int waitSeconds)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const std::string value = std::to_string(expected), wait = std::to_string(waitSeconds);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(kTestUser) != 0 || setuid(kTestUser) != 0)
            _exit(90);
        const char *argv[] = {"kernel_usb_tests", "--user-exchange", value.c_str(), wait.c_str(), nullptr};
        execv("/proc/self/exe", const_cast<char **>(argv));
        _exit(91);
    }
    close(pipeFds[1]);
    UserRun run;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        run.stderrText.append(buffer, std::size_t(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    return run;
}

// Enumeration goes on after the attach: waits for the unit's sysfs folder.
std::string WaitForSysfs(const std::string &serial)
{
    for (int i = 0; i < 600; ++i) {
        if (std::string path = SysfsDevice(serial); !path.empty())
            return path;
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

std::string Node(const std::string &sysfs)
{
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", std::atoi(ReadText(sysfs + "/busnum").c_str()),
                  std::atoi(ReadText(sysfs + "/devnum").c_str()));
    return node;
}

bool Udevadm(const std::string &arguments)
{
    return std::system(("udevadm " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// Output and exit status of a shell command.
std::pair<std::string, int> Shell(const std::string &command)
{
    std::string output;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = pipe ? pclose(pipe) : -1;
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The vhci port usbip attach recorded for a connection ("HOST TCP-PORT BUSID"); -1 if none.
int RecordedPort(const std::string &connection)
{
    for (int port = 0; port < 16; ++port)
        if (ReadText("/var/run/vhci_hcd/port" + std::to_string(port)).rfind(connection, 0) == 0)
            return port;
    return -1;
}

// A unit plugged into another machine, as the README tells: that machine's
// usbipd exports it, and `usbip attach -r HOST -b BUSID` here brings it in.
// The unit is reached only over TCP from a second address (127.0.0.2: all of
// 127/8 is the loopback's); the tool finds it and talks to it as to a local one.
TEST_F(KernelUsb, AUnitOnAnotherMachineIsReachedWithUsbipAttach)
{
    const std::string usbip = "/usr/sbin/usbip";
    ASSERT_EQ(access(usbip.c_str(), X_OK), 0) << usbip << " missing: scripts/deps.sh --kernel-usb installs usbip";
    const std::string remote = "127.0.0.2", busId = "1-1";
    usbip::Unit unit("VK40R-REMOTE");
    unit.SetLive(false);
    unit.SetRegister(1, 42);
    std::string error;
    ASSERT_TRUE(unit.Export(remote, 3240, busId, &error)) << error;

    const auto [attachOutput, attachStatus] = Shell(usbip + " attach -r " + remote + " -b " + busId);
    ASSERT_EQ(attachStatus, 0) << attachOutput;
    const int port = RecordedPort(remote + " 3240 " + busId);
    EXPECT_GE(port, 0) << Shell(usbip + " port").first;
    ASSERT_FALSE(WaitForSysfs("VK40R-REMOTE").empty()) << "not enumerated";

    // vk40rctl with the libusb module beside it, as installed.
    const std::string cli = "env -u LD_LIBRARY_PATH " VK_CLI " --wait 60000 --unit VK40R-REMOTE ";
    const auto [list, listStatus] = Shell(cli + "list");
    EXPECT_EQ(listStatus, 0) << list;
    EXPECT_NE(list.find("VK40R-REMOTE"), std::string::npos) << list;
    const auto [get, getStatus] = Shell(cli + "get modbus.address");
    EXPECT_EQ(getStatus, 0) << get;
    EXPECT_EQ(get, "modbus.address              42\n");
    EXPECT_FALSE(unit.Requests().empty()) << "answered over the TCP connection";

    // `usbip detach -p PORT` lets it go.
    if (port >= 0) {
        const auto [detach, detachStatus] = Shell(usbip + " detach -p " + std::to_string(port));
        EXPECT_EQ(detachStatus, 0) << detach;
        for (int i = 0; i < 600 && !SysfsDevice("VK40R-REMOTE").empty(); ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(SysfsDevice("VK40R-REMOTE").empty());
    }
}

TEST_F(KernelUsb, UserWithoutAccessIsToldWhyAndAGroupRuleLetsThemExchange)
{
    const std::string rule = "/run/udev/rules.d/99-vk40r-test-access.rules";
    std::remove(rule.c_str());
    ASSERT_TRUE(Udevadm("control --reload"));
    usbip::Unit unit("VK40R-ACCESS");
    unit.SetLive(false);
    unit.SetRegister(25, 77);
    ASSERT_TRUE(unit.Plug());
    const std::string sysfs = WaitForSysfs("VK40R-ACCESS");
    ASSERT_FALSE(sysfs.empty());
    ASSERT_TRUE(Udevadm("settle --timeout=30"));
    std::string node = Node(sysfs);
    struct stat st{};
    ASSERT_EQ(stat(node.c_str(), &st), 0) << node;
    ASSERT_EQ(st.st_mode & 0002, 0u) << node << " is writable by everyone";

    const UserRun denied = RunAsUser({}, 77, 5);
    EXPECT_EQ(denied.exitStatus, 2) << denied.stderrText; // no attach
    EXPECT_EQ(std::count(denied.stderrText.begin(), denied.stderrText.end(), '\n'), 1) << denied.stderrText;
    char where[64];
    std::snprintf(where, sizeof where, "bus %03d, address %03d", std::atoi(ReadText(sysfs + "/busnum").c_str()),
                  std::atoi(ReadText(sysfs + "/devnum").c_str()));
    for (const char *part : {"no permission", "03eb:6127", static_cast<const char *>(where),
                             "/usr/lib/udev/rules.d/70-vk40rconfig.rules", "replug"})
        EXPECT_NE(denied.stderrText.find(part), std::string::npos) << part << " missing in: " << denied.stderrText;

    std::filesystem::create_directories("/run/udev/rules.d");
    {
        std::ofstream out(rule);
        out << "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"03eb\", ATTRS{idProduct}==\"6127\", GROUP=\""
            << kTestGroup << "\", MODE=\"0660\"\n";
        ASSERT_TRUE(out.good()) << rule;
    }
    ASSERT_TRUE(Udevadm("control --reload"));
    unit.Unplug();
    ASSERT_TRUE(unit.Plug());
    const std::string again = WaitForSysfs("VK40R-ACCESS");
    ASSERT_FALSE(again.empty());
    ASSERT_TRUE(Udevadm("settle --timeout=30"));
    node = Node(again);
    ASSERT_EQ(stat(node.c_str(), &st), 0) << node;
    EXPECT_EQ(st.st_gid, kTestGroup) << node;
    EXPECT_EQ(st.st_mode & 0777, 0660u) << node;

    const UserRun granted = RunAsUser({kTestGroup}, 77, 60);
    EXPECT_EQ(granted.exitStatus, 0) << granted.stderrText;
    EXPECT_EQ(granted.stderrText, "");
    // Without the group the rule lets nobody else in.
    const UserRun other = RunAsUser({}, 77, 5);
    EXPECT_EQ(other.exitStatus, 2) << other.stderrText;
    std::remove(rule.c_str());
    Udevadm("control --reload");
}

// The other user's side: attach, select, a read and a write with Apply and
// a read-back, each answer checked. 0: done; 2: never attached; 3: failed.
int UserExchange(std::uint16_t expected, int waitSeconds)
{
    Handlers handlers;
    Driver driver(handlers);
    if (driver.status != 0)
        return 3;
    if (!handlers.WaitFor(true, 1, std::chrono::seconds(waitSeconds)))
        return 2;
    void *device = handlers.LastAttached();
    if (Wd().SetInterface(device, 0, 0) != 0)
        return 3;
    const Bytes write{0x10, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x09};
    const Bytes apply{0x06, 0x00, 0x13, 0xFF, 0xFF};
    const bool ok = Transact(device, ReadRequest(25, 1)).answer == ReadAnswer(expected)
        && Transact(device, write).answer == Bytes(write.begin(), write.begin() + 5)
        && Transact(device, apply).answer == apply
        && Transact(device, ReadRequest(1, 1)).answer == ReadAnswer(9);
    return ok ? 0 : 3;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "--user-exchange")
        return UserExchange(std::uint16_t(std::atoi(argv[2])), std::atoi(argv[3]));
    Wd(); // loaded before any unit's thread exists
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
