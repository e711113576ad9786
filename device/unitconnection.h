// Runs operations on the active unit, one request and one answer at a time,
// on the calling thread: it blocks for as long as the unit takes. The window
// reaches it only through Session; the command-line tool may call it directly.
#pragma once

#include <cstdint>
#include <functional>

#include "device/operation.h"

class UnitList;
struct DriverLibrary;

class UnitConnection {
public:
    static constexpr std::uint32_t kDefaultTimeoutMs = 500;

    UnitConnection(const DriverLibrary &library, const UnitList &units);

    // Runs every step in order and stops at the first failure. A write checks
    // every value against the register map before it sends anything.
    // requiredUnit, when not 0, is the only unit it may run on: with another
    // one active it sends nothing and fails with UnitChanged.
    OperationResult run(const Operation &operation, quint64 requiredUnit = 0);

    void setTimeout(std::uint32_t milliseconds) { m_timeoutMs = milliseconds; }
    // Called after every exchange, on the calling thread.
    void setTrace(std::function<void(const ExchangeRecord &)> trace) { m_trace = std::move(trace); }

private:
    ExchangeFailure exchange(void *handle, const QByteArray &request, QList<std::uint16_t> &values);
    wdapi::Status receive(void *handle, QByteArray &answer, std::uint32_t timeoutMs);
    void drainLateAnswers(void *handle);
    void trace(const QByteArray &request, const QByteArray &answer, qint64 startedUs,
               wdapi::Status status, const QString &outcome);

    const DriverLibrary &m_library;
    const UnitList &m_units;
    std::uint32_t m_timeoutMs = kDefaultTimeoutMs;
    std::function<void(const ExchangeRecord &)> m_trace;

    quint64 m_unitId = 0;  // the unit the last operation ran on
    // A request went without its answer: the unit may still send it, and it
    // must not pass for the answer to the next request.
    bool m_answerMayBeLate = false;
};
