// What a front end does with one unit: read it, poll its live counters, and
// apply settings with a read-back that is compared with what was written.
// Every operation is bound to its unit by id: it runs on that unit or not at
// all, whichever unit is active meanwhile.
//
// Two ways in, one implementation:
// - BlockingUnitWorkflow: every call blocks until the unit has answered (or
//   failed). For the command-line tool and for the exchange thread below.
// - UnitWorkflow: nothing blocks. Calls return a UnitReply at once; its
//   finished() comes later on the workflow's thread. The workflow owns the
//   poll timer and its own exchange thread, so one workflow per unit can run
//   beside the others (UnitWorkflows keeps one per attached unit).
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "device/operation.h"
#include "device/unitconnection.h"

class UnitList;
struct DriverLibrary;

// A setting the unit did not take: read back other than written.
struct SettingMismatch {
    std::uint16_t reg = 0;
    std::uint16_t written = 0;
    std::uint16_t kept = 0;  // what the unit holds instead
    bool operator==(const SettingMismatch &) const = default;
};

// What came of writing settings to a unit.
struct ApplyResult {
    enum class Outcome {
        Applied,        // written, the apply command taken, and read back as written
        NotTaken,       // written and confirmed, but the unit keeps other values (mismatches)
        NothingWritten, // nothing reached the unit (invalid values, dropped, unit gone, first request failed)
        PartlyWritten,  // some requests confirmed, then the sequence stopped: see written/unwritten
        Unconfirmed,    // every request confirmed, but the read-back failed
    };

    quint64 unitId = 0;
    RegisterValues values;    // every writable setting as it was to be written
    OperationResult before;   // the read of what the unit held, when the apply needed one (applyChanges)
    OperationResult write;    // the write requests and the apply command; failure says where it stopped
    OperationResult readBack; // after the write: the settings (and the live values, when asked for)
    QList<SettingMismatch> mismatches;

    Outcome outcome() const;
    bool ok() const { return outcome() == Outcome::Applied; }
    // The failure that ended it (the write's, else the read-back's, else the
    // one before the write); Kind::None when it did not fail.
    ExchangeFailure failure() const;
    // Writable settings whose write request the unit confirmed, and the rest,
    // in the register map's order.
    QList<std::uint16_t> writtenSettings() const;
    QList<std::uint16_t> unwrittenSettings() const;
    // The apply command (register 19) was confirmed.
    bool applyCommandConfirmed() const;
    // Requests sent in all: before, write and read-back.
    int exchanges() const { return before.exchanges + write.exchanges + readBack.exchanges; }
};

Q_DECLARE_METATYPE(ApplyResult)

// Compares a read-back with what was written, setting by writable setting.
QList<SettingMismatch> compareSettings(const RegisterValues &written, const RegisterValues &readBack);

// The blocking calls. Each runs on its unit (by id), one request and one
// answer at a time, on the calling thread; it returns when the unit has
// answered or the operation failed. A stop token, when given and stopped,
// ends the operation before its next request (failure Kind::Dropped).
// Exchange counts are for the usual ranges (operation.h).
class BlockingUnitWorkflow {
public:
    BlockingUnitWorkflow(const DriverLibrary &library, const UnitList &units, quint64 unitId);

    quint64 unitId() const { return m_connection.unitId(); }
    void setTimeout(std::uint32_t milliseconds) { m_connection.setTimeout(milliseconds); }
    // Called after every exchange, on the calling thread.
    void setTrace(std::function<void(const ExchangeRecord &)> trace) { m_connection.setTrace(std::move(trace)); }

    OperationResult readSettings(std::stop_token stop = {});               // 3 exchanges
    OperationResult readLiveValues(std::stop_token stop = {});             // 2 exchanges
    OperationResult readSettingsAndLiveValues(std::stop_token stop = {});  // 5 exchanges
    // Only the registers named, in the fewest requests (Operation::readRegisters).
    OperationResult readRegisters(const QList<std::uint16_t> &registers, std::stop_token stop = {});

    enum class ReadBack { Settings, SettingsAndLiveValues };
    // values must name every writable setting; each is checked against its
    // range before anything is sent. Writes (3 requests), the apply command
    // (1), then the read-back (3, or 5 with the live values) compared with
    // what was written: 7 exchanges, no read before the writes.
    ApplyResult applySettings(const RegisterValues &values, ReadBack readBack = ReadBack::Settings,
                              std::stop_token stop = {});
    // The two halves of applySettings: the writes and the apply command,
    // then (when they went through) the read-back and the comparison.
    ApplyResult writeSettings(const RegisterValues &values, std::stop_token stop = {});
    void readBack(ApplyResult &result, ReadBack readBack = ReadBack::Settings, std::stop_token stop = {});
    // changes may name some settings only: the others are read from the unit
    // first (3 more exchanges, in ApplyResult::before), then as
    // applySettings.
    ApplyResult applyChanges(const RegisterValues &changes, ReadBack readBack = ReadBack::Settings,
                             std::stop_token stop = {});

private:
    UnitConnection m_connection;
};

// One non-blocking operation, as Qt's QModbusReply is: finished() is
// emitted once, on the workflow's thread, after the result is set. The caller
// owns the reply and deletes it (deleteLater() in its finished() handler);
// deleting it does not stop the operation (abort() does).
class UnitReply : public QObject {
    Q_OBJECT

public:
    enum class Kind { Read, Apply };
    ~UnitReply() override;

    quint64 unitId() const { return m_unitId; }
    Kind kind() const { return m_kind; }
    bool isFinished() const { return m_finished; }
    // For Kind::Read; for Kind::Apply its read-back.
    const OperationResult &readResult() const { return m_kind == Kind::Read ? m_read : m_apply.readBack; }
    // For Kind::Apply.
    const ApplyResult &applyResult() const { return m_apply; }

    // Drops the operation: if it has not started, nothing is sent; if it
    // has, it stops before its next request. finished() still comes, with
    // failure Kind::Dropped (and for an Apply what was written).
    void abort();

signals:
    void finished();

private:
    friend class UnitWorkflow;
    struct Control;
    UnitReply(Kind kind, quint64 unitId);

    Kind m_kind;
    quint64 m_unitId;
    bool m_finished = false;
    OperationResult m_read;
    ApplyResult m_apply;
    std::shared_ptr<Control> m_control;  // shared with the exchange thread
};

// The non-blocking workflow of one unit, for the window (and for setting up
// many units at once: one per unit, each on its own exchange thread).
//
// Thread rules: construct, call and destroy it on one thread (the GUI
// thread). Its exchanges run on a thread of its own, one operation at a
// time, in the order they were asked for; replies and signals arrive on the
// owner's thread, queued. exchanged() alone is emitted on the exchange
// thread, directly.
class UnitWorkflow : public QObject {
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 500;

    UnitWorkflow(const DriverLibrary &library, const UnitList &units, quint64 unitId, QObject *parent = nullptr);
    // Drops what has not started and stops a read under way; an Apply under
    // way completes its writes. Waits for the exchange thread, then every
    // reply still owed finishes.
    ~UnitWorkflow() override;

    quint64 unitId() const { return m_unitId; }
    void setTimeout(std::uint32_t milliseconds);

    // --- Non-blocking operations: each returns at once.
    UnitReply *readSettingsAndLiveValues();
    UnitReply *readLiveValues();
    // The Apply: values must name every writable setting. It reads back the
    // settings and the live values; that read-back is the full read that
    // follows the Apply (no poll runs between), so a front end shows it last.
    // record, when given, runs on the exchange thread once the Apply has
    // ended (whatever came of it, also when it never ran because its unit
    // left or the workflow went), before its reply finishes: the journal
    // entry is appended there, off the owner's thread.
    // With Before::Read the settings are read first, on the same turn of the
    // exchange thread (ApplyResult::before: what the unit held just before
    // its write); nothing is written when that read fails.
    using ApplyRecord = std::function<void(const ApplyResult &)>;
    enum class Before { NotRead, Read };
    UnitReply *applySettings(const RegisterValues &values, ApplyRecord record = {}, Before before = Before::NotRead);
    // work on the exchange thread, after the operations asked for before it;
    // then done on the owner's thread, also when the workflow goes first
    // (then while it is being destroyed: done must not call it).
    // For blocking file I/O that belongs with the unit's operations (the
    // journal's reservation before an Apply).
    void runOnExchangeThread(std::function<void()> work, std::function<void()> done);
    // An Apply is queued or under way.
    bool isApplying() const { return m_applying > 0; }

    // --- Polling, on the workflow's own timer (every kPollIntervalMs): a
    // read of the live values, or of the settings and the live values while
    // a full read is pending. One poll at a time; none while an Apply is
    // queued or under way, and one at once after it.
    void startPolling();
    void stopPolling();
    void setPollInterval(int milliseconds) { m_pollTimer->setInterval(milliseconds); }
    bool isPolling() const { return m_pollTimer->isActive(); }
    const QTimer &pollTimer() const { return *m_pollTimer; }
    // The next poll reads the settings too; when polling, it goes at once
    // (unless a poll or an Apply is on its way).
    void requestFullRead();
    // A full read has been asked for and none has completed since.
    bool isFullReadPending() const { return m_fullReadPending; }

    // The unit stops being the one the user works with: stops polling and
    // drops every operation queued or under way (their replies finish with
    // Kind::Dropped; an Apply says what it had written).
    void dropOperations();
    // For closing: stops polling, drops whatever has not started and stops
    // a read under way before its next request; an Apply under way completes
    // its writes, without the read-back. Returns at once; idle() tells when
    // the exchange thread has nothing left to do.
    void finishForClose();
    bool isIdle() const;
    // An Apply's writes are queued or under way.
    bool isWriting() const;
    // For ending the process with a read still inside the module: stops as
    // finishForClose() does, cuts every connection, and lets the exchange
    // thread end when that read returns. Deleting it then waits for that.
    void abandon();

signals:
    // A poll read came back. settingsAreLatest: it read the settings, and no
    // full read (nor Apply) was asked for after it was sent.
    void readFinished(const OperationResult &result, bool settingsAreLatest);
    // An Apply finished (its reply's finished() comes right after); its
    // read-back is the latest full read when readBackIsLatest.
    void applyFinished(const ApplyResult &result, bool readBackIsLatest);
    void applyingChanged(bool applying);
    // Every request and answer, on the exchange thread, as they happen.
    void exchanged(const ExchangeRecord &record);

private:
    class Worker;
    void pollTick();
    UnitReply *submit(UnitReply::Kind kind, const RegisterValues &values, bool withSettings,
                      ApplyRecord record = {}, Before before = Before::NotRead);
    void completed(UnitReply::Control *control);

    const UnitList &m_units;
    const quint64 m_unitId;
    QThread m_thread;
    Worker *m_worker = nullptr;
    QTimer *m_pollTimer;
    QList<QPointer<UnitReply>> m_replies;  // owed a finished(), in order
    QList<std::shared_ptr<UnitReply::Control>> m_controls;  // of those, for dropping
    bool m_pollInFlight = false;
    int m_applying = 0;
    bool m_abandoned = false;
    bool m_fullReadPending = false;
    quint64 m_fullReadGeneration = 0;  // counts requests for a full read
};

// One workflow per attached unit, made when first asked for. When a unit
// leaves, its workflow drops what it had queued, reports what was and was
// not written, and goes. The exchange records of all of them come through
// exchanged() (on their exchange threads, directly).
class UnitWorkflows : public QObject {
    Q_OBJECT

public:
    UnitWorkflows(const DriverLibrary &library, UnitList &units, QObject *parent = nullptr);
    ~UnitWorkflows() override;

    // The unit's workflow, made now if need be; null when the unit is not attached.
    UnitWorkflow *workflowFor(quint64 unitId);
    UnitWorkflow *find(quint64 unitId) const { return m_workflows.value(unitId); }
    QList<UnitWorkflow *> all() const { return m_workflows.values(); }
    void setTimeout(std::uint32_t milliseconds);
    // Ends every workflow: what has not started is dropped, reads stop, an
    // Apply under way completes its writes; returns when all have ended.
    void clear();
    // The same for ending the process, except that a read still waiting for
    // its unit's answer is not waited for. False when one was left: the
    // module must then not be let go (that read is inside it), and the
    // process ends without running its exit handlers (deleting this waits
    // for that read).
    bool clearWithoutWaitingForReads();

signals:
    void exchanged(const ExchangeRecord &record);
    // A unit left: its workflow is about to go (its replies have finished).
    void workflowRemoved(quint64 unitId);

private:
    void unitDetached(quint64 unitId);

    const DriverLibrary &m_library;
    UnitList &m_units;
    QHash<quint64, UnitWorkflow *> m_workflows;
    QList<UnitWorkflow *> m_abandoned;  // left with a read by clearWithoutWaitingForReads()
    std::uint32_t m_timeoutMs = UnitConnection::kDefaultTimeoutMs;
};
