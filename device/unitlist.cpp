/*
 * Keeps the list of attached units that the driver library reports through its attach and detach
 * callbacks, and chooses which one is active. start() creates a mutex and two events through the
 * library and registers the handlers with WDU_Init. stop() unregisters them first and then frees
 * everything. Records form a singly linked list in attach order, shared between the callbacks and
 * the accessors under the module mutex. Serial preferences live under m_preferenceMutex, which is
 * never held together with the module mutex. Every change ends in selectActiveUnit(), which picks
 * a unit if none is active and emits the status and active-unit signals with the module mutex
 * released.
 */
#include "device/unitlist.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "device/controlcharacters.h"

#include <QCoreApplication>

namespace {

// Its texts for Qt Linguist, in Russian (docs/translations.md).
struct UnitListText {
    Q_DECLARE_TR_FUNCTIONS(UnitList)
};

// start() puts this vendor and product pair in the driver's match table, so only units with these
// ids are reported.
constexpr std::uint16_t kVendorId = 0x03EB;
constexpr std::uint16_t kProductId = 0x6127;

// Renders a handle as fixed-width hexadecimal digits (the texts put "0x" before it).
QString handleText(const void *handle)
{
    // Width is two hex digits per pointer byte, 16 on a 64-bit build, zero-padded, so a null
    // handle shows as all zeros.
    return QStringLiteral("%1")
        .arg(reinterpret_cast<quintptr>(handle), int(sizeof(void *) * 2), 16, QLatin1Char('0'))
        .toUpper();
}

// Builds the status line start() shows when creating a mutex or event fails, with the status code
// in hex, the library's text for it and a caller-chosen tail.
QString setupFailure(const DriverLibrary &library, const char *call, const char *what,
                     const void *handle, wdapi::Status status, const char *tail)
{
    return QStringLiteral("main: %1() failed on %2 0x%3: error 0x%4 (\"%5\")%6")
        .arg(QLatin1String(call), QLatin1String(what), handleText(handle),
             QString::number(status, 16), library.statusText(status), QLatin1String(tail));
}

// A text field of the module's, NUL-terminated or not. It is what the unit
// reported, so its control characters are escaped here, once, before it
// reaches a terminal, a CSV file or a report.
QString fieldText(const char *field, std::size_t size)
{
    // strnlen stops at size, so a field that fills its buffer with no NUL is still read only
    // within it.
    return escapeControlCharacters(QString::fromUtf8(field, qsizetype(strnlen(field, size))));
}

// Locks the library's module mutex for one scope; copy and move are disabled so each lock is
// released exactly once.
class ModuleMutexLocker {
public:
    ModuleMutexLocker(const DriverLibrary &library, void *mutex) : m_library(library), m_mutex(mutex)
    {
        m_library.OsMutexLock(m_mutex);
    }
    ~ModuleMutexLocker() { m_library.OsMutexUnlock(m_mutex); }
    Q_DISABLE_COPY_MOVE(ModuleMutexLocker)

private:
    const DriverLibrary &m_library;
    void *m_mutex;
};

} // namespace

QString unitName(const UnitInfo &unit, int position)
{
    // A unit without serial and port is named by its place in the list.
    if (!unit.hasIdentity())
        return UnitListText::tr("устройство %1").arg(position);
    const QString serial = unit.serial.isEmpty() ? UnitListText::tr("без серийного номера") : unit.serial;
    // A port, when known, is added so identical-looking units can be told apart, e.g. "VK40R-0001,
    // порт 1-2".
    return unit.busPath.isEmpty() ? serial : UnitListText::tr("%1, порт %2").arg(serial, unit.busPath);
}

QString unitIdentityText(const UnitInfo &unit)
{
    if (!unit.hasIdentity())
        return {};
    return UnitListText::tr("Серийный номер: %1\nПорт USB: %2")
        .arg(unit.serial.isEmpty() ? UnitListText::tr("нет") : unit.serial,
             unit.busPath.isEmpty() ? QStringLiteral("?") : unit.busPath);
}

UnitList::UnitList(const DriverLibrary &library, QObject *parent) : QObject(parent), m_library(library)
{
}

UnitList::~UnitList()
{
    stop();
}

UnitList::StartOutcome UnitList::start()
{
    // Reset so the first selectActiveUnit() after a start always announces the active unit.
    m_announcedActive = 0;
    m_matchTable = {};
    m_matchTable.VendorId = kVendorId;
    m_matchTable.ProductId = kProductId;
    m_eventTable = {};
    m_eventTable.Attach = &UnitList::attachHandler;
    m_eventTable.Detach = &UnitList::detachHandler;
    m_eventTable.UserData = this;

    const DriverLibrary &lib = m_library;
    // Each creation failure sets a status text and returns at once, leaving the handles already
    // made for stop() to close.
    wdapi::Status status = lib.OsMutexCreate(&m_mutex);
    if (status != wdapi::kSuccess) {
        m_mutex = nullptr;  // a failed create leaves nothing to close
        setStatusText(setupFailure(lib, "OsMutexCreate", "mutex", m_mutex, status, "\n "));
        return StartOutcome::SetupFailed;
    }
    status = lib.OsEventCreate(&m_attachEvent);
    if (status != wdapi::kSuccess) {
        m_attachEvent = nullptr;
        setStatusText(setupFailure(lib, "OsEventCreate", "event", m_attachEvent, status, "\n"));
        return StartOutcome::SetupFailed;
    }
    status = lib.OsEventCreate(&m_unitFreeEvent);
    if (status != wdapi::kSuccess) {
        m_unitFreeEvent = nullptr;
        setStatusText(setupFailure(lib, "OsEventCreate", "event", m_unitFreeEvent, status, "\n"));
        return StartOutcome::SetupFailed;
    }
    // The free event starts signaled, so a wait on it in detach() returns at once until it is
    // reset.
    lib.OsEventSignal(m_unitFreeEvent);

    // One match entry and one event table. The handlers reach this object through UserData, so it
    // must outlive the registration.
    status = lib.WDU_Init(&m_driver, &m_matchTable, 1, &m_eventTable, 1);
    m_initStatus = status;
    if (status != wdapi::kSuccess) {
        m_driver = nullptr;
        return StartOutcome::DriverInitFailed;
    }
    // Published only after a successful init, because unopenedUnits() reads it without the module
    // mutex.
    m_registeredDriver = m_driver;
    return StartOutcome::Started;
}

void UnitList::stop()
{
    const DriverLibrary &lib = m_library;
    // Without a bound library there is nothing to call and nothing was created.
    if (!lib.isBound())
        return;
    // Cleared first so unopenedUnits() stops passing the handle before it is released.
    m_registeredDriver = nullptr;
    // Notifications stop first: once WDU_Uninit returns no handler runs.
    if (m_driver)
        lib.WDU_Uninit(m_driver);
    m_driver = nullptr;
    if (m_attachEvent)
        lib.OsEventClose(m_attachEvent);
    if (m_mutex)
        lib.OsMutexClose(m_mutex);
    if (m_unitFreeEvent)
        lib.OsEventClose(m_unitFreeEvent);
    m_attachEvent = m_mutex = m_unitFreeEvent = nullptr;
    // Safe without the mutex: after WDU_Uninit no handler can still touch the list.
    freeRecords();
}

void UnitList::freeRecords()
{
    while (Record *head = m_records) {
        m_records = head->next;
        delete head;
    }
    // m_active points into the freed list, so it is cleared with it.
    m_active = nullptr;
    m_count = 0;
}

ActiveUnit UnitList::activeUnit() const
{
    // The unlocked count is only a fast path; the active pointer itself is read under the lock.
    if (!m_mutex || m_count == 0)
        return {};
    ModuleMutexLocker lock(m_library, m_mutex);
    return m_active ? ActiveUnit{m_active->id, m_active->handle} : ActiveUnit{};
}

ActiveUnit UnitList::attachedUnit(quint64 unitId) const
{
    // An id of 0 means none and never matches.
    if (!m_mutex || m_count == 0 || unitId == 0)
        return {};
    ModuleMutexLocker lock(m_library, m_mutex);
    for (const Record *r = m_records; r; r = r->next)
        if (r->id == unitId)
            return {r->id, r->handle};
    return {};
}

void UnitList::holdActiveUnit(bool hold)
{
    // setActiveUnit() takes m_preferenceMutex itself, so the held unit is taken out here and
    // passed on after the lock is released.
    quint64 arrived = 0;
    {
        std::lock_guard lock(m_preferenceMutex);
        m_holdActive = hold;
        if (!hold)
            arrived = std::exchange(m_heldPreferred, 0);
    }
    if (arrived)
        setActiveUnit(arrived);  // false when it has left meanwhile
}

QList<UnitInfo> UnitList::units() const
{
    QList<UnitInfo> list;
    if (!m_mutex)
        return list;
    ModuleMutexLocker lock(m_library, m_mutex);
    for (const Record *r = m_records; r; r = r->next)
        list.append({r->id, static_cast<std::uint16_t>(r->vendorId), static_cast<std::uint16_t>(r->productId),
                     r->interfaceNumber, r == m_active, r->serial, r->busPath});
    return list;
}

void UnitList::preferSerial(const QString &serial)
{
    std::lock_guard lock(m_preferenceMutex);
    m_preferredSerial = serial;
    // A new preference drops any unit that was held back for the old one.
    m_heldPreferred = 0;
}

QString UnitList::preferredSerial() const
{
    std::lock_guard lock(m_preferenceMutex);
    return m_preferredSerial;
}

QList<UnopenedUnit> UnitList::unopenedUnits() const
{
    QList<UnopenedUnit> list;
    // Loaded atomically with no other lock; null before start() succeeds and after stop().
    void *driver = m_registeredDriver.load();
    if (!driver || !m_library.WDU_GetUnopenedDevices)
        return list;
    // Most of the time there are none; a few fit on the stack, more take
    // another call (the list may change between the two).
    std::vector<wdapi::UnopenedDevice> entries(4);
    std::uint32_t count = 0;
    // Up to three tries. If the driver reports 6 with 4 slots, the buffer grows to 6 and the call
    // is repeated. A list still growing after the third try is cut by the clamp below.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (m_library.WDU_GetUnopenedDevices(driver, entries.data(), std::uint32_t(entries.size()), &count)
            != wdapi::kSuccess)
            return list;
        if (count <= entries.size())
            break;
        entries.resize(count);
    }
    // Keeps the loop from reading past the buffer when the last call reported more entries than it
    // could hold.
    count = std::min<std::uint32_t>(count, std::uint32_t(entries.size()));
    for (std::uint32_t i = 0; i < count; ++i) {
        const wdapi::UnopenedDevice &e = entries[i];
        list.append({e.Status, fieldText(e.BusPath, sizeof e.BusPath), fieldText(e.DevNode, sizeof e.DevNode)});
    }
    return list;
}

bool UnitList::setActiveUnit(quint64 unitId)
{
    if (!m_mutex || unitId == 0)
        return false;
    {
        // The latest choice wins over a preferred unit held back.
        std::lock_guard lock(m_preferenceMutex);
        m_heldPreferred = 0;
    }
    {
        // Only a unit still in the list can be chosen; an id that has left returns false and
        // nothing changes.
        ModuleMutexLocker lock(m_library, m_mutex);
        Record *record = m_records;
        while (record && record->id != unitId)
            record = record->next;
        if (!record)
            return false;
        m_active = record;
    }
    // Run with the module mutex released, because it emits signals.
    selectActiveUnit();
    return true;
}

QString UnitList::statusText() const
{
    std::lock_guard lock(m_statusMutex);
    return m_statusText;
}

void UnitList::setStatusText(const QString &text)
{
    {
        std::lock_guard lock(m_statusMutex);
        m_statusText = text;
    }
    // Emitted outside m_statusMutex, so a receiver may call statusText() at once.
    emit statusTextChanged(text);
}

// Static trampolines for the driver's callbacks; UserData is the list registered in start().
std::int32_t UnitList::attachHandler(void *device, const void *description, void *userData)
{
    return static_cast<UnitList *>(userData)->attach(device, description);
}

void UnitList::detachHandler(void *device, void *userData)
{
    static_cast<UnitList *>(userData)->detach(device);
}

// Returning 0 refuses the device; 1 takes it.
std::int32_t UnitList::attach(void *device, const void *description)
{
    std::uint32_t interfaceNumber = 0;
    if (!wdapi::DescriptionInterfaceNumber(description, interfaceNumber))
        return 0;  // no active interface to select: refuse rather than guess
    if (m_library.WDU_SetInterface(device, interfaceNumber, 0) != wdapi::kSuccess)
        return 0;

    // nothrow keeps an allocation failure inside the driver's callback as a refusal plus a signal.
    auto *record = new (std::nothrow) Record;
    if (!record) {
        emit attachFailed(UnitListText::tr("Присоединение устройства: ошибка выделения памяти"));
        return 0;
    }
    record->handle = device;
    // Ids grow with each attach, so a unit that leaves and comes back gets a new id and an old id
    // never names it.
    record->id = m_nextId++;
    record->vendorId = wdapi::DescriptionVendorId(description);
    record->productId = wdapi::DescriptionProductId(description);
    record->interfaceNumber = interfaceNumber;
    // WDU_GetDeviceIdentity is optional in the library; without it serial and port stay empty.
    if (m_library.WDU_GetDeviceIdentity) {
        // A unit whose identity cannot be read is still used, known by its order.
        wdapi::DeviceIdentity identity{};
        identity.Size = sizeof identity;
        if (m_library.WDU_GetDeviceIdentity(device, &identity) == wdapi::kSuccess) {
            record->serial = fieldText(identity.Serial, sizeof identity.Serial);
            record->busPath = fieldText(identity.BusPath, sizeof identity.BusPath);
        }
    }
    bool preferred = false;
    {
        std::lock_guard lock(m_preferenceMutex);
        // The first unit with the preferred serial uses the preference up. While activity is held
        // it only waits in m_heldPreferred; otherwise it becomes active.
        if (!m_preferredSerial.isEmpty() && record->serial == m_preferredSerial) {
            m_preferredSerial.clear();
            if (m_holdActive)
                m_heldPreferred = record->id;
            else
                preferred = true;
        }
    }
    {
        ModuleMutexLocker lock(m_library, m_mutex);
        // Appended at the tail, so the list keeps attach order and the fallback in
        // selectActiveUnit() is the earliest unit still attached.
        Record **tail = &m_records;
        while (*tail)
            tail = &(*tail)->next;
        *tail = record;
        m_count = m_count + 1;
        if (preferred)
            m_active = record;
    }
    selectActiveUnit();
    emit unitAttached(record->id);
    return 1;
}

void UnitList::detach(void *device)
{
    bool activeGone = false;
    quint64 goneId = 0;
    {
        ModuleMutexLocker lock(m_library, m_mutex);
        Record **at = &m_records;
        // Matched by driver handle, the only thing the detach callback passes.
        while (*at && (*at)->handle != device)
            at = &(*at)->next;
        Record *record = *at;
        if (!record)
            return;  // not one of ours: the list stays as it is
        if (record == m_active) {
            m_active = nullptr;
            activeGone = true;
        }
        goneId = record->id;
        *at = record->next;
        delete record;
        m_count = m_count - 1;
    }
    // When the active unit leaves, waits with the module mutex released until m_unitFreeEvent is
    // signaled; selectActiveUnit() signals it whenever a unit is active.
    if (activeGone)
        m_library.OsEventWait(m_unitFreeEvent, wdapi::kInfinite);
    {
        std::lock_guard lock(m_preferenceMutex);
        // A held-back unit that leaves can no longer be made active when the hold ends.
        if (m_heldPreferred == goneId)
            m_heldPreferred = 0;
    }
    // Chooses a new active unit if the active one left, and announces the change.
    selectActiveUnit();
    emit unitDetached(goneId);
}

void UnitList::selectActiveUnit()
{
    // Serializes announcements, so status texts and activeUnitChanged go out in the order the
    // choices were made.
    std::lock_guard announcing(m_announceMutex);
    quint64 activeId = 0;
    QString status = UnitListText::tr("Устройство не подсоединено");
    if (m_count != 0) {
        ModuleMutexLocker lock(m_library, m_mutex);
        // Checked again under the lock, because a detach may have emptied the list since the
        // unlocked check.
        if (m_count != 0) {
            if (!m_active)
                m_active = m_records;  // an active unit that stays attached stays active
            activeId = m_active->id;
            status = QStringLiteral("USB: Active Device:%1, ProductID: %2,")
                         .arg(QString::number(m_active->vendorId, 16).toUpper(),
                              QString::number(m_active->productId, 16).toUpper());
        }
    }
    // Signals go out with the module mutex released: a receiver connected
    // directly runs here and may ask the list.
    setStatusText(status);
    // Announced only on change. A second unit attaching while the first stays active updates the
    // status but emits no activeUnitChanged.
    if (activeId != m_announcedActive) {
        m_announcedActive = activeId;
        emit activeUnitChanged(activeId);
    }
    // Reset then signal leaves the event signaled whenever an active unit exists.
    if (activeId) {
        m_library.OsEventReset(m_unitFreeEvent);
        m_library.OsEventSignal(m_unitFreeEvent);
    }
}
