// The least a program can do for what `vk40rctl show` does: load the driver
// module, wait for the unit's attach, make the same three reads and print the
// registers. No Qt, no register map, no checks beyond the answer's length:
// the floor the tool is measured against. Built a second time with Qt Core
// linked (BENCH_WITH_QT_CORE), so what loading Qt Core costs can be told
// from what the tool itself adds.
#include <dlfcn.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "usb/wdapi.h"

#ifdef BENCH_WITH_QT_CORE
#include <QtGlobal>
#endif

namespace {

std::mutex g_mutex;
std::condition_variable g_attached;
void *g_device = nullptr;
wdapi::WDU_SetInterface_t g_setInterface = nullptr;

std::int32_t onAttach(void *device, const void *description, void *)
{
    std::uint32_t number = 0;
    if (!wdapi::DescriptionInterfaceNumber(description, number) || g_setInterface(device, number, 0) != 0)
        return 0;
    std::lock_guard lock(g_mutex);
    if (!g_device)
        g_device = device;
    g_attached.notify_all();
    return 1;
}

void onDetach(void *, void *) {}

} // namespace

int main()
{
#ifdef BENCH_WITH_QT_CORE
    // A use, so the linker keeps the library and the loader loads it.
    if (!qVersion())
        return 1;
#endif
    void *module = dlopen("wdapi1010.dll", RTLD_NOW);
    if (!module) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto init = reinterpret_cast<wdapi::WDU_Init_t>(dlsym(module, "WDU_Init"));
    auto uninit = reinterpret_cast<wdapi::WDU_Uninit_t>(dlsym(module, "WDU_Uninit"));
    auto transfer = reinterpret_cast<wdapi::WDU_TransferBulk_t>(dlsym(module, "WDU_TransferBulk"));
    g_setInterface = reinterpret_cast<wdapi::WDU_SetInterface_t>(dlsym(module, "WDU_SetInterface"));

    wdapi::MatchEntry match{};
    match.VendorId = 0x03EB;
    match.ProductId = 0x6127;
    wdapi::EventTable events{onAttach, onDetach, nullptr, nullptr};
    void *driver = nullptr;
    if (init(&driver, &match, 1, &events, 1) != 0)
        return 1;
    void *device = nullptr;
    {
        std::unique_lock lock(g_mutex);
        if (!g_attached.wait_for(lock, std::chrono::milliseconds(1500), [] { return g_device != nullptr; }))
            return 3;
        device = g_device;
    }

    // As `show` reads them: only the registers it prints, neighbours in one
    // request (the live values 20..22 and 30..34 and the settings between).
    const std::uint16_t ranges[][2] = {{1, 2}, {4, 3}, {20, 15}};
    int status = 0;
    for (const auto &range : ranges) {
        unsigned char request[256] = {0x03, std::uint8_t(range[0] >> 8), std::uint8_t(range[0]),
                                      std::uint8_t(range[1] >> 8), std::uint8_t(range[1])};
        unsigned char answer[256];
        std::uint32_t transferred = 0;
        if (transfer(device, wdapi::kPipeOut, 0, 0, request, sizeof request, &transferred, 500) != 0
            || transfer(device, wdapi::kPipeIn, 1, 0, answer, sizeof answer, &transferred, 500) != 0
            || transferred < 2u + 2u * range[1]) {
            status = 4;
            break;
        }
        for (int k = 0; k < range[1]; ++k)
            std::printf("%d %d\n", range[0] + k, answer[2 + 2 * k] << 8 | answer[3 + 2 * k]);
    }
    uninit(driver);
    return status;
}
