/*
 * Writes one settings plan to many units and keeps each unit's outcome as a row in m_results,
 * reported through unitChanged. take() adds a row. write() marks the row Writing and, when a
 * journal is set, first reserves journal room on a single worker thread. send() then starts the
 * unit's apply, and applyFinished() or an early failure closes the row through ended(). start()
 * writes a given set of units. startEachNew() instead takes units that arrive later, ignoring
 * those present at its start and skipping serial numbers already written in the run. m_pending
 * counts rows in flight, and finished() comes once none are pending and no more arrivals are
 * awaited.
 */
#include "device/batchapply.h"

#include <QCoreApplication>
#include <algorithm>

#include "device/driverlibrary.h"
#include "device/journaledapply.h"
#include "device/unitlist.h"

namespace {

// Its texts for Qt Linguist, in Russian (docs/translations.md).
struct BatchText {
    // Gives this struct a static tr() in the BatchApply context.
    Q_DECLARE_TR_FUNCTIONS(BatchApply)
};

} // namespace

QString batchResultText(BatchUnitResult::Kind kind)
{
    switch (kind) {
    case BatchUnitResult::Kind::Waiting: return BatchText::tr("ожидает");
    case BatchUnitResult::Kind::Writing: return BatchText::tr("запись…");
    case BatchUnitResult::Kind::Verified: return BatchText::tr("записано и проверено");
    case BatchUnitResult::Kind::Refused: return BatchText::tr("отклонено");
    case BatchUnitResult::Kind::Failed: return BatchText::tr("не удалось");
    case BatchUnitResult::Kind::Left: return BatchText::tr("отсоединено");
    case BatchUnitResult::Kind::NoAccess: return BatchText::tr("нет доступа");
    case BatchUnitResult::Kind::Skipped: return BatchText::tr("уже записано в этом прогоне");
    }
    // Reached only for a value outside the listed kinds, which gets an empty text.
    return {};
}

BatchUnitResult::Kind batchResultKind(const ApplyResult &result)
{
    if (result.ok())
        return BatchUnitResult::Kind::Verified;
    const ExchangeFailure failure = result.failure();
    // Departure is checked before refusal, so a failure with unitLeft set counts as Left whatever
    // its kind.
    if (failure.kind == ExchangeFailure::Kind::NoUnit || failure.unitLeft)
        return BatchUnitResult::Kind::Left;
    if (failure.kind == ExchangeFailure::Kind::Refused)
        return BatchUnitResult::Kind::Refused;
    return BatchUnitResult::Kind::Failed;
}

BatchApply::BatchApply(const DriverLibrary &library, UnitList &units, UnitWorkflows &workflows, QObject *parent)
    : QObject(parent), m_library(library), m_units(units), m_workflows(workflows)
{
    // Registering lets a BatchUnitResult be carried through queued connections.
    qRegisterMetaType<BatchUnitResult>();
    // One reservation at a time, in the order the units were taken.
    m_journalThread.setMaxThreadCount(1);
    // The module announces arrivals on its own thread: queued, in order.
    m_attachConnection = connect(&m_units, &UnitList::unitAttached, this, &BatchApply::unitAttached, Qt::QueuedConnection);
}

BatchApply::~BatchApply()
{
    // Journal tasks capture this, so they must be done before the object goes.
    m_journalThread.waitForDone();
}

void BatchApply::setJournal(std::shared_ptr<const Journal> journal)
{
    m_journal = std::move(journal);
    // One group writer per journal: every journal entry appended in a run goes through it.
    m_journalWriter = m_journal ? std::make_shared<JournalGroupWriter>(m_journal) : nullptr;
}

void BatchApply::checkJournal(std::function<void(const QString &error)> done)
{
    if (!m_journal) {
        done({});
        return;
    }
    // The reservation is only a probe: once its error is read it is dropped. The journal is
    // captured by value, so a later setJournal() does not change the one checked, and done runs
    // queued on this object's thread.
    m_journalThread.start([this, journal = m_journal, done = std::move(done)] {
        const QString error = journal->reserve().error();
        QMetaObject::invokeMethod(this, [done, error] { done(error); }, Qt::QueuedConnection);
    });
}

int BatchApply::succeeded() const
{
    return int(std::count_if(m_results.begin(), m_results.end(), [](const auto &r) { return r.succeeded(); }));
}

int BatchApply::failed() const
{
    // Rows still waiting or being written count in neither succeeded() nor failed().
    return int(std::count_if(m_results.begin(), m_results.end(),
                             [](const auto &r) { return r.finished() && !r.succeeded(); }));
}

void BatchApply::reset(const BatchPlan &plan)
{
    m_plan = plan;
    // Every journal entry of the run carries this new id through JournaledWrite.
    m_runId = Journal::newRunId();
    m_results.clear();
    // Serial numbers are forgotten, so skipping applies only within one run.
    m_writtenSerials.clear();
    m_pending = 0;
    m_taken = 0;
    m_running = true;
}

BatchUnitResult BatchApply::describe(const UnitInfo &unit, int position) const
{
    BatchUnitResult result;
    result.unitId = unit.id;
    result.serial = unit.serial;
    result.port = unit.busPath;
    result.label = unit.serial.isEmpty() ? QString() : m_labels.label(unit.serial);
    result.name = unitDisplayName(unit, position, m_labels);
    return result;
}

void BatchApply::start(const BatchPlan &plan, const QList<quint64> &unitIds, bool includeUnopened)
{
    // A start while a run is going is ignored, not queued.
    if (m_running)
        return;
    reset(plan);
    m_eachNew = false;
    // force writes every listed unit, even two that share a serial number.
    for (quint64 id : unitIds)
        write(take(id, true));
    if (includeUnopened) {
        for (const UnopenedUnit &unopened : m_units.unopenedUnits()) {
            BatchUnitResult result;
            result.port = unopened.busPath;
            result.name = BatchText::tr("порт %1").arg(unopened.busPath);
            // Unopened units get a finished NoAccess row at once, never counted in m_pending.
            result.kind = BatchUnitResult::Kind::NoAccess;
            result.reason = BatchText::tr("устройство подсоединено, но открыть его нельзя: нет прав или его занимает другая программа");
            m_results.append(result);
            emit unitChanged(result);
        }
    }
    // finished() never comes from inside start().
    QMetaObject::invokeMethod(this, &BatchApply::checkFinished, Qt::QueuedConnection);
}

void BatchApply::startEachNew(const BatchPlan &plan, int count)
{
    if (m_running)
        return;
    reset(plan);
    m_eachNew = true;
    // A count of 0 means no limit, since every check tests m_count > 0.
    m_count = count;
    m_presentAtStart.clear();
    // Units already attached are remembered by id and never taken, so only later arrivals are
    // written.
    for (const UnitInfo &unit : m_units.units())
        m_presentAtStart.insert(unit.id);
}

void BatchApply::stop()
{
    // Stopping only ends the wait for new units. Rows being written still end, and finished()
    // follows when m_pending reaches 0.
    if (!m_eachNew || !m_running)
        return;
    m_eachNew = false;
    checkFinished();
}

void BatchApply::rewrite(quint64 unitId)
{
    for (int row = 0; row < m_results.size(); ++row) {
        // Only a Skipped row can be written again, in place. m_running is set again because the
        // run may have ended, so finished() is emitted once more when this row ends.
        if (m_results[row].unitId == unitId && m_results[row].kind == BatchUnitResult::Kind::Skipped) {
            m_running = true;
            write(row);
            return;
        }
    }
}

int BatchApply::take(quint64 unitId, bool force)
{
    const QList<UnitInfo> units = m_units.units();
    BatchUnitResult result;
    result.unitId = unitId;
    result.name = BatchText::tr("устройство");
    // A unit no longer in the list keeps the generic name and no serial number, so it is never
    // skipped. Otherwise its place i + 1 goes into its display name.
    for (int i = 0; i < units.size(); ++i)
        if (units[i].id == unitId)
            result = describe(units[i], i + 1);
    // A unit whose serial number was already written in this run gets a Skipped row, as when it is
    // plugged in again, and is written only through rewrite().
    if (!force && !result.serial.isEmpty() && m_writtenSerials.contains(result.serial))
        result.kind = BatchUnitResult::Kind::Skipped;
    m_results.append(result);
    emit unitChanged(result);
    return int(m_results.size()) - 1;
}

void BatchApply::write(int row)
{
    BatchUnitResult &result = m_results[row];
    // The serial number is recorded when writing begins, so later arrivals with it are skipped
    // even while this write is still going.
    if (!result.serial.isEmpty())
        m_writtenSerials.insert(result.serial);
    result.kind = BatchUnitResult::Kind::Writing;
    // The previous outcome is cleared, because rewrite() reuses a row.
    result.apply = {};
    result.reason.clear();
    result.journalEntryId = 0;
    result.journalError.clear();
    // The count rises before any asynchronous step, so checkFinished() cannot end the run while a
    // reservation is outstanding.
    ++m_pending;
    emit unitChanged(result);
    if (!m_journal) {
        send(row, nullptr);
        return;
    }
    // The entry's room first, before the unit is touched.
    m_journalThread.start([this, row, journal = m_journal] {
        auto reservation = std::make_shared<JournalReservation>(journal->reserve());
        QMetaObject::invokeMethod(this, [this, row, reservation] { send(row, reservation); }, Qt::QueuedConnection);
    });
}

void BatchApply::send(int row, std::shared_ptr<JournalReservation> reservation)
{
    BatchUnitResult &result = m_results[row];
    // A failed reservation fails the row before the unit is touched, so nothing is written to it.
    if (reservation && !reservation->ok()) {
        result.kind = BatchUnitResult::Kind::Failed;
        result.reason = BatchText::tr("Журнал недоступен: %1\nНичего не записано.").arg(reservation->error());
        result.journalError = reservation->error();
        ended(row);
        return;
    }
    UnitWorkflow *workflow = m_workflows.workflowFor(result.unitId);
    // With no workflow for the id, the unit has gone and the row ends as Left.
    if (!workflow) {
        result.kind = BatchUnitResult::Kind::Left;
        result.reason = BatchText::tr("Устройство отсоединено: настройки не записаны.");
        ended(row);
        return;
    }
    // The entry is appended on the unit's exchange thread once the write and
    // its read-back are over, as the single-unit Apply's is.
    UnitWorkflow::ApplyRecord record;
    std::shared_ptr<JournalAppendResult> appended;
    // Without a journal, record stays empty and appended stays null, so applyFinished() leaves the
    // journal fields alone.
    if (reservation) {
        appended = std::make_shared<JournalAppendResult>();
        const JournaledWrite journaled{{result.serial, result.port, result.label}, m_program, QStringLiteral(VK_VERSION),
                                       JournalSource::file(m_plan.fileName, m_plan.fileContents), m_runId};
        // The record runs on the exchange thread, so it holds copies of everything it uses. The
        // reservation is moved into append(), so it is spent once, and appended is filled there
        // for applyFinished() to read.
        record = [writer = m_journalWriter, reservation, appended, journaled, library = &m_library, name = result.name,
                  naming = m_naming](const ApplyResult &apply) {
            const QString reason = apply.ok() ? QString() : applyMessage(apply, *library, name, naming).text;
            *appended = writer->append(journalEntry(journaled, apply, reason), std::move(*reservation));
        };
    }
    UnitReply *reply = workflow->applySettings(m_plan.values, std::move(record), UnitWorkflow::Before::Read);
    connect(reply, &UnitReply::finished, this, [this, row, reply, appended] { applyFinished(row, reply, appended); });
}

void BatchApply::applyFinished(int row, UnitReply *reply, const std::shared_ptr<JournalAppendResult> &appended)
{
    // deleteLater keeps the reply valid for the rest of this method.
    reply->deleteLater();
    BatchUnitResult &result = m_results[row];
    result.apply = reply->applyResult();
    result.kind = batchResultKind(result.apply);
    const ExchangeFailure failure = result.apply.failure();
    // The exception code and the names of the refused settings are kept only for a refusal;
    // otherwise they are 0 and empty.
    result.exceptionCode = failure.kind == ExchangeFailure::Kind::Refused ? failure.exceptionCode : 0;
    result.refusedSettings = failure.kind == ExchangeFailure::Kind::Refused ? settingNames(failure.range, m_naming) : QString();
    result.reason = result.succeeded() ? QString() : applyMessage(result.apply, m_library, result.name, m_naming).text;
    if (appended) {
        result.journalEntryId = appended->id;
        result.journalError = appended->error;
    }
    ended(row);
}

void BatchApply::ended(int row)
{
    emit unitChanged(m_results[row]);
    // Every row that went through write() reaches this exactly once, on each of send()'s early
    // exits or from applyFinished(), which balances the increment in write().
    --m_pending;
    checkFinished();
}

void BatchApply::unitAttached(quint64 unitId)
{
    // Arrivals are ignored when no run is going, when the run is not in each-new mode, or when the
    // count has been reached.
    if (!m_running || !m_eachNew || (m_count > 0 && m_taken >= m_count))
        return;
    if (!m_units.attachedUnit(unitId) || m_presentAtStart.contains(unitId))
        return;  // gone again before its turn, or there before the run
    const int row = take(unitId, false);
    // A skipped arrival does not count toward m_count.
    if (m_results[row].kind == BatchUnitResult::Kind::Skipped)
        return;
    ++m_taken;
    write(row);
    // With a count of 3, the third written arrival ends the wait; finished() comes when the last
    // write ends.
    if (m_count > 0 && m_taken >= m_count)
        m_eachNew = false;
}

void BatchApply::checkFinished()
{
    // The run ends only when it is running, no longer waiting for arrivals, and has nothing in
    // flight.
    if (!m_running || m_eachNew || m_pending > 0)
        return;
    m_running = false;
    emit finished();
}
