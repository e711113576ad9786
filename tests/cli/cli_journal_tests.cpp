// The journal of writes from vk40rctl, end to end: each write adds its entry
// (history shows it), restore writes an entry's values before back to the
// unit with that serial number only, and a journal that cannot be written
// stops a write unless --no-journal. Each test has a data folder of its own;
// every process gets a fresh virtual unit with its default settings.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "clilanguage.h"

namespace {

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class CliJournal : public ::testing::Test {
protected:
    // Starts the tool as a child process, with LD_LIBRARY_PATH set to the virtual module's folder
    // so that each run gets a fresh virtual unit. XDG_DATA_HOME is this test's folder unless
    // dataHome is given. The unwritable-journal test passes a regular file here, so the journal
    // cannot be placed under it.
    ToolRun run(const QStringList &arguments, const QString &dataHome = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(VK_VIRTUAL_DIR));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.isEmpty() ? m_dir.path() : dataHome);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path() + QStringLiteral("/config"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VK_CLI), arguments);
        // A timeout after 60 s is recorded as a failure, but the run still returns whatever exit
        // code and output the process left.
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    // Must match where the tool puts its journal under XDG_DATA_HOME when run() is given no
    // dataHome: the vk40rconfig folder inside m_dir.
    QString journalPath() const { return m_dir.path() + QStringLiteral("/vk40rconfig/journal.jsonl"); }
    // The entries as `history --json` gives them, newest first.
    QJsonArray history(const QStringList &more = {})
    {
        // Extra filter arguments go after "history --json". A nonzero exit is reported with its
        // stderr. Output that is not a JSON object, or has no "entries", gives an empty array.
        const ToolRun r = run(QStringList{QStringLiteral("history"), QStringLiteral("--json")} + QStringList(more));
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("entries")).toArray();
    }
    // Seeds a journal before the tool runs. mkpath makes the vk40rconfig folder, and WriteOnly
    // truncates any earlier file. The caller supplies whole JSONL lines, each ending in a newline.
    void writeJournal(const QByteArray &lines)
    {
        ASSERT_TRUE(QDir().mkpath(m_dir.path() + QStringLiteral("/vk40rconfig")));
        QFile file(journalPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines);
    }
    // Writes a fixture into the test's own folder and returns its full path, ready to pass on a
    // command line.
    QString file(const QString &name, const QByteArray &contents)
    {
        const QString path = m_dir.path() + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
        return path;
    }

    // Deleted with the fixture, so no journal, fixture or config survives into the next test.
    QTemporaryDir m_dir;
};

// Looks up a change by key in the entry's "changes" array. With no match it returns an empty
// object, so before and after then read as empty strings and the comparisons fail.
QJsonObject change(const QJsonObject &entry, const QString &key)
{
    for (const QJsonValue &value : entry.value(QStringLiteral("changes")).toArray())
        if (value.toObject().value(QStringLiteral("key")).toString() == key)
            return value.toObject();
    return {};
}

// An entry of an earlier session: the unit went from address 5 to 1 (its default).
QByteArray earlierEntry(const QByteArray &serial)
{
    // The serial is spliced into the unit object and the id is always 7. The trailing newline
    // keeps two concatenated entries on separate JSONL lines.
    return R"({"id":7,"time":"2026-01-01T10:00:00+03:00","unit":{"serial":")" + serial
        + R"(","port":"1-1","label":""},"program":"vk40rctl","version":"1.0.0","source":{"kind":"typed"},)"
          R"("changes":[{"key":"modbus.address","before":"5","after":"1"}],"result":{"kind":"verified"}})" "\n";
}

// A fresh unit starts each process, so both cases go from the default address 1. This holds even
// though the set case runs before apply.
TEST_F(CliJournal, EachKindOfWriteAddsItsEntry)
{
    const QByteArray settings = R"({"format": "vk40r-settings", "format_version": 1, "device": {"vendor_id": "03eb", "product_id": "6127"},
        "written_at": "2026-01-01T00:00:00Z", "writer": "test", "settings": {"modbus.address": 9}})";
    const QString settingsPath = file(QStringLiteral("nine.json"), settings);
    // Hashed over the very bytes file() writes, so editing the settings literal keeps the expected
    // sha256 in step with the file.
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(settings, QCryptographicHash::Sha256).toHex());

    struct Case {
        const char *name;
        QStringList arguments;
        QString key;
        QString before;
        QString after;
        QJsonObject source;
    };
    // The apply source records the path exactly as given on the command line, plus the file's
    // SHA-256 in lowercase hex.
    const Case cases[] = {
        {"set", {"set", "modbus.address=7"}, "modbus.address", "1", "7", {{"kind", "typed"}}},
        {"apply", {"apply", settingsPath}, "modbus.address", "1", "9",
         {{"kind", "file"}, {"name", settingsPath}, {"sha256", sha}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one data folder, so the journal keeps growing: the set entry first,
        // then the apply entry.
        const ToolRun r = run(c.arguments);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(hasText(r.out, QStringLiteral("запись журнала: "))) << r.out.toStdString();
        // --last 1 keeps only the newest entry, which is the one this command just added.
        const QJsonObject entry = history({QStringLiteral("--last"), QStringLiteral("1")}).first().toObject();
        EXPECT_EQ(entry.value("unit").toObject().value("serial").toString(), QStringLiteral("VK40R-0001"));
        EXPECT_EQ(entry.value("program").toString(), QStringLiteral("vk40rctl"));
        EXPECT_EQ(entry.value("source").toObject(), c.source);
        EXPECT_EQ(entry.value("result").toObject().value("kind").toString(), QStringLiteral("verified"));
        EXPECT_EQ(change(entry, c.key).value("before").toString(), c.before);
        EXPECT_EQ(change(entry, c.key).value("after").toString(), c.after);
    }
    // Newest first, as text: the change as before → after.
    const ToolRun text = run({QStringLiteral("history")});
    EXPECT_EQ(text.exitCode, 0);
    const bool english = testsInEnglish();
    // Apply ran after set, so with newest first the file entry's word must come before the typed
    // entry's word. The words are picked by the test language.
    EXPECT_LT(text.out.indexOf(english ? QStringLiteral("file ") : QStringLiteral("файл ")),
              text.out.indexOf(english ? QStringLiteral("typed") : QStringLiteral("введено")));
    EXPECT_TRUE(text.out.contains(QStringLiteral("modbus.address: 1 → 7"))) << text.out.toStdString();
}

TEST_F(CliJournal, RestoreWritesTheValuesBeforeToThatUnitOnly)
{
    // Two entries: id 7 for the attached unit VK40R-0001, and id 8 (from the replace) for
    // VK40R-0999, which no process ever sees.
    writeJournal(earlierEntry("VK40R-0001") + earlierEntry("VK40R-0999").replace("\"id\":7", "\"id\":8"));

    const ToolRun dryRun = run({QStringLiteral("restore"), QStringLiteral("7"), QStringLiteral("--dry-run")});
    EXPECT_EQ(dryRun.exitCode, 0) << dryRun.err.toStdString();
    EXPECT_TRUE(dryRun.out.contains(QStringLiteral("modbus.address"))) << dryRun.out.toStdString();
    // The dry run shows the unit's current value going to the entry's value before: 1 -> 5.
    EXPECT_TRUE(dryRun.out.contains(QStringLiteral("1 -> 5"))) << dryRun.out.toStdString();
    EXPECT_EQ(history().size(), 2) << "a dry run writes nothing";

    const ToolRun restore = run({QStringLiteral("restore"), QStringLiteral("7")});
    ASSERT_EQ(restore.exitCode, 0) << restore.err.toStdString();
    const QJsonObject entry = history({QStringLiteral("--last"), QStringLiteral("1")}).first().toObject();
    // The new entry's source points back at the restored entry's id, as a number.
    EXPECT_EQ(entry.value("source").toObject(), (QJsonObject{{"kind", "restore"}, {"entry", 7}}));
    EXPECT_EQ(change(entry, "modbus.address").value("before").toString(), QStringLiteral("1"));
    EXPECT_EQ(change(entry, "modbus.address").value("after").toString(), QStringLiteral("5"));
    EXPECT_EQ(entry.value("result").toObject().value("kind").toString(), QStringLiteral("verified"));

    struct Refusal {
        const char *name;
        QStringList arguments;
        int exitCode;
        QString message;
    };
    // Exit 3 when the entry's unit is not attached; exit 2 for a bad or unknown id, or for --unit,
    // since the entry already names its unit.
    const Refusal refusals[] = {
        {"absent_unit", {"restore", "8"}, 3, "VK40R-0999 не подсоединено"},
        {"no_such_entry", {"restore", "99"}, 2, "нет записи 99"},
        {"not_a_number", {"restore", "x"}, 2, "нужен номер записи"},
        {"unit_named", {"restore", "7", "--unit", "1"}, 2, "--unit не нужен"},
    };
    for (const Refusal &c : refusals) {
        SCOPED_TRACE(c.name);
        const ToolRun r = run(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(hasText(r.err, c.message)) << r.err.toStdString();
    }
    // Three entries: the two seeded ones plus the single restore that was written.
    EXPECT_EQ(history().size(), 3) << "a refused restore adds no entry";
}

TEST_F(CliJournal, HistoryFilters)
{
    writeJournal(earlierEntry("VK40R-0001") + earlierEntry("VK40R-0999").replace("\"id\":7", "\"id\":8"));
    struct Case {
        const char *name;
        QStringList arguments;
        QList<int> ids;
    };
    // by_port matches both entries because both record port 1-1. The entries' time,
    // 2026-01-01T10:00+03:00, falls before 2026-01-02 and after 2025-12-31T00:00Z.
    const Case cases[] = {
        {"all_newest_first", {}, {8, 7}},
        {"by_serial", {"--unit", "VK40R-0999"}, {8}},
        {"by_port", {"--unit", "1-1"}, {8, 7}},
        {"last", {"--last", "1"}, {8}},
        {"since_after", {"--since", "2026-01-02"}, {}},
        {"since_before", {"--since", "2025-12-31T00:00:00Z"}, {8, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<int> ids;
        for (const QJsonValue &entry : history(c.arguments))
            ids << entry.toObject().value("id").toInt();
        EXPECT_EQ(ids, c.ids);
    }
    // A word instead of a date is a usage error (exit 2), and stderr names the option.
    const ToolRun bad = run({QStringLiteral("history"), QStringLiteral("--since"), QStringLiteral("вчера")});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("--since"))) << bad.err.toStdString();
}

TEST_F(CliJournal, UnwritableJournalRefusesTheWriteUnlessNoJournal)
{
    // The journal's folder cannot be made: a file stands where it would be.
    const QString blocked = file(QStringLiteral("blocked"), "not a folder");
    // With a regular file as the data home, the vk40rconfig folder cannot be created. The write is
    // refused with exit 6 before the unit is touched.
    const ToolRun refused = run({QStringLiteral("set"), QStringLiteral("modbus.address=7")}, blocked);
    EXPECT_EQ(refused.exitCode, 6) << refused.err.toStdString();
    EXPECT_TRUE(hasText(refused.err, QStringLiteral("журнал"))) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("--no-journal"))) << refused.err.toStdString();
    // Nothing reports success on stdout, so nothing was written.
    EXPECT_FALSE(refused.out.contains(QStringLiteral("записано и проверено")));

    // The same blocked data home with --no-journal skips the journal and completes the write.
    const ToolRun without = run({QStringLiteral("set"), QStringLiteral("modbus.address=7"), QStringLiteral("--no-journal")}, blocked);
    EXPECT_EQ(without.exitCode, 0) << without.err.toStdString();
    EXPECT_TRUE(hasText(without.out, QStringLiteral("записано и проверено")));
}

} // namespace

int main(int argc, char **argv)
{
    setTestLocale();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
