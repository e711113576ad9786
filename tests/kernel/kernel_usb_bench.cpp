// Exchange time on the guest's real USB stack: a request and its answer
// through the libusb module, against the same pair of libusb bulk transfers
// made directly, on the same emulated unit. Prints one line; asserts nothing.
#include "kernelusb.h"

#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;
using namespace kernelusb;

double ModuleMicroseconds(int count)
{
    Handlers handlers;
    Driver driver(handlers);
    // Returns -1 on failure, as every early exit below does, so that main can tell a failed run
    // from a measured one.
    if (driver.status != 0 || !handlers.WaitFor(true, 1))
        return -1;
    void *device = handlers.LastAttached();
    if (Wd().SetInterface(device, 0, 0) != 0)
        return -1;
    const usbip::Bytes request = ReadRequest(1, 10);
    // Fifty untimed warm-up exchanges, their results ignored, so that setup cost stays out of the
    // timed loop.
    for (int i = 0; i < 50; ++i)
        Transact(device, request);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        if (Transact(device, request).answer.size() != 22)
            return -1;
    // Mean time per exchange: for example, 1000 exchanges taking 400000 us give 400 us.
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

double RawMicroseconds(int count)
{
    libusb_context *context = nullptr;
    if (libusb_init(&context) != 0)
        return -1;
    double result = -1;
    libusb_device_handle *handle = libusb_open_device_with_vid_pid(context, 0x03EB, 0x6127);
    if (handle && libusb_claim_interface(handle, 0) == 0) {
        unsigned char tx[256] = {0x03, 0x00, 0x01, 0x00, 0x0A}, rx[256];
        int n = 0;
        const auto pair = [&] {
            // A pair succeeds only if all 256 bytes go out on endpoint 0x01 and exactly 22 come
            // back on 0x82, each transfer within 5000 ms.
            return libusb_bulk_transfer(handle, 0x01, tx, 256, &n, 5000) == 0
                && libusb_bulk_transfer(handle, 0x82, rx, 256, &n, 5000) == 0 && n == 22;
        };
        bool ok = true;
        for (int i = 0; i < 50; ++i)
            ok = ok && pair();
        const auto start = Clock::now();
        // Stops at the first failed pair, leaving the result at -1.
        for (int i = 0; i < count && ok; ++i)
            ok = pair();
        if (ok)
            result = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
        libusb_release_interface(handle, 0);
    }
    if (handle)
        libusb_close(handle);
    libusb_exit(context);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    // Wd() is first reached here, before the unit is plugged, so that first call falls outside
    // every timed loop.
    Wd();
    usbip::Unit unit("VK40R-BENCH");
    if (!unit.Plug())
        return 1;
    // Alternated, so that a slow spell of the machine hits both.
    double module = 0, raw = 0;
    for (int round = 0; round < 2; ++round) {
        // Each call gets half the count, so with 2000 each method makes 1000 exchanges per round.
        const double m = ModuleMicroseconds(count / 2), r = RawMicroseconds(count / 2);
        if (m < 0 || r < 0) {
            std::printf("kernel-usb bench: failed\n");
            return 1;
        }
        // Halving each round's figure makes the totals the mean of the two rounds.
        module += m / 2;
        raw += r / 2;
    }
    std::printf("kernel-usb bench: %d exchanges each, module %.0f us, raw libusb pair %.0f us, ratio %.2f\n", count,
                module, raw, module / raw);
    return 0;
}
