// The attached units and the active one. Registers with the driver module for
// 03eb:6127, keeps the units the module reports in the order they came, and
// makes the first one active; when the active unit leaves, the next one at the
// head of the list takes its place. A unit whose serial number was preferred
// (the user's last choice) becomes active when it arrives, once.
//
// Thread rules:
// - start() and stop() run on the thread that owns the list (the GUI thread).
// - The module calls the attach and detach handlers on a thread of its own;
//   they change the list under the module mutex and emit the signals from
//   there, so receivers in other threads get them queued, in order.
// - activeUnit(), units(), statusText(), preferSerial() and unopenedUnits()
//   may be called from any thread (unopenedUnits() not while stop() runs).
// - stop() returns the module's notifications first (WDU_Uninit), and only
//   then frees the records, so no handler ever sees freed state.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "device/driverlibrary.h"

// A unit as the tool knows it. Ids are never reused while the process runs,
// so a result tagged with an id can be told from a later unit's.
struct UnitInfo {
    quint64 id = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint32_t interfaceNumber = 0;
    bool active = false;
    // What the module reports of the unit; both empty when it cannot say
    // (a module without the identity entry point). A unit without a serial
    // number has an empty serial and a bus path.
    QString serial;
    QString busPath;  // bus and port chain, e.g. "1-1.4"

    bool hasIdentity() const { return !serial.isEmpty() || !busPath.isEmpty(); }
};

// How the user tells units apart: "VK40R-0001, порт 1-1", "без серийного
// номера, порт 1-2", or "устройство 2" (position from 1) when the module
// cannot say.
QString unitName(const UnitInfo &unit, int position);
// "Серийный номер: VK40R-0001\nПорт USB: 1-1"; empty when the module cannot say.
QString unitIdentityText(const UnitInfo &unit);

// A matching unit the module saw but could not open (no permission, claimed
// by another program), as the module reports it now.
struct UnopenedUnit {
    wdapi::Status status = 0;
    QString busPath;
    QString devNode;  // e.g. "/dev/bus/usb/001/005"; empty when unknown

    bool operator==(const UnopenedUnit &) const = default;
};

// The active unit's handle, taken under the mutex; id 0 when there is none.
// A handle of a unit that has left stays safe to pass to the module until
// stop(): the module then answers with a failure status.
struct ActiveUnit {
    quint64 id = 0;
    void *handle = nullptr;
    explicit operator bool() const { return id != 0; }
};

class UnitList : public QObject {
    Q_OBJECT

public:
    enum class StartOutcome { Started, SetupFailed, DriverInitFailed };

    explicit UnitList(const DriverLibrary &library, QObject *parent = nullptr);
    ~UnitList() override;

    // Registers with the module. SetupFailed puts the module's failure text
    // on the status strip; DriverInitFailed means WDU_Init refused, with
    // initStatus().
    StartOutcome start();
    wdapi::Status initStatus() const { return m_initStatus; }
    void stop();

    // The next unit to arrive with this serial number becomes active, in
    // place of whichever is; the preference is used up then. Empty: none.
    void preferSerial(const QString &serial);
    QString preferredSerial() const;
    // Matching units the module could not open, as they stand now; empty
    // when the module cannot say, or before start().
    QList<UnopenedUnit> unopenedUnits() const;

    ActiveUnit activeUnit() const;
    // The unit with this id and its handle, active or not; id 0 when it is
    // not attached.
    ActiveUnit attachedUnit(quint64 unitId) const;
    QList<UnitInfo> units() const;
    // While held, a preferred unit that arrives does not become active (an
    // Apply under way stays the user's); it does when the hold ends, if it
    // is still attached. Any thread.
    void holdActiveUnit(bool hold);
    // Makes another attached unit active, announced as a switch is; false
    // when no unit with that id is attached (the active one stays).
    bool setActiveUnit(quint64 unitId);
    QString statusText() const;

signals:
    void statusTextChanged(const QString &text);
    // Another unit became active, or none (id 0).
    void activeUnitChanged(quint64 unitId);
    // A unit was accepted (polling starts with every arrival).
    void unitAttached(quint64 unitId);
    // A unit left (after activeUnitChanged when it was the active one).
    void unitDetached(quint64 unitId);
    void attachFailed(const QString &message);

private:
    struct Record {
        Record *next = nullptr;
        void *handle = nullptr;
        quint64 id = 0;
        std::uint32_t vendorId = 0;
        std::uint32_t productId = 0;
        std::uint32_t interfaceNumber = 0;
        std::uint32_t alternateSetting = 0;
        QString serial;
        QString busPath;
    };

    static std::int32_t attachHandler(void *device, const void *description, void *userData);
    static void detachHandler(void *device, void *userData);
    std::int32_t attach(void *device, const void *description);
    void detach(void *device);
    void selectActiveUnit();
    void setStatusText(const QString &text);
    void freeRecords();

    const DriverLibrary &m_library;
    void *m_driver = nullptr;
    wdapi::Status m_initStatus = wdapi::kSuccess;  // of the last WDU_Init
    std::atomic<void *> m_registeredDriver{nullptr};  // m_driver once WDU_Init took it, for any thread
    wdapi::MatchEntry m_matchTable{};
    wdapi::EventTable m_eventTable{};

    // Module mutex and events; created by start(), closed by stop().
    void *m_attachEvent = nullptr;
    void *m_mutex = nullptr;
    void *m_unitFreeEvent = nullptr;

    // Guarded by m_mutex.
    Record *m_records = nullptr;
    Record *m_active = nullptr;
    std::atomic<std::uint32_t> m_count{0};

    quint64 m_nextId = 1;         // module thread
    // Announcements come from the module's thread and from setActiveUnit():
    // one at a time, each saying what is active when it is made.
    std::mutex m_announceMutex;
    quint64 m_announcedActive = 0; // guarded by m_announceMutex: the last id sent by activeUnitChanged

    mutable std::mutex m_statusMutex;
    QString m_statusText;

    mutable std::mutex m_preferenceMutex;
    QString m_preferredSerial;  // guarded by m_preferenceMutex
    bool m_holdActive = false;  // guarded by m_preferenceMutex
    quint64 m_heldPreferred = 0; // guarded by m_preferenceMutex: arrived while held
};
