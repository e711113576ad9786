// One request and answer through the libusb module vs a raw pair of
// libusb_bulk_transfer calls, alternating on the emulated device; then the
// CPU time of the module's thread while idle with a device attached.
//   vkbench_libusb [exchanges per side, default 2000] [idle seconds, default 10]
#include "fakedevice.h"
#include "usb/wdapi.h"

#include <libusb.h>

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr std::uint8_t kRequest[] = {0x03, 0x00, 0x14, 0x00, 0x03}; // the poll tick's read

// Ends the process with status 1 on a missing symbol, so no later call can go through a null
// pointer.
template <class F> F Get(void *library, const char *name)
{
    void *p = dlsym(library, name);
    if (!p) {
        std::fprintf(stderr, "missing %s\n", name);
        std::exit(1);
    }
    return reinterpret_cast<F>(p);
}

// Reads any clock, whether monotonic, one thread's CPU time or the process's, as fractional
// seconds: tv_sec 2 and tv_nsec 500000000 give 2.5.
double Seconds(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Sorts a copy, leaving the caller's order as it was. An even count averages the two middle
// values: {1, 3, 4, 9} gives 3.5.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Min(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}

// Written by OnAttach on the module's thread and read by main. g_moduleThread is stored before the
// atomic g_threadKnown, so once main sees true it also sees the thread id.
std::atomic<void *> g_device{nullptr};
std::atomic<bool> g_threadKnown{false};
pthread_t g_moduleThread;

// Runs on the module's thread, which is recorded so its CPU time can be measured later; returning
// 1 accepts the device.
std::int32_t OnAttach(void *device, const void *, void *)
{
    g_moduleThread = pthread_self();
    g_threadKnown = true;
    g_device = device;
    return 1;
}
void OnDetach(void *, void *) {}

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        std::exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    fakeusb::EnsurePreloaded(argc, argv);
    const int exchanges = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;

    void *library = dlopen(WDLIBUSB_PATH, RTLD_NOW);
    Check(library, "loading the module");
    auto init = Get<wdapi::WDU_Init_t>(library, "WDU_Init");
    auto uninit = Get<wdapi::WDU_Uninit_t>(library, "WDU_Uninit");
    auto setInterface = Get<wdapi::WDU_SetInterface_t>(library, "WDU_SetInterface");
    auto transfer = Get<wdapi::WDU_TransferBulk_t>(library, "WDU_TransferBulk");

    {
        fakeusb::FakeBus bus;
        bus.Plug();
        // The raw side gets an identical device of its own (another product
        // id, which the module ignores): a shared node would wake the
        // module's thread for the raw side's answers too.
        bus.Plug(0x03EB, 0x6128);

        void *driver = nullptr;
        // Matches only 03EB:6127, so the second plugged device, 6128, stays free for the raw
        // libusb side to open.
        const wdapi::MatchEntry match{0x03EB, 0x6127, 0, 0, 0, 0, 0, {}};
        const wdapi::EventTable events{&OnAttach, &OnDetach, nullptr, nullptr};
        Check(init(&driver, &match, 1, &events, 1) == 0, "WDU_Init");
        // Waits up to 2000 × 5 ms, which is 10 s, for the attach callback before the check below
        // fails.
        for (int i = 0; i < 2000 && !g_device; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        void *device = g_device;
        Check(device && setInterface(device, 0, 0) == 0, "attach and WDU_SetInterface");

        libusb_context *context = nullptr;
        Check(libusb_init(&context) == 0, "libusb_init");
        libusb_device_handle *raw = libusb_open_device_with_vid_pid(context, 0x03EB, 0x6128);
        Check(raw && libusb_claim_interface(raw, 0) == 0, "raw open and claim");

        std::uint8_t tx[256] = {}, rx[256];
        // The request fills only the front of the zeroed 256-byte buffer, so both sides send
        // identical full-size packets.
        std::copy(std::begin(kRequest), std::end(kRequest), tx);
        const auto moduleExchange = [&] {
            std::uint32_t n;
            // Endpoint 0x01 is OUT and 0x82 is IN, since bit 7 marks the IN direction. Each
            // transfer gives up after 500 ms.
            Check(transfer(device, 0x01, 0, 0, tx, 256, &n, 500) == 0, "module send");
            Check(transfer(device, 0x82, 1, 0, rx, 256, &n, 500) == 0, "module receive");
        };
        const auto rawExchange = [&] {
            int n;
            Check(libusb_bulk_transfer(raw, 0x01, tx, 256, &n, 500) == 0, "raw send");
            Check(libusb_bulk_transfer(raw, 0x82, rx, 256, &n, 500) == 0, "raw receive");
        };

        // Warm-up exchanges are left out of the figures.
        for (int i = 0; i < 100; ++i) { // warm-up
            moduleExchange();
            rawExchange();
        }
        std::vector<double> viaModule, viaRaw;
        for (int i = 0; i < exchanges; ++i) {
            // Alternate which side goes first, so drift hits both alike.
            for (int side = 0; side < 2; ++side) {
                // For i = 0, side 0 runs the module first. For i = 1, (true) == (false) is false,
                // so side 0 runs raw first.
                const bool module = (side == 0) == (i % 2 == 0);
                const double start = Seconds(CLOCK_MONOTONIC);
                module ? moduleExchange() : rawExchange();
                (module ? viaModule : viaRaw).push_back(Seconds(CLOCK_MONOTONIC) - start);
            }
        }
        std::printf("exchange (256-byte send + receive), %d per side, alternating:\n", exchanges);
        std::printf("  module  min %8.1f us  median %8.1f us\n", Min(viaModule) * 1e6, Median(viaModule) * 1e6);
        std::printf("  raw     min %8.1f us  median %8.1f us\n", Min(viaRaw) * 1e6, Median(viaRaw) * 1e6);
        // A ratio above 1 means an exchange through the module takes longer than the raw pair.
        std::printf("ratio module/raw min %.3f median %.3f\n", Min(viaModule) / Min(viaRaw),
                    Median(viaModule) / Median(viaRaw));

        // The raw handle and context go away before the idle phase, so only the module's activity
        // remains.
        libusb_release_interface(raw, 0);
        libusb_close(raw);
        libusb_exit(context);

        clockid_t threadClock;
        // Gives the CPU-time clock of the thread that ran OnAttach.
        Check(g_threadKnown && pthread_getcpuclockid(g_moduleThread, &threadClock) == 0,
              "the module thread's clock");
        const double threadStart = Seconds(threadClock), processStart = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double threadCpu = Seconds(threadClock) - threadStart;
        const double processCpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        std::printf("idle %d s with the device attached:\n", idleSeconds);
        // Shares of the idle time: 0.005 s of CPU over 10 s prints 5.000 ms (0.0500 %).
        std::printf("  module thread CPU  %8.3f ms (%.4f %%)\n", threadCpu * 1e3, 100 * threadCpu / idleSeconds);
        std::printf("  whole process CPU  %8.3f ms (%.4f %%)\n", processCpu * 1e3, 100 * processCpu / idleSeconds);

        // Uninit runs while the fake bus is still in scope; the bus ends at the closing brace.
        uninit(driver);
    }
    return 0;
}
