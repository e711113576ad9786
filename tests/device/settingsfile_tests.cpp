// Settings files: what is written reads back the same, and every kind of bad
// file is refused with a message naming the file and the problem.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>

#include "device/safefile.h"
#include "device/settingsfile.h"
#include "printers.h"

namespace {

// A fixed time stamp for every format() call here, so the written_at field comes back as one exact
// text and the round-trip test can compare it to a literal rather than to the clock.
const QDateTime kWhen = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);

// Random valid values for every writable setting.
RegisterValues randomSettings(std::mt19937 &rng)
{
    // Builds one value per writable register, in the order registerMap() lists them. Read-only
    // registers are skipped, so the map matches what a parsed file can hold.
    RegisterValues values;
    for (const RegisterInfo &info : registerMap()) {
        if (!info.writable)
            continue;
        // List settings take a real item's stored value, from an index drawn in [0, items.size()).
        // A raw number would often name no item, and parse would refuse it.
        if (info.isList()) {
            values.insert(info.number, info.itemValue(int(rng() % info.items.size())));
        } else {
            // uniform_int_distribution includes both bounds, so over many rounds the edge values
            // minimum and maximum are written and read back too.
            std::uniform_int_distribution<int> pick(info.minimum, info.maximum);
            values.insert(info.number, static_cast<std::uint16_t>(pick(rng)));
        }
    }
    return values;
}

TEST(SettingsFile, RoundTripKeepsEveryWritableSetting)
{
    // A fixed seed gives the same 200 sets of values on every run, so a failing round can be
    // repeated.
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        RegisterValues values = randomSettings(rng);
        values.insert(29, 1234);  // read-only: never in a file
        values.insert(30, 5);     // a counter: never in a file
        // format() is given registers 29 and 30 on purpose: it must leave them out, and parse
        // cannot bring them back.
        const QByteArray text = settingsfile::format(values, kWhen, "vk40rctl 1.0.0");
        const settingsfile::ReadResult read = settingsfile::parse(text, "f.json");
        ASSERT_TRUE(read.ok()) << read.error.toStdString() << '\n' << text.toStdString();
        // Only the writable values are expected after the round trip, so 29 and 30 come out of the
        // expectation before the compare.
        values.remove(29);
        values.remove(30);
        EXPECT_EQ(read.contents.values, values);
        // A file that format() writes must carry the version that parse() reports as current.
        EXPECT_EQ(read.contents.formatVersion, settingsfile::kFormatVersion);
        EXPECT_EQ(read.contents.writtenAt, "2026-03-04T05:06:07Z");
        EXPECT_EQ(read.contents.writer, "vk40rctl 1.0.0");
    }
}

TEST(SettingsFile, TextIsReadableJsonByKeyInTheMapsOrder)
{
    // One plain number and three list settings: register 1's 17 is written as a bare number, while
    // the stored values of registers 2, 4 and 27 appear as their quoted item texts "9600", "нет"
    // and "500".
    const RegisterValues values{{1, 17}, {2, 3}, {4, 2}, {27, 500}};
    const QString text = QString::fromUtf8(settingsfile::format(values, kWhen, "w"));
    // The text must parse as a JSON object before its exact layout is checked.
    EXPECT_TRUE(QJsonDocument::fromJson(text.toUtf8()).isObject());
    // Exact substrings pin the layout: one member per line after the opening brace, and a comma
    // and line break after format_version.
    EXPECT_TRUE(text.contains("\"format_version\": 1,\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\"device\": {\"vendor_id\": \"03eb\", \"product_id\": \"6127\"}")) << text.toStdString();
    // Four-space indent, one key per line in register order 1, 2, 4, 27, and no comma after the
    // last key.
    EXPECT_TRUE(text.contains("    \"modbus.address\": 17,\n    \"modbus.baudrate\": \"9600\",\n"
                              "    \"modbus.parity\": \"нет\",\n    \"can.speed\": \"500\"\n"))
        << text.toStdString();
}

// The example in docs/settings-file.md, as the tool writes files today.
TEST(SettingsFile, TheDocumentedFileLoads)
{
    // The documented example, loaded unchanged: eleven keys with list settings as quoted item
    // texts and the rest as bare numbers.
    const QByteArray text = R"({
  "format": "vk40r-settings",
  "format_version": 1,
  "device": {"vendor_id": "03eb", "product_id": "6127"},
  "written_at": "2026-12-12T19:51:23Z",
  "writer": "vk40rctl 1.0.0",
  "settings": {
    "modbus.address": 1,
    "modbus.baudrate": "9600",
    "modbus.parity": "нет",
    "modbus.stop_bits": "1",
    "modbus.timeout": 1000,
    "can.address": 10,
    "can.network": 1,
    "can.subscriber_address": 1,
    "can.speed": "250",
    "can.connect_cfg_time": 2000,
    "can.answer_timeout": 200
  }
}
)";
    const settingsfile::ReadResult read = settingsfile::parse(text, "f.json");
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    // The eleven keys land on eleven different registers.
    EXPECT_EQ(read.contents.values.size(), 11);
    // "modbus.timeout" 1000 lands in register 23, and "can.connect_cfg_time" 2000 in register 28.
    EXPECT_EQ(read.contents.values.value(23), 1000);
    EXPECT_EQ(read.contents.values.value(28), 2000);
}

TEST(SettingsFile, KeysLeftOutAreNotInTheValues)
{
    // A minimal file with no written_at and no writer, an upper-case vendor id and an extra
    // top-level "comment" member. None of these is a reason to refuse it.
    const settingsfile::ReadResult read = settingsfile::parse(
        R"({"format": "vk40r-settings", "format_version": 1, "device": {"vendor_id": "03EB", "product_id": "6127"},
            "settings": {"can.network": 5}, "comment": "unit 7"})",
        "f.json");
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    // Only the key that is present is returned; parse fills in no defaults for the other settings.
    EXPECT_EQ(read.contents.values, (RegisterValues{{24, 5}}));
    // A file with no writer yields an empty writer, not an error.
    EXPECT_TRUE(read.contents.writer.isEmpty());
}

TEST(SettingsFile, RefusedFilesNameTheFileAndTheProblem)
{
    // The valid top of a file up to just before "settings", ending in ", " so each case adds its
    // own members and the closing brace.
    const QByteArray head = R"({"format": "vk40r-settings", "format_version": 1,
        "device": {"vendor_id": "03eb", "product_id": "6127"}, )";
    struct Case {
        const char *name;
        QByteArray text;
        QStringList problems;  // each must be in the error, after "f.json: "
    };
    // Each case breaks one thing, except the last, which breaks three settings at once. All three
    // must be reported, so the checks on settings go on past the first bad key.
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
        {"every bad setting at once", head + R"("settings": {"modbus.address": 0, "x": 1, "modbus.parity": "mark"}})",
         {"«modbus.address»: 0 вне диапазона", "неизвестный ключ «x»", "«modbus.parity»: «mark» нет в списке"}},
    };
    // SCOPED_TRACE adds the case name to every failure inside this loop.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const settingsfile::ReadResult read = settingsfile::parse(c.text, "f.json");
        EXPECT_FALSE(read.ok());
        // A refused file gives no values at all, not even for keys that were valid.
        EXPECT_TRUE(read.contents.values.isEmpty());
        for (const QString &problem : c.problems)
            EXPECT_TRUE(read.error.contains("f.json: " + problem)) << read.error.toStdString();
    }
}

// The same valid top of a file as in the refused-files test, shared by the tests below. Callers
// add "settings" and the closing brace.
const QByteArray kHead = R"({"format": "vk40r-settings", "format_version": 1,
    "device": {"vendor_id": "03eb", "product_id": "6127"}, )";

// The file's error, or "" when it was read.
QString errorOf(const QByteArray &text)
{
    return settingsfile::parse(text, "f.json").error;
}

// JSON lets a key repeat and the usual readers keep the last one; a settings
// file with a repeated key is refused, whichever object it is in.
TEST(SettingsFile, RepeatedKeysAreRefusedByName)
{
    const struct {
        const char *name;
        QByteArray text;
        QString problem;  // the whole message
    } cases[] = {
        {"setting", kHead + "\"settings\": {\"modbus.address\": 5,\n \"modbus.address\": 6}}",
         "f.json: ключ «modbus.address» повторяется (строка 3, столбец 2)"},
        {"setting spelled with an escape", kHead + R"("settings": {"modbus.address": 5, "modbus.addres\u0073": 6}})",
         "f.json: ключ «modbus.address» повторяется (строка 2, столбец 94)"},
        {"settings object",
         kHead + R"("settings": {"modbus.address": 5}, "settings": {"can.network": 3}})",
         "f.json: ключ «settings» повторяется (строка 2, столбец 95)"},
        {"format", R"({"format": "vk40r-settings", "format": "other"})",
         "f.json: ключ «format» повторяется (строка 1, столбец 30)"},
        {"format_version", R"({"format": "vk40r-settings", "format_version": 1, "format_version": 2})",
         "f.json: ключ «format_version» повторяется (строка 1, столбец 51)"},
        {"device id", R"({"device": {"vendor_id": "03eb", "vendor_id": "03eb"}})",
         "f.json: ключ «vendor_id» повторяется (строка 1, столбец 34)"},
        {"deep inside a comment", R"({"comment": [{"a": 1, "a": 2}]})",
         "f.json: ключ «a» повторяется (строка 1, столбец 23)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The whole message is compared, so each file must give exactly one problem and nothing
        // more.
        EXPECT_EQ(errorOf(c.text), c.problem);
    }
    // The same key in different objects, and keys inside strings, are fine.
    EXPECT_EQ(errorOf(kHead + R"("settings": {"can.network": 5}, "a": {"x": "\"x\": 1"}, "b": {"x": {"x": 2}}})"), "");
}

// Numbers are read from their digits: a double would round 1.9999999999999999
// to 2 and print 1e300 with 301 digits.
TEST(SettingsFile, NumbersAreReadFromTheirText)
{
    // The accepted forms show that the fraction and exponent are applied exactly: "20E-1" and
    // "0.02e+2" are 2, "6.5535e4" is 65535, and "0e100000000000" is 0 despite its huge exponent.
    const struct {
        const char *number;
        int value;        // when accepted
        QString problem;  // otherwise, after "f.json: «can.network»: "
    } cases[] = {
        {"2", 2, {}},
        {"2.0", 2, {}},
        {"2e0", 2, {}},
        {"20E-1", 2, {}},
        {"0.02e+2", 2, {}},
        {"6.5535e4", 65535, {}},
        {"-0", 0, {}},
        {"0e100000000000", 0, {}},
        {"1.9999999999999999", 0, "нужно целое число (0…65535), а не число 1.9999999999999999"},
        {"65535.00000000000001", 0, "нужно целое число (0…65535), а не число 65535.00000000000001"},
        {"1e-300", 0, "нужно целое число (0…65535), а не число 1e-300"},
        {"2.5", 0, "нужно целое число (0…65535), а не число 2.5"},
        {"1e300", 0, "1e300 вне диапазона 0…65535"},
        {"-1e300", 0, "-1e300 вне диапазона 0…65535"},
        {"65536", 0, "65536 вне диапазона 0…65535"},
        {"123456789012345678901234567890", 0, "123456789012345678901234… вне диапазона 0…65535"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        const settingsfile::ReadResult read =
            settingsfile::parse(kHead + "\"settings\": {\"can.network\": " + c.number + "}}", "f.json");
        // An empty problem means the file must load, with the number stored in register 24.
        if (c.problem.isEmpty()) {
            ASSERT_TRUE(read.ok()) << read.error.toStdString();
            EXPECT_EQ(read.contents.values.value(24), c.value);
        } else {
            // A refused number gives this one message, after the key's name.
            EXPECT_EQ(read.error, "f.json: «can.network»: " + c.problem);
        }
    }

    // The same reading applies to format_version. "1.0" counts as version 1, and "1e300" is a
    // whole number, so it is reported as too new rather than malformed. The two near-1 values are
    // not whole and are refused.
    const struct {
        const char *version;
        QString problem;  // empty: accepted as version 1
    } versions[] = {
        {"1", {}},
        {"1.0", {}},
        {"1e300", "f.json: формат версии 1e300 новее, чем понимает эта программа (1): обновите программу"},
        {"1.0000000000000001", "f.json: \"format_version\": нужно целое число от 1, а не число 1.0000000000000001"},
        {"0.9999999999999999", "f.json: \"format_version\": нужно целое число от 1, а не число 0.9999999999999999"},
    };
    for (const auto &c : versions) {
        SCOPED_TRACE(c.version);
        QByteArray text = kHead + R"("settings": {}})";
        // kHead holds exactly one "format_version": 1, so replace() changes only that number.
        text.replace("\"format_version\": 1", QByteArray("\"format_version\": ") + c.version);
        EXPECT_EQ(errorOf(text), c.problem);
    }
}

TEST(SettingsFile, DeviceIdsAreExactlyFourHexDigits)
{
    // Any mix of upper- and lower-case hex digits is accepted.
    for (const char *id : {"03eb", "03EB", "03eB"}) {
        SCOPED_TRACE(id);
        QByteArray text = kHead + R"("settings": {}})";
        // replace() changes text in place and returns it. Only the quoted "03eb" of vendor_id
        // matches, because product_id is "6127".
        EXPECT_EQ(errorOf(text.replace("\"03eb\"", QByteArray("\"") + id + "\"")), "");
    }
    // Refused forms: a sign, a space, three or five digits, a 0x prefix, an escaped NUL after four
    // digits, and full-width digits.
    for (const char *id : {"+3eb", " 3eb", "3eb ", "-3eb", "3eb", "003eb", "0x3eb", "03eb\\u0000", "０３eb"}) {
        SCOPED_TRACE(id);
        QByteArray text = kHead + R"("settings": {}})";
        // Only the start of the message is fixed; the rest names the values found.
        EXPECT_TRUE(errorOf(text.replace("\"03eb\"", QByteArray("\"") + id + "\""))
                        .startsWith("f.json: \"device\": \"vendor_id\" и \"product_id\" — четыре шестнадцатеричные цифры"));
    }
}

// What the file says reaches a terminal or a box only with its control
// characters escaped, and cut when it is long.
TEST(SettingsFile, TextFromTheFileIsShownSafely)
{
    const struct {
        const char *name;
        QByteArray settings;
        QString problem;  // after "f.json: "
    } cases[] = {
        {"key with a terminal escape", R"({"\u001b[2J\u001b[1;1Hok": 1})", "неизвестный ключ «\\x1b[2J\\x1b[1;1Hok»"},
        {"key with a line break", R"({"x\nf.json: forged": 1})", "неизвестный ключ «x\\x0af.json: forged»"},
        {"key with an 8-bit CSI", "{\"\xC2\x9B""31m\": 1}", "неизвестный ключ «\\u009b31m»"},
        {"list item", R"({"modbus.parity": "\u001b[31mчет"})", "«modbus.parity»: «\\x1b[31mчет» нет в списке (чет, нечет, нет)"},
        {"string instead of a number", "{\"can.network\": \"\xC2\x9B\"}",
         "«can.network»: нужно целое число (0…65535), а не строка \"\\u009b\""},
        {"long key", "{\"" + QByteArray(5000, 'k') + "\": 1}", "неизвестный ключ «" + QString(64, 'k') + "…»"},
        {"markup is text", R"({"<h2 style=\"color:green\">Настройки загружены</h2><!--": 1})",
         "неизвестный ключ «<h2 style=\"color:green\">Настройки загружены</h2><!--»"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case supplies the whole "settings" value, so kHead, the key and one closing brace
        // make the complete file.
        EXPECT_EQ(errorOf(kHead + "\"settings\": " + c.settings + "}"), "f.json: " + c.problem);
    }
    // The file name is escaped in the same way before it heads the message.
    EXPECT_TRUE(settingsfile::parse("[]", "a\x1b[2Jb.json").error.startsWith("a\\x1b[2Jb.json: не файл настроек"));
}

// A file with many bad keys gives a message of a readable size.
TEST(SettingsFile, ProblemsPastTheFirstTwentyAreCounted)
{
    // Builds a settings object of count unknown keys named k10000, k10001, and so on. The
    // five-digit numbers make the 20th key "k10019".
    auto keys = [](int count) {
        QByteArray settings = "{";
        for (int i = 0; i < count; ++i)
            settings += QByteArray(i ? ", " : "") + "\"k" + QByteArray::number(10000 + i) + "\": 1";
        return kHead + "\"settings\": " + settings + "}}";
    };
    // At exactly 20 problems there is one line per problem and no summary line.
    const QStringList twenty = errorOf(keys(20)).split('\n');
    ASSERT_EQ(twenty.size(), 20);
    EXPECT_EQ(twenty.last(), "f.json: неизвестный ключ «k10019»");

    // With 12365 bad keys, the first 20 are listed and one more line counts the other 12345.
    const QStringList many = errorOf(keys(20 + 12345)).split('\n');
    ASSERT_EQ(many.size(), 21);
    EXPECT_EQ(many[19], "f.json: неизвестный ключ «k10019»");
    EXPECT_EQ(many[20], "f.json: …и ещё проблем: 12345");
}

TEST(SettingsFile, FilesThatCannotBeReadOrWritten)
{
    // QTemporaryDir removes the folder and everything in it when the test ends.
    QTemporaryDir folder;
    const QString fifo = folder.filePath("fifo.json");
    // A FIFO with no writer would block a plain open() for reading, so this case shows that the
    // type is checked first.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = folder.filePath("zero.json");
    // A symbolic link to an endless device. It is reported by the type of its target, as
    // "устройство".
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    const QString large = folder.filePath("large.json");
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The comment alone is kMaxFileSize bytes, so the file is just over the limit. It is
        // refused as "не файл настроек", with the size named.
        file.write(kHead + "\"settings\": {}, \"comment\": \"" + QByteArray(settingsfile::kMaxFileSize, ' ') + "\"}");
    }
    const QString missing = folder.filePath("none.json");
    const struct {
        const char *name;
        QString path;
        QString error;
    } reads[] = {
        {"missing", missing, missing + ": не удалось прочитать файл: " + qt_error_string(ENOENT)},
        // Neither hangs: the type is checked before the file is opened.
        {"named pipe", fifo, fifo + ": не удалось прочитать файл: не обычный файл (именованный канал)"},
        {"link to /dev/zero", zero, zero + ": не удалось прочитать файл: не обычный файл (устройство)"},
        {"folder", folder.path(), folder.path() + ": не удалось прочитать файл: не обычный файл (папка)"},
        {"over 1 MiB", large, large + ": не файл настроек: файл больше 1 МиБ"},
    };
    for (const auto &c : reads) {
        SCOPED_TRACE(c.name);
        const settingsfile::ReadResult read = settingsfile::readFile(c.path);
        EXPECT_EQ(read.error, c.error);
        // A file that cannot be read gives no values.
        EXPECT_TRUE(read.contents.values.isEmpty());
    }

    // writeFile does not create missing folders; the failure is reported with ENOENT's text.
    const QString unwritable = folder.filePath("no/such/folder/f.json");
    EXPECT_EQ(settingsfile::writeFile(unwritable, "x"), unwritable + ": не удалось записать файл: " + qt_error_string(ENOENT));
    // Writing to the FIFO is refused by its type, as reading was.
    EXPECT_EQ(settingsfile::writeFile(fifo, "x"), fifo + ": не удалось записать файл: не обычный файл (именованный канал)");

    // A write over an existing file replaces it whole.
    const QString path = folder.filePath("f.json");
    const QByteArray text = settingsfile::format({{1, 9}}, kWhen, "w");
    // The old contents are longer than the new ones, so any tail of the old text left behind would
    // make the next read fail to parse.
    ASSERT_TRUE(settingsfile::writeFile(path, "old contents, longer than the new ones ...........................").isEmpty());
    ASSERT_TRUE(settingsfile::writeFile(path, text).isEmpty());
    const settingsfile::ReadResult again = settingsfile::readFile(path);
    ASSERT_TRUE(again.ok()) << again.error.toStdString();
    EXPECT_EQ(again.contents.values, (RegisterValues{{1, 9}}));

    // A disk that fills up keeps the old file, and the message says why.
    safefile::setFailureInjectionForTesting([](safefile::Step step) { return step == safefile::Step::Write ? ENOSPC : 0; });
    EXPECT_EQ(settingsfile::writeFile(path, settingsfile::format({{1, 10}}, kWhen, "w")),
              path + ": не удалось записать файл: " + qt_error_string(ENOSPC));
    // An empty function turns the injected failures off for the rest of the test and for later
    // tests.
    safefile::setFailureInjectionForTesting({});
    // The failed write left the earlier file, holding {1, 9}, in place.
    EXPECT_EQ(settingsfile::readFile(path).contents.values, (RegisterValues{{1, 9}}));
}

// A write cut short without failing outright (a file size limit, as a full
// disk may) is reported, and the file there stays as it was.
TEST(SettingsFile, AWriteCutShortKeepsTheOldFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("f.json");
    const QByteArray old = settingsfile::format({{1, 9}}, kWhen, "w");
    // The old file is written before the limit is set; its text is compared byte for byte at the
    // end.
    ASSERT_TRUE(settingsfile::writeFile(path, old).isEmpty());

    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    rlimit small = limit;
    // Only the soft limit is lowered, to 100 bytes, well under the 1000-byte write. The hard limit
    // is kept, so setrlimit can restore the old limit afterwards.
    small.rlim_cur = 100;
    // A write past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Ignoring it
    // lets the write return short or fail with EFBIG instead.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString error = settingsfile::writeFile(path, QByteArray(1000, 'x'));
    // The limit and the signal handler are restored right after the one write they are meant for.
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);

    // Only the start is fixed: whether the write came back short or with EFBIG decides the reason
    // that follows.
    EXPECT_TRUE(error.startsWith(path + ": не удалось записать файл")) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), old);
    // QDir::Hidden also counts dot-files, so a leftover temporary file is seen even if its name
    // starts with a dot.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file is left";
}

} // namespace
