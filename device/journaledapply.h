// A write to a unit with its journal entry: reserve, read what the unit
// holds, write and read back, then append the entry, whatever came of the
// write. One function for every front end (the window on its worker thread,
// vk40rctl, batch runs), so each write is recorded the same way.
#pragma once

#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "device/journal.h"
#include "device/unitworkflow.h"

struct UnitInfo;
class UnitLabels;

// Who writes what, for the entry.
struct JournaledWrite {
    JournalUnit unit;
    QString program;  // "vk40rctl", "vk40rconfig"
    QString version;
    JournalSource source;
    QString runId;
};

// The unit as the journal names it: serial number, port and its label now.
JournalUnit journalUnit(const UnitInfo &unit, const UnitLabels &labels);

// How an Apply ended, as the journal says it; reason is what the user was told.
JournalResult journalResult(const ApplyResult &result, const QString &reason);
// The entry for an Apply: the settings it was to write, each with the value
// read before (result.before) when there was such a read.
JournalEntry journalEntry(const JournaledWrite &write, const ApplyResult &result, const QString &reason);

struct JournaledApply {
    ApplyResult apply;
    JournalEntry entry;
    JournalAppendResult journal;  // id 0 and no error when there was no journal
};

// The write, blocking, on the calling thread (the CLI's, or a window
// workflow's exchange thread: never the GUI thread, the journal fsyncs).
//   - before: the unit's settings read just before, by the caller (e.g. to
//     show a diff); when it holds no read and there is a journal, they are
//     read here first, so the entry has its "before" and no path reads
//     twice. Without a journal and a read, changes must name every setting.
//   - changes: the settings to write; the others are written back as read.
//   - journal: null for no journal (vk40rctl --no-journal); otherwise the
//     reservation made before anything was read or shown.
//   - reasonText: what the user is told of a result (applyMessage()).
// The writes, the apply command and the read-back are not stopped midway;
// the entry is appended after the read-back, before the caller reports.
JournaledApply applyWithJournal(BlockingUnitWorkflow &workflow, const RegisterValues &changes,
                                OperationResult before, const Journal *journal, JournalReservation reservation,
                                const JournaledWrite &write,
                                const std::function<QString(const ApplyResult &)> &reasonText,
                                BlockingUnitWorkflow::ReadBack readBack = BlockingUnitWorkflow::ReadBack::Settings);

// Appends entries for writes that end at about the same time on several
// exchange threads (a batch): the entries that arrive while one append is
// under way go together in the next (Journal::appendAll, one fsync), so a
// tray of units does not wait for one fsync after another. append() blocks
// its caller until its own entry is in the file, as Journal::append does.
//
// Thread rules: append() from any thread; no GUI thread (it fsyncs).
class JournalGroupWriter {
public:
    explicit JournalGroupWriter(std::shared_ptr<const Journal> journal) : m_journal(std::move(journal)) {}
    const Journal &journal() const { return *m_journal; }
    JournalAppendResult append(JournalEntry entry, JournalReservation reservation);

private:
    struct Pending;
    std::shared_ptr<const Journal> m_journal;
    std::mutex m_mutex;
    std::condition_variable m_written;
    std::vector<std::shared_ptr<Pending>> m_queue;
    bool m_writing = false;
};
