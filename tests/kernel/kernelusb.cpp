/*
 * Loads the USB library once and resolves the entry points the tests call, then builds on them:
 * Handlers stores the attach and detach callbacks under a mutex and signals a condition variable
 * so tests can wait for counts. Driver keeps the callbacks registered for one vendor and product
 * id while it lives. Send, Receive and Transact run bulk transfers on an attached device, and the
 * sysfs helpers find the kernel's folder for the unit by its serial number.
 */
#include "kernelusb.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace kernelusb {

namespace {
// Aborts instead of returning null, so no Module function pointer is ever left unset.
template <class F> F Get(void *library, const char *name)
{
    void *p = dlsym(library, name);
    if (!p) {
        std::fprintf(stderr, "wdapi1010.dll lacks %s\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(p);
}
} // namespace

Module &Wd()
{
    // Initialised once, however many threads call Wd first; RTLD_NOW resolves the library's
    // symbols at dlopen, so a broken library fails here rather than at a later call.
    static Module module = [] {
        Module m;
        m.library = dlopen(WDLIBUSB_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!m.library) {
            std::fprintf(stderr, "%s\n", dlerror());
            std::abort();
        }
        m.Init = Get<wdapi::WDU_Init_t>(m.library, "WDU_Init");
        m.Uninit = Get<wdapi::WDU_Uninit_t>(m.library, "WDU_Uninit");
        m.SetInterface = Get<wdapi::WDU_SetInterface_t>(m.library, "WDU_SetInterface");
        m.TransferBulk = Get<wdapi::WDU_TransferBulk_t>(m.library, "WDU_TransferBulk");
        m.Stat2Str = Get<wdapi::Stat2Str_t>(m.library, "Stat2Str");
        return m;
    }();
    return module;
}

// user is the Handlers that Driver put in the event table; the description is read before Record
// takes the lock.
std::int32_t Handlers::Attach(void *device, const void *description, void *user)
{
    Call call{true, device, std::this_thread::get_id()};
    call.vendor = wdapi::DescriptionVendorId(description);
    call.product = wdapi::DescriptionProductId(description);
    call.hasInterface = wdapi::DescriptionInterfaceNumber(description, call.interfaceNumber);
    static_cast<Handlers *>(user)->Record(call);
    return 1;
}

void Handlers::Detach(void *device, void *user)
{
    static_cast<Handlers *>(user)->Record({false, device, std::this_thread::get_id()});
}

void Handlers::Record(const Call &call)
{
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    changed_.notify_all();
}

int Handlers::Count(bool attach)
{
    std::lock_guard lock(mutex_);
    // The history is never cleared: two attaches and one detach give Count(true) == 2.
    return int(std::count_if(calls_.begin(), calls_.end(), [&](const Call &c) { return c.attach == attach; }));
}

bool Handlers::WaitFor(bool attach, int n, std::chrono::seconds timeout)
{
    std::unique_lock lock(mutex_);
    // False means the timeout passed with fewer than n calls of that kind.
    return changed_.wait_for(lock, timeout, [&] {
        return std::count_if(calls_.begin(), calls_.end(), [&](const Call &c) { return c.attach == attach; }) >= n;
    });
}

std::vector<Call> Handlers::Calls()
{
    std::lock_guard lock(mutex_);
    return calls_;
}

void *Handlers::LastAttached()
{
    std::lock_guard lock(mutex_);
    // Scans newest first and skips detaches, so a device that attached and later detached is still
    // returned.
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
        if (it->attach)
            return it->device;
    return nullptr;
}

Driver::Driver(Handlers &handlers)
{
    const wdapi::MatchEntry match{0x03EB, 0x6127, 0, 0, 0, 0, 0, {}};
    // The handlers are the callbacks' user pointer and must outlive this Driver.
    const wdapi::EventTable events{&Handlers::Attach, &Handlers::Detach, nullptr, &handlers};
    // The destructor calls Uninit whatever status this returns.
    status = Wd().Init(&driver_, &match, 1, &events, 1);
}

Driver::~Driver()
{
    Wd().Uninit(driver_);
}

wdapi::Status Send(void *device, const usbip::Bytes &request, std::uint32_t *sent)
{
    std::uint8_t tx[256] = {};
    // Requests over 256 bytes are cut; a 5-byte ReadRequest goes out as those 5 bytes and 251
    // zeros.
    std::copy(request.begin(), request.begin() + std::min<std::size_t>(request.size(), 256), tx);
    std::uint32_t n = 0;
    const auto status = Wd().TransferBulk(device, wdapi::kPipeOut, 0, 0, tx, 256, &n, 5000);
    if (sent)
        *sent = n;
    return status;
}

wdapi::Status Receive(void *device, usbip::Bytes &answer, std::uint32_t timeoutMs)
{
    std::uint8_t rx[256];
    std::uint32_t n = 0xFFFF;
    const auto status = Wd().TransferBulk(device, wdapi::kPipeIn, 1, 0, rx, 256, &n, timeoutMs);
    answer.assign(rx, rx + std::min<std::uint32_t>(n, 256));
    return status;
}

Exchange Transact(void *device, const usbip::Bytes &request, std::uint32_t timeoutMs)
{
    Exchange e;
    e.sent = Send(device, request, &e.sentBytes);
    // A nonzero send status skips the receive, leaving received 0 and answer empty.
    if (e.sent == 0)
        e.received = Receive(device, e.answer, timeoutMs);
    return e;
}

usbip::Bytes ReadRequest(std::uint16_t first, std::uint16_t count)
{
    // High byte first: first 0x0102 and count 3 give 03 01 02 00 03.
    return {0x03, std::uint8_t(first >> 8), std::uint8_t(first), std::uint8_t(count >> 8), std::uint8_t(count)};
}

std::string ReadText(const std::string &file)
{
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

std::string SysfsDevice(const std::string &serial)
{
    const std::string root = "/sys/bus/usb/devices/";
    std::string found;
    if (DIR *dir = opendir(root.c_str())) {
        while (dirent *e = readdir(dir)) {
            const std::string path = root + e->d_name;
            // Dot entries are skipped; with several matches the last one read wins.
            if (e->d_name[0] != '.' && ReadText(path + "/serial") == serial)
                found = path;
        }
        closedir(dir);
    }
    return found;
}

} // namespace kernelusb
