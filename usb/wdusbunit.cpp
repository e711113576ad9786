/*
 * Keeps the one global USB link in step with the driver module. Init creates a mutex and two
 * events, leaves the device-free event signalled, and registers a one-entry match table and event
 * table, so DeviceAttach and DeviceDetach are called back with &DeviceState as user data. Attach
 * appends a record to a singly linked list under the mutex and Detach unlinks and frees it; both
 * then call SelectActiveDevice to choose the active record and report it. Every window change goes
 * through PostToWindow as a queued call. Uninit unregisters first, then closes the handles and
 * frees the list.
 */
#include "usb/wdusbunit.h"

#include <QMetaObject>
#include <QObject>
#include <new>

#include "usb/driverlibrary.h"

// The only instance: both callbacks reach it by name and accept a notification only when its user
// data is this object's DeviceState.
T_WD_Usb UsbLink;

namespace {

// Renders a handle as fixed-width hexadecimal digits (the texts put "0x" before it).
QString HandleText(const void *handle)
{
    // Width is two digits per pointer byte, zero-padded and upper-cased; on a 64-bit build a
    // handle 0x1a0 renders as 00000000000001A0.
    return QStringLiteral("%1").arg(reinterpret_cast<quintptr>(handle), int(sizeof(void *) * 2), 16,
                                    QLatin1Char('0')).toUpper();
}

// The status is shown both in hex and as the library's text for it, and tail is appended verbatim;
// status 5 shows as "error 0x5".
QString SetupFailure(const char *call, const char *what, const void *handle, wdapi::Status status,
                     const char *tail)
{
    return QStringLiteral("main: %1() failed on %2 0x%3: error 0x%4 (\"%5\")%6")
        .arg(QLatin1String(call), QLatin1String(what), HandleText(handle),
             QString::number(status, 16), QString::fromUtf8(DriverLibrary.Stat2Str(status)),
             QLatin1String(tail));
}

// Scoped lock: the unlock runs on every exit from the scope, including the early returns in
// SelectActiveDevice and DeviceDetach. Copying is deleted so each lock is released exactly once.
class MutexLock {
public:
    explicit MutexLock(void *mutex) : Mutex(mutex) { DriverLibrary.OsMutexLock(Mutex); }
    ~MutexLock() { DriverLibrary.OsMutexUnlock(Mutex); }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

private:
    void *Mutex;
};

} // namespace

// Objects are created in a fixed order: mutex, attach event, free event. A failure reports the
// error and returns before anything later is created and before WDU_Init, so no callback can
// arrive.
void T_WD_Usb::Init(TUsbLinkWindow *window)
{
    Window = window;
    DeviceState.AttachEvent = nullptr;
    DeviceState.Mutex = nullptr;
    DeviceState.DeviceCount = 0;
    DeviceState.DeviceList = nullptr;
    DeviceState.ActiveDevice = nullptr;
    DeviceState.DeviceFreeEvent = nullptr;
    DeviceActive = false;

    VendorId = 0x03EB;
    ProductId = 0x6127;
    MatchTable = {};
    MatchTable.VendorId = VendorId;
    MatchTable.ProductId = ProductId;
    EventTable = {};
    EventTable.Attach = DeviceAttach;
    EventTable.Detach = DeviceDetach;
    // This pointer is what both callbacks compare against to reject notifications that are not
    // meant for this link.
    EventTable.UserData = &DeviceState;

    auto &lib = DriverLibrary;
    wdapi::Status status = lib.OsMutexCreate(&DeviceState.Mutex);
    if (status != wdapi::kSuccess) {
        DeviceState.Mutex = nullptr;  // a failed create leaves nothing to close
        SetStatus(SetupFailure("OsMutexCreate", "mutex", DeviceState.Mutex, status, "\n "));
        return;
    }
    status = lib.OsEventCreate(&DeviceState.AttachEvent);
    if (status != wdapi::kSuccess) {
        DeviceState.AttachEvent = nullptr;
        SetStatus(SetupFailure("OsEventCreate", "event", DeviceState.AttachEvent, status, "\n"));
        return;
    }
    status = lib.OsEventCreate(&DeviceState.DeviceFreeEvent);
    if (status != wdapi::kSuccess) {
        DeviceState.DeviceFreeEvent = nullptr;
        SetStatus(SetupFailure("OsEventCreate", "event", DeviceState.DeviceFreeEvent, status, "\n"));
        return;
    }
    // The free event starts out signalled.
    lib.OsEventSignal(DeviceState.DeviceFreeEvent);

    status = lib.WDU_Init(&DriverHandle, &MatchTable, 1, &EventTable, 1);
    if (status != wdapi::kSuccess) {
        // A null handle records that registration failed. The message and the timer stop are
        // called directly, not posted.
        DriverHandle = nullptr;
        Window->ShowLinkMessage(QStringLiteral("Невозможно инициализировать USB драйвер"));
        Window->SetPollTimer(false);
    }
}

void T_WD_Usb::Uninit()
{
    auto &lib = DriverLibrary;
    // When the module's uninit entry is absent, nothing is closed or freed.
    if (!lib.WDU_Uninit)
        return;
    // Notifications stop first: once WDU_Uninit returns no handler runs, so
    // nothing below can be freed under a handler's feet.
    lib.WDU_Uninit(DriverHandle);
    DriverHandle = nullptr;
    DeviceActive = false;

    if (DeviceState.AttachEvent)
        lib.OsEventClose(DeviceState.AttachEvent);
    if (DeviceState.Mutex)
        lib.OsMutexClose(DeviceState.Mutex);
    if (DeviceState.DeviceFreeEvent)
        lib.OsEventClose(DeviceState.DeviceFreeEvent);
    // All three handles are nulled, so a second Uninit closes nothing, and ActiveHandle returns
    // null because Mutex is null.
    DeviceState.AttachEvent = DeviceState.Mutex = DeviceState.DeviceFreeEvent = nullptr;

    // ActiveDevice points into this list, so it is cleared after the list is freed.
    while (DeviceRecord *head = DeviceState.DeviceList) {
        DeviceState.DeviceList = head->Next;
        delete head;
    }
    DeviceState.DeviceCount = 0;
    DeviceState.ActiveDevice = nullptr;
    // With Window null, later PostToWindow calls drop their changes.
    Window = nullptr;
}

void *T_WD_Usb::ActiveHandle()
{
    // These checks are made before locking: the result is null when no device is active or the
    // mutex was never created.
    if (!DeviceActive || !DeviceState.Mutex)
        return nullptr;
    MutexLock lock(DeviceState.Mutex);
    return DeviceState.ActiveDevice ? DeviceState.ActiveDevice->DeviceHandle : nullptr;
}

void T_WD_Usb::SelectActiveDevice()
{
    auto &state = DeviceState;
    if (state.DeviceCount == 0) {
        DeviceActive = false;
        PostToWindow([](TUsbLinkWindow &w) { w.ClearControls(); });
        SetStatus(QStringLiteral("Устройство не подсоединено"));
        return;
    }
    {
        // The count was read without the lock, so it is checked again under it; if a detach
        // emptied the list meanwhile, the method returns with nothing changed. An existing active
        // device is kept; otherwise the list head, the earliest attached, is taken.
        MutexLock lock(state.Mutex);
        if (state.DeviceCount == 0)
            return;
        if (!state.ActiveDevice)
            state.ActiveDevice = state.DeviceList;
        DeviceActive = true;
        SetStatus(QStringLiteral("USB: Active Device:%1, ProductID: %2,")
                      .arg(QString::number(state.ActiveDevice->VendorId, 16).toUpper(),
                           QString::number(state.ActiveDevice->ProductId, 16).toUpper()));
    }
    // Reset followed by signal leaves the free event signalled.
    DriverLibrary.OsEventReset(state.DeviceFreeEvent);
    DriverLibrary.OsEventSignal(state.DeviceFreeEvent);
}

void T_WD_Usb::SetStatus(const QString &text)
{
    // StatusText is updated at once on the calling thread; the window receives its copy later, in
    // posting order.
    StatusText = text;
    PostToWindow([text](TUsbLinkWindow &w) { w.SetStatusText(text); });
}

void T_WD_Usb::PostToWindow(std::function<void(TUsbLinkWindow &)> change)
{
    // Window is read once; any change posted before Init or after Uninit is dropped.
    TUsbLinkWindow *window = Window;
    if (!window)
        return;
    // Queued even on the window's own thread, so changes apply in the order made.
    QMetaObject::invokeMethod(
        window->LinkContext(), [window, change = std::move(change)] { change(*window); },
        Qt::QueuedConnection);
}

// Returns 1 to accept the device and 0 to refuse it. The refusal cases are a foreign user-data
// pointer, no interface number, a failed interface selection and a failed allocation, and none of
// them touches the list.
std::int32_t DeviceAttach(void *device, const void *description, void *userData)
{
    T_WD_Usb &link = UsbLink;
    if (userData != &link.DeviceState)
        return 0;
    std::uint32_t interfaceNumber = 0;
    if (!wdapi::DescriptionInterfaceNumber(description, interfaceNumber))
        return 0;  // no active interface to select: refuse rather than guess
    if (DriverLibrary.WDU_SetInterface(device, interfaceNumber, 0) != wdapi::kSuccess)
        return 0;

    auto *record = new (std::nothrow) DeviceRecord;
    if (!record) {
        link.PostToWindow([](TUsbLinkWindow &w) {
            w.ShowLinkMessage(QStringLiteral("Присоединение устройства: ошибка выделения памяти"));
        });
        return 0;
    }
    record->DeviceHandle = device;
    record->VendorId = wdapi::DescriptionVendorId(description);
    record->ProductId = wdapi::DescriptionProductId(description);
    record->InterfaceNumber = interfaceNumber;
    record->AlternateSetting = 0;

    {
        MutexLock lock(link.DeviceState.Mutex);
        // Walking to the tail keeps the list in attach order, so the head is the first device
        // attached.
        DeviceRecord **tail = &link.DeviceState.DeviceList;
        while (*tail)
            tail = &(*tail)->Next;
        *tail = record;
        link.DeviceState.DeviceCount = link.DeviceState.DeviceCount + 1;
    }
    // Called after the locked block, since SelectActiveDevice takes the mutex itself.
    link.SelectActiveDevice();
    link.PostToWindow([](TUsbLinkWindow &w) { w.SetPollTimer(true); });
    return 1;
}

void DeviceDetach(void *device, void *userData)
{
    T_WD_Usb &link = UsbLink;
    if (userData != &link.DeviceState)
        return;
    auto &state = link.DeviceState;
    bool activeGone = false;
    {
        MutexLock lock(state.Mutex);
        // The pointer-to-pointer walk lets one store unlink both the head and an inner record.
        DeviceRecord **at = &state.DeviceList;
        while (*at && (*at)->DeviceHandle != device)
            at = &(*at)->Next;
        DeviceRecord *record = *at;
        if (!record)
            return;  // not one of ours: the list and the count stay as they are
        // Clearing the active pointer here makes the next SelectActiveDevice fall back to the list
        // head.
        if (record == state.ActiveDevice) {
            state.ActiveDevice = nullptr;
            link.DeviceActive = false;
            activeGone = true;
        }
        *at = record->Next;
        delete record;
        state.DeviceCount = state.DeviceCount - 1;
    }
    // The wait happens only when the active device was removed; it runs outside the lock and with
    // no timeout, before a new device is selected.
    if (activeGone)
        DriverLibrary.OsEventWait(state.DeviceFreeEvent, wdapi::kInfinite);
    link.SelectActiveDevice();
}
