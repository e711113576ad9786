/*
 * Keeps an append-only journal of register writes as JSON lines in the user's XDG data folder,
 * each line one entry with an id one above the previous. A writer takes an exclusive flock on a
 * ".lock" file beside the journal, reads the file's tail for the last id and for a torn last line,
 * then appends and fsyncs, truncating back on failure. Once the file would grow past maxBytes,
 * rotate rewrites it through a ".tmp" file and a rename, keeping the newest lines. reserve()
 * checks the folder and files ahead and holds disk space in an unnamed file; append and appendAll
 * release it before they write. Readers take a shared lock when they can, skip lines that cannot
 * match, parse the rest and return the entries newest first.
 */
#include "device/journal.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <QCoreApplication>

namespace {

// Its texts for Qt Linguist, in Russian (docs/translations.md).
struct JournalText {
    // Gives the texts below tr() under the "Journal" translation context.
    Q_DECLARE_TR_FUNCTIONS(Journal)
};

constexpr int kLockWaitSeconds = 10;
// The tail is first read in 64 KiB and the chunk grows fourfold until a whole entry turns up.
constexpr qint64 kTailChunk = 64 * 1024;

const QString kJournalFolderName = QStringLiteral("vk40rconfig");
const QString kJournalFileName = QStringLiteral("journal.jsonl");
// Name of the environment variable that sets the size limit, parsed by parseSize.
const char kMaxSizeVariable[] = "VK_JOURNAL_MAX_SIZE";

// An open file, closed when it goes out of scope.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    // The moved-from handle is left at -1, so exactly one of the two closes the descriptor.
    FileHandle(FileHandle &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileHandle &operator=(FileHandle &&other) noexcept
    {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
        return *this;
    }
    ~FileHandle() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Hands the descriptor over; the caller closes it.
    int release() { return std::exchange(m_fd, -1); }
    // For a file whose data counts: close() can report a failed write.
    bool close() { return ::close(release()) == 0; }

private:
    int m_fd = -1;
};

// Repeats a system call while it fails with EINTR; the result type is whatever the call returns.
template <typename Call>
auto retryOnSignal(Call call)
{
    decltype(call()) rc;
    do
        rc = call();
    while (rc == -1 && errno == EINTR);
    return rc;
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString problemText(const QString &path, const QString &what, int error)
{
    return QStringLiteral("%1: %2: %3").arg(path, what, qt_error_string(error));
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// Creates the folder and its missing parents, new ones private to the user
// as the XDG base directory rules ask.
QString makeFolder(const QString &folder)
{
    struct stat status {};
    const QByteArray path = encoded(folder);
    // A folder that is already there is left as it is, permissions included.
    if (::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode))
        return {};
    // Creates each prefix that ends before a '/' or at the end of the path, for example "/home",
    // then "/home/u", then onwards; end starts at 1 so the root itself is never made. Folders that
    // already exist (EEXIST) are passed over.
    for (qsizetype end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path.at(end) != '/')
            continue;
        const QByteArray part = path.left(end);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return problemText(folder, JournalText::tr("не удалось создать папку журнала"), errno);
    }
    return {};
}

QString notRegularText(const QString &path)
{
    return JournalText::tr("%1: это не обычный файл, журнал туда не пишется").arg(path);
}

// Opens a file that must be a regular one: a FIFO, a socket or a device is
// not even opened (that could block, or do something to the device).
FileHandle openRegularFile(const QString &path, int flags, QString *error, int *openErrno = nullptr)
{
    const QByteArray name = encoded(path);
    struct stat status {};
    // A path that exists but is neither a regular file nor a folder is refused without opening it;
    // a folder goes on to open, which fails for writing and is caught by the fstat check
    // otherwise.
    if (::stat(name.constData(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        *error = notRegularText(path);
        return {};
    }
    // Non-blocking still, for one put in place between the check and the open.
    FileHandle file(retryOnSignal([&] { return ::open(name.constData(), flags | O_CLOEXEC | O_NONBLOCK, 0666); }));
    if (!file) {
        const int failure = errno;
        if (openErrno)
            *openErrno = failure;
        const bool writing = (flags & O_ACCMODE) != O_RDONLY;
        *error = problemText(path, writing ? JournalText::tr("журнал не открывается для записи")
                                           : JournalText::tr("журнал не открывается"),
                             failure);
        return {};
    }
    if (::fstat(file.get(), &status) != 0) {
        *error = problemText(path, JournalText::tr("журнал не открывается"), errno);
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        *error = notRegularText(path);
        return {};
    }
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    return file;
}

// The lock file, locked. Waits for another program's lock a bounded time, so
// a stopped process cannot hang every other one.
FileHandle lockJournal(const QString &journalPath, int operation, QString *error, int *openErrno = nullptr)
{
    const QString lockPath = journalPath + QStringLiteral(".lock");
    // A shared lock opens the lock file read-only and never creates it, so a missing or unwritable
    // lock file fails at open and sets openErrno.
    const int flags = operation == LOCK_EX ? O_RDWR | O_CREAT : O_RDONLY;
    FileHandle lock = openRegularFile(lockPath, flags, error, openErrno);
    if (!lock)
        return {};
    // Retries with pauses of 1, 2, 4 and so on up to 32 ms for at most 10 s, because LOCK_NB keeps
    // each flock call from waiting itself.
    QDeadlineTimer deadline(kLockWaitSeconds * 1000);
    unsigned long pauseMs = 1;
    for (;;) {
        if (::flock(lock.get(), operation | LOCK_NB) == 0)
            return lock;
        // An interrupted call is retried at once, without a pause.
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            *error = problemText(lockPath, JournalText::tr("журнал не удалось заблокировать"), errno);
            return {};
        }
        if (deadline.hasExpired()) {
            *error = JournalText::tr("%1: журнал занят другой программой дольше %2 с").arg(journalPath).arg(kLockWaitSeconds);
            return {};
        }
        QThread::msleep(pauseMs);
        pauseMs = std::min<unsigned long>(pauseMs * 2, 32);
    }
}

// Reads from offset to the end of the file; false with errno set on failure.
bool readFrom(int fd, qint64 offset, QByteArray *data)
{
    data->clear();
    char buffer[64 * 1024];
    for (;;) {
        // pread reads at an explicit offset and leaves the descriptor's file position alone; the
        // loop ends at the first zero-byte read, the end of the file.
        const ssize_t count = retryOnSignal([&] { return ::pread(fd, buffer, sizeof buffer, offset); });
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        data->append(buffer, count);
        offset += count;
    }
}

// Writes all of data; false with errno set on failure.
bool writeAll(int fd, QByteArrayView data)
{
    while (!data.isEmpty()) {
        const ssize_t count = retryOnSignal([&] { return ::write(fd, data.data(), size_t(data.size())); });
        if (count < 0)
            return false;
        // A write that makes no progress is reported as a full disk, so the loop cannot spin
        // forever.
        if (count == 0) {
            errno = ENOSPC;
            return false;
        }
        data = data.sliced(count);
    }
    return true;
}

bool syncFolder(const QString &folder)
{
    FileHandle handle(::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Some file systems cannot sync a folder; the data itself is synced.
    return handle && (::fsync(handle.get()) == 0 || errno == EINVAL);
}

// What the end of the file says: the last entry's id, and whether the file
// ends a line (a torn line must not swallow the next entry).
struct Tail {
    // Stays 0 when no line parses, so the next entry gets id 1.
    quint64 lastId = 0;
    bool endsLine = true;
};

bool readTail(int fd, qint64 size, Tail *tail)
{
    // The last chunk bytes of the file, or the whole file when it is smaller than one chunk.
    qint64 chunk = std::min(size, kTailChunk);
    bool first = true;
    while (chunk > 0) {
        QByteArray data;
        if (!readFrom(fd, size - chunk, &data))
            return false;
        // Only the chunk's bytes are kept, whatever readFrom found past the size given.
        data.truncate(chunk);
        // Only the first pass looks at the file's last byte; wider chunks end at the same place.
        if (first)
            tail->endsLine = data.endsWith('\n');
        first = false;
        // The chunk's first line may be cut; it is read whole with a longer chunk.
        const qsizetype firstWhole = chunk == size ? 0 : data.indexOf('\n') + 1;
        qsizetype end = data.size();
        // Lines are walked from the end backwards, and the first one that parses gives the last
        // id; torn or damaged lines are passed over. For a file ending in a whole entry 7 and then
        // a torn line, lastId is 7 and endsLine is false.
        while (end > firstWhole) {
            qsizetype start = end - 1;
            while (start > firstWhole && data.at(start - 1) != '\n')
                --start;
            QString ignored;
            if (const auto entry = parseJournalLine(QByteArrayView(data).sliced(start, end - start).trimmed(), &ignored)) {
                tail->lastId = entry->id;
                return true;
            }
            end = start;
        }
        if (chunk == size)
            return true;
        // Nothing parsed in this chunk: read 4 times as much, up to the whole file, which then
        // ends the loop.
        chunk = std::min(size, chunk * 4);
    }
    return true;
}

// Text as compact JSON: one value, no line breaks (control characters are escaped).
QByteArray compactJson(const QJsonValue &value)
{
    // The value is wrapped in an array, because QJsonDocument writes only arrays and objects, and
    // the brackets are cut off again. The text a<newline>b becomes "a\nb" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// An object with its members in the order written, for people reading the file.
class ObjectWriter {
public:
    ObjectWriter &add(const char *key, const QJsonValue &value) { return addJson(key, compactJson(value)); }
    ObjectWriter &addJson(const char *key, const QByteArray &json)
    {
        // No comma goes before the first member, while m_text still holds only "{".
        m_text += m_text.size() == 1 ? "\"" : ",\"";
        m_text += key;
        m_text += "\":";
        m_text += json;
        return *this;
    }
    // The closing brace goes on a copy, so m_text stays open for more members.
    QByteArray text() const { return m_text + '}'; }

private:
    QByteArray m_text = "{";
};

QString timeText(const QDateTime &time)
{
    // The time keeps its own UTC offset, written as ±hh:mm. For example, an offset of -5400 s
    // gives 90 minutes, so "-01:30"; the C locale keeps the digits unlocalised.
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QLocale::c().toString(time.toOffsetFromUtc(offset), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))
        + (offset < 0 ? u'-' : u'+')
        + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

const char *sourceKindName(JournalSource::Kind kind)
{
    switch (kind) {
    case JournalSource::Kind::Typed: return "typed";
    case JournalSource::Kind::File: return "file";
    case JournalSource::Kind::Restore: return "restore";
    }
    // An enum value outside the cases gives an empty name.
    return "";
}

const char *resultKindName(JournalResult::Kind kind)
{
    switch (kind) {
    case JournalResult::Kind::Verified: return "verified";
    case JournalResult::Kind::Refused: return "refused";
    case JournalResult::Kind::Failed: return "failed";
    case JournalResult::Kind::Left: return "left";
    }
    return "";
}

// Reads one object's members, remembering the first problem.
class ObjectReader {
public:
    // Every reader of one line shares the same problem string, so the first problem across the
    // whole line is the one reported.
    ObjectReader(const QJsonObject &object, QString prefix, QString *problem)
        : m_object(object), m_prefix(std::move(prefix)), m_problem(problem) {}

    QJsonValue value(const char *key, bool required)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        // A missing optional member comes back undefined; the typed getters below then return
        // empty values.
        if (value.isUndefined() && required)
            fail(JournalText::tr("нет поля «%1»").arg(name(key)));
        return value;
    }
    QString string(const char *key, bool required = true)
    {
        const QJsonValue found = value(key, required);
        if (!found.isUndefined() && !found.isString())
            fail(JournalText::tr("поле «%1» — не текст").arg(name(key)));
        return found.toString();
    }
    qint64 positive(const char *key)
    {
        const QJsonValue found = value(key, true);
        // toInteger(0) gives 0 for a fraction or a non-number, so 1.5, "3" and -2 all fail as not
        // positive; a missing field is already reported by value().
        const qint64 number = found.toInteger(0);
        if (!found.isUndefined() && number <= 0)
            fail(JournalText::tr("поле «%1» — не целое число больше нуля").arg(name(key)));
        return number;
    }
    QJsonObject object(const char *key)
    {
        const QJsonValue found = value(key, true);
        if (!found.isUndefined() && !found.isObject())
            fail(JournalText::tr("поле «%1» — не объект").arg(name(key)));
        return found.toObject();
    }
    QStringList strings(const char *key)
    {
        const QJsonValue found = value(key, false);
        if (found.isUndefined())
            return {};
        QStringList list;
        // A value that is not an array reads as an empty list and still fails. An array holding a
        // non-text item puts an empty string in its place and fails.
        bool allTexts = found.isArray();
        for (const QJsonValue &item : found.toArray()) {
            allTexts = allTexts && item.isString();
            list << item.toString();
        }
        if (!allTexts)
            fail(JournalText::tr("поле «%1» — не список текстов").arg(name(key)));
        return list;
    }
    void fail(const QString &problem)
    {
        // Later problems are dropped, so only the first one is kept.
        if (m_problem->isEmpty())
            *m_problem = problem;
    }
    QString name(const char *key) const { return m_prefix + QLatin1String(key); }

private:
    QJsonObject m_object;
    QString m_prefix;
    QString *m_problem;
};

// A line that cannot match is left unparsed: one of another id, one without
// the run's id. Saves most of the time of find() in a full journal.
bool surelyOther(QByteArrayView line, const JournalQuery &query, const QByteArray &quotedRunId)
{
    if (query.id) {
        // The id is read only when the line starts exactly as journalLine writes it; any other
        // shape goes on to the full parse.
        constexpr QByteArrayView prefix = "{\"id\":";
        const qsizetype comma = line.indexOf(',');
        bool ok = false;
        const quint64 id = line.startsWith(prefix) && comma > prefix.size()
            ? line.sliced(prefix.size(), comma - prefix.size()).toULongLong(&ok) : 0;
        if (ok && id != query.id)
            return true;
    }
    // The run id is searched for as its quoted JSON text, so only lines that contain it in that
    // form are parsed; matches() then checks the field itself.
    return !quotedRunId.isEmpty() && !line.contains(quotedRunId);
}

bool matches(const JournalEntry &entry, const JournalQuery &query)
{
    if (query.id && entry.id != query.id)
        return false;
    if (!query.runId.isEmpty() && entry.runId != query.runId)
        return false;
    if (query.since.isValid() && entry.time < query.since)
        return false;
    // The unit matches by serial exactly, or by label ignoring case; an empty label never matches.
    if (!query.unit.isEmpty() && entry.unit.serial != query.unit
        && (entry.unit.label.isEmpty() || entry.unit.label.compare(query.unit, Qt::CaseInsensitive) != 0))
        return false;
    return true;
}

// Drops the oldest lines so the newest and the new one fit in three quarters
// of maxBytes, and replaces the file with them. written tells whether the new
// line is in the journal now (the replacement got as far as the rename).
struct Rotation {
    bool written = false;
    QString problem;
};

Rotation rotate(const QString &path, int fd, const QByteArray &line, qint64 maxBytes)
{
    Rotation rotation;
    QByteArray all;
    if (!readFrom(fd, 0, &all)) {
        rotation.problem = qt_error_string(errno);
        return rotation;
    }
    // The torn last line is ended here, so the new line never runs on from it.
    if (!all.isEmpty() && !all.endsWith('\n'))
        all.append('\n');  // a torn last line stays a line of its own
    // For a 10M limit, 10485760 / 4 * 3 = 7864320 bytes, less the new line's size.
    const qint64 budget = maxBytes / 4 * 3 - line.size();
    qsizetype start = all.size();
    // Whole lines are taken from the end backwards while the kept tail stays within the budget. If
    // even the newest old line does not fit, start stays at the end and only the new line is kept.
    while (start > 0) {
        qsizetype previous = start - 1;
        while (previous > 0 && all.at(previous - 1) != '\n')
            --previous;
        if (all.size() - previous > budget)
            break;
        start = previous;
    }
    const QByteArray kept = all.sliced(start) + line;

    struct stat status {};
    // The new file gets the journal's own permission bits, or 0600 when they cannot be read.
    const mode_t mode = ::fstat(fd, &status) == 0 ? status.st_mode & 07777 : 0600;
    const QString temporaryPath = path + QStringLiteral(".tmp");
    const QByteArray temporaryName = encoded(temporaryPath);
    FileHandle temporary(retryOnSignal([&] {
        // O_NOFOLLOW refuses a symbolic link at the temporary path, and O_TRUNC drops anything
        // left there from before.
        return ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    }));
    // The order matters: the data is written and fsynced before close reports any failed write,
    // and only then does the rename replace the journal, so the journal is never left
    // half-written.
    const bool done = temporary && ::fchmod(temporary.get(), mode) == 0 && writeAll(temporary.get(), kept)
        && retryOnSignal([&] { return ::fsync(temporary.get()); }) == 0 && temporary.close();
    if (!done || ::rename(temporaryName.constData(), encoded(path).constData()) != 0) {
        rotation.problem = qt_error_string(errno);
        ::unlink(temporaryName.constData());
        return rotation;
    }
    rotation.written = true;
    // After the rename the line is in the journal, so a failed folder sync is only reported as a
    // problem.
    if (!syncFolder(folderOf(path)))
        rotation.problem = qt_error_string(errno);
    return rotation;
}

} // namespace

JournalSource JournalSource::file(const QString &fileName, const QByteArray &contents)
{
    JournalSource source;
    source.kind = Kind::File;
    source.fileName = fileName;
    // The file's contents are hashed as SHA-256 and stored as lowercase hex.
    source.sha256 = QString::fromLatin1(QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex());
    return source;
}

JournalSource JournalSource::restoreOf(quint64 entryId)
{
    JournalSource source;
    source.kind = Kind::Restore;
    source.restoredEntry = entryId;
    return source;
}

QString JournalChange::differenceText() const
{
    // The journal holds list items as the register map's source texts.
    const RegisterInfo *info = findRegister(QStringView(key));
    // An unknown key shows the texts as they are stored, and a before value that was never read
    // shows as "?".
    auto shown = [info](const QString &text) { return info ? info->shownItemText(text) : text; };
    return (before ? shown(*before) : QStringLiteral("?")) + QStringLiteral(" → ") + shown(after);
}

JournalResult JournalResult::refused(int exceptionCode, const QString &reason, const QStringList &writtenKeys)
{
    // Only a refusal carries the exception code; failed and left results get 0.
    return {Kind::Refused, exceptionCode, reason, writtenKeys};
}

JournalResult JournalResult::failed(const QString &reason, const QStringList &writtenKeys)
{
    return {Kind::Failed, 0, reason, writtenKeys};
}

JournalResult JournalResult::left(const QStringList &writtenKeys, const QString &reason)
{
    return {Kind::Left, 0, reason, writtenKeys};
}

QList<JournalChange> JournalEntry::differences() const
{
    QList<JournalChange> list;
    for (const JournalChange &change : changes)
        if (change.changed())
            list << change;
    return list;
}

QStringList JournalEntry::differenceLines() const
{
    QStringList lines;
    for (const JournalChange &change : differences())
        lines << change.key + QStringLiteral(": ") + change.differenceText();
    return lines;
}

QList<JournalChange> journalChanges(const RegisterValues &before, const RegisterValues &after)
{
    auto text = [](const RegisterInfo &info, std::uint16_t value) {
        // A list register whose value is outside its list is shown as the bare number with a mark,
        // instead of an item text.
        return info.accepts(value) || !info.isList() ? info.valueText(value)
                                                     : QStringLiteral("%1 (нет в списке)").arg(value);
    };
    QList<JournalChange> changes;
    // Changes follow the register map's order, and only registers present in after are listed;
    // before stays empty for a register that was not read first.
    for (const RegisterInfo &info : registerMap()) {
        const auto written = after.constFind(info.number);
        if (written == after.cend())
            continue;
        JournalChange change{info.key, std::nullopt, text(info, *written)};
        if (const auto held = before.constFind(info.number); held != before.cend())
            change.before = text(info, *held);
        changes << change;
    }
    return changes;
}

JournalRestore journalRestore(const JournalEntry &entry)
{
    JournalRestore restore;
    restore.entryId = entry.id;
    restore.unit = entry.unit;
    const QString prefix = JournalText::tr("запись %1: ").arg(entry.id);
    if (entry.unit.serial.isEmpty())
        restore.problems << prefix + JournalText::tr("у устройства нет серийного номера, по нему его не найти");
    if (entry.changes.isEmpty())
        restore.problems << prefix + JournalText::tr("в ней нет значений");
    for (const JournalChange &change : entry.changes) {
        const RegisterInfo *info = findRegister(change.key);
        // Only writable registers can be restored, and only from the value held before the write,
        // parsed back from its stored text.
        if (!info || !info->writable) {
            restore.problems << prefix + JournalText::tr("«%1» — не записываемый параметр").arg(change.key);
        } else if (!change.before) {
            restore.problems << prefix + JournalText::tr("«%1»: значение до записи не было прочитано").arg(info->shownCaption());
        } else {
            const ParsedValue parsed = parseSettingText(*info, *change.before);
            if (parsed.value)
                restore.values.insert(info->number, *parsed.value);
            else
                restore.problems << prefix + parsed.error;
        }
    }
    // A single problem empties values, so a restore either sets back every value or none.
    if (!restore.ok())
        restore.values.clear();
    return restore;
}

QByteArray journalLine(const JournalEntry &entry)
{
    ObjectWriter source;
    // Members are written in a fixed order for people reading the file. The name and hash appear
    // only for a file source, and the entry only for a restore.
    source.add("kind", QLatin1String(sourceKindName(entry.source.kind)));
    if (entry.source.kind == JournalSource::Kind::File)
        source.add("name", entry.source.fileName).add("sha256", entry.source.sha256);
    if (entry.source.kind == JournalSource::Kind::Restore)
        source.add("entry", qint64(entry.source.restoredEntry));

    QByteArray changes = "[";
    for (const JournalChange &change : entry.changes) {
        if (changes.size() > 1)
            changes += ',';
        changes += ObjectWriter()
                       .add("key", change.key)
                       .add("before", change.before ? QJsonValue(*change.before) : QJsonValue(QJsonValue::Null))
                       .add("after", change.after)
                       .text();
    }
    changes += ']';

    ObjectWriter result;
    result.add("kind", QLatin1String(resultKindName(entry.result.kind)));
    if (entry.result.kind == JournalResult::Kind::Refused)
        result.add("code", entry.result.exceptionCode);
    if (!entry.result.reason.isEmpty())
        result.add("reason", entry.result.reason);
    if (entry.result.kind != JournalResult::Kind::Verified)
        result.add("written", QJsonArray::fromStringList(entry.result.writtenKeys));

    ObjectWriter line;
    line.add("id", qint64(entry.id))
        .add("time", timeText(entry.time))
        .addJson("unit", ObjectWriter()
                             .add("serial", entry.unit.serial)
                             .add("port", entry.unit.port)
                             .add("label", entry.unit.label)
                             .text())
        .add("program", entry.program)
        .add("version", entry.version)
        .addJson("source", source.text());
    // The run member is left out when no run id is set, and it reads back as empty.
    if (!entry.runId.isEmpty())
        line.add("run", entry.runId);
    line.addJson("changes", changes).addJson("result", result.text());
    return line.text();
}

std::optional<JournalEntry> parseJournalLine(QByteArrayView line, QString *error)
{
    // All readers below write into error; parsing carries on to the end and the entry is dropped
    // if any problem was found.
    error->clear();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = JournalText::tr("не JSON: %1 (знак %2)").arg(parseError.errorString()).arg(parseError.offset + 1);
        return std::nullopt;
    }
    if (!document.isObject()) {
        *error = JournalText::tr("не объект JSON");
        return std::nullopt;
    }
    JournalEntry entry;
    ObjectReader top(document.object(), {}, error);
    entry.id = quint64(top.positive("id"));
    const QString time = top.string("time");
    entry.time = QDateTime::fromString(time, Qt::ISODate);
    // A missing or non-text time is already reported by string(); any other text must parse as ISO
    // 8601.
    if (!time.isEmpty() && !entry.time.isValid())
        top.fail(JournalText::tr("поле «time» — не время ISO 8601"));

    ObjectReader unit(top.object("unit"), QStringLiteral("unit."), error);
    entry.unit = {unit.string("serial"), unit.string("port"), unit.string("label", false)};
    entry.program = top.string("program");
    entry.version = top.string("version");

    ObjectReader source(top.object("source"), QStringLiteral("source."), error);
    const QString sourceKind = source.string("kind");
    if (sourceKind == QLatin1String("typed")) {
        entry.source = JournalSource::typed();
    } else if (sourceKind == QLatin1String("file")) {
        entry.source.kind = JournalSource::Kind::File;
        entry.source.fileName = source.string("name");
        entry.source.sha256 = source.string("sha256");
    } else if (sourceKind == QLatin1String("restore")) {
        entry.source = JournalSource::restoreOf(quint64(source.positive("entry")));
    } else {
        source.fail(JournalText::tr("неизвестный вид источника «%1»").arg(sourceKind));
    }
    entry.runId = top.string("run", false);

    const QJsonValue changes = top.value("changes", true);
    if (!changes.isUndefined() && !changes.isArray())
        top.fail(JournalText::tr("поле «changes» — не список"));
    // Stops at the first item that is not an object; a changes value that is not an array reads as
    // empty.
    for (const QJsonValue &item : changes.toArray()) {
        if (!item.isObject()) {
            top.fail(JournalText::tr("в «changes» не объект"));
            break;
        }
        ObjectReader reader(item.toObject(), QStringLiteral("changes."), error);
        JournalChange change{reader.string("key"), std::nullopt, reader.string("after")};
        const QJsonValue before = reader.value("before", false);
        // before may be text, null or missing; null and missing both leave it empty.
        if (before.isString())
            change.before = before.toString();
        else if (!before.isNull() && !before.isUndefined())
            reader.fail(JournalText::tr("поле «changes.before» — не текст и не null"));
        entry.changes << change;
    }

    ObjectReader result(top.object("result"), QStringLiteral("result."), error);
    const QString resultKind = result.string("kind");
    entry.result.reason = result.string("reason", false);
    entry.result.writtenKeys = result.strings("written");
    if (resultKind == QLatin1String("verified")) {
        entry.result.kind = JournalResult::Kind::Verified;
    } else if (resultKind == QLatin1String("refused")) {
        entry.result.kind = JournalResult::Kind::Refused;
        // A refusal needs a positive code.
        entry.result.exceptionCode = int(result.positive("code"));
    } else if (resultKind == QLatin1String("failed")) {
        entry.result.kind = JournalResult::Kind::Failed;
    } else if (resultKind == QLatin1String("left")) {
        entry.result.kind = JournalResult::Kind::Left;
    } else {
        result.fail(JournalText::tr("неизвестный итог «%1»").arg(resultKind));
    }

    if (!error->isEmpty())
        return std::nullopt;
    return entry;
}

JournalSettings JournalSettings::fromEnvironment()
{
    JournalSettings settings;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative or unset XDG_DATA_HOME is ignored. HOME is used then, or the passwd home when
    // HOME is empty, giving <home>/.local/share.
    if (!QDir::isAbsolutePath(dataHome)) {  // the XDG rules ignore a relative one
        QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            if (const passwd *user = ::getpwuid(::getuid()))
                home = QFile::decodeName(user->pw_dir);
        dataHome = home.isEmpty() ? QString() : home + QStringLiteral("/.local/share");
    }
    // Without any home, path stays empty and every later call reports noPathText.
    if (!dataHome.isEmpty())
        settings.path = QDir::cleanPath(dataHome + u'/' + kJournalFolderName + u'/' + kJournalFileName);

    if (qEnvironmentVariableIsSet(kMaxSizeVariable)) {
        const QString text = qEnvironmentVariable(kMaxSizeVariable);
        // An invalid value leaves maxBytes as it is and only sets a warning.
        if (const auto size = parseSize(text))
            settings.maxBytes = *size;
        else
            settings.warning = JournalText::tr("%1=«%2»: нужен размер вида 10M, 512K или число байт; "
                                              "журнал ограничен 10M")
                                   .arg(QLatin1String(kMaxSizeVariable), text);
    }
    return settings;
}

std::optional<qint64> JournalSettings::parseSize(QStringView text)
{
    text = text.trimmed();
    qint64 unit = 1;
    if (!text.isEmpty()) {
        // An optional last letter K, M or G, in either case, picks binary units: "512k" is 512 *
        // 1024 = 524288 bytes.
        switch (text.back().toUpper().unicode()) {
        case 'K': unit = qint64(1) << 10; break;
        case 'M': unit = qint64(1) << 20; break;
        case 'G': unit = qint64(1) << 30; break;
        }
        if (unit != 1)
            text.chop(1);
    }
    // Only digits may remain, so signs, spaces, fractions and an empty number are refused.
    if (text.isEmpty() || !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    // Zero is refused, as is any number whose product with the unit would overflow qint64.
    if (!ok || number <= 0 || number > std::numeric_limits<qint64>::max() / unit)
        return std::nullopt;
    return number * unit;
}

JournalReservation::JournalReservation(JournalReservation &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_error(std::move(other.m_error))
{
}

JournalReservation &JournalReservation::operator=(JournalReservation &&other) noexcept
{
    release();
    m_fd = std::exchange(other.m_fd, -1);
    m_error = std::move(other.m_error);
    return *this;
}

JournalReservation::~JournalReservation()
{
    release();
}

void JournalReservation::release()
{
    // Closing the descriptor frees the reserved space, because the file has no name left.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Journal::Journal(JournalSettings settings) : m_settings(std::move(settings)) {}

namespace {

QString noPathText()
{
    return JournalText::tr("журналу негде быть: не заданы ни XDG_DATA_HOME, ни HOME");
}

// An unnamed file in the folder holding kReservedBytes of the disk; it goes
// away with its descriptor, also when the program dies.
FileHandle reserveSpace(const QString &folder, const QString &journalPath, QString *error)
{
    const QByteArray folderName = encoded(folder);
    // O_TMPFILE makes a file in the folder with no name, so it lives on the journal's file system
    // and disappears with its descriptor.
    FileHandle space(retryOnSignal([&] { return ::open(folderName.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }));
    // These errors mean the file system has no unnamed files; other failures are reported as they
    // are.
    if (!space && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        QByteArray pattern = encoded(journalPath + QStringLiteral(".reserve-XXXXXX"));
        space = FileHandle(::mkostemp(pattern.data(), O_CLOEXEC));
        if (space)
            ::unlink(pattern.constData());
    }
    int failure = space ? 0 : errno;
    if (space) {
        // posix_fallocate returns its error code instead of setting errno, and EINTR is retried.
        do
            failure = ::posix_fallocate(space.get(), 0, JournalReservation::kReservedBytes);
        while (failure == EINTR);
    }
    if (failure) {
        *error = problemText(journalPath, JournalText::tr("нет места для записи в журнал"), failure);
        return {};
    }
    return space;
}

} // namespace

JournalReservation Journal::reserve() const
{
    JournalReservation reservation;
    const QString &path = m_settings.path;
    if (path.isEmpty()) {
        reservation.m_error = noPathText();
        return reservation;
    }
    QString error = makeFolder(folderOf(path));
    // Opening creates the journal and the lock file when they are missing, then closes them at
    // once; this only checks that both can be written.
    if (error.isEmpty() && openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, &error)
        && openRegularFile(path + QStringLiteral(".lock"), O_RDWR | O_CREAT, &error)) {
        FileHandle space = reserveSpace(folderOf(path), path, &error);
        // The descriptor passes to the reservation and stays -1 when any step failed, with error
        // saying which one.
        reservation.m_fd = space.release();
    }
    reservation.m_error = error;
    return reservation;
}

JournalAppendResult Journal::append(JournalEntry entry, JournalReservation reservation) const
{
    // The reserved space is released first, so it is free for this write.
    reservation.release();
    JournalAppendResult result;
    const QString &path = m_settings.path;
    if (path.isEmpty()) {
        result.error = noPathText();
        return result;
    }
    if (!entry.time.isValid())
        entry.time = QDateTime::currentDateTime();

    result.error = makeFolder(folderOf(path));
    if (!result.ok())
        return result;
    // The exclusive lock is held until the function returns: file is declared later and closes
    // first, then the lock is let go.
    const FileHandle lock = lockJournal(path, LOCK_EX, &result.error);
    if (!lock)
        return result;
    const FileHandle file = openRegularFile(path, O_RDWR | O_APPEND | O_CREAT, &result.error);
    if (!file)
        return result;
    struct stat status {};
    Tail tail;
    if (::fstat(file.get(), &status) != 0 || !readTail(file.get(), status.st_size, &tail)) {
        result.error = problemText(path, JournalText::tr("журнал не читается"), errno);
        return result;
    }
    const qint64 size = status.st_size;
    // The id is one more than the last parseable entry; an empty journal, or one where nothing
    // parses, gives id 1.
    entry.id = tail.lastId + 1;
    const QByteArray line = journalLine(entry) + '\n';

    // When the new line would take the file past maxBytes, it is written by the rotation instead.
    if (size + line.size() > m_settings.maxBytes) {
        const Rotation rotation = rotate(path, file.get(), line, m_settings.maxBytes);
        // The line went into the replacement file, so nothing more is appended.
        if (rotation.written) {
            if (!rotation.problem.isEmpty())
                result.warnings << JournalText::tr("%1: после замены журнала папка не сохранена на диск: %2")
                                       .arg(path, rotation.problem);
            result.id = entry.id;
            return result;
        }
        result.warnings << JournalText::tr("%1: старые записи не удалось убрать (%2); запись добавлена, "
                                          "журнал больше заданного размера")
                               .arg(path, rotation.problem);
    }

    // A newline goes first when the file ends in a torn line, so the new entry starts a line of
    // its own.
    const QByteArray data = tail.endsLine ? line : '\n' + line;
    if (!writeAll(file.get(), data) || retryOnSignal([&] { return ::fsync(file.get()); }) != 0) {
        const int failure = errno;
        // Nothing of a failed entry stays: a part of it would be a torn line.
        if (::ftruncate(file.get(), size) == 0)
            ::fsync(file.get());
        result.error = problemText(path, JournalText::tr("не удалось записать в журнал"), failure);
        return result;
    }
    // The entry is in the file either way; only the new file's name may not be on disk yet.
    if (size == 0 && !syncFolder(folderOf(path)))
        result.warnings << problemText(path, JournalText::tr("папка нового журнала не сохранена на диск"), errno);
    result.id = entry.id;
    return result;
}

QList<JournalAppendResult> Journal::appendAll(QList<JournalEntry> entries, std::vector<JournalReservation> reservations) const
{
    // Every reservation is released before writing, so all reserved space is free.
    for (JournalReservation &reservation : reservations)
        reservation.release();
    QList<JournalAppendResult> results(entries.size());
    // Puts the same error into every result and returns a copy of the list.
    const auto failAll = [&](const QString &error) {
        for (JournalAppendResult &result : results)
            result.error = error;
        return results;
    };
    const QString &path = m_settings.path;
    if (path.isEmpty())
        return failAll(noPathText());
    QString error = makeFolder(folderOf(path));
    if (!error.isEmpty())
        return failAll(error);
    {
        const FileHandle lock = lockJournal(path, LOCK_EX, &error);
        if (!lock)
            return failAll(error);
        const FileHandle file = openRegularFile(path, O_RDWR | O_APPEND | O_CREAT, &error);
        if (!file)
            return failAll(error);
        struct stat status {};
        Tail tail;
        if (::fstat(file.get(), &status) != 0 || !readTail(file.get(), status.st_size, &tail))
            return failAll(problemText(path, QStringLiteral("журнал не читается"), errno));
        const qint64 size = status.st_size;
        QByteArray data = tail.endsLine ? QByteArray() : QByteArray(1, '\n');
        // Ids run on from the last one, one per entry in order.
        quint64 id = tail.lastId;
        for (JournalEntry &entry : entries) {
            if (!entry.time.isValid())
                entry.time = QDateTime::currentDateTime();
            entry.id = ++id;
            data += journalLine(entry) + '\n';
        }
        // The whole batch fits, so it takes one write and one fsync; on failure the file is cut
        // back so no entry of the batch stays.
        if (size + data.size() <= m_settings.maxBytes) {
            if (!writeAll(file.get(), data) || retryOnSignal([&] { return ::fsync(file.get()); }) != 0) {
                const int failure = errno;
                if (::ftruncate(file.get(), size) == 0)
                    ::fsync(file.get());
                return failAll(problemText(path, QStringLiteral("не удалось записать в журнал"), failure));
            }
            // For a new file the folder is synced once, and every result gets the warning when
            // that sync fails.
            const bool folderKept = size != 0 || syncFolder(folderOf(path));
            for (int i = 0; i < entries.size(); ++i) {
                results[i].id = entries[i].id;
                if (!folderKept)
                    results[i].warnings << problemText(path, QStringLiteral("папка нового журнала не сохранена на диск"), errno);
            }
            return results;
        }
    }
    // Too large for the file as it is: one by one, each rotating as it must.
    for (int i = 0; i < entries.size(); ++i) {
        // The id is cleared and append assigns a new one; the times set above are kept.
        entries[i].id = 0;
        results[i] = append(entries[i]);
    }
    return results;
}

JournalReadResult Journal::read(const JournalQuery &query) const
{
    JournalReadResult result;
    const QString &path = m_settings.path;
    if (path.isEmpty()) {
        result.error = noPathText();
        return result;
    }
    // Under a shared lock, so no append is half done; a journal whose lock
    // file cannot be made (another user's, read-only media) is read without.
    QString lockError;
    int lockErrno = 0;
    const FileHandle lock = lockJournal(path, LOCK_SH, &lockError, &lockErrno);
    // lockErrno 0 means the lock file opened but could not be locked, which is an error. When the
    // lock file cannot be opened at all, the journal is read without a lock.
    if (!lock && lockErrno == 0) {
        result.error = lockError;
        return result;
    }
    int openErrno = 0;
    const FileHandle file = openRegularFile(path, O_RDONLY, &result.error, &openErrno);
    if (!file) {
        // A journal that does not exist yet reads as empty, without an error.
        if (openErrno == ENOENT)
            result.error.clear();
        return result;
    }
    QByteArray data;
    if (!readFrom(file.get(), 0, &data)) {
        result.error = problemText(path, JournalText::tr("журнал не читается"), errno);
        return result;
    }

    // The run id as a quoted JSON string, for the text check in surelyOther.
    const QByteArray quotedRunId = query.runId.isEmpty() ? QByteArray() : compactJson(query.runId);
    qsizetype start = 0;
    for (int lineNumber = 1; start < data.size(); ++lineNumber) {
        qsizetype end = data.indexOf('\n', start);
        const bool torn = end < 0;
        // A last line without a newline is still read, as a torn line.
        if (torn)
            end = data.size();
        const QByteArrayView line = QByteArrayView(data).sliced(start, end - start).trimmed();
        start = end + 1;
        if (line.isEmpty() || surelyOther(line, query, quotedRunId))
            continue;
        QString problem;
        const std::optional<JournalEntry> entry = parseJournalLine(line, &problem);
        if (!entry) {
            // A torn line that fails to parse is reported as cut off instead of with the parser's
            // message.
            if (torn)
                problem = JournalText::tr("строка оборвана");
            // Each damaged line only adds a warning with its line number; the rest of the journal
            // is still read.
            result.warnings << JournalText::tr("%1, строка %2: запись повреждена, пропущена (%3)")
                                   .arg(path).arg(lineNumber).arg(problem);
            continue;
        }
        if (matches(*entry, query))
            result.entries << *entry;
    }
    // The file is in order of writing, so reversing it puts the newest entries first; the limit
    // then keeps the newest ones. Five matches with limit 2 return ids 5 and 4.
    std::reverse(result.entries.begin(), result.entries.end());
    if (query.limit > 0 && result.entries.size() > query.limit)
        result.entries.resize(query.limit);
    return result;
}

JournalReadResult Journal::find(quint64 id) const
{
    JournalQuery query;
    // Goes through read, where surelyOther skips lines of other ids without parsing them.
    query.id = id;
    return read(query);
}

QString Journal::newRunId()
{
    // A random UUID written without braces.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
