#include "device/unitworkflow.h"

#include <QCoreApplication>
#include <atomic>

#include "device/registermap.h"
#include "device/unitlist.h"

// ---- ApplyResult

ApplyResult::Outcome ApplyResult::outcome() const
{
    if (!before.ok())
        return Outcome::NothingWritten;
    if (!write.ok()) {
        const bool refusedFirst = write.failure.step == 0 && write.failure.kind == ExchangeFailure::Kind::Refused;
        return write.exchanges == 0 || refusedFirst ? Outcome::NothingWritten : Outcome::PartlyWritten;
    }
    if (!readBack.ok() || readBack.exchanges == 0)
        return Outcome::Unconfirmed;
    return mismatches.isEmpty() ? Outcome::Applied : Outcome::NotTaken;
}

ExchangeFailure ApplyResult::failure() const
{
    if (!before.ok())
        return before.failure;
    if (!write.ok())
        return write.failure;
    return readBack.failure;
}

QList<std::uint16_t> ApplyResult::writtenSettings() const
{
    QList<std::uint16_t> written;
    if (!before.ok() || write.exchanges == 0)
        return written;
    constexpr int kWriteSteps = int(std::size(kSettingsWriteRanges));
    const int confirmed = write.ok() ? kWriteSteps : std::min(write.failure.step, kWriteSteps);
    for (const RegisterInfo &info : registerMap()) {
        if (!info.writable)
            continue;
        for (int step = 0; step < confirmed; ++step)
            if (kSettingsWriteRanges[step].contains(info.number))
                written << info.number;
    }
    return written;
}

QList<std::uint16_t> ApplyResult::unwrittenSettings() const
{
    const QList<std::uint16_t> written = writtenSettings();
    QList<std::uint16_t> unwritten;
    for (const RegisterInfo &info : registerMap())
        if (info.writable && !written.contains(info.number))
            unwritten << info.number;
    return unwritten;
}

bool ApplyResult::applyCommandConfirmed() const
{
    return before.ok() && write.ok() && write.exchanges > 0;
}

QList<SettingMismatch> compareSettings(const RegisterValues &written, const RegisterValues &readBack)
{
    QList<SettingMismatch> mismatches;
    for (const RegisterInfo &info : registerMap()) {
        if (!info.writable)
            continue;
        const auto wrote = written.constFind(info.number);
        const auto kept = readBack.constFind(info.number);
        if (wrote != written.cend() && kept != readBack.cend() && *wrote != *kept)
            mismatches.append({info.number, *wrote, *kept});
    }
    return mismatches;
}

// ---- BlockingUnitWorkflow

BlockingUnitWorkflow::BlockingUnitWorkflow(const DriverLibrary &library, const UnitList &units, quint64 unitId)
    : m_connection(library, units, unitId)
{
}

OperationResult BlockingUnitWorkflow::readSettings(std::stop_token stop)
{
    return m_connection.run(Operation::readSettings(), std::move(stop));
}

OperationResult BlockingUnitWorkflow::readLiveValues(std::stop_token stop)
{
    return m_connection.run(Operation::readLiveValues(), std::move(stop));
}

OperationResult BlockingUnitWorkflow::readSettingsAndLiveValues(std::stop_token stop)
{
    return m_connection.run(Operation::readSettingsAndLiveValues(), std::move(stop));
}

OperationResult BlockingUnitWorkflow::readRegisters(const QList<std::uint16_t> &registers, std::stop_token stop)
{
    return m_connection.run(Operation::readRegisters(registers), std::move(stop));
}

ApplyResult BlockingUnitWorkflow::writeSettings(const RegisterValues &values, std::stop_token stop)
{
    ApplyResult result;
    result.unitId = unitId();
    result.values = values;
    result.before.unitId = unitId();
    result.write = m_connection.run(Operation::writeSettings(values), std::move(stop));
    result.readBack.unitId = unitId();
    return result;
}

void BlockingUnitWorkflow::readBack(ApplyResult &result, ReadBack readBack, std::stop_token stop)
{
    if (!result.before.ok() || !result.write.ok())
        return;
    result.readBack = readBack == ReadBack::Settings ? readSettings(std::move(stop))
                                                     : readSettingsAndLiveValues(std::move(stop));
    if (result.readBack.ok())
        result.mismatches = compareSettings(result.values, result.readBack.values);
}

ApplyResult BlockingUnitWorkflow::applySettings(const RegisterValues &values, ReadBack readBack, std::stop_token stop)
{
    ApplyResult result = writeSettings(values, stop);
    this->readBack(result, readBack, stop);
    return result;
}

ApplyResult BlockingUnitWorkflow::applyChanges(const RegisterValues &changes, ReadBack readBack, std::stop_token stop)
{
    const OperationResult before = readSettings(stop);
    if (!before.ok()) {
        ApplyResult result;
        result.unitId = unitId();
        result.values = changes;
        result.before = before;
        return result;
    }
    RegisterValues values;
    for (const RegisterInfo &info : registerMap())
        if (info.writable)
            values.insert(info.number, changes.value(info.number, before.values.value(info.number)));
    ApplyResult result = applySettings(values, readBack, stop);
    result.before = before;
    return result;
}

// ---- UnitReply

// Between the owner's thread and the exchange thread. Whichever of the two
// moves state away from Queued first decides whether the operation runs.
struct UnitReply::Control {
    enum State { Queued, Running, Dropped };
    std::atomic<int> state{Queued};
    std::stop_source stop;       // before any further request (dropped)
    std::stop_source stopReads;  // before any further read (dropped, or closing)
    std::atomic<bool> writesDone{false};  // an Apply's writes have ended, one way or another

    // Set on the exchange thread before the completion is posted.
    OperationResult read;
    ApplyResult apply;

    // The owner's thread only.
    UnitReply::Kind kind = UnitReply::Kind::Read;
    bool poll = false;
    bool withSettings = false;
    quint64 generation = 0;

    // True when it had not started: it never will.
    bool drop()
    {
        int expected = Queued;
        const bool wasQueued = state.compare_exchange_strong(expected, Dropped);
        stop.request_stop();
        stopReads.request_stop();
        return wasQueued;
    }
    // Reads stop; writes under way go on.
    void stopForClose()
    {
        int expected = Queued;
        if (state.compare_exchange_strong(expected, Dropped))
            stop.request_stop();
        stopReads.request_stop();
    }
};

UnitReply::UnitReply(Kind kind, quint64 unitId)
    : m_kind(kind), m_unitId(unitId), m_control(std::make_shared<Control>())
{
}

UnitReply::~UnitReply() = default;

void UnitReply::abort()
{
    if (!m_finished)
        m_control->drop();
}

// ---- UnitWorkflow

class UnitWorkflow::Worker : public QObject {
public:
    Worker(const DriverLibrary &library, const UnitList &units, quint64 unitId) : unit(library, units, unitId) {}
    BlockingUnitWorkflow unit;  // the exchange thread's only
};

namespace {

OperationResult droppedBeforeStart(quint64 unitId)
{
    OperationResult result;
    result.unitId = unitId;
    result.failure.kind = ExchangeFailure::Kind::Dropped;
    result.failure.step = 0;
    return result;
}

} // namespace

UnitWorkflow::UnitWorkflow(const DriverLibrary &library, const UnitList &units, quint64 unitId, QObject *parent)
    : QObject(parent), m_units(units), m_unitId(unitId), m_worker(new Worker(library, units, unitId)), m_pollTimer(new QTimer(this))
{
    qRegisterMetaType<OperationResult>();
    qRegisterMetaType<ApplyResult>();
    qRegisterMetaType<ExchangeRecord>();
    m_pollTimer->setObjectName(QStringLiteral("pollTimer"));
    m_pollTimer->setInterval(kPollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &UnitWorkflow::pollTick);

    m_thread.setObjectName(QStringLiteral("unit %1").arg(unitId));
    m_worker->unit.setTrace([this](const ExchangeRecord &record) { emit exchanged(record); });
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

UnitWorkflow::~UnitWorkflow()
{
    if (m_abandoned) {
        // Its read has returned or will: nothing of it is delivered any more.
        m_thread.wait();
        delete m_worker;
        return;
    }
    finishForClose();
    // The thread ends after what was asked of it: each operation dropped
    // still runs its record (an Apply's journal entry says it never ran)
    // and each piece of work its work, and their completions come below.
    // Waited for here, then quit from this thread: a quit posted to the
    // thread could end it, and free its event dispatcher, before
    // QCoreApplication::postEvent has woken that dispatcher (Qt 6.4 wakes
    // it after releasing its lock), which crashed a unit's short life.
    QMetaObject::invokeMethod(m_worker, [] {}, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_worker;  // its thread has ended
    // Completions posted before the thread ended, then the operations it never reached.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    while (!m_controls.isEmpty()) {
        const std::shared_ptr<UnitReply::Control> control = m_controls.first();
        control->read = droppedBeforeStart(m_unitId);
        control->apply = ApplyResult();
        control->apply.unitId = m_unitId;
        control->apply.write = droppedBeforeStart(m_unitId);
        completed(control.get());
    }
}

void UnitWorkflow::setTimeout(std::uint32_t milliseconds)
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, milliseconds] { worker->unit.setTimeout(milliseconds); }, Qt::QueuedConnection);
}

UnitReply *UnitWorkflow::readSettingsAndLiveValues()
{
    return submit(UnitReply::Kind::Read, {}, true);
}

UnitReply *UnitWorkflow::readLiveValues()
{
    return submit(UnitReply::Kind::Read, {}, false);
}

UnitReply *UnitWorkflow::applySettings(const RegisterValues &values, ApplyRecord record, Before before)
{
    // Its read-back is the full read that shows what the unit now holds.
    m_fullReadPending = true;
    ++m_fullReadGeneration;
    if (m_applying++ == 0)
        emit applyingChanged(true);
    return submit(UnitReply::Kind::Apply, values, true, std::move(record), before);
}

void UnitWorkflow::runOnExchangeThread(std::function<void()> work, std::function<void()> done)
{
    QMetaObject::invokeMethod(
        m_worker,
        [this, work = std::move(work), done = std::move(done)] {
            work();
            QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

UnitReply *UnitWorkflow::submit(UnitReply::Kind kind, const RegisterValues &values, bool withSettings,
                                ApplyRecord record, Before before)
{
    auto *reply = new UnitReply(kind, m_unitId);
    const std::shared_ptr<UnitReply::Control> control = reply->m_control;
    control->kind = kind;
    control->withSettings = withSettings;
    control->generation = m_fullReadGeneration;
    m_replies.append(reply);
    m_controls.append(control);
    const quint64 unitId = m_unitId;
    QMetaObject::invokeMethod(
        m_worker,
        [this, worker = m_worker, control, kind, values, withSettings, unitId, record = std::move(record), before] {
            // On the exchange thread.
            int expected = UnitReply::Control::Queued;
            const bool runs = control->state.compare_exchange_strong(expected, UnitReply::Control::Running);
            if (kind == UnitReply::Kind::Read) {
                control->read = !runs        ? droppedBeforeStart(unitId)
                    : withSettings           ? worker->unit.readSettingsAndLiveValues(control->stopReads.get_token())
                                             : worker->unit.readLiveValues(control->stopReads.get_token());
            } else if (!runs) {
                control->apply.unitId = unitId;
                control->apply.values = values;
                control->apply.write = droppedBeforeStart(unitId);
            } else {
                OperationResult read;
                if (before == Before::Read)
                    read = worker->unit.readSettings(control->stopReads.get_token());
                if (read.ok()) {
                    control->apply = worker->unit.writeSettings(values, control->stop.get_token());
                    control->writesDone = true;
                    worker->unit.readBack(control->apply, BlockingUnitWorkflow::ReadBack::SettingsAndLiveValues,
                                          control->stopReads.get_token());
                } else {
                    control->apply.unitId = unitId;  // nothing sent: the read before failed
                    control->apply.values = values;
                    control->writesDone = true;
                }
                control->apply.before = read;
            }
            if (record && kind == UnitReply::Kind::Apply)
                record(control->apply);
            QMetaObject::invokeMethod(this, [this, control] { completed(control.get()); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return reply;
}

void UnitWorkflow::completed(UnitReply::Control *control)
{
    qsizetype index = 0;
    while (index < m_controls.size() && m_controls[index].get() != control)
        ++index;
    if (index == m_controls.size())
        return;
    const std::shared_ptr<UnitReply::Control> kept = m_controls.takeAt(index);
    const QPointer<UnitReply> reply = m_replies.takeAt(index);

    // Never started because its unit had gone: that, not a drop, is what
    // the user is told.
    const bool gone = !m_units.attachedUnit(m_unitId);
    for (OperationResult *result : {&control->read, &control->apply.before, &control->apply.write, &control->apply.readBack}) {
        if (gone && result->failure.kind == ExchangeFailure::Kind::Dropped && result->exchanges == 0)
            result->failure.kind = ExchangeFailure::Kind::NoUnit;
        if (gone && result->failure.kind == ExchangeFailure::Kind::Transfer)
            result->failure.unitLeft = true;  // the module may fail the transfer before the list hears of it
    }

    if (reply) {
        reply->m_read = control->read;
        reply->m_apply = control->apply;
        reply->m_finished = true;
    }
    const bool latestRequest = control->generation == m_fullReadGeneration;
    if (control->poll) {
        m_pollInFlight = false;
        const bool settingsAreLatest = control->withSettings && latestRequest && control->read.ok();
        if (settingsAreLatest)
            m_fullReadPending = false;
        emit readFinished(control->read, settingsAreLatest);
        if (reply)
            reply->deleteLater();
        return;
    }
    if (control->kind == UnitReply::Kind::Apply) {
        const bool readBackIsLatest = latestRequest && control->apply.readBack.ok()
            && control->apply.readBack.exchanges > 0;
        if (readBackIsLatest)
            m_fullReadPending = false;
        --m_applying;
        emit applyFinished(control->apply, readBackIsLatest);
        if (reply)
            emit reply->finished();
        if (m_applying == 0) {
            emit applyingChanged(false);
            if (isPolling())
                pollTick();  // the full read, if the read-back was not one
        }
        return;
    }
    if (reply)
        emit reply->finished();
}

void UnitWorkflow::startPolling()
{
    m_pollTimer->start();
}

void UnitWorkflow::stopPolling()
{
    m_pollTimer->stop();
}

void UnitWorkflow::requestFullRead()
{
    m_fullReadPending = true;
    ++m_fullReadGeneration;
    if (isPolling())
        pollTick();
}

void UnitWorkflow::pollTick()
{
    if (m_pollInFlight || m_applying > 0)
        return;
    m_pollInFlight = true;
    UnitReply *reply = submit(UnitReply::Kind::Read, {}, m_fullReadPending);
    reply->m_control->poll = true;
    // The workflow's own: gone with it, also when its read was abandoned
    // at close and never completes.
    reply->setParent(this);
}

void UnitWorkflow::dropOperations()
{
    stopPolling();
    for (const std::shared_ptr<UnitReply::Control> &control : std::as_const(m_controls))
        control->drop();
}

void UnitWorkflow::finishForClose()
{
    stopPolling();
    for (const std::shared_ptr<UnitReply::Control> &control : std::as_const(m_controls))
        control->stopForClose();
}

bool UnitWorkflow::isIdle() const
{
    return m_controls.isEmpty();
}

bool UnitWorkflow::isWriting() const
{
    for (const std::shared_ptr<UnitReply::Control> &control : m_controls)
        if (control->kind == UnitReply::Kind::Apply && control->state != UnitReply::Control::Dropped
            && !control->writesDone)
            return true;
    return false;
}

void UnitWorkflow::abandon()
{
    finishForClose();
    disconnect();
    m_abandoned = true;
    m_thread.quit();  // after the read it waits for
}

// ---- UnitWorkflows

UnitWorkflows::UnitWorkflows(const DriverLibrary &library, UnitList &units, QObject *parent)
    : QObject(parent), m_library(library), m_units(units)
{
    // Queued from the module's thread, after the unit's activeUnitChanged.
    connect(&m_units, &UnitList::unitDetached, this, &UnitWorkflows::unitDetached);
}

UnitWorkflows::~UnitWorkflows()
{
    clear();
    qDeleteAll(std::exchange(m_abandoned, {}));  // each waits for the read it was left with
}

void UnitWorkflows::clear()
{
    // All stop first, so their exchange threads wind down side by side.
    for (UnitWorkflow *workflow : std::as_const(m_workflows))
        workflow->finishForClose();
    qDeleteAll(std::exchange(m_workflows, {}));
}

UnitWorkflow *UnitWorkflows::workflowFor(quint64 unitId)
{
    if (UnitWorkflow *workflow = m_workflows.value(unitId))
        return workflow;
    if (!m_units.attachedUnit(unitId))
        return nullptr;
    auto *workflow = new UnitWorkflow(m_library, m_units, unitId, this);
    workflow->setTimeout(m_timeoutMs);
    connect(workflow, &UnitWorkflow::exchanged, this, &UnitWorkflows::exchanged, Qt::DirectConnection);
    m_workflows.insert(unitId, workflow);
    return workflow;
}

void UnitWorkflows::setTimeout(std::uint32_t milliseconds)
{
    m_timeoutMs = milliseconds;
    for (UnitWorkflow *workflow : std::as_const(m_workflows))
        workflow->setTimeout(milliseconds);
}

bool UnitWorkflows::clearWithoutWaitingForReads()
{
    for (UnitWorkflow *workflow : std::as_const(m_workflows))
        workflow->finishForClose();
    bool readLeft = false;
    for (UnitWorkflow *workflow : std::exchange(m_workflows, {})) {
        if (workflow->isIdle() || workflow->isWriting()) {
            delete workflow;  // its writes complete first
            continue;
        }
        // Only a read, waiting for its unit's answer inside the module.
        workflow->abandon();
        m_abandoned.append(workflow);
        readLeft = true;
    }
    return !readLeft;
}

void UnitWorkflows::unitDetached(quint64 unitId)
{
    UnitWorkflow *workflow = m_workflows.take(unitId);
    if (!workflow)
        return;
    emit workflowRemoved(unitId);
    // Whatever it still had to do fails on the unit that left; its replies
    // say what was written.
    delete workflow;
}
