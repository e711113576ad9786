/*
 * Tests the change journal. journalLine and parseJournalLine turn entries into single-line JSON
 * and back; journalChanges and journalRestore derive the changed settings and the values to
 * restore. JournalSettings takes the file's place and size limit from the environment, and Journal
 * appends, numbers, rotates and reads a JSONL file. File tests build a fresh Journal for each call
 * over a temporary folder, so all state passes through the file. Threads, a group writer and
 * forked processes test concurrent appends; a file-size rlimit, a small private tmpfs and a named
 * pipe test failures.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <functional>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device/journal.h"
#include "device/journaledapply.h"
#include "printers.h"

// gtest prints a value in failure messages through a PrintTo overload it finds for the type. Here
// an entry is shown as its journal line.
void PrintTo(const JournalEntry &entry, std::ostream *os)
{
    *os << journalLine(entry).toStdString();
}

namespace {

using Source = JournalSource;
using Result = JournalResult;

// 16:51:23 UTC shown at +03:00, so lines carry "19:51:23+03:00".
const QDateTime kTime = QDateTime(QDate(2026, 12, 12), QTime(16, 51, 23), Qt::UTC).toOffsetFromUtc(3 * 3600);

// Two changes, the second with before equal to after, so checks also see changes that changed
// nothing.
JournalEntry entryFor(const QString &serial, const QString &label = {})
{
    JournalEntry entry;
    entry.time = kTime;
    entry.unit = {serial, QStringLiteral("1-1.4"), label};
    entry.program = QStringLiteral("vk40rctl");
    entry.version = QStringLiteral("1.0.0");
    entry.changes = {{QStringLiteral("modbus.baudrate"), QStringLiteral("9600"), QStringLiteral("19200")},
                     {QStringLiteral("modbus.address"), QStringLiteral("1"), QStringLiteral("1")}};
    return entry;
}

// fromJson gives a null document for text that is not JSON, and value() gives Undefined for a
// missing key. Either way the result is an empty object.
QJsonObject member(const QByteArray &line, const char *key)
{
    return QJsonDocument::fromJson(line).object().value(QLatin1String(key)).toObject();
}

QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Fields come in a fixed order: id, time, unit, program, version, source, changes, result. There
// is no "run" key when runId is empty. JSON escapes the label's line break as \n, so the entry
// stays on one line.
TEST(JournalLine, IsOneLineFieldsInOrder)
{
    JournalEntry entry = entryFor(QStringLiteral("VK40R-0001"), QStringLiteral("Стенд 3, слева\n"));
    entry.id = 42;
    EXPECT_EQ(journalLine(entry),
              R"({"id":42,"time":"2026-12-12T19:51:23+03:00",)"
              R"("unit":{"serial":"VK40R-0001","port":"1-1.4","label":"Стенд 3, слева\n"},)"
              R"("program":"vk40rctl","version":"1.0.0","source":{"kind":"typed"},)"
              R"("changes":[{"key":"modbus.baudrate","before":"9600","after":"19200"},)"
              R"({"key":"modbus.address","before":"1","after":"1"}],"result":{"kind":"verified"}})");
}

TEST(JournalLine, EachSourceAndResultRoundTrips)
{
    struct Case {
        const char *name;
        Source source;
        Result result;
        const char *runId;
        const char *sourceJson;
        const char *resultJson;
    };
    const QStringList written{QStringLiteral("modbus.address"), QStringLiteral("modbus.baudrate")};
    const Case cases[] = {
        {"typed, verified", Source::typed(), Result::verified(), "", R"({"kind":"typed"})", R"({"kind":"verified"})"},
        {"file, refused", Source::file(QStringLiteral("tray.json"), "abc"),
         Result::refused(2, QStringLiteral("устройство отказало: код 2")), "",
         R"({"kind":"file","name":"tray.json",)"
         R"("sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})",
         R"({"kind":"refused","code":2,"reason":"устройство отказало: код 2","written":[]})"},
        {"restore, failed", Source::restoreOf(17), Result::failed(QStringLiteral("нет ответа"), written), "",
         R"({"kind":"restore","entry":17})",
         R"({"kind":"failed","reason":"нет ответа","written":["modbus.address","modbus.baudrate"]})"},
        {"batch, left", Source::file(QStringLiteral("/home/tech/лоток.json"), ""), Result::left(written.mid(0, 1)),
         "5f0c1d2e-0000-4000-8000-000000000001",
         R"({"kind":"file","name":"/home/tech/лоток.json",)"
         R"("sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"})",
         R"({"kind":"left","written":["modbus.address"]})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JournalEntry entry = entryFor(QStringLiteral("VK40R-0001"));
        entry.id = 7;
        entry.source = c.source;
        entry.result = c.result;
        entry.runId = QLatin1String(c.runId);
        // A change whose value before was never read must serialize, and parse back, as null.
        entry.changes.first().before.reset();  // not read before the write
        const QByteArray line = journalLine(entry);
        EXPECT_FALSE(line.contains('\n'));
        EXPECT_EQ(member(line, "source"), object(c.sourceJson));
        EXPECT_EQ(member(line, "result"), object(c.resultJson));
        // With an empty runId the key is absent, and toString() on it gives the empty text, which
        // matches.
        EXPECT_EQ(QJsonDocument::fromJson(line).object().value(QLatin1String("run")).toString(), entry.runId);
        QString error;
        // Parsing the line gives back the same entry and leaves the error text empty.
        EXPECT_EQ(parseJournalLine(line, &error), entry);
        EXPECT_EQ(error, QString());
    }
}

TEST(JournalLine, RefusesWhatIsNotAnEntry)
{
    JournalEntry good = entryFor(QStringLiteral("VK40R-0001"));
    good.id = 1;
    const QByteArray line = journalLine(good);
    struct Case {
        QByteArray text;
        const char *problem;
    };
    // Each case breaks one thing in a valid line, and the error must begin with that problem's
    // text. A "refused" result lacking its code is refused too.
    const Case cases[] = {
        {line.left(line.size() / 2), "не JSON"},
        {"[1, 2]", "не объект JSON"},
        {QByteArray(line).replace(R"("id":1,)", ""), "нет поля «id»"},
        {QByteArray(line).replace(R"("id":1)", R"("id":1.5)"), "поле «id» — не целое число больше нуля"},
        {QByteArray(line).replace("2026-12-12T", "вчера "), "поле «time» — не время ISO 8601"},
        {QByteArray(line).replace(R"("serial":"VK40R-0001")", R"("serial":1)"), "поле «unit.serial» — не текст"},
        {QByteArray(line).replace(R"("kind":"typed")", R"("kind":"guessed")"), "неизвестный вид источника «guessed»"},
        {QByteArray(line).replace(R"("before":"9600")", R"("before":9600)"), "поле «changes.before» — не текст и не null"},
        {QByteArray(line).replace(R"("kind":"verified")", R"("kind":"refused")"), "нет поля «result.code»"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QString error;
        EXPECT_EQ(parseJournalLine(c.text, &error), std::nullopt);
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.problem))) << error.toStdString();
    }
}

TEST(JournalEntry, ChangesFromRegisterValuesAndTheirDifferences)
{
    // modbus.address 1 → 5, baud rate index 3 → 4, CAN speed 250 kept, parity
    // not read before, stop bits held a value outside its list.
    const RegisterValues before{{1, 1}, {2, 3}, {27, 250}, {5, 7}};
    const RegisterValues after{{1, 5}, {2, 4}, {27, 250}, {4, 2}, {5, 1}};
    JournalEntry entry;
    entry.changes = journalChanges(before, after);
    EXPECT_EQ(entry.differenceLines(), (QStringList{
                                           QStringLiteral("modbus.address: 1 → 5"),
                                           QStringLiteral("modbus.baudrate: 9600 → 19200"),
                                           QStringLiteral("modbus.parity: ? → нет"),
                                           QStringLiteral("modbus.stop_bits: 7 (нет в списке) → 2"),
                                       }));
    EXPECT_EQ(entry.changes.size(), 5);
    // can.speed held 250 before and after, so it is kept as a change but has no difference line.
    EXPECT_EQ(entry.changes.at(4), (JournalChange{QStringLiteral("can.speed"), QStringLiteral("250"), QStringLiteral("250")}));
}

TEST(JournalEntry, RestoreGivesTheValuesBeforeForItsUnit)
{
    struct Case {
        const char *name;
        const char *serial;
        QList<JournalChange> changes;
        RegisterValues values;
        QStringList problems;
    };
    // After is always "2"; restoring uses only the before values.
    auto change = [](const char *key, std::optional<QString> before) {
        return JournalChange{QLatin1String(key), before, QStringLiteral("2")};
    };
    // Restore turns each before text back into a register value ("9600" gives 3). Every problem is
    // listed, and any problem leaves no values at all: a missing serial, no changes, an unread
    // value, an item outside its list, or a setting that cannot be written.
    const Case cases[] = {
        {"numbers and list items", "VK40R-0001",
         {change("modbus.address", QStringLiteral("17")), change("modbus.baudrate", QStringLiteral("9600")),
          change("can.speed", QStringLiteral("500"))},
         {{1, 17}, {2, 3}, {27, 500}}, {}},
        {"no serial number", "", {change("modbus.address", QStringLiteral("17"))}, {},
         {QStringLiteral("запись 9: у устройства нет серийного номера, по нему его не найти")}},
        {"nothing in it", "VK40R-0001", {}, {}, {QStringLiteral("запись 9: в ней нет значений")}},
        {"all or nothing", "VK40R-0001",
         {change("modbus.address", QStringLiteral("17")), change("modbus.timeout", std::nullopt),
          change("modbus.stop_bits", QStringLiteral("7 (нет в списке)")), change("can.connect_sts_time", QStringLiteral("5")),
          change("modbus.exchange_status", QStringLiteral("ON"))},
         {},
         {QStringLiteral("запись 9: «Таймаут, мс»: значение до записи не было прочитано"),
          QStringLiteral("запись 9: «Стоповые биты»: «7 (нет в списке)» нет в списке (1, 2)"),
          QStringLiteral("запись 9: «can.connect_sts_time» — не записываемый параметр"),
          QStringLiteral("запись 9: «modbus.exchange_status» — не записываемый параметр")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JournalEntry entry = entryFor(QLatin1String(c.serial));
        entry.id = 9;
        entry.changes = c.changes;
        const JournalRestore restore = journalRestore(entry);
        EXPECT_EQ(restore.values, c.values);
        EXPECT_EQ(restore.problems, c.problems);
        // The restore targets the entry's own unit, and its source names the entry's id, 9.
        EXPECT_EQ(restore.unit, entry.unit);
        EXPECT_EQ(restore.source(), Source::restoreOf(9));
    }
}

// How an Apply's end is journalled: a unit that left, also when the module
// failed the transfer before the unit list heard of it, is "left".
TEST(JournalResultOfApply, UnitLeftIsLeftWhateverSaidIt)
{
    using Kind = ExchangeFailure::Kind;
    // Before any request, NoUnit or Dropped mean the unit is gone, so the result is Left. A failed
    // first transfer is Left only when the unit list already knows the unit left. In every case no
    // key is counted as written.
    struct Case {
        const char *what;
        Kind kind;
        bool unitLeft;
        int exchanges;
        JournalResult::Kind expected;
    };
    const Case cases[] = {
        {"no unit before the first request", Kind::NoUnit, false, 0, JournalResult::Kind::Left},
        {"dropped before the first request", Kind::Dropped, false, 0, JournalResult::Kind::Left},
        {"first transfer failed, unit gone", Kind::Transfer, true, 1, JournalResult::Kind::Left},
        {"first transfer failed, unit there", Kind::Transfer, false, 1, JournalResult::Kind::Failed},
        {"bad answer", Kind::BadAnswer, false, 1, JournalResult::Kind::Failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ApplyResult result;
        result.write.exchanges = c.exchanges;
        result.write.failure.kind = c.kind;
        result.write.failure.unitLeft = c.unitLeft;
        const JournalResult journalled = journalResult(result, QStringLiteral("reason"));
        EXPECT_EQ(journalled.kind, c.expected);
        EXPECT_TRUE(journalled.writtenKeys.isEmpty());
    }
}

TEST(JournalSettings, PlaceAndSizeFromTheEnvironment)
{
    struct Case {
        const char *dataHome;  // nullptr: unset
        const char *maxSize;
        const char *path;
        qint64 maxBytes;
        bool warns;
    };
    // The default is 10 MiB. K, M and G suffixes are read in either case, and surrounding spaces
    // are trimmed. Zero, a negative number, other suffixes such as "MB", or an overflowing value
    // give the default with a warning. A relative or empty XDG_DATA_HOME is ignored in favour of
    // $HOME/.local/share, and a trailing slash is dropped.
    const Case cases[] = {
        {"/data", nullptr, "/data/vk40rconfig/journal.jsonl", 10 << 20, false},
        {nullptr, "512K", "/home/tech/.local/share/vk40rconfig/journal.jsonl", 512 << 10, false},
        {"relative/dir", " 2m ", "/home/tech/.local/share/vk40rconfig/journal.jsonl", 2 << 20, false},
        {"", "1G", "/home/tech/.local/share/vk40rconfig/journal.jsonl", qint64(1) << 30, false},
        {"/data/", "4096", "/data/vk40rconfig/journal.jsonl", 4096, false},
        {"/data", "0", "/data/vk40rconfig/journal.jsonl", 10 << 20, true},
        {"/data", "-5M", "/data/vk40rconfig/journal.jsonl", 10 << 20, true},
        {"/data", "10 MB", "/data/vk40rconfig/journal.jsonl", 10 << 20, true},
        {"/data", "99999999999G", "/data/vk40rconfig/journal.jsonl", 10 << 20, true},
    };
    // HOME is saved and restored; the two journal variables are unset afterwards rather than
    // restored.
    const QByteArray savedHome = qgetenv("HOME");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dataHome ? c.dataHome : "(unset)") + " " + (c.maxSize ? c.maxSize : "(unset)"));
        qputenv("HOME", "/home/tech");
        // The conditional operator is used only for its side effect: set when the case gives a
        // value, unset otherwise.
        c.dataHome ? qputenv("XDG_DATA_HOME", c.dataHome) : qunsetenv("XDG_DATA_HOME");
        c.maxSize ? qputenv("VK_JOURNAL_MAX_SIZE", c.maxSize) : qunsetenv("VK_JOURNAL_MAX_SIZE");
        const JournalSettings settings = JournalSettings::fromEnvironment();
        EXPECT_EQ(settings.path, QLatin1String(c.path));
        EXPECT_EQ(settings.maxBytes, c.maxBytes);
        EXPECT_EQ(settings.warning.startsWith(QStringLiteral("VK_JOURNAL_MAX_SIZE=")), c.warns) << settings.warning.toStdString();
    }
    qputenv("HOME", savedHome);
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("VK_JOURNAL_MAX_SIZE");
}

// The fixture does not create the journal's folder; appending creates it, and the fifo test makes
// it itself.
class JournalFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString folder() const { return m_dir.path() + QStringLiteral("/data/vk40rconfig"); }
    QString path() const { return folder() + QStringLiteral("/journal.jsonl"); }
    // A new Journal for each call keeps nothing between calls, so every check goes through the
    // file on disk.
    Journal journal(qint64 maxBytes = JournalSettings::kDefaultMaxBytes) const
    {
        return Journal(JournalSettings{path(), maxBytes, {}});
    }
    QByteArray contents() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void setContents(const QByteArray &text) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
    }
    static QList<quint64> ids(const JournalReadResult &read)
    {
        QList<quint64> list;
        for (const JournalEntry &entry : read.entries)
            list << entry.id;
        return list;
    }
    // Fails the test on any error or warning, and returns the id the journal gave.
    quint64 append(const JournalEntry &entry, qint64 maxBytes = JournalSettings::kDefaultMaxBytes) const
    {
        const JournalAppendResult result = journal(maxBytes).append(entry);
        EXPECT_EQ(result.error, QString());
        EXPECT_EQ(result.warnings, QStringList());
        return result.id;
    }

    QTemporaryDir m_dir;
};

TEST_F(JournalFile, AppendsNumberedEntriesAndReadsThemBackByQuery)
{
    // Reading before the file exists gives no entries and no error.
    EXPECT_EQ(journal().read().entries.size(), 0);  // none yet, and no error
    EXPECT_TRUE(journal().read().ok());

    const QString run = Journal::newRunId();
    JournalEntry first = entryFor(QStringLiteral("VK40R-0001"), QStringLiteral("Стенд 3"));
    JournalEntry second = entryFor(QStringLiteral("VK40R-0002"));
    second.runId = run;
    second.time = kTime.addSecs(60);
    JournalEntry third = entryFor(QStringLiteral("VK40R-0001"), QStringLiteral("Стенд 3"));
    third.runId = run;
    third.time = kTime.addSecs(120);
    EXPECT_EQ(append(first), 1u);
    EXPECT_EQ(append(second), 2u);
    EXPECT_EQ(append(third), 3u);
    // The folder is created without read permission for others.
    EXPECT_FALSE(QFileInfo(folder()).permissions().testFlag(QFile::ReadOther));  // made private, as XDG asks

    struct Case {
        const char *name;
        JournalQuery query;
        QList<quint64> ids;
    };
    auto query = [](std::function<void(JournalQuery &)> set) {
        JournalQuery q;
        set(q);
        return q;
    };
    // Reads come newest first. unit matches a serial or a label, ignoring case. since includes an
    // entry at exactly that time. Several filters apply together.
    const Case cases[] = {
        {"all, newest first", {}, {3, 2, 1}},
        {"by serial", query([](auto &q) { q.unit = QStringLiteral("VK40R-0001"); }), {3, 1}},
        {"by label, case ignored", query([](auto &q) { q.unit = QStringLiteral("стенд 3"); }), {3, 1}},
        {"unknown unit", query([](auto &q) { q.unit = QStringLiteral("VK40R-9"); }), {}},
        {"since, at the moment", query([](auto &q) { q.since = kTime.addSecs(60).toUTC(); }), {3, 2}},
        {"by run", query([run](auto &q) { q.runId = run; }), {3, 2}},
        {"by id", query([](auto &q) { q.id = 2; }), {2}},
        {"newest two", query([](auto &q) { q.limit = 2; }), {3, 2}},
        {"combined", query([run](auto &q) { q.runId = run; q.unit = QStringLiteral("VK40R-0001"); }), {3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const JournalReadResult read = journal().read(c.query);
        EXPECT_EQ(read.error, QString());
        EXPECT_EQ(read.warnings, QStringList());
        EXPECT_EQ(ids(read), c.ids);
    }
    first.id = 1;
    // find() gives the entry with that id, and nothing for an id never given.
    EXPECT_EQ(journal().find(1).entries, QList<JournalEntry>{first});
    EXPECT_TRUE(journal().find(4).entries.isEmpty());
}

TEST_F(JournalFile, CorruptLineIsSkippedWithAWarningNamingIt)
{
    struct Case {
        const char *name;
        QByteArray line;  // put between the first and the second entry
        const char *problem;
    };
    const Case cases[] = {
        {"torn", R"({"id":2,"time":"2026-12-12T19:5)", "не JSON"},
        {"garbage", QByteArray("\x00\xff\xfe garbage", 11), "не JSON"},
        {"not an entry", R"({"id":2})", "нет поля «time»"},
        {"an array", "[]", "не объект JSON"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        append(entryFor(QStringLiteral("A")));
        append(entryFor(QStringLiteral("B")));
        QByteArray text = contents();
        text.insert(text.indexOf('\n') + 1, c.line + '\n');
        setContents(text);

        // The next id follows the highest id among the lines that parse.
        EXPECT_EQ(append(entryFor(QStringLiteral("C"))), 3u);  // ids go on from the last good entry
        const JournalReadResult read = journal().read();
        EXPECT_EQ(ids(read), (QList<quint64>{3, 2, 1}));
        ASSERT_EQ(read.warnings.size(), 1);
        EXPECT_TRUE(read.warnings.first().startsWith(
            path() + QStringLiteral(", строка 2: запись повреждена, пропущена (") + QString::fromUtf8(c.problem)))
            << read.warnings.first().toStdString();
    }
}

TEST_F(JournalFile, TornLastLineNeverSwallowsTheNextEntry)
{
    append(entryFor(QStringLiteral("A")));
    append(entryFor(QStringLiteral("B")));
    const QByteArray whole = contents();
    // A torn last line is reported as torn ("строка оборвана"). An append must start on a new
    // line, so the next entry is not joined to it.
    setContents(whole + R"({"id":3,"time":"2026-)");  // a write cut short, no line feed

    const JournalReadResult before = journal().read();
    EXPECT_EQ(ids(before), (QList<quint64>{2, 1}));
    EXPECT_EQ(before.warnings, QStringList{path() + QStringLiteral(", строка 3: запись повреждена, пропущена (строка оборвана)")});

    EXPECT_EQ(append(entryFor(QStringLiteral("C"))), 3u);
    const JournalReadResult after = journal().read();
    EXPECT_EQ(ids(after), (QList<quint64>{3, 2, 1}));
    EXPECT_EQ(after.entries.first().unit.serial, QStringLiteral("C"));
    EXPECT_EQ(after.warnings.size(), 1);
}

TEST_F(JournalFile, RotationKeepsTheNewestWithinTheSize)
{
    // Each append keeps the file within 4096 bytes by dropping the oldest entries. Ids keep
    // rising, and what stays is an unbroken run of the newest.
    constexpr qint64 kMax = 4096;
    for (int i = 1; i <= 60; ++i) {
        ASSERT_EQ(append(entryFor(QStringLiteral("VK40R-%1").arg(i)), kMax), quint64(i));
        ASSERT_LE(contents().size(), kMax) << i;
    }
    JournalReadResult read = journal().read();
    EXPECT_EQ(read.warnings, QStringList());
    ASSERT_GT(read.entries.size(), 3);
    EXPECT_LT(read.entries.size(), 60);
    for (qsizetype i = 0; i < read.entries.size(); ++i)  // the newest, none missing among them
        EXPECT_EQ(read.entries.at(i).id, quint64(60 - i));
    EXPECT_EQ(read.entries.first().unit.serial, QStringLiteral("VK40R-60"));

    // An entry larger than the limit is still written, whole, and alone.
    JournalEntry large = entryFor(QStringLiteral("VK40R-61"), QString(kMax, u'x'));
    EXPECT_EQ(append(large, kMax), 61u);
    large.id = 61;
    EXPECT_EQ(journal().read().entries, QList<JournalEntry>{large});

    // A rotation that cannot replace the file still keeps the entry.
    ASSERT_TRUE(QDir().mkpath(path() + QStringLiteral(".tmp")));
    const JournalAppendResult kept = journal(kMax).append(entryFor(QStringLiteral("VK40R-62")));
    EXPECT_TRUE(kept.ok()) << kept.error.toStdString();
    ASSERT_EQ(kept.warnings.size(), 1);
    EXPECT_TRUE(kept.warnings.first().startsWith(path() + QStringLiteral(": старые записи не удалось убрать")));
    read = journal().read();
    EXPECT_EQ(ids(read), (QList<quint64>{62, 61}));
    EXPECT_EQ(read.warnings, QStringList());
}

TEST_F(JournalFile, NotARegularFileIsRefusedWithoutBlocking)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    // A named pipe at the journal's path. reserve, append and read each return the error at once,
    // instead of blocking on open.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    const QString expected = path() + QStringLiteral(": это не обычный файл, журнал туда не пишется");
    EXPECT_EQ(journal().reserve().error(), expected);
    EXPECT_EQ(journal().append(entryFor(QStringLiteral("A"))).error, expected);
    EXPECT_EQ(journal().read().error, expected);
}

// A batch writes units in parallel, each on its own thread.
TEST_F(JournalFile, ThreadsAppendingAtOnceGetDistinctIds)
{
    // Two threads append through one Journal; together they must give ids 1 to 80 with none
    // repeated or missing.
    constexpr int kEach = 40;
    const Journal shared = journal();
    auto appendSome = [&shared](const char *name) {
        for (int i = 1; i <= kEach; ++i)
            EXPECT_TRUE(shared.append(entryFor(QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(i))).ok());
    };
    std::thread first(appendSome, "A");
    std::thread second(appendSome, "B");
    first.join();
    second.join();
    const JournalReadResult read = journal().read();
    EXPECT_EQ(read.warnings, QStringList());
    QList<quint64> expected;
    for (quint64 id = 2 * kEach; id >= 1; --id)
        expected << id;
    EXPECT_EQ(ids(read), expected);
}

// Units of a batch that finish together: each entry once, with its own id,
// however the writes were grouped; near the size limit, rotated as append()
// rotates.
TEST_F(JournalFile, EntriesWrittenTogetherKeepTheirOrderIdsAndLimit)
{
    // Sixteen threads each reserve space, then append through one JournalGroupWriter. Each must
    // get its own id, and the read must show each entry under the id its thread was given.
    const auto writer = std::make_shared<JournalGroupWriter>(std::make_shared<const Journal>(journal()));
    constexpr int kUnits = 16;
    std::vector<std::thread> units;
    std::vector<JournalAppendResult> results(kUnits);
    for (int i = 0; i < kUnits; ++i)
        units.emplace_back([&, i] {
            results[i] = writer->append(entryFor(QStringLiteral("VK40R-%1").arg(i)), writer->journal().reserve());
        });
    for (std::thread &unit : units)
        unit.join();
    QSet<quint64> given;
    for (const JournalAppendResult &result : results) {
        EXPECT_TRUE(result.ok()) << result.error.toStdString();
        given.insert(result.id);
    }
    EXPECT_EQ(given.size(), kUnits);
    JournalReadResult read = journal().read();
    EXPECT_EQ(read.warnings, QStringList());
    ASSERT_EQ(read.entries.size(), kUnits);
    for (const JournalEntry &entry : read.entries)
        EXPECT_EQ(results[entry.unit.serial.mid(6).toInt()].id, entry.id);

    constexpr qint64 kMax = 4096;
    // Twenty appends bring the file near the 4096-byte limit. appendAll, given no reservations,
    // must still give consecutive ids, rotate to stay within the limit, and leave B-2 newest.
    for (int i = 0; i < 20; ++i)
        (void)append(entryFor(QStringLiteral("A-%1").arg(i)), kMax);
    std::vector<JournalReservation> reservations;
    const QList<JournalAppendResult> together = journal(kMax).appendAll(
        {entryFor(QStringLiteral("B-1")), entryFor(QStringLiteral("B-2"))}, std::move(reservations));
    ASSERT_EQ(together.size(), 2);
    EXPECT_EQ(together[1].id, together[0].id + 1);
    EXPECT_LE(contents().size(), kMax);
    read = journal().read();
    EXPECT_EQ(read.entries.first().unit.serial, QStringLiteral("B-2"));
}

// Runs body in a child process; returns its exit status, 0 when every
// expectation in it held (its failures are printed as they happen).
int runInChild(const std::function<void()> &body)
{
    // The child runs body, then leaves with _exit, skipping exit handlers and gtest's own end. Its
    // status is 1 if any expectation failed there. The parent returns the exit code, or 128 plus
    // the signal number if the child was killed.
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Parametrised by the size limit: the default, so 300 entries never rotate, and 8192, so they do.
class JournalProcesses : public JournalFile, public ::testing::WithParamInterface<qint64> {};

// The window and vk40rctl appending at once, with and without rotation.
TEST_P(JournalProcesses, AppendingAtOnceLosesAndTearsNoLine)
{
    constexpr int kEach = 150;
    const qint64 maxBytes = GetParam();
    // Children block reading the gate. When the parent closes both of its ends no writer is left,
    // read returns end of file, and both children start at once.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    QList<pid_t> children;
    for (const char *name : {"A", "B"}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char byte;
            (void)!::read(gate[0], &byte, 1);  // both start when the gate closes
            // Separate processes with separate Journal objects, so only the file itself can keep
            // their appends apart.
            for (int i = 1; i <= kEach; ++i)
                if (!journal(maxBytes).append(entryFor(QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(i))).ok())
                    ::_exit(1);
            ::_exit(0);
        }
        children << pid;
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (const pid_t pid : children) {
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const JournalReadResult read = journal().read();
    EXPECT_EQ(read.warnings, QStringList());
    // The newest id is 300, and the ids below it run without a gap.
    EXPECT_EQ(read.entries.first().id, quint64(2 * kEach));
    for (qsizetype i = 0; i < read.entries.size(); ++i)
        ASSERT_EQ(read.entries.at(i).id, quint64(2 * kEach - i));
    // Each writer's entries in its own order, every one of them while none rotated out.
    QHash<QString, int> next;
    // Walks oldest to newest. Each writer's numbers must rise by one; a writer's first entry seen
    // may be any number once older ones have rotated out.
    for (auto entry = read.entries.crbegin(); entry != read.entries.crend(); ++entry) {
        const QStringList parts = entry->unit.serial.split(u'-');
        const int number = parts.at(1).toInt();
        if (next.contains(parts.at(0))) {
            EXPECT_EQ(number, next.value(parts.at(0))) << entry->unit.serial.toStdString();
        }
        next[parts.at(0)] = number + 1;
    }
    // Without rotation, all 300 entries remain, and each writer's last number is 150.
    if (maxBytes == JournalSettings::kDefaultMaxBytes) {
        EXPECT_EQ(read.entries.size(), 2 * kEach);
        EXPECT_EQ(next.value(QStringLiteral("A")), kEach + 1);
        EXPECT_EQ(next.value(QStringLiteral("B")), kEach + 1);
    } else {
        EXPECT_LE(contents().size(), maxBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(, JournalProcesses, ::testing::Values(JournalSettings::kDefaultMaxBytes, 8192),
                         [](const auto &info) { return info.param == 8192 ? "Rotating" : "Growing"; });

// Longer than a page, so it cannot fit in what is left of the file's last one.
JournalEntry largeEntry()
{
    return entryFor(QStringLiteral("VK40R-9"), QString(6000, u'x'));
}

// What a failed append must leave: the file as it was, an error naming it.
void expectFailedAppendChangesNothing(const Journal &journal, int error)
{
    // A failed append gives id 0 and an error naming the path and the system's error text, and
    // leaves the file's bytes as they were.
    QFile file(journal.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const JournalAppendResult result = journal.append(largeEntry());
    EXPECT_EQ(result.id, 0u);
    EXPECT_EQ(result.error, journal.path() + QStringLiteral(": не удалось записать в журнал: ") + qt_error_string(error));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST_F(JournalFile, WriteBeyondTheFileSizeLimitChangesNothing)
{
    append(entryFor(QStringLiteral("A")));
    append(entryFor(QStringLiteral("B")));
    // SIGXFSZ is ignored, so a write beyond RLIMIT_FSIZE fails with EFBIG instead of ending the
    // process. The limit is only 100 bytes above the current size, too little for largeEntry.
    const int status = runInChild([this] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = rlim_t(contents().size() + 100);
        const rlimit fileSize{limit, limit};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &fileSize), 0);
        EXPECT_EQ(journal().reserve().error(),
                  path() + QStringLiteral(": нет места для записи в журнал: ") + qt_error_string(EFBIG));
        expectFailedAppendChangesNothing(journal(), EFBIG);
        EXPECT_EQ(ids(journal().read()), (QList<quint64>{2, 1}));
    });
    EXPECT_EQ(status, 0);
}

bool writeText(const char *path, const std::string &text)
{
    const int fd = ::open(path, O_WRONLY);
    const bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0)
        ::close(fd);
    return done;
}

// A tmpfs of our own, in a mount namespace of this (child) process: as root,
// or in a user namespace where we are root.
bool mountPrivateTmpfs(const QString &folder, const char *options)
{
    // A new mount namespace needs root. Failing that, a user namespace maps this user to root in
    // it. setgroups must be denied before an unprivileged process may write gid_map.
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeText("/proc/self/setgroups", "deny")
            || !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    // Making every mount private keeps the tmpfs from appearing in the parent's namespace.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
        && ::mount("vk-journal-test", QFile::encodeName(folder).constData(), "tmpfs", 0, options) == 0;
}

TEST_F(JournalFile, FullDiskIsReportedBeforeTheWriteAndTheReservationHolds)
{
    // Exit code 77 tells the parent that no tmpfs could be mounted, which skips the test instead
    // of failing it.
    constexpr int kCannotMount = 77;
    ASSERT_TRUE(QDir().mkpath(folder()));
    const int status = runInChild([this] {
        if (!mountPrivateTmpfs(folder(), "size=64k"))
            ::_exit(kCannotMount);
        append(entryFor(QStringLiteral("A")));
        // The reservation is taken while space is still free, and held across the disk filling up.
        JournalReservation held = journal().reserve();
        EXPECT_TRUE(held.ok()) << held.error().toStdString();

        QFile filler(folder() + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        // Unbuffered writes until one falls short, which on a 64k tmpfs means the disk is full.
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        EXPECT_EQ(journal().reserve().error(),
                  path() + QStringLiteral(": нет места для записи в журнал: ") + qt_error_string(ENOSPC));
        expectFailedAppendChangesNothing(journal(), ENOSPC);

        // The held reservation lets the large entry be written on the full disk, as id 2.
        const JournalAppendResult written = journal().append(largeEntry(), std::move(held));
        EXPECT_EQ(written.error, QString());
        EXPECT_EQ(written.id, 2u);
        EXPECT_EQ(ids(journal().read()), (QList<quint64>{2, 1}));

        // A read-only disk: no entry can be written, the journal is still read.
        ASSERT_EQ(::mount(nullptr, QFile::encodeName(folder()).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        EXPECT_EQ(journal().reserve().error(),
                  path() + QStringLiteral(": журнал не открывается для записи: ") + qt_error_string(EROFS));
        EXPECT_EQ(ids(journal().read()), (QList<quint64>{2, 1}));
    });
    if (status == kCannotMount)
        GTEST_SKIP() << "no tmpfs can be mounted here (neither root nor user namespaces)";
    EXPECT_EQ(status, 0);
}

} // namespace
