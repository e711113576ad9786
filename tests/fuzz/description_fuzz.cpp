// The device-description reader and the attach handler on arbitrary bytes,
// with the description's pointers aimed anywhere inside buffers this target
// owns (exactly sized, so any read past them is caught). A model list of
// accepted handles is kept beside the link's.
#include <QCoreApplication>
#include <QObject>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "usb/driverlibrary.h"
#include "usb/wdusbunit.h"

namespace {

constexpr std::size_t kPool = 48;
constexpr std::size_t kAlternateSize = 9;  // the interface descriptor
constexpr std::size_t kMaxDevices = 4;

wdapi::Status g_setInterface = wdapi::kSuccess;
std::uint32_t g_selectedInterface = 0;

class TWindow : public QObject, public TUsbLinkWindow {
public:
    QObject *LinkContext() override { return this; }
    void SetStatusText(const QString &text) override { Status = text; }
    void SetPollTimer(bool) override {}
    void ClearControls() override {}
    void ShowLinkMessage(const QString &) override {}
    QString Status;
};

wdapi::Status Init(void **driver, const wdapi::MatchEntry *, std::uint32_t, const wdapi::EventTable *, std::uint32_t)
{
    static int session;
    *driver = &session;
    return wdapi::kSuccess;
}
void Uninit(void *) {}
wdapi::Status SetInterface(void *, std::uint32_t number, std::uint32_t)
{
    g_selectedInterface = number;
    return g_setInterface;
}
wdapi::Status MutexCreate(void **m)
{
    *m = new std::mutex;
    return wdapi::kSuccess;
}
void MutexClose(void *m) { delete static_cast<std::mutex *>(m); }
wdapi::Status MutexLock(void *m)
{
    static_cast<std::mutex *>(m)->lock();
    return wdapi::kSuccess;
}
wdapi::Status MutexUnlock(void *m)
{
    static_cast<std::mutex *>(m)->unlock();
    return wdapi::kSuccess;
}
wdapi::Status EventCreate(void **e)
{
    *e = new int(0);
    return wdapi::kSuccess;
}
void EventClose(void *e) { delete static_cast<int *>(e); }
wdapi::Status EventWait(void *, std::uint32_t) { return wdapi::kSuccess; }
wdapi::Status EventSet(void *) { return wdapi::kSuccess; }
const char *StatusText(wdapi::Status) { return ""; }

TWindow *g_window;
std::deque<void *> g_model;  // accepted handles, in attach order
std::uintptr_t g_nextHandle = 0x1000;

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

void CheckLinkAgainstModel()
{
    QCoreApplication::sendPostedEvents();
    std::size_t i = 0;
    for (DeviceRecord *r = UsbLink.DeviceState.DeviceList; r; r = r->Next, ++i)
        Check(i < g_model.size() && r->DeviceHandle == g_model[i]);
    Check(i == g_model.size() && UsbLink.DeviceCountNow() == g_model.size());
    Check(UsbLink.DeviceActive == !g_model.empty());
    Check(UsbLink.ActiveHandle() == (g_model.empty() ? nullptr : g_model.front()));
    if (!g_model.empty())
        Check(g_window->Status.startsWith(QStringLiteral("USB: Active Device:")));
}

std::size_t Offset(const std::uint8_t *b, std::size_t room) { return (b[0] | b[1] << 8) % room; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "description_fuzz";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    auto &lib = DriverLibrary;
    lib.WDU_Init = Init;
    lib.WDU_Uninit = Uninit;
    lib.WDU_SetInterface = SetInterface;
    lib.OsMutexCreate = MutexCreate;
    lib.OsMutexClose = MutexClose;
    lib.OsMutexLock = MutexLock;
    lib.OsMutexUnlock = MutexUnlock;
    lib.OsEventCreate = EventCreate;
    lib.OsEventClose = EventClose;
    lib.OsEventWait = EventWait;
    lib.OsEventSignal = EventSet;
    lib.OsEventReset = EventSet;
    lib.Stat2Str = StatusText;
    g_window = new TWindow;
    UsbLink.Init(g_window);
    return 0;
}

// Input: flags, interface-record offset (2), alternate-setting offset (2),
// then the description's bytes and the pool's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    constexpr std::size_t kHead = 5;
    if (size < kHead)
        return 0;
    const std::uint8_t flags = data[0];
    const bool noDescription = flags & 0x01, noInterface = flags & 0x02, noAlternate = flags & 0x04;
    g_setInterface = flags & 0x08 ? 0x5D000006u : wdapi::kSuccess;
    const bool foreignUserData = flags & 0x10;
    const std::size_t iface = Offset(data + 1, kPool - wdapi::kInterfaceRecordSize + 1);
    const std::size_t alternate = Offset(data + 3, kPool - kAlternateSize + 1);

    auto *description = new std::uint8_t[wdapi::kDescriptionSize]();
    auto *pool = new std::uint8_t[kPool]();
    std::size_t rest = size - kHead;
    std::memcpy(description, data + kHead, std::min(rest, wdapi::kDescriptionSize));
    if (rest > wdapi::kDescriptionSize)
        std::memcpy(pool, data + kHead + wdapi::kDescriptionSize, std::min(rest - wdapi::kDescriptionSize, kPool));

    const void *ifacePtr = noInterface ? nullptr : pool + iface;
    const void *alternatePtr = noAlternate ? nullptr : pool + alternate;
    std::memcpy(description + wdapi::kDescActiveInterface, &ifacePtr, sizeof ifacePtr);
    if (!noInterface)
        std::memcpy(pool + iface + wdapi::kInterfaceAlternate, &alternatePtr, sizeof alternatePtr);

    // What the reader must find, taken by offsets rather than pointers.
    const bool complete = !noDescription && !noInterface && !noAlternate;
    const std::uint32_t wantNumber = complete ? pool[alternate + wdapi::kAlternateInterfaceNumber] : 0;
    const std::uint16_t wantVendor = std::uint16_t(description[8] | description[9] << 8);
    const std::uint16_t wantProduct = std::uint16_t(description[10] | description[11] << 8);

    const void *given = noDescription ? nullptr : description;
    std::uint32_t number = 0xDEADBEEF;
    Check(wdapi::DescriptionInterfaceNumber(given, number) == complete);
    Check(!complete || number == wantNumber);
    Check(wdapi::DescriptionVendorId(description) == wantVendor);
    Check(wdapi::DescriptionProductId(description) == wantProduct);

    void *device = reinterpret_cast<void *>(g_nextHandle++);
    void *userData = foreignUserData ? static_cast<void *>(pool) : &UsbLink.DeviceState;
    g_selectedInterface = 0xFFFFFFFF;
    const std::int32_t accepted = DeviceAttach(device, given, userData);
    const bool wantAccepted = complete && !foreignUserData && g_setInterface == wdapi::kSuccess;
    Check(accepted == (wantAccepted ? 1 : 0));
    if (complete && !foreignUserData)
        Check(g_selectedInterface == wantNumber);
    if (accepted) {
        DeviceRecord *last = UsbLink.DeviceState.DeviceList;
        while (last->Next)
            last = last->Next;
        Check(last->DeviceHandle == device && last->VendorId == wantVendor && last->ProductId == wantProduct
              && last->InterfaceNumber == wantNumber && last->AlternateSetting == 0);
        g_model.push_back(device);
    }
    delete[] pool;
    delete[] description;

    // Detaches: a foreign handle changes nothing; the oldest goes when full.
    DeviceDetach(reinterpret_cast<void *>(0x1), &UsbLink.DeviceState);
    if (g_model.size() > kMaxDevices || (flags & 0x20 && !g_model.empty())) {
        const std::size_t at = (flags >> 6) % g_model.size();
        DeviceDetach(g_model[at], &UsbLink.DeviceState);
        g_model.erase(g_model.begin() + long(at));
    }
    CheckLinkAgainstModel();
    return 0;
}
