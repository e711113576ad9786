// Settings files: what is written reads back the same, and every kind of bad
// file is refused with a message naming the file and the problem.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <csignal>
#include <random>
#include <sys/resource.h>

#include "device/settingsfile.h"

namespace {

// A fixed UTC moment, so the time a file records can be compared as exact text in the round-trip
// test.
const QDateTime kWhen = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);

// Random valid values for every writable setting.
RegisterValues randomSettings(std::mt19937 &rng)
{
    RegisterValues values;
    for (const RegisterInfo &info : registerMap()) {
        // Read-only registers are skipped because a settings file never holds them, and the
        // round-trip test compares the read values with these.
        if (!info.writable)
            continue;
        // A list register gets a random item index, taken modulo the item count so it is always in
        // range, and stores the value itemValue gives for that item; so only values the list knows
        // are produced.
        if (info.isList()) {
            values.insert(info.number, info.itemValue(int(rng() % info.items.size())));
        } else {
            // A plain number is drawn from minimum to maximum inclusive, so the bounds themselves
            // are tried; for a range of 1…247 any of 1 to 247 can come out.
            std::uniform_int_distribution<int> pick(info.minimum, info.maximum);
            values.insert(info.number, static_cast<std::uint16_t>(pick(rng)));
        }
    }
    return values;
}

TEST(SettingsFile, RoundTripKeepsEveryWritableSetting)
{
    // A fixed seed makes all 200 rounds draw the same values on every run, so a failing round can
    // be repeated.
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        RegisterValues values = randomSettings(rng);
        // Registers 29 and 30 are put in only to show that format leaves them out; they are
        // removed again before the comparison, which would otherwise fail.
        values.insert(29, 1234);  // read-only: never in a file
        values.insert(30, 5);     // a counter: never in a file
        const QByteArray text = settingsfile::format(values, kWhen, "vk40rctl 1.0.0");
        const settingsfile::ReadResult read = settingsfile::parse(text, "f.json");
        ASSERT_TRUE(read.ok()) << read.error.toStdString() << '\n' << text.toStdString();
        values.remove(29);
        values.remove(30);
        // Equal maps mean every writable register came back with exactly the value written, and
        // nothing extra was added.
        EXPECT_EQ(read.contents.values, values);
        EXPECT_EQ(read.contents.formatVersion, settingsfile::kFormatVersion);
        EXPECT_EQ(read.contents.writtenAt, "2026-03-04T05:06:07Z");
        EXPECT_EQ(read.contents.writer, "vk40rctl 1.0.0");
    }
}

TEST(SettingsFile, TextIsReadableJsonByKeyInTheMapsOrder)
{
    const RegisterValues values{{1, 17}, {2, 3}, {4, 2}, {27, 500}};
    const QString text = QString::fromUtf8(settingsfile::format(values, kWhen, "w"));
    EXPECT_TRUE(QJsonDocument::fromJson(text.toUtf8()).isObject());
    // The checks match exact text, spacing and line breaks included, so a change in layout fails
    // here even when the JSON still parses.
    EXPECT_TRUE(text.contains("\"format_version\": 1,\n")) << text.toStdString();
    // The device ids are written as quoted four-digit lowercase hex.
    EXPECT_TRUE(text.contains("\"device\": {\"vendor_id\": \"03eb\", \"product_id\": \"6127\"}")) << text.toStdString();
    // Keys come out in register order, 1, 2, 4, 27, not in the order of their names; plain numbers
    // are bare, while list registers are written as quoted item text, so 3 for register 2 appears
    // as "9600".
    EXPECT_TRUE(text.contains("    \"modbus.address\": 17,\n    \"modbus.baudrate\": \"9600\",\n"
                              "    \"modbus.parity\": \"нет\",\n    \"can.speed\": \"500\"\n"))
        << text.toStdString();
}

TEST(SettingsFile, KeysLeftOutAreNotInTheValues)
{
    // The uppercase vendor id "03EB" is accepted, the unknown top-level key "comment" is ignored,
    // and no "writer" key is needed.
    const settingsfile::ReadResult read = settingsfile::parse(
        R"({"format": "vk40r-settings", "format_version": 1, "device": {"vendor_id": "03EB", "product_id": "6127"},
            "settings": {"can.network": 5}, "comment": "unit 7"})",
        "f.json");
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    // Only can.network, register 24, is present; a key left out of "settings" gives no value, not
    // a default.
    EXPECT_EQ(read.contents.values, (RegisterValues{{24, 5}}));
    // A missing "writer" reads back as an empty string.
    EXPECT_TRUE(read.contents.writer.isEmpty());
}

TEST(SettingsFile, RefusedFilesNameTheFileAndTheProblem)
{
    // A valid top of a file, ending in a comma, so the later cases need only add the part they
    // test.
    const QByteArray head = R"({"format": "vk40r-settings", "format_version": 1,
        "device": {"vendor_id": "03eb", "product_id": "6127"}, )";
    struct Case {
        const char *name;
        QByteArray text;
        QStringList problems;  // each must be in the error, after "f.json: "
    };
    // Each case breaks a single check, except the last one.
    const Case cases[] = {
        {"empty", "", {"испорченный JSON (строка 1, столбец 1)"}},
        {"broken", "{\"format\":\n  \"vk40r-settings\" \"x\"}", {"испорченный JSON (строка 2, столбец "}},
        {"array", "[1, 2]", {"не файл настроек: нужен объект JSON"}},
        {"other file", R"({"name": "x"})", {"не файл настроек: нет \"format\": \"vk40r-settings\""}},
        {"no version", R"({"format": "vk40r-settings"})", {"\"format_version\": нужно целое число от 1, а не ничего"}},
        {"version text", R"({"format": "vk40r-settings", "format_version": "1"})",
         {"\"format_version\": нужно целое число от 1, а не строка \"1\""}},
        {"version zero", R"({"format": "vk40r-settings", "format_version": 0})", {"\"format_version\": нужно целое число от 1, а не число 0"}},
        {"newer version", R"({"format": "vk40r-settings", "format_version": 3})",
         {"формат версии 3 новее, чем понимает эта программа (1): обновите программу"}},
        {"no device", R"({"format": "vk40r-settings", "format_version": 1, "settings": {}})",
         {"\"device\": нужен объект"}},
        {"device ids as numbers",
         R"({"format": "vk40r-settings", "format_version": 1, "device": {"vendor_id": 1003, "product_id": 24871}})",
         {"\"device\": \"vendor_id\" и \"product_id\" — четыре шестнадцатеричные цифры в кавычках, а не число 1003 и число 24871"}},
        {"other model",
         R"({"format": "vk40r-settings", "format_version": 1, "device": {"vendor_id": "03eb", "product_id": "6128"}})",
         {"файл для другого устройства (03eb:6128), а не для 03eb:6127"}},
        {"writer not text", head + R"("writer": 5, "settings": {}})", {"\"writer\": нужна строка, а не число 5"}},
        {"no settings", head + R"("x": 1})", {"\"settings\": нужен объект «ключ: значение», а не ничего"}},
        {"settings array", head + R"("settings": [1]})", {"\"settings\": нужен объект «ключ: значение», а не массив"}},
        {"unknown key", head + R"("settings": {"modbus.adress": 5}})", {"неизвестный ключ «modbus.adress»"}},
        {"register number as key", head + R"("settings": {"1": 5}})", {"неизвестный ключ «1»"}},
        {"read-only key", head + R"("settings": {"can.connect_sts_time": 5}})",
         {"«can.connect_sts_time» только читается с устройства"}},
        {"counter key", head + R"("settings": {"modbus.packet_count_low": 5}})", {"«modbus.packet_count_low» только читается"}},
        {"below range", head + R"("settings": {"modbus.address": 0}})", {"«modbus.address»: 0 вне диапазона 1…247"}},
        {"above range", head + R"("settings": {"can.network": 65536}})", {"«can.network»: 65536 вне диапазона 0…65535"}},
        {"negative", head + R"("settings": {"can.network": -1}})", {"«can.network»: -1 вне диапазона"}},
        {"fraction", head + R"("settings": {"can.network": 2.5}})", {"«can.network»: нужно целое число (0…65535), а не число 2.5"}},
        {"number as text", head + R"("settings": {"can.network": "2"}})", {"«can.network»: нужно целое число (0…65535), а не строка \"2\""}},
        {"null", head + R"("settings": {"can.network": null}})", {"«can.network»: нужно целое число (0…65535), а не null"}},
        {"bool", head + R"("settings": {"can.network": true}})", {"«can.network»: нужно целое число (0…65535), а не true"}},
        {"not an item", head + R"("settings": {"modbus.baudrate": "9601"}})",
         {"«modbus.baudrate»: «9601» нет в списке (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)"}},
        {"list index as number", head + R"("settings": {"modbus.parity": 2}})",
         {"«modbus.parity»: нужен текст пункта списка (чет, нечет, нет) в кавычках, а не число 2"}},
        {"every bad setting at once", head + R"("settings": {"modbus.address": 0, "x": 1, "modbus.parity": "odd"}})",
         {"«modbus.address»: 0 вне диапазона", "неизвестный ключ «x»", "«modbus.parity»: «odd» нет в списке"}},
    };
    // SCOPED_TRACE puts the case name into every failure message, since one loop runs all cases.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const settingsfile::ReadResult read = settingsfile::parse(c.text, "f.json");
        EXPECT_FALSE(read.ok());
        // A refused file gives no values at all, even when some of its settings were valid, so a
        // caller never applies half a file.
        EXPECT_TRUE(read.contents.values.isEmpty());
        // The last case expects three problems in one error, so parse reports every bad setting
        // rather than stopping at the first.
        for (const QString &problem : c.problems)
            EXPECT_TRUE(read.error.contains("f.json: " + problem)) << read.error.toStdString();
    }
}

TEST(SettingsFile, FilesThatCannotBeReadOrWritten)
{
    QTemporaryDir folder;
    const QString missing = folder.filePath("none.json");
    const settingsfile::ReadResult read = settingsfile::readFile(missing);
    EXPECT_FALSE(read.ok());
    EXPECT_TRUE(read.error.startsWith(missing + ": не удалось прочитать файл")) << read.error.toStdString();

    const QString unwritable = folder.filePath("no/such/folder/f.json");
    // The path runs through folders that do not exist, so the write fails before any byte is
    // written.
    EXPECT_TRUE(settingsfile::writeFile(unwritable, "x").startsWith(unwritable + ": не удалось записать файл"));

    // A write over an existing file replaces it whole.
    const QString path = folder.filePath("f.json");
    const QByteArray text = settingsfile::format({{1, 9}}, kWhen, "w");
    // The first contents are longer than the JSON written next; the read at the end succeeds only
    // if none of the old tail remains after the second write.
    ASSERT_TRUE(settingsfile::writeFile(path, "old contents, longer than the new ones ...........................").isEmpty());
    ASSERT_TRUE(settingsfile::writeFile(path, text).isEmpty());
    const settingsfile::ReadResult again = settingsfile::readFile(path);
    ASSERT_TRUE(again.ok()) << again.error.toStdString();
    EXPECT_EQ(again.contents.values, (RegisterValues{{1, 9}}));
}

// A write cut short (a full disk; here a file size limit) is reported, and
// the file there stays as it was.
TEST(SettingsFile, AWriteCutShortKeepsTheOldFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("f.json");
    const QByteArray old = settingsfile::format({{1, 9}}, kWhen, "w");
    ASSERT_TRUE(settingsfile::writeFile(path, old).isEmpty());

    // The old limit is saved so that it can be put back right after the write.
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    rlimit small = limit;
    small.rlim_cur = 100;
    // Going over RLIMIT_FSIZE sends SIGXFSZ, which ends the process by default; with it ignored
    // the write fails with an error instead, so the signal is set before the limit is lowered.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // A thousand bytes are well over the 100-byte limit, so this write cannot complete.
    const QString error = settingsfile::writeFile(path, QByteArray(1000, 'x'));
    // Limit and signal are restored before any assertion, since a failed ASSERT returns from the
    // test and would leave them set for the tests that follow.
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(error.startsWith(path + ": не удалось записать файл")) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file must still hold exactly the old bytes, not a shortened or partly replaced copy.
    EXPECT_EQ(file.readAll(), old);
    // Hidden is included so that a leftover temporary file whose name starts with a dot is counted
    // too.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file is left";
}

} // namespace
