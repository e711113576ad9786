// One settings file to many units: each unit written and verified on its own
// workflow (its own exchange thread), all at once, each all or nothing; a
// refusal, a time-out or a departure ends that unit's write only. Either the
// units named (apply to selected / all), or every unit that arrives until
// stopped (each-new, for a person at a bench plugging units in one after
// another). Each unit's write is journaled as every other write is: room in
// the journal reserved before the unit is touched, the settings it held read
// just before its write, the entry (with the run's id) appended on the unit's
// exchange thread after the read-back.
//
// Thread rules: construct, call and destroy it on the thread that owns the
// UnitWorkflows (the GUI thread, or the command-line tool's event loop).
// Nothing here blocks on a unit or on the journal: the writes and the
// entries run on the units' exchange threads, the reservations on a thread
// of the batch's own; signals arrive on the owner's thread.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>

#include "device/journal.h"
#include "device/outcometext.h"
#include "device/unitlabels.h"
#include "device/unitworkflow.h"

class JournalGroupWriter;
class UnitList;
struct DriverLibrary;

// What was written, where it came from, and where the results go.
struct BatchPlan {
    RegisterValues values;  // every writable setting, checked
    QString fileName;       // as the user named it
    QByteArray fileContents; // for its SHA-256 in the journal
};

struct BatchUnitResult {
    enum class Kind {
        Waiting,   // not started yet
        Writing,   // under way
        Verified,  // written, and the read-back holds every value
        Refused,   // the unit refused a request: refusedSettings, exceptionCode
        Failed,    // transfer failed, time-out, wrong answer, or read back other than written: reason
        Left,      // the unit left before its write was verified: reason says what was written
        NoAccess,  // plugged in, but the tool cannot open it
        Skipped,   // each-new: this serial number was set up in this run already
    };
    quint64 unitId = 0;  // 0 for NoAccess
    QString serial;
    QString port;
    QString label;
    QString name;        // as the tool names it: label, else serial number and port
    Kind kind = Kind::Waiting;
    int exceptionCode = 0;
    QString refusedSettings;  // "«Скорость», «Четность»" (keys on the command line)
    QString reason;           // the whole message, as the single-unit Apply words it
    ApplyResult apply;         // apply.before: what the unit held just before its write
    quint64 journalEntryId = 0;
    QString journalError;     // the result could not be recorded: why

    bool finished() const { return kind != Kind::Waiting && kind != Kind::Writing; }
    bool succeeded() const { return kind == Kind::Verified; }
};

Q_DECLARE_METATYPE(BatchUnitResult)

// "записано и проверено", "отклонено", … for a result kind.
QString batchResultText(BatchUnitResult::Kind kind);
// The kind of result an Apply came to; Left when the unit went away.
BatchUnitResult::Kind batchResultKind(const ApplyResult &result);

class BatchApply : public QObject {
    Q_OBJECT

public:
    BatchApply(const DriverLibrary &library, UnitList &units, UnitWorkflows &workflows, QObject *parent = nullptr);
    // Waits for the journal thread; writes under way finish on their workflows.
    ~BatchApply() override;

    // The journal each unit's write goes into; none by default (tests,
    // vk40rctl --no-journal). A unit whose entry finds no room is not written.
    void setJournal(std::shared_ptr<const Journal> journal);
    // Whether the journal can take an entry now, asked off the calling
    // thread before a run (the front end asks the user, or refuses, when it
    // cannot); done(error) on the owner's thread, error empty when it can.
    void checkJournal(std::function<void(const QString &error)> done);
    void setLabels(const UnitLabels &labels) { m_labels = labels; }
    void setProgram(const QString &program) { m_program = program; }
    void setSettingNaming(SettingNaming naming) { m_naming = naming; }

    // Writes the plan to each of these units (ids of attached units), and
    // reports each unit the module could not open as NoAccess when
    // includeUnopened. Returns at once.
    void start(const BatchPlan &plan, const QList<quint64> &unitIds, bool includeUnopened = false);
    // Writes the plan to every unit that arrives from now on (not to those
    // attached already: start() is for them), until stop() or
    // count units have been written (0: until stopped). A unit whose serial
    // number was written in this run is Skipped unless rewrite() asks.
    void startEachNew(const BatchPlan &plan, int count = 0);
    // Each-new: no more units are taken; the writes under way finish.
    void stop();
    // Each-new: writes the plan to this (skipped) unit after all.
    void rewrite(quint64 unitId);

    QString runId() const { return m_runId; }
    bool isEachNew() const { return m_eachNew; }
    bool isRunning() const { return m_running; }
    // Every unit of the run, in the order taken.
    const QList<BatchUnitResult> &results() const { return m_results; }
    int succeeded() const;
    int failed() const;
    // Every unit finished and succeeded.
    bool allSucceeded() const { return !m_results.isEmpty() && succeeded() == int(m_results.size()); }

signals:
    void unitChanged(const BatchUnitResult &result);  // taken, started, or finished (and recorded)
    void finished();                                  // every unit finished and recorded, the run over

private:
    void reset(const BatchPlan &plan);
    int take(quint64 unitId, bool force);
    void write(int row);
    void send(int row, std::shared_ptr<JournalReservation> reservation);
    void applyFinished(int row, UnitReply *reply, const std::shared_ptr<JournalAppendResult> &appended);
    void ended(int row);
    void unitAttached(quint64 unitId);
    void checkFinished();
    BatchUnitResult describe(const UnitInfo &unit, int position) const;

    const DriverLibrary &m_library;
    UnitList &m_units;
    UnitWorkflows &m_workflows;
    UnitLabels m_labels;
    QString m_program = QStringLiteral("vk40rconfig");
    SettingNaming m_naming = SettingNaming::Caption;
    std::shared_ptr<const Journal> m_journal;
    std::shared_ptr<JournalGroupWriter> m_journalWriter;  // the entries of units finishing together, one fsync
    QThreadPool m_journalThread;  // reservations, one at a time

    BatchPlan m_plan;
    QString m_runId;
    QList<BatchUnitResult> m_results;
    QSet<QString> m_writtenSerials;  // each-new: set up in this run
    QSet<quint64> m_presentAtStart;  // each-new: attached before it began, so not new
    int m_pending = 0;               // writes not yet finished
    bool m_running = false;
    bool m_eachNew = false;
    int m_count = 0;
    int m_taken = 0;
    QMetaObject::Connection m_attachConnection;
};
