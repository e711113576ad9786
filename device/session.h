// The session with the active unit, for front ends that must never block on
// it. Thread rule: operations run on the session's own thread, one at a time,
// in the order they were submitted; submit() returns at once and finished()
// reaches the submitter's thread later, queued. A result carries the unit it
// ran on, so a front end can drop one that belongs to a unit no longer active.
#pragma once

#include <QObject>
#include <QThread>
#include <atomic>

#include "device/operation.h"

class UnitList;
struct DriverLibrary;

class Session : public QObject {
    Q_OBJECT

public:
    Session(const DriverLibrary &library, const UnitList &units, QObject *parent = nullptr);
    ~Session() override;

    // Waits for the operation in progress and drops the ones still queued;
    // nothing runs afterwards. Call it before the unit list stops.
    void shutdown();

    // Returns the ticket that finished() will carry. After shutdown() the
    // operation is dropped: no finished() comes for it.
    quint64 submit(const Operation &operation);
    void setTimeout(std::uint32_t milliseconds);

signals:
    void finished(quint64 ticket, const OperationResult &result);
    // Every request and answer, as they happen.
    void exchanged(const ExchangeRecord &record);

private:
    class Worker;
    QThread m_thread;
    Worker *m_worker = nullptr;
    quint64 m_lastTicket = 0;
    std::atomic<bool> m_stopping{false};
};
