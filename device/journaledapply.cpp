/*
 * Builds journal entries from settings writes and records them. applyWithJournal reads the unit
 * first when it has not been read and a journal is given, writes the full writable set, reads it
 * back, then turns the ApplyResult into a JournalEntry and appends it, whatever the outcome.
 * journalResult maps the apply outcome and its exchange failure onto the journal's result kinds.
 * JournalGroupWriter lets threads that finish together share one appendAll call, so they share one
 * fsync.
 */
#include "device/journaledapply.h"

#include "device/unitlabels.h"
#include "device/unitlist.h"

namespace {

// Register numbers the register map does not know are dropped, so the list can be shorter than its
// input.
QStringList keysOf(const QList<std::uint16_t> &registers)
{
    QStringList keys;
    for (std::uint16_t reg : registers)
        if (const RegisterInfo *info = findRegister(reg))
            keys << info->key;
    return keys;
}

} // namespace

JournalUnit journalUnit(const UnitInfo &unit, const UnitLabels &labels)
{
    // The label is looked up only when there is a serial; a unit without one gets an empty label.
    return {unit.serial, unit.busPath, unit.serial.isEmpty() ? QString() : labels.label(unit.serial)};
}

JournalResult journalResult(const ApplyResult &result, const QString &reason)
{
    // Computed once and passed to every result except Verified, which carries no keys.
    const QStringList written = keysOf(result.writtenSettings());
    switch (result.outcome()) {
    case ApplyResult::Outcome::Applied:
        return JournalResult::verified();
    case ApplyResult::Outcome::NotTaken:
    case ApplyResult::Outcome::Unconfirmed:
        return JournalResult::failed(reason, written);
    case ApplyResult::Outcome::NothingWritten:
    case ApplyResult::Outcome::PartlyWritten:
        break;
    }
    // Only NothingWritten and PartlyWritten reach here; the exchange failure decides the kind.
    const ExchangeFailure failure = result.failure();
    // Checked before the failure kind, so a unit that left is recorded as Left even when its last
    // answer was a refusal.
    if (failure.unitLeft)
        return JournalResult::left(written, reason);  // a transfer failed because the unit had gone
    switch (failure.kind) {
    case ExchangeFailure::Kind::Refused:
        return JournalResult::refused(failure.exceptionCode, reason, written);
    case ExchangeFailure::Kind::NoUnit:
    case ExchangeFailure::Kind::Dropped:
        return JournalResult::left(written, reason);
    default:
        // A transfer that failed because the unit had gone: as the user is told.
        return failure.unitLeft ? JournalResult::left(written, reason) : JournalResult::failed(reason, written);
    }
}

JournalEntry journalEntry(const JournaledWrite &write, const ApplyResult &result, const QString &reason)
{
    JournalEntry entry;
    entry.unit = write.unit;
    entry.program = write.program;
    entry.version = write.version;
    entry.source = write.source;
    entry.runId = write.runId;
    // A read that failed or never ran gives empty before values, so each change's before is
    // nullopt and shows as "? → …".
    const bool readBefore = result.before.ok() && result.before.exchanges > 0;
    entry.changes = journalChanges(readBefore ? result.before.values : RegisterValues(), result.values);
    entry.result = journalResult(result, reason);
    return entry;
}

JournaledApply applyWithJournal(BlockingUnitWorkflow &workflow, const RegisterValues &changes,
                                OperationResult before, const Journal *journal, JournalReservation reservation,
                                const JournaledWrite &write,
                                const std::function<QString(const ApplyResult &)> &reasonText,
                                BlockingUnitWorkflow::ReadBack readBack)
{
    JournaledApply done;
    ApplyResult &result = done.apply;
    // exchanges == 0 means no read was done, so one is made here to give the entry its before
    // values; without a journal the read is skipped.
    if (before.exchanges == 0 && journal)
        before = workflow.readSettings();
    RegisterValues values;
    // Every writable register gets a value: the requested one, otherwise the one read before, so
    // unchanged settings are rewritten as they were.
    for (const RegisterInfo &info : registerMap())
        if (info.writable)
            values.insert(info.number, changes.value(info.number, before.values.value(info.number)));
    // If the read before failed, nothing is sent, but the entry still records the intended values.
    if (before.ok()) {
        result = workflow.writeSettings(values);
        result.before = before;
        workflow.readBack(result, readBack);
    } else {
        // Nothing was sent: the read before it failed.
        result.unitId = workflow.unitId();
        result.values = values;
        result.before = before;
    }
    done.entry = journalEntry(write, result, reasonText ? reasonText(result) : QString());
    // Without a journal, done.journal stays default-constructed.
    if (journal)
        done.journal = journal->append(done.entry, std::move(reservation));
    return done;
}

struct JournalGroupWriter::Pending {
    JournalEntry entry;
    JournalReservation reservation;
    JournalAppendResult result;
    bool done = false;
};

JournalAppendResult JournalGroupWriter::append(JournalEntry entry, JournalReservation reservation)
{
    auto pending = std::make_shared<Pending>();
    pending->entry = std::move(entry);
    pending->reservation = std::move(reservation);
    std::unique_lock lock(m_mutex);
    m_queue.push_back(pending);
    // Group commit: a thread that finds no writer takes the whole queue and writes it; the others
    // wait. With threads A, B and C, A writes [A], while B and C queue; B then writes [B, C] in
    // one appendAll.
    while (!pending->done) {
        if (m_writing) {
            m_written.wait(lock);
            continue;
        }
        // This thread writes every entry waiting, its own among them.
        m_writing = true;
        std::vector<std::shared_ptr<Pending>> group;
        group.swap(m_queue);
        // Unlocked during file I/O so other threads can keep queueing.
        lock.unlock();
        QList<JournalEntry> entries;
        std::vector<JournalReservation> reservations;
        for (const auto &waiting : group) {
            entries << waiting->entry;
            reservations.push_back(std::move(waiting->reservation));
        }
        const QList<JournalAppendResult> results = m_journal->appendAll(entries, std::move(reservations));
        lock.lock();
        for (std::size_t i = 0; i < group.size(); ++i) {
            // Results match entries by position in the group.
            group[i]->result = results.value(qsizetype(i));
            group[i]->done = true;
        }
        m_writing = false;
        m_written.notify_all();
    }
    return pending->result;
}
