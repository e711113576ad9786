// Runs operations on one unit, one request and one answer at a time, on the
// calling thread: it blocks for as long as the unit takes. It finds the unit
// by id before every request, so an operation runs on its own unit or stops;
// which unit is active does not matter. UnitWorkflow and
// BlockingUnitWorkflow (unitworkflow.h) are the ways in for front ends.
#pragma once

#include <QHash>
#include <cstdint>
#include <functional>
#include <stop_token>

#include "device/operation.h"

class UnitList;
struct DriverLibrary;

class UnitConnection {
public:
    static constexpr std::uint32_t kDefaultTimeoutMs = 500;

    // unitId: the unit every operation runs on. 0 leaves it to run(): the
    // unit it names, or else the active unit when the operation starts.
    UnitConnection(const DriverLibrary &library, const UnitList &units, quint64 unitId = 0);

    quint64 unitId() const { return m_unitId; }

    // Runs every step in order and stops at the first failure. A write checks
    // every value against the register map before it sends anything. With
    // the unit gone it fails with NoUnit; once stop is requested it sends no
    // further request and fails with Dropped.
    OperationResult run(const Operation &operation, std::stop_token stop = {});
    // The same on the unit requiredUnit names (0: see the constructor).
    OperationResult run(const Operation &operation, quint64 requiredUnit, std::stop_token stop = {});

    void setTimeout(std::uint32_t milliseconds) { m_timeoutMs = milliseconds; }
    // Called after every exchange, on the calling thread.
    void setTrace(std::function<void(const ExchangeRecord &)> trace) { m_trace = std::move(trace); }

private:
    ExchangeFailure exchange(quint64 unitId, void *handle, const QByteArray &request, QList<std::uint16_t> &values);
    wdapi::Status receive(void *handle, QByteArray &answer, std::uint32_t timeoutMs);
    void drainLateAnswers(quint64 unitId, void *handle);
    void trace(quint64 unitId, const QByteArray &request, const QByteArray &answer, qint64 startedUs,
               wdapi::Status status, const QString &outcome);

    const DriverLibrary &m_library;
    const UnitList &m_units;
    const quint64 m_unitId;
    std::uint32_t m_timeoutMs = kDefaultTimeoutMs;
    std::function<void(const ExchangeRecord &)> m_trace;

    // Units to which a request went without its answer: the unit may still
    // send it, and it must not pass for the answer to a later request. Kept
    // per unit, whatever ran in between.
    QHash<quint64, bool> m_answerMayBeLate;
};
