/*
 * Tests UnitLabels, which keeps labels for device serial numbers in a JSON file and looks them up
 * by serial or by label, and tests unitDisplayName. The fixture owns a temporary folder, and the
 * label file path lies inside it, so each test starts with no file. The usual path through the
 * code is setLabel, then save, then load into a fresh object to prove the file on disk holds what
 * memory held. Other tests plant broken files, non-regular paths or a size limit and check that
 * load and save fail with a message that starts with the path, while the file on disk keeps its
 * bytes.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "device/unitlabels.h"
#include "printers.h"

namespace {

class UnitLabelsTest : public testing::Test {
protected:
    // Removed together with the fixture, so no label file carries over from one test to the next.
    QTemporaryDir folder;
    // The same relative layout that defaultPath() builds under a config folder, so each test uses
    // the real file's location inside the temporary folder.
    QString path() const { return folder.filePath(QStringLiteral("config/vk40rconfig/unit-labels.json")); }

    void writeFile(const QByteArray &text) const
    {
        // A fresh temporary folder has no config subfolders, and the open below would fail without
        // them.
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        // ASSERT inside a void helper returns only from the helper, not from the calling test.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QByteArray fileText() const
    {
        QFile file(path());
        // A missing file reads as the marker "(none)" rather than empty bytes, so a comparison can
        // tell "no file" apart from an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }
};

TEST_F(UnitLabelsTest, TheDefaultFileIsInTheUsersConfigFolder)
{
    // Saved and put back afterwards, so later tests in the same process see the caller's
    // environment.
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", folder.path().toUtf8());
    EXPECT_EQ(UnitLabels::defaultPath(), folder.path() + QStringLiteral("/vk40rconfig/unit-labels.json"));
    qputenv("XDG_CONFIG_HOME", before);
}

TEST_F(UnitLabelsTest, LabelsAreSavedAndLoadedAndFoundBothWays)
{
    UnitLabels labels(path());
    // A file that does not exist is not an error: load succeeds with an empty set.
    EXPECT_TRUE(labels.load()) << "a missing file holds no labels";
    // The text is trimmed and inner runs of spaces become one, so "  Стенд 3,   слева " is stored
    // as "Стенд 3, слева", as the check on the reloaded copy below shows.
    ASSERT_TRUE(labels.setLabel(QStringLiteral("VK40R-0001"), QStringLiteral("  Стенд 3,   слева ")));
    ASSERT_TRUE(labels.setLabel(QStringLiteral("VK40R-0002"), QStringLiteral("Bench 3, right")));
    QString error;
    ASSERT_TRUE(labels.save(&error)) << error.toStdString();

    UnitLabels again(path());
    ASSERT_TRUE(again.load(&error)) << error.toStdString();
    // A fresh object that reads from disk must see the same map, which proves the non-ASCII text
    // survived the save and load.
    EXPECT_EQ(again.labels(), labels.labels());
    EXPECT_EQ(again.label(QStringLiteral("VK40R-0001")), QStringLiteral("Стенд 3, слева"));
    // An unknown serial gives a null string, not a failure.
    EXPECT_EQ(again.label(QStringLiteral("VK40R-0009")), QString());
    // As `--unit` takes them: any case, any spacing.
    EXPECT_EQ(again.serialForLabel(QStringLiteral("стенд 3, СЛЕВА")), QStringLiteral("VK40R-0001"));
    // The double space still matches, because the query is normalised the same way as a stored
    // label.
    EXPECT_EQ(again.serialForLabel(QStringLiteral("bench 3,  right")), QStringLiteral("VK40R-0002"));
    EXPECT_EQ(again.serialForLabel(QStringLiteral("Bench 4")), QString());
    // An empty query matches nothing.
    EXPECT_EQ(again.serialForLabel(QString()), QString());

    // An empty text takes a label away.
    ASSERT_TRUE(again.setLabel(QStringLiteral("VK40R-0001"), QStringLiteral("  ")));
    // Saved and then read by a third object, to prove the removed key is gone from the file and
    // not only from memory.
    ASSERT_TRUE(again.save());
    UnitLabels third(path());
    ASSERT_TRUE(third.load());
    EXPECT_EQ(third.labels().keys(), QStringList{QStringLiteral("VK40R-0002")});
    // The saved file names its format, which load checks when it reads the file.
    EXPECT_TRUE(fileText().contains("\"format\": \"vk40r-unit-labels\"")) << fileText().toStdString();
}

TEST_F(UnitLabelsTest, LabelsThatWouldMisleadAreRefused)
{
    UnitLabels labels(path());
    ASSERT_TRUE(labels.setLabel(QStringLiteral("VK40R-0001"), QStringLiteral("Bench 3")));
    // Each case gives a serial, an offered label and the start of the expected error; only
    // prefixes are compared.
    struct Case {
        const char *serial;
        QString label;
        const char *problem;
    } const cases[] = {
        {"VK40R-0002", QStringLiteral("bench 3"), "подпись «bench 3» уже у устройства VK40R-0001"},
        {"VK40R-0002", QStringLiteral("12"), "подпись «12» из одних цифр, «-» и «.»: её не отличить"},
        {"VK40R-0002", QStringLiteral("1-1.4"), "подпись «1-1.4» из одних цифр"},
        {"VK40R-0002", QString(65, QLatin1Char('x')), "подпись длиннее 64 знаков"},
        {"VK40R-0002", QStringLiteral("a\x01"), "в подписи управляющие символы"},
        {"VK40R-0002", QStringLiteral("a\u200Eb"), "в подписи управляющие символы"},
        {"", QStringLiteral("Bench 4"), "у устройства нет серийного номера"},
        {"VK\x02", QStringLiteral("Bench 4"), "«VK\x02» не серийный номер"},
    };
    for (const Case &c : cases) {
        QString error;
        // Each refusal must fill the error text.
        EXPECT_FALSE(labels.setLabel(QString::fromUtf8(c.serial), c.label, &error)) << c.label.toStdString();
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.problem))) << error.toStdString();
    }
    // Only the label set before the cases remains, so no refused call changed the set.
    EXPECT_EQ(labels.labels().size(), 1) << "nothing changed";
    // The same label again, or in another case, for the same unit is fine.
    EXPECT_TRUE(labels.setLabel(QStringLiteral("VK40R-0001"), QStringLiteral("BENCH 3")));
    // 64 characters is accepted and 65 was refused above, so the limit is inclusive.
    EXPECT_TRUE(labels.setLabel(QStringLiteral("VK40R-0002"), QString(64, QLatin1Char('x'))));
    // Tabs and line ends are spaces; the label stays one line.
    EXPECT_TRUE(labels.setLabel(QStringLiteral("VK40R-0003"), QStringLiteral("Bench\t5\nleft")));
    // "Bench\t5\nleft" becomes "Bench 5 left".
    EXPECT_EQ(labels.label(QStringLiteral("VK40R-0003")), QStringLiteral("Bench 5 left"));
}

// Never read in part, and never overwritten: a label the user cannot see is not lost.
TEST_F(UnitLabelsTest, AFaultyFileGivesNoLabelsAndIsKept)
{
    // Each case is a whole file text, a description used in failure output, and the start of the
    // message that should follow "path: ".
    struct Case {
        const char *what;
        QByteArray text;
        const char *problem;
    } const cases[] = {
        {"not JSON", "{\"format\": ", "испорченный JSON"},
        {"another file", "{\"format\": \"vk40r-settings\", \"format_version\": 1}", "не файл подписей"},
        {"a newer format", "{\"format\": \"vk40r-unit-labels\", \"format_version\": 2, \"labels\": {}}",
         "формат версии 2 новее"},
        {"no version", "{\"format\": \"vk40r-unit-labels\", \"labels\": {}}", "\"format_version\": нужно целое"},
        {"labels not an object", "{\"format\": \"vk40r-unit-labels\", \"format_version\": 1, \"labels\": []}",
         "\"labels\": нужен объект"},
        {"a number for a label",
         "{\"format\": \"vk40r-unit-labels\", \"format_version\": 1, \"labels\": {\"VK40R-0001\": 7}}",
         "подпись устройства VK40R-0001: нужна строка"},
        {"an empty label",
         "{\"format\": \"vk40r-unit-labels\", \"format_version\": 1, \"labels\": {\"VK40R-0001\": \" \"}}",
         "подпись устройства VK40R-0001 пуста"},
        {"one label twice",
         "{\"format\": \"vk40r-unit-labels\", \"format_version\": 1, \"labels\": {\"A\": \"x\", \"B\": \"X\"}}",
         "подпись устройства B: подпись «X» уже у устройства A"},
        {"no serial number",
         "{\"format\": \"vk40r-unit-labels\", \"format_version\": 1, \"labels\": {\"\": \"x\"}}",
         "подпись устройства : у устройства нет серийного номера"},
    };
    for (const Case &c : cases) {
        // Each case overwrites the same file.
        writeFile(c.text);
        UnitLabels labels(path());
        QString error;
        EXPECT_FALSE(labels.load(&error)) << c.what;
        // The set stays empty even when valid entries come before the bad one.
        EXPECT_TRUE(labels.labels().isEmpty()) << c.what;
        EXPECT_TRUE(error.startsWith(path() + QStringLiteral(": ") + QString::fromUtf8(c.problem)))
            << c.what << ": " << error.toStdString();

        // The object still accepts changes after a failed load, which gives save something to
        // write.
        ASSERT_TRUE(labels.setLabel(QStringLiteral("VK40R-0009"), QStringLiteral("new")));
        QString saveError;
        EXPECT_FALSE(labels.save(&saveError)) << c.what;
        // The save error repeats the load error, then ends with the notice checked next.
        EXPECT_TRUE(saveError.startsWith(error)) << saveError.toStdString();
        EXPECT_TRUE(saveError.endsWith(QStringLiteral("файл не перезаписан, исправьте или удалите его")));
        // The faulty bytes are still on disk, unchanged.
        EXPECT_EQ(fileText(), c.text) << c.what;
    }
}

// What else may stand at the path: refused at once, never waited on.
TEST_F(UnitLabelsTest, AnythingButARegularFileIsRefused)
{
    // The folder is made once; each case removes whatever the case before it left at the path.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    struct Case {
        const char *what;
        void (*make)(const QString &path);
        const char *problem;
    } const cases[] = {
        {"a FIFO", [](const QString &p) { mkfifo(QFile::encodeName(p).constData(), 0600); }, "не обычный файл"},
        {"a folder", [](const QString &p) { QDir().mkpath(p); }, "не обычный файл"},
        {"a huge file",
         [](const QString &p) {
             QFile file(p);
             file.open(QIODevice::WriteOnly);
             // 1 << 20 is 1048576, so the file is 1048577 bytes, one byte over the limit named in
             // the message.
             file.resize((1 << 20) + 1);
         },
         "больше 1048576 байт"},
    };
    for (const Case &c : cases) {
        // The case before may have left a file, a FIFO or a folder, so both kinds of removal are
        // tried.
        QFile::remove(path());
        QDir(path()).removeRecursively();
        c.make(path());
        UnitLabels labels(path());
        QString error;
        EXPECT_FALSE(labels.load(&error)) << c.what;
        // The whole message is compared here, not a prefix. Under POSIX, opening a FIFO for
        // reading with no writer blocks, so this test would hang if load opened it before checking
        // the kind.
        EXPECT_EQ(error, path() + QStringLiteral(": не удалось прочитать файл: ") + QString::fromUtf8(c.problem))
            << c.what;
    }
}

// A write cut short (a full disk, a file size limit) leaves the old file whole.
TEST_F(UnitLabelsTest, AFailedSaveKeepsTheOldFile)
{
    UnitLabels labels(path());
    ASSERT_TRUE(labels.setLabel(QStringLiteral("VK40R-0001"), QStringLiteral("Bench 3")));
    ASSERT_TRUE(labels.save());
    // The one-label file that must survive the failed save.
    const QByteArray before = fileText();
    // About 30 bytes per entry times 200 entries is roughly 6000 bytes, above the 4096-byte limit
    // set below.
    for (int k = 0; k < 200; ++k)
        ASSERT_TRUE(labels.setLabel(QStringLiteral("VK40R-%1").arg(k + 100), QStringLiteral("Bench %1").arg(k + 100)));

    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    rlimit small = limit;
    small.rlim_cur = 4096;  // less than the new file
    // Going past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. When the
    // signal is ignored, the write fails with an error instead.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool saved = labels.save(&error);
    // The limit and signal are restored before any check, so a failing expectation never leaves
    // the process limited.
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(saved);
    EXPECT_TRUE(error.startsWith(path() + QStringLiteral(": не удалось записать файл: "))) << error.toStdString();
    EXPECT_EQ(fileText(), before);
    // Hidden is included so a dot-named temporary file would be counted too; only the label file
    // may remain.
    EXPECT_EQ(QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file is left";
}

TEST(UnitDisplayName, TheLabelElseSerialNumberAndPort)
{
    // An empty path: the object is used only in memory and is never loaded or saved.
    UnitLabels labels{QString()};
    ASSERT_TRUE(labels.setLabel(QStringLiteral("VK40R-0001"), QStringLiteral("Стенд 3, слева")));
    UnitInfo labelled;
    labelled.serial = QStringLiteral("VK40R-0001");
    labelled.busPath = QStringLiteral("1-1");
    // The copies keep the port "1-1" and change only the serial.
    UnitInfo plain = labelled;
    plain.serial = QStringLiteral("VK40R-0002");
    UnitInfo noSerial = labelled;
    noSerial.serial.clear();
    // A default UnitInfo has neither serial nor port.
    const UnitInfo unknown;
    struct Case {
        const UnitInfo &unit;
        const char *name;
    } const cases[] = {
        {labelled, "Стенд 3, слева"},
        {plain, "VK40R-0002, порт 1-1"},
        {noSerial, "без серийного номера, порт 1-1"},
        {unknown, "устройство 2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(unitDisplayName(c.unit, 2, labels), QString::fromUtf8(c.name));
}

} // namespace
