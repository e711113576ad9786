// The journal of writes: one entry per write to a unit, from every front end,
// kept in one append-only JSON Lines file (docs/journal.md), so that what
// was written to which unit, and what it held before, can be read back and
// undone.
//
// Use from the front ends:
//   1. reserve() before anything is sent to the unit. A failed reservation
//      (read-only disk, no space, no permission) is reported before the write,
//      and the user decides.
//   2. The write, then append() with the entry and the reservation, whatever
//      the write's outcome was.
//
// Thread and process rules: a Journal holds no open files and no state that
// changes; any thread may call it, and several Journals (in this process or
// in others: the window and vk40rctl) may share the file. Appends and
// rotation run under an exclusive advisory lock (flock) on "<file>.lock",
// readers under a shared one. Every call blocks on file I/O and fsync, so the
// window calls it off the GUI thread.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "device/registermap.h"

struct JournalUnit {
    QString serial;
    QString port;   // bus and port chain, e.g. "1-1.4"
    QString label;  // the user's name for the unit; empty when none

    bool operator==(const JournalUnit &) const = default;
};

// Where the values written came from.
struct JournalSource {
    enum class Kind { Typed, File, Restore };
    Kind kind = Kind::Typed;
    QString fileName;          // File: the file as the user named it
    QString sha256;            // File: of its contents, 64 lowercase hex digits
    quint64 restoredEntry = 0; // Restore: the entry whose "before" values were written

    static JournalSource typed() { return {}; }
    static JournalSource file(const QString &fileName, const QByteArray &contents);
    static JournalSource restoreOf(quint64 entryId);

    bool operator==(const JournalSource &) const = default;
};

// One setting the write touched, by key, its values as the window shows them
// (list items by their text).
struct JournalChange {
    QString key;
    std::optional<QString> before;  // nullopt when the unit was not read before the write
    QString after;                  // the value meant to be written

    bool changed() const { return !before || *before != after; }
    // "9600 → 19200", "? → 19200" when the value before is not known.
    QString differenceText() const;

    bool operator==(const JournalChange &) const = default;
};

struct JournalResult {
    enum class Kind {
        Verified, // written, and the read-back holds every value
        Refused,  // the unit answered a request with an exception code
        Failed,   // a transfer failed, or the read-back differs; reason says which
        Left,     // the unit left during the write
    };
    Kind kind = Kind::Verified;
    int exceptionCode = 0;    // Refused
    QString reason;           // what the front end told the user
    QStringList writtenKeys;  // all but Verified: the settings the unit took before the write stopped

    static JournalResult verified() { return {}; }
    static JournalResult refused(int exceptionCode, const QString &reason, const QStringList &writtenKeys = {});
    static JournalResult failed(const QString &reason, const QStringList &writtenKeys = {});
    static JournalResult left(const QStringList &writtenKeys, const QString &reason = {});

    bool operator==(const JournalResult &) const = default;
};

struct JournalEntry {
    quint64 id = 0;  // given by Journal::append(); unique within the file, rising
    QDateTime time;  // when the write ended; append() takes the current time when not set
    JournalUnit unit;
    QString program;  // "vk40rctl" or "vk40rconfig"
    QString version;  // "1.0.0"
    JournalSource source;
    QString runId;    // the batch run it belongs to; empty for a single write
    QList<JournalChange> changes;
    JournalResult result;

    // The changes whose value differs (or whose value before is unknown).
    QList<JournalChange> differences() const;
    // "modbus.baudrate: 9600 → 19200", one per difference.
    QStringList differenceLines() const;

    bool operator==(const JournalEntry &) const = default;
};

// The changes for a write of after onto a unit that held before, one per
// setting in after, in the register map's order. A value the register does
// not accept is written "7 (нет в списке)", so it can never be taken back as
// another value.
QList<JournalChange> journalChanges(const RegisterValues &before, const RegisterValues &after);

// An entry's "before" values as register values for its unit, for a write
// that goes through the same checks as any other. All or nothing: any
// problem (no serial number to find the unit by, a value not read before the
// write, a text the register map does not take) is listed, and then nothing
// should be written.
struct JournalRestore {
    quint64 entryId = 0;
    JournalUnit unit;        // write only to the attached unit with unit.serial
    RegisterValues values;   // by register number
    QStringList problems;

    bool ok() const { return problems.isEmpty(); }
    JournalSource source() const { return JournalSource::restoreOf(entryId); }
};
JournalRestore journalRestore(const JournalEntry &entry);

// The entry as one line of the file, without the line feed, and back.
QByteArray journalLine(const JournalEntry &entry);
// nullopt with *error set (in words) when the line is not a journal entry.
std::optional<JournalEntry> parseJournalLine(QByteArrayView line, QString *error);

// Where the journal is and how large it may grow.
struct JournalSettings {
    static constexpr qint64 kDefaultMaxBytes = 10 * 1024 * 1024;

    QString path;  // empty when neither XDG_DATA_HOME nor HOME says where
    qint64 maxBytes = kDefaultMaxBytes;
    QString warning;  // about an environment value that was not taken

    // $XDG_DATA_HOME/vk40rconfig/journal.jsonl (~/.local/share when unset),
    // size from VK_JOURNAL_MAX_SIZE ("10M", "512K", "1G", bytes).
    static JournalSettings fromEnvironment();
    // "10M" → 10485760; K, M and G are powers of 1024. nullopt unless positive.
    static std::optional<qint64> parseSize(QStringView text);
};

// Room for one entry, held until append() or destruction: an unnamed file of
// kReservedBytes in the journal's folder, so a disk that fills between the
// check and the write still takes the entry.
class JournalReservation {
public:
    static constexpr qint64 kReservedBytes = 16 * 1024;

    JournalReservation() = default;
    JournalReservation(JournalReservation &&other) noexcept;
    JournalReservation &operator=(JournalReservation &&other) noexcept;
    ~JournalReservation();

    bool ok() const { return m_error.isEmpty(); }
    // Names the journal and the reason: "…/journal.jsonl: нет места на диске …".
    QString error() const { return m_error; }
    void release();

private:
    friend class Journal;
    int m_fd = -1;
    QString m_error;
};

struct JournalAppendResult {
    quint64 id = 0;       // the entry's id; 0 when it was not written
    QString error;        // names the journal and the reason
    QStringList warnings; // e.g. rotation failed, the entry was appended anyway

    bool ok() const { return error.isEmpty(); }
};

// What to read; every filter that is set must match.
struct JournalQuery {
    QString unit;     // serial number (exact) or the label recorded (case ignored)
    QDateTime since;  // entries at or after this moment
    QString runId;
    quint64 id = 0;
    int limit = 0;    // the newest this many; 0: all
};

struct JournalReadResult {
    QList<JournalEntry> entries;  // newest first
    QStringList warnings;         // one per line skipped: "…/journal.jsonl, строка 17: …"
    QString error;                // the file could not be read; a missing file is no error

    bool ok() const { return error.isEmpty(); }
};

class Journal {
public:
    explicit Journal(JournalSettings settings = JournalSettings::fromEnvironment());

    const JournalSettings &settings() const { return m_settings; }
    QString path() const { return m_settings.path; }

    // Checks that an entry can be appended now (the folder and the file can
    // be created and written, the file is a regular file) and holds room for
    // it.
    [[nodiscard]] JournalReservation reserve() const;

    // Appends the entry with the next id and fsyncs it. When the file would
    // grow past maxBytes, the oldest entries are dropped first, keeping the
    // newest within three quarters of it; should that fail, the entry is
    // appended all the same (with a warning). The reservation is released
    // just before the write.
    [[nodiscard]] JournalAppendResult append(JournalEntry entry,
                                             JournalReservation reservation = {}) const;
    // Several entries at once, in order, with one write and one fsync (many
    // units finishing together need not wait for one fsync each). Each
    // result as append() gives it; when the file would grow past maxBytes
    // they are appended one by one, as append() does.
    [[nodiscard]] QList<JournalAppendResult> appendAll(QList<JournalEntry> entries,
                                                       std::vector<JournalReservation> reservations) const;

    [[nodiscard]] JournalReadResult read(const JournalQuery &query = {}) const;
    // The entry with this id, if the file holds it.
    [[nodiscard]] JournalReadResult find(quint64 id) const;

    // A new id for a batch run, to put in each of its entries' runId.
    static QString newRunId();

private:
    JournalSettings m_settings;
};
