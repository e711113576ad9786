/*
 * Runs an Operation, a list of read, write and marker steps, against one unit as Modbus requests
 * sent over bulk transfers through the driver library. run picks and checks the unit and the
 * values, then looks up the attached unit before each step. exchange sends one padded transfer and
 * reads answers, skipping up to two that belong to another request. The first failure ends the
 * operation and records its step and range. m_answerMayBeLate marks a unit whose answer may still
 * arrive, and that unit's next exchange first drains it so it is not taken for the new answer.
 * trace passes every transfer to m_trace when one is set.
 */
#include "device/unitconnection.h"

#include <QElapsedTimer>

#include "device/driverlibrary.h"
#include "device/modbuscodec.h"
#include "device/unitlist.h"

namespace {

// Every transfer, out or in, is this many bytes.
constexpr std::uint32_t kTransferSize = 256;
// Answers that do not fit the request (late ones) skipped before giving up.
constexpr int kForeignAnswersSkipped = 2;
// After a missing answer: how long the late one is waited for, then how long
// each further one, before the next request goes out.
constexpr std::uint32_t kLateAnswerWaitMs = 500;
constexpr std::uint32_t kFurtherLateAnswerWaitMs = 20;
constexpr int kLateAnswersDrained = 8;

qint64 nowUs()
{
    // The clock starts on the first call, and its start-up runs once even across threads. Results
    // are only used as differences.
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.nsecsElapsed() / 1000;
}

QList<std::uint16_t> stepValues(const Operation &op, const RegisterRange &range)
{
    QList<std::uint16_t> values;
    for (int k = 0; k < range.count; ++k)
        values.append(op.values.value(static_cast<std::uint16_t>(range.first + k)));
    return values;
}

} // namespace

UnitConnection::UnitConnection(const DriverLibrary &library, const UnitList &units, quint64 unitId)
    : m_library(library), m_units(units), m_unitId(unitId)
{
}

OperationResult UnitConnection::run(const Operation &operation, std::stop_token stop)
{
    // A required unit of 0 means none is required.
    return run(operation, 0, std::move(stop));
}

OperationResult UnitConnection::run(const Operation &operation, quint64 requiredUnit, std::stop_token stop)
{
    OperationResult result;
    // The order is: the required unit, then the unit this connection is bound to, then whichever
    // unit is active at call time. An id of 0 means none.
    quint64 unitId = requiredUnit ? requiredUnit : m_unitId;
    if (!unitId)
        unitId = m_units.activeUnit().id;
    result.unitId = unitId;
    if (!unitId) {
        result.failure.kind = ExchangeFailure::Kind::NoUnit;
        return result;
    }
    // A connection bound to one unit refuses any other id before anything is sent.
    if (m_unitId && unitId != m_unitId) {
        result.failure.kind = ExchangeFailure::Kind::NoUnit;  // not this connection's unit: nothing sent
        return result;
    }
    // All values are checked before the first request, so a set with any problem writes nothing.
    if (operation.writes()) {
        const QStringList problems = checkSettings(operation.values);
        if (!problems.isEmpty()) {
            result.failure.kind = ExchangeFailure::Kind::InvalidValues;
            result.failure.problems = problems;
            return result;
        }
    }

    for (int i = 0; i < operation.steps.size(); ++i) {
        const Operation::Step &step = operation.steps[i];
        ExchangeFailure failure;
        // Looked up before every request: a unit that left is never replaced
        // by another, whichever is active.
        const ActiveUnit unit = m_units.attachedUnit(unitId);
        // A stop is checked only between steps, never during a transfer, and is reported as
        // Dropped at that step.
        if (stop.stop_requested()) {
            failure.kind = ExchangeFailure::Kind::Dropped;
        } else if (!unit) {
            failure.kind = ExchangeFailure::Kind::NoUnit;
        } else {
            QByteArray request;
            switch (step.kind) {
            case Operation::Step::Kind::Read:
                request = modbus::readRequest(step.range.first, step.range.count);
                break;
            case Operation::Step::Kind::Write:
                request = modbus::writeRequest(step.range.first, stepValues(operation, step.range));
                break;
            case Operation::Step::Kind::WriteMarker:
                request = modbus::writeSingleRequest(kApplyMarkerRegister, kApplyMarkerValue);
                break;
            }
            QList<std::uint16_t> values;
            // Counts every request sent, including ones that then fail.
            ++result.exchanges;
            failure = exchange(unitId, unit.handle, request, values);
            if (failure.kind == ExchangeFailure::Kind::None && step.kind == Operation::Step::Kind::Read) {
                // Read values are stored by register; a read of first 40 with count 2 fills
                // registers 40 and 41.
                for (int k = 0; k < values.size(); ++k)
                    result.values.insert(static_cast<std::uint16_t>(step.range.first + k), values[k]);
            }
        }
        // Tells a unit that left apart from other transfer failures: either the driver reports the
        // device gone or the unit is no longer attached.
        if (failure.kind == ExchangeFailure::Kind::Transfer)
            failure.unitLeft = failure.status == wdapi::kStatusDeviceGone || !m_units.attachedUnit(unitId);
        if (failure.kind != ExchangeFailure::Kind::None) {
            failure.step = i;
            failure.range = step.range;
            result.failure = failure;
            return result;
        }
    }
    return result;
}

ExchangeFailure UnitConnection::exchange(quint64 unitId, void *handle, const QByteArray &request,
                                         QList<std::uint16_t> &values)
{
    // Runs before the send, so an answer left over from an earlier failure cannot be read as this
    // request's answer.
    if (m_answerMayBeLate.value(unitId))
        drainLateAnswers(unitId, handle);

    ExchangeFailure failure;
    const qint64 started = nowUs();
    QByteArray buffer = request;
    buffer.resize(kTransferSize, '\0');  // the unit takes whole transfers
    std::uint32_t transferred = 0;
    wdapi::Status status = m_library.WDU_TransferBulk(handle, wdapi::kPipeOut, 0, 0, buffer.data(),
                                                      kTransferSize, &transferred, m_timeoutMs);
    if (status != wdapi::kSuccess) {
        failure.kind = ExchangeFailure::Kind::Transfer;
        failure.status = status;
        // A send that timed out may still have reached the unit.
        m_answerMayBeLate.insert(unitId, true);
        trace(unitId, request, {}, started, status, QStringLiteral("send failed"));
        return failure;
    }

    QByteArray answer;
    // Up to three reads, each waiting up to m_timeoutMs. Each foreign answer is traced and
    // skipped.
    for (int attempt = 0; attempt <= kForeignAnswersSkipped; ++attempt) {
        status = receive(handle, answer, m_timeoutMs);
        if (status != wdapi::kSuccess) {
            failure.kind = ExchangeFailure::Kind::Transfer;
            failure.status = status;
            m_answerMayBeLate.insert(unitId, true);
            trace(unitId, request, {}, started, status,
                  status == wdapi::kTimeout ? QStringLiteral("time-out") : QStringLiteral("receive failed"));
            return failure;
        }
        const modbus::Answer decoded = modbus::decodeAnswer(request, answer);
        switch (decoded.kind) {
        case modbus::Answer::Kind::Values:
            values = decoded.values;
            trace(unitId, request, answer, started, status, QStringLiteral("ok"));
            return failure;
        case modbus::Answer::Kind::Exception:
            failure.kind = ExchangeFailure::Kind::Refused;
            failure.exceptionCode = decoded.exceptionCode;
            trace(unitId, request, answer, started, status,
                  QStringLiteral("refused: %1").arg(modbus::exceptionText(decoded.exceptionCode)));
            return failure;
        case modbus::Answer::Kind::Malformed:
            failure.kind = ExchangeFailure::Kind::BadAnswer;
            trace(unitId, request, answer, started, status, QStringLiteral("malformed answer"));
            return failure;
        case modbus::Answer::Kind::Foreign:
            trace(unitId, request, answer, started, status, QStringLiteral("late answer skipped"));
            break;
        }
    }
    // Three foreign answers in a row. The request's own answer may still come, so the unit is
    // marked for draining.
    failure.kind = ExchangeFailure::Kind::BadAnswer;
    m_answerMayBeLate.insert(unitId, true);
    return failure;
}

wdapi::Status UnitConnection::receive(void *handle, QByteArray &answer, std::uint32_t timeoutMs)
{
    answer.resize(kTransferSize);
    std::uint32_t transferred = 0;
    const wdapi::Status status = m_library.WDU_TransferBulk(handle, wdapi::kPipeIn, 1, 0, answer.data(),
                                                            kTransferSize, &transferred, timeoutMs);
    // transferred is capped at the buffer size. A failed receive leaves the answer empty.
    answer.resize(status == wdapi::kSuccess ? qMin(transferred, kTransferSize) : 0);
    return status;
}

void UnitConnection::drainLateAnswers(quint64 unitId, void *handle)
{
    QByteArray late;
    // Waits 500 ms for the first late answer, then 20 ms for each further one, up to 8. The first
    // failed read, normally a timeout, ends the loop. The mark is cleared either way.
    std::uint32_t wait = kLateAnswerWaitMs;
    for (int i = 0; i < kLateAnswersDrained; ++i) {
        const qint64 started = nowUs();
        const wdapi::Status status = receive(handle, late, wait);
        if (status != wdapi::kSuccess)
            break;
        trace(unitId, {}, late, started, status, QStringLiteral("late answer dropped"));
        wait = kFurtherLateAnswerWaitMs;
    }
    m_answerMayBeLate.remove(unitId);
}

void UnitConnection::trace(quint64 unitId, const QByteArray &request, const QByteArray &answer, qint64 startedUs,
                           wdapi::Status status, const QString &outcome)
{
    // Without a sink no record is built.
    if (!m_trace)
        return;
    ExchangeRecord record;
    record.time = QDateTime::currentDateTime();
    record.unitId = unitId;
    record.request = request;
    record.answer = answer;
    // The time runs from the start of the request, so the trace of a skipped or later answer
    // includes the earlier reads.
    record.durationUs = nowUs() - startedUs;
    record.status = status;
    record.outcome = outcome;
    m_trace(record);
}
