// vk40rctl end to end: each row is one command line, run as a child process
// on the virtual unit (a fresh one per process, with its default settings),
// with what its stdout and stderr must hold and its exit status.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>

#include "clilanguage.h"

namespace {

// Owned by the CliProcess suite: created in SetUpTestSuite and deleted in TearDownTestSuite. dir()
// dereferences it, so the fixtures are usable only between those two calls.
QTemporaryDir *g_dir = nullptr;

QString dir()
{
    return g_dir->path();
}

// Writes into the shared fixtures folder, truncating any earlier file of the same name.
void writeFixture(const QString &name, const QByteArray &text)
{
    QFile file(dir() + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Builds the settings-file envelope. The version and device default to the values the tool
// accepts, so each fixture changes just one thing. The settings text is spliced in raw, which lets
// nosettings.json carry an array instead of an object.
QByteArray settingsFile(const QByteArray &settings, const QByteArray &version = "1",
                        const QByteArray &device = R"({"vendor_id": "03eb", "product_id": "6127"})")
{
    return R"({"format": "vk40r-settings", "format_version": )" + version + R"(, "device": )" + device
        + R"(, "written_at": "2026-01-01T00:00:00Z", "writer": "test", "settings": )" + settings + "}";
}

// Files the apply rows read: one good, the others each with one fault.
void writeFixtures()
{
    // Against the unit's defaults, only address (1 → 7) and can.speed (250 → 500) differ. Baudrate
    // 9600 and parity нет already match, so the apply rows expect two changes.
    writeFixture("good.json", settingsFile(R"({"modbus.address": 7, "modbus.baudrate": "9600", "can.speed": "500",
        "modbus.parity": "нет"})"));
    // Names only the address, with its default value 1, so applying it changes nothing.
    writeFixture("same.json", settingsFile(R"({"modbus.address": 1})"));
    // Every other field is valid; only the device ids differ from the unit's 03eb:6127.
    writeFixture("model.json", settingsFile("{}", "1", R"({"vendor_id": "1234", "product_id": "5678"})"));
    writeFixture("newer.json", settingsFile("{}", "2"));
    writeFixture("unknown.json", settingsFile(R"({"modbus.speed": 5, "modbus.address": 2})"));
    writeFixture("range.json", settingsFile(R"({"modbus.address": 300})"));
    writeFixture("item.json", settingsFile(R"({"modbus.parity": "mark"})"));
    writeFixture("broken.json", "{\"format\": \"vk40r-settings\",\n  \"format_version\": 1,,\n}");
    // Right values with the wrong JSON types: the address as a string and parity as a number.
    writeFixture("types.json", settingsFile(R"({"modbus.address": "5", "modbus.parity": 2})"));
    writeFixture("fraction.json", settingsFile(R"({"modbus.timeout": 1.5})"));
    writeFixture("readonly.json", settingsFile(R"({"can.connect_sts_time": 10})"));
    writeFixture("notsettings.json", R"({"a": 1})");
    writeFixture("nosettings.json", settingsFile("[]"));
    // Builds 25 unknown keys, key0 to key24. The tool lists the first 20 (the last is key19) and
    // then says 5 more, so 20 + 5 = 25.
    QByteArray many = "{";
    for (int i = 0; i < 25; ++i)
        many += QByteArray(i ? ", " : "") + "\"key" + QByteArray::number(i) + "\": 1";
    writeFixture("many.json", settingsFile(many + "}"));
    writeFixture("control.json", settingsFile("{\"modbus.\\u001b[2Jaddress\": 1}"));
    // A FIFO with no writer: opening it to read would wait for good.
    ASSERT_EQ(mkfifo(QFile::encodeName(dir() + QStringLiteral("/fifo")).constData(), 0600), 0);
}

// One row of the table: a single command line, its exit status, and what must or must not appear
// in its output and in any file it writes. Fields after stderrHas are optional in the
// initializers.
struct Case {
    const char *name;
    QStringList arguments;  // "{dir}" stands for the fixtures' folder
    int exitCode;
    QStringList stdoutHas;
    QStringList stderrHas;
    // Checked with plain contains, not hasText, so each fragment is matched literally.
    QStringList stdoutLacks = {};
    int stdoutLines = -1;            // -1: any number
    const char *moduleDir = nullptr; // below the build tree; the virtual module when null
    const char *file = nullptr;      // a file the command writes, in the fixtures' folder
    // Read back only when file is set. Each fragment must appear in the file's text.
    QStringList fileHas = {};
};

// Google Test prints a failing parameter with this function, so a failure shows the row's name
// instead of the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// The key padded to the width of the text output's key column, so that appending a value matches a
// whole table cell.
const QString kAddress = QStringLiteral("modbus.address              ");
// Every refused apply must say on stderr that nothing was written.
const QString kRefused = QStringLiteral("ничего не записано");

// Exit codes used below: 0 for success, 1 when the module lacks a symbol at start-up, 2 for usage
// errors, 3 when the unit is not found, and 6 for file, output and refusal errors.
const Case kCases[] = {
    // Usage.
    // The help's words in each language: CliLanguage.TextsFollowTheLocale.
    {"help", {"--help"}, 0, {"vk40rctl [", "  list  ", "  5  ", "  7  ", "130, 143", "wdapi1010.dll"}, {}},
    {"version", {"--version"}, 0, {"vk40rctl 1.0.0"}, {}},
    {"help_short", {"-h"}, 0, {"vk40rctl [", "-u, --unit UNIT", "-j, --json", "-V, --version"}, {}},
    {"version_short", {"-V"}, 0, {"vk40rctl 1.0.0\n"}, {}, {}, 1},
    {"unknown_short_option", {"-x", "show"}, 2, {}, {"неизвестный параметр -x"}},
    {"short_option_without_value", {"show", "-u"}, 2, {}, {"--unit: нужно значение"}},
    {"options_end", {"get", "--", "--json"}, 2, {}, {"неизвестный ключ «--json»"}},
    {"count_fraction", {"watch", "--count", "1.5"}, 2, {}, {"--count: «1.5» — нужно целое число"}},
    {"count_signed", {"watch", "--count=+2"}, 2, {}, {"--count: «+2»"}},
    {"timeout_spaced", {"--timeout", " 5", "show"}, 2, {}, {"--timeout: « 5»"}},
    {"unit_signed", {"-u", "-1", "show"}, 2, {}, {"--unit: «-1» — места в списке считаются с 1"}},
    {"set_32_bit_pattern", {"set", "modbus.timeout=0xFFFFFFFF"}, 2, {}, {"0xFFFFFFFF вне диапазона 0…65535"}, {"-1"}},
    {"set_fraction", {"set", "modbus.timeout=1.5"}, 2, {}, {"«1.5» не является целым числом"}},
    {"no_command", {}, 2, {}, {"не указана команда", "vk40rctl --help"}},
    {"unknown_command", {"frob"}, 2, {}, {"неизвестная команда «frob»"}},
    {"unknown_option", {"--frob", "show"}, 2, {}, {"неизвестный параметр --frob"}},
    {"unit_zero", {"--unit", "0", "show"}, 2, {}, {"--unit: «0»"}},
    {"unit_empty", {"--unit=", "show"}, 2, {}, {"--unit: нужен номер, серийный номер или порт"}},
    {"timeout_text", {"--timeout", "x", "show"}, 2, {}, {"--timeout: «x»"}},
    {"option_without_value", {"show", "--timeout"}, 2, {}, {"--timeout: нужно значение"}},
    {"flag_with_value", {"--json=1", "show"}, 2, {}, {"--json не принимает значения"}},
    {"dry_run_not_apply", {"show", "--dry-run"}, 2, {}, {"--dry-run не подходит к команде show"}},
    {"dry_run_short_not_apply", {"show", "-n"}, 2, {}, {"--dry-run не подходит к команде show"}},
    {"count_not_watch", {"show", "--count", "2"}, 2, {}, {"--count не подходит к команде show"}},
    {"csv_and_json", {"watch", "--csv", "--json"}, 2, {}, {"--csv и --json"}},
    {"count_zero", {"watch", "--count", "0"}, 2, {}, {"--count: «0»"}},
    {"show_extra", {"show", "x"}, 2, {}, {"show: лишний аргумент «x»"}},
    {"get_nothing", {"get"}, 2, {}, {"get: нужен хотя бы один ключ"}},
    {"get_unknown_key", {"get", "foo.bar"}, 2, {}, {"неизвестный ключ «foo.bar»"}},
    {"set_no_equals", {"set", "modbus.address"}, 2, {}, {"«modbus.address»: нужно КЛЮЧ=ЗНАЧЕНИЕ"}},
    {"set_unknown_key", {"set", "modbus.speed=5"}, 2, {}, {"неизвестный ключ «modbus.speed»"}},
    {"set_out_of_range", {"set", "modbus.address=300"}, 2, {}, {"300 вне диапазона 1…247"}},
    {"set_not_a_number", {"set", "can.network=abc"}, 2, {}, {"«abc» не является целым числом"}},
    {"set_not_an_item", {"set", "modbus.parity=mark"}, 2, {}, {"«mark» нет в списке (чет, нечет, нет)"}},
    {"set_can_speed_not_an_item", {"set", "can.speed=300"}, 2, {}, {"«300» нет в списке (100, 125, 250, 500, 1000)"}},
    {"set_read_only", {"set", "can.connect_sts_time=5"}, 2, {}, {"«can.connect_sts_time» только читается"}},
    {"set_live_counter", {"set", "can.bus_errors=0"}, 2, {}, {"«can.bus_errors» только читается"}},
    {"set_twice", {"set", "modbus.address=2", "modbus.address=3"}, 2, {}, {"«modbus.address» задан дважды"}},
    {"apply_no_file", {"apply"}, 2, {}, {"apply: нужен один файл"}},
    {"save_two_files", {"save", "a", "b"}, 2, {}, {"save: нужен один файл"}},
    {"usage_error_as_json", {"--json", "frob"}, 2, {"\"exit_code\": 2", "неизвестная команда"}, {}},

    // Start-up.
    {"module_incomplete", {"show"}, 1, {}, {"Не найден WDU_Init в wdapi1010.dll"}, {}, -1, "bindtest/WDU_Init"},
    {"module_incomplete_json", {"--json", "list"}, 1, {"\"exit_code\": 1"}, {"Не найден OsMutexLock"}, {}, -1,
     "bindtest/OsMutexLock"},

    // Reading.
    {"list", {"list"}, 0, {"1  03eb:6127  интерфейс 0  VK40R-0001, порт 1-1\n"}, {}, {}, 1},
    {"list_json", {"list", "--json"}, 0,
     {"\"units\"", "\"vendor_id\": \"03eb\"", "\"product_id\": \"6127\"", "\"serial\": \"VK40R-0001\"",
      "\"bus_path\": \"1-1\""},
     {}},
    {"show", {"show"}, 0,
     {kAddress + "1", "modbus.baudrate             9600 бит/с      (3)", "modbus.parity               нет             (2)",
      "modbus.timeout              1000 мс", "can.speed                   250 кбит/с\n",
      "can.connect_sts_time        3000 мс", "modbus.exchange_status      ON              (1)",
      "modbus.packet_count         "},
     {}, {"packet_count_high"}, 19},
    {"show_json", {"--json", "show"}, 0,
     {"\"key\": \"modbus.packet_count\"", "\"registers\": [", "\"key\": \"modbus.parity\"", "\"text\": \"нет\"",
      "\"unit\": {"},
     {}},
    {"get_short_options", {"-ju", "1", "get", "modbus.address"}, 0, {"\"key\": \"modbus.address\"", "\"serial\": \"VK40R-0001\""}, {}},
    {"get_unit_attached_value", {"-u1", "get", "modbus.address"}, 0, {kAddress + "1\n"}, {}, {}, 1},
    {"get", {"get", "can.speed", "modbus.parity"}, 0,
     {"can.speed                   250 кбит/с\nmodbus.parity               нет             (2)\n"}, {}, {}, 2},
    {"get_packet_count_halves", {"get", "modbus.packet_count_high"}, 0, {"modbus.packet_count_high    1"}, {}},
    {"no_such_unit", {"--unit", "2", "--wait", "200", "show"}, 3, {}, {"устройства 2 нет: подсоединено 1"}},
    {"no_such_unit_json", {"--unit", "3", "--wait", "100", "--json", "get", "can.speed"}, 3, {"\"exit_code\": 3"}, {}},
    // A module that cannot tell units apart: known by their order only.
    {"list_no_identity", {"list"}, 0, {"1  03eb:6127  интерфейс 0\n"}, {}, {"порт"}, 1, "bindtest/no-identity"},
    {"show_no_identity", {"--unit", "1", "get", "modbus.address"}, 0, {kAddress + "1"}, {}, {}, 1,
     "bindtest/no-identity"},
    {"unit_by_serial", {"--unit", "VK40R-0001", "get", "modbus.address"}, 0, {kAddress + "1"}, {}},
    {"unit_by_bus_path", {"--unit", "1-1", "get", "modbus.address"}, 0, {kAddress + "1"}, {}},
    {"no_such_serial", {"--unit", "abc", "--wait", "1000", "show"}, 3, {}, {"устройства «abc» нет: подсоединено 1"}},

    // Writing.
    {"set", {"set", "modbus.address=5", "can.speed=500", "modbus.parity=чет"}, 0,
     {"устройство 1: 03eb:6127, интерфейс 0, VK40R-0001, порт 1-1\n", kAddress + "1 -> 5", "modbus.parity               нет -> чет", "can.speed                   250 -> 500",
      "запись журнала: ", "записано и проверено: VK40R-0001, порт 1-1\n"},
     {}, {}, 6},
    {"set_unchanged", {"set", "modbus.address=1"}, 0, {kAddress + "1 -> 1", "изменений нет, ничего не записано: VK40R-0001, порт 1-1"}, {},
     {"записано и"}},
    {"set_hex", {"set", "modbus.address=0x10"}, 0, {kAddress + "1 -> 16"}, {}},
    {"set_json", {"--json", "set", "modbus.baudrate=115200"}, 0,
     {"\"before\": \"9600\"", "\"after\": \"115200\"", "\"verified\": true", "\"mismatches\": ["}, {}},

    // Settings files.
    {"save", {"save", "{dir}/saved.json"}, 0, {}, {"сохранены в"}, {}, 0, nullptr, "saved.json",
     {"\"format\": \"vk40r-settings\"", "\"format_version\": 1", "\"vendor_id\": \"03eb\"", "\"product_id\": \"6127\"",
      "\"writer\": \"vk40rctl 1.0.0\"", "\"modbus.parity\": \"нет\"", "\"can.speed\": \"250\"",
      "\"modbus.address\": 1,", "\"can.answer_timeout\": 200\n"}},
    {"save_stdout", {"save", "-"}, 0, {"\"format_version\": 1", "\"written_at\": \"20"}, {}, {"can.connect_sts_time"}},
    {"save_json", {"--json", "save", "{dir}/saved2.json"}, 0, {"\"settings\": {", "\"modbus.baudrate\": \"9600\""}, {}},
    {"save_unwritable", {"save", "{dir}/no/such/folder/x.json"}, 6, {}, {"не удалось записать файл"}},
    {"save_fifo", {"save", "{dir}/fifo"}, 6, {},
     {"fifo: не удалось записать файл: не обычный файл (именованный канал)\n", "- для стандартного вывода"}},
    {"save_device", {"save", "/dev/null"}, 6, {}, {"/dev/null: не удалось записать файл: не обычный файл (устройство)"}},
    {"save_folder", {"save", "{dir}"}, 6, {}, {"не обычный файл"}},
    {"apply", {"apply", "{dir}/good.json"}, 0,
     {"настройка                   устройство      файл",
      kAddress + "1               7               изменится",
      "can.speed                   250             500             изменится",
      "modbus.parity               нет             нет\n",
      "can.network                 1               —               нет в файле: остаётся",
      "запись журнала: ", "записано и проверено: VK40R-0001, порт 1-1"},
     {}, {}, 15},
    {"apply_dry_run", {"apply", "--dry-run", "{dir}/good.json"}, 0,
     {kAddress + "1               7               изменится", "изменится настроек: 2; --dry-run: ничего не записано"},
     {}, {"записано и проверено"}},
    {"apply_json", {"apply", "{dir}/good.json", "--dry-run", "--json"}, 0,
     {"\"change\": \"missing\"", "\"change\": \"changed\"", "\"dry_run\": true", "\"changed\": 2"}, {}},
    {"apply_unchanged", {"apply", "{dir}/same.json"}, 0,
     {kAddress + "1               1\n", "изменений нет, ничего не записано: VK40R-0001, порт 1-1\n"}, {}, {"записано и"}},
    {"apply_unchanged_json", {"--json", "apply", "{dir}/same.json"}, 0, {"\"changed\": 0", "\"written\": false"}, {}},
    {"apply_fifo", {"apply", "{dir}/fifo"}, 6, {}, {"fifo: не удалось прочитать файл: не обычный файл (именованный канал)", kRefused}},
    {"apply_device", {"apply", "/dev/zero"}, 6, {}, {"/dev/zero: не удалось прочитать файл: не обычный файл (устройство)", kRefused}},
    {"apply_missing_file", {"apply", "{dir}/none.json"}, 6, {}, {"none.json: не удалось прочитать файл", kRefused}},
    {"apply_wrong_model", {"apply", "{dir}/model.json"}, 6, {},
     {"model.json: файл для другого устройства (1234:5678), а не для 03eb:6127", kRefused}},
    {"apply_newer_format", {"apply", "{dir}/newer.json"}, 6, {}, {"newer.json: формат версии 2 новее", kRefused}},
    {"apply_unknown_key", {"apply", "{dir}/unknown.json"}, 6, {}, {"unknown.json: неизвестный ключ «modbus.speed»", kRefused}},
    {"apply_out_of_range", {"apply", "{dir}/range.json"}, 6, {},
     {"range.json: «modbus.address»: 300 вне диапазона 1…247", kRefused}},
    {"apply_not_an_item", {"apply", "{dir}/item.json"}, 6, {},
     {"item.json: «modbus.parity»: «mark» нет в списке (чет, нечет, нет)", kRefused}},
    {"apply_broken_json", {"apply", "{dir}/broken.json"}, 6, {}, {"broken.json: испорченный JSON (строка 2", kRefused}},
    {"apply_wrong_types", {"apply", "{dir}/types.json"}, 6, {},
     {"«modbus.address»: нужно целое число (1…247), а не строка \"5\"",
      "«modbus.parity»: нужен текст пункта списка (чет, нечет, нет) в кавычках, а не число 2", kRefused}},
    {"apply_fraction", {"apply", "{dir}/fraction.json"}, 6, {}, {"«modbus.timeout»: нужно целое число", kRefused}},
    {"apply_read_only_key", {"apply", "{dir}/readonly.json"}, 6, {}, {"«can.connect_sts_time» только читается", kRefused}},
    {"apply_not_settings", {"apply", "{dir}/notsettings.json"}, 6, {}, {"не файл настроек", kRefused}},
    {"apply_settings_not_object", {"apply", "{dir}/nosettings.json"}, 6, {}, {"\"settings\": нужен объект", kRefused}},
    // The first 20 problems, then how many more; text from the file escaped.
    {"apply_many_problems", {"apply", "{dir}/many.json"}, 6, {}, {"«key19»", "many.json: …и ещё проблем: 5\nничего не записано"}},
    {"apply_control_characters", {"apply", "{dir}/control.json"}, 6, {}, {"«modbus.\\x1b[2Jaddress»"}},
    {"apply_refusal_as_json", {"--json", "apply", "{dir}/range.json"}, 6, {"\"exit_code\": 6"}, {kRefused}},

    // Watching.
    {"watch", {"watch", "--count", "3", "--interval", "10"}, 0,
     {":00 can.bus_errors=", " modbus.exchange_status=ON modbus.packet_count="}, {}, {}, 3},
    // The window's counter log format (its header in detail: CliUnit.WatchCsvIsTheCounterLog).
    {"watch_csv", {"watch", "--csv", "--count=2", "--interval=10"}, 0,
     {"# vk40rctl watch counter log version 1.0.0 started 20", "# modbus.parity=нет\n", "VK40R-0001",
      "time,can.bus_errors,can.tx_errors,can.rx_errors,can.write_test,can.read_test,modbus.exchange_status,"
      "modbus.packet_count\n"},
     {}},
    {"watch_json", {"--json", "watch", "--count", "2", "--interval", "10"}, 0,
     {"{\"time\":\"20", "\"values\":{", "\"modbus.packet_count\":"}, {}, {}, 2},
};

// Parameterised over kCases. The shared folder and its fixtures are made once for the whole suite.
// Rows that write files use distinct names (saved.json, saved2.json), so their order does not
// matter.
class CliProcess : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite()
    {
        // Must run before writeFixtures, which writes into g_dir through dir().
        g_dir = new QTemporaryDir;
        writeFixtures();
    }
    static void TearDownTestSuite()
    {
        // Removes the folder with every fixture and saved file; the null pointer makes a late
        // dir() call fail plainly.
        delete g_dir;
        g_dir = nullptr;
    }
};

TEST_P(CliProcess, Runs)
{
    const Case &c = GetParam();
    QStringList arguments;
    // The loop variable is a copy, so replace() edits the copy and the row's own arguments stay
    // unchanged.
    for (QString argument : c.arguments)
        arguments << argument.replace(QStringLiteral("{dir}"), dir());

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A row with moduleDir loads the module from that folder under VK_BUILD_DIR; every other row
    // loads the virtual module.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"),
                       c.moduleDir ? QStringLiteral(VK_BUILD_DIR "/") + QLatin1String(c.moduleDir)
                                   : QStringLiteral(VK_VIRTUAL_DIR));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VK_CLI), arguments);
    // No row waits for anything, so reaching 60 s means the tool hung.
    ASSERT_TRUE(process.waitForFinished(60000)) << "did not finish";
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Attached to every failed expectation below, so each failure shows both streams in full.
    const std::string context = "stdout:\n" + out.toStdString() + "\nstderr:\n" + err.toStdString();

    // NormalExit rules out a crash or death by signal before the exit code is compared.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << context;
    EXPECT_EQ(process.exitCode(), c.exitCode) << context;
    for (const QString &fragment : c.stdoutHas)
        EXPECT_TRUE(hasText(out, fragment)) << "stdout lacks: " << fragment.toStdString() << '\n' << context;
    for (const QString &fragment : c.stderrHas)
        EXPECT_TRUE(hasText(err, fragment)) << "stderr lacks: " << fragment.toStdString() << '\n' << context;
    // Runs only in an English test run, where text meant for people must hold no Cyrillic.
    if (testsInEnglish()) {
        // Russian only where it is data: a settings file's list items, and
        // what programs read (JSON, settings files, the counter log).
        const bool fileItems = QStringList{"apply_not_an_item", "apply_wrong_types"}.contains(QLatin1String(c.name));
        // Outputs meant for programs: save, --csv, --json, or a short-option cluster starting with
        // -j such as -ju. These can carry the unit's Russian list items in stdout in any language.
        const bool forPrograms = std::any_of(c.arguments.begin(), c.arguments.end(), [](const QString &argument) {
            return argument == QLatin1String("save") || argument == QLatin1String("--csv")
                || argument == QLatin1String("--json") || argument.startsWith(QLatin1String("-j"));
        });
        EXPECT_TRUE(fileItems || !hasCyrillic(err)) << "Russian in English stderr\n" << context;
        EXPECT_TRUE(forPrograms || !hasCyrillic(out)) << "Russian in English stdout\n" << context;
    }
    for (const QString &fragment : c.stdoutLacks)
        EXPECT_FALSE(out.contains(fragment)) << "stdout has: " << fragment.toStdString() << '\n' << context;
    // Counts newline characters, so a last line without a newline is not counted. The default -1
    // skips the check.
    if (c.stdoutLines >= 0)
        EXPECT_EQ(out.count(QLatin1Char('\n')), c.stdoutLines) << context;
    // Failures say why; successes say nothing on stdout about it.
    if (c.exitCode != 0)
        EXPECT_FALSE(err.isEmpty());
    // The file is read from the fixtures folder after the process ends, so it holds what the
    // command wrote.
    if (c.file) {
        QFile file(dir() + QLatin1Char('/') + QLatin1String(c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.file;
        const QString text = QString::fromUtf8(file.readAll());
        for (const QString &fragment : c.fileHas)
            EXPECT_TRUE(text.contains(fragment)) << "file lacks: " << fragment.toStdString() << '\n' << text.toStdString();
    }
}

// Each row's name becomes its test name, so names must be unique and valid in a Google Test name.
INSTANTIATE_TEST_SUITE_P(Table, CliProcess, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A file saved from the unit names every setting: without the journal it is
// written as it is, with no read first, and verified.
TEST(CliProcessFile, SavedFileAppliesUnchanged)
{
    // A folder of this test's own, so the saved file does not meet the suite's fixtures.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("unit.json"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(VK_VIRTUAL_DIR));
    QProcess save;
    save.setProcessEnvironment(environment);
    // Writes every setting the unit has, with the virtual unit's defaults.
    save.start(QStringLiteral(VK_CLI), {QStringLiteral("save"), path});
    ASSERT_TRUE(save.waitForFinished(60000));
    ASSERT_EQ(save.exitCode(), 0) << save.readAllStandardError().toStdString();

    QProcess apply;
    apply.setProcessEnvironment(environment);
    // --no-journal keeps this test from writing to the runner's journal. --json gives the fields
    // checked below.
    apply.start(QStringLiteral(VK_CLI), {QStringLiteral("--json"), QStringLiteral("apply"), QStringLiteral("--no-journal"), path});
    ASSERT_TRUE(apply.waitForFinished(60000));
    const QString out = QString::fromUtf8(apply.readAllStandardOutput());
    EXPECT_EQ(apply.exitCode(), 0) << out.toStdString();
    // The file names every setting, so the tool writes without reading the unit first.
    EXPECT_TRUE(out.contains(QStringLiteral("\"read_first\": false"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("\"exchanges\": 7"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("\"verified\": true"))) << out.toStdString();
}

// A copy of the runner's environment with only LD_LIBRARY_PATH changed to the virtual module;
// every other variable is inherited.
QProcessEnvironment virtualModule()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(VK_VIRTUAL_DIR));
    return environment;
}

// Standard output that takes nothing (a full disk): each command says so on
// stderr and ends with the file error status, whatever it printed before.
TEST(CliProcessOutput, OutputThatCannotBeWrittenIsAFailure)
{
    // Every command here writes to stdout, even --version and a dry run, so each one must meet the
    // failing output.
    const QList<QStringList> commands{
        {"show"}, {"list", "--json"}, {"save", "-"}, {"--version"}, {"watch", "--count", "2", "--interval", "1"},
        {"--json", "watch", "--count", "2", "--interval", "1"}, {"watch", "--csv", "--count", "2", "--interval", "1"},
        {"apply", "--dry-run", "{dir}/good.json"}, {"--json", "set", "modbus.address=5"},
    };
    QTemporaryDir folder;
    const QByteArray good = settingsFile(R"({"modbus.address": 7})");
    QFile file(folder.filePath(QStringLiteral("good.json")));
    // Also checks that every byte reached the file, so a short write cannot pass for a good
    // fixture.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(good) == good.size());
    file.close();
    for (QStringList arguments : commands) {
        arguments.replaceInStrings(QStringLiteral("{dir}"), folder.path());
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        QProcess process;
        process.setProcessEnvironment(virtualModule());
        // On Linux every write to /dev/full fails with no space left, like a full disk. Stderr
        // stays readable for the check below.
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(QStringLiteral(VK_CLI), arguments);
        ASSERT_TRUE(process.waitForFinished(60000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        // 6 is the same file-error status that the table's unwritable save rows use.
        EXPECT_EQ(process.exitCode(), 6) << err.toStdString();
        EXPECT_TRUE(hasText(err, QStringLiteral("стандартный вывод: не удалось записать: "))) << err.toStdString();
    }
}

// `watch | head`: the reader goes, and watch ends quietly with success.
TEST(CliProcessOutput, ClosedPipeEndsWatchQuietly)
{
    QProcess shell;
    shell.setProcessEnvironment(virtualModule());
    // $0 is VK_CLI. head quits after two lines and closes the pipe while watch still runs.
    // PIPESTATUS[0] is watch's own status, echoed to stderr so the test reads only that line.
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"), QStringLiteral("\"$0\" watch --interval 1 | head -n 2 >/dev/null; "
                                                      "echo \"rc=${PIPESTATUS[0]}\" >&2"),
                 QStringLiteral(VK_CLI)});
    ASSERT_TRUE(shell.waitForFinished(60000));
    // An exact match, so watch itself must print nothing on stderr and end with status 0.
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardError()), QStringLiteral("rc=0\n"));
}

// SIGINT and SIGTERM reach a tool that waits for its unit: it ends with
// 128 + the signal, the module let go in order.
TEST(CliProcessSignal, SignalWhileWaitingEndsTheRun)
{
    // Each signal's status is 128 plus its number: SIGINT is 2, giving 130, and SIGTERM is 15,
    // giving 143.
    for (const auto &[signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signal);
        QProcess process;
        process.setProcessEnvironment(virtualModule());
        // Unit 9 is never attached, and --wait 600000 keeps the tool waiting for it until the
        // signal arrives.
        process.start(QStringLiteral(VK_CLI), {QStringLiteral("--wait"), QStringLiteral("600000"), QStringLiteral("-u"),
                                               QStringLiteral("9"), QStringLiteral("set"), QStringLiteral("modbus.address=2")});
        ASSERT_TRUE(process.waitForStarted());
        // The module is loaded after the handlers are in place.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
        // Polls the child's memory maps every 10 ms until wdapi1010.dll appears. If the process
        // ends first the loop stops, and the checks below report it.
        while (process.state() == QProcess::Running) {
            if (maps.open(QIODevice::ReadOnly) && maps.readAll().contains("wdapi1010.dll"))
                break;
            maps.close();
            // Serves as a short sleep that also notices if the process has ended.
            process.waitForFinished(10);
        }
        ::kill(pid_t(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(60000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(process.exitCode(), status) << err.toStdString();
        // The interrupted set must say that nothing was written.
        EXPECT_TRUE(hasText(err, QStringLiteral("ничего не записано"))) << err.toStdString();
    }
}

// The same command lines under a Russian, a C and an English locale: the
// texts for people follow the locale; exit status and JSON do not change.
TEST(CliLanguage, TextsFollowTheLocale)
{
    struct Locale {
        const char *name;
        QList<std::pair<const char *, const char *>> variables;  // an empty value unsets it
    };
    // LC_ALL and LC_MESSAGES are unset so the runner's values cannot override LANG.
    const Locale russian{"ru", {{"LANG", "ru_RU.UTF-8"}, {"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}}};
    // The C locale with LANGUAGE=en still expects the Russian texts: the loop below picks English
    // only for the en locale.
    const Locale cLocale{"C", {{"LANG", "C"}, {"LANGUAGE", "en"}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}}};
    const Locale english{"en", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}}};
    struct Run {
        int exitCode;
        QString out;
        QString err;
    };
    // Starts from the virtual module environment and removes every variable given an empty value,
    // rather than setting it to empty.
    auto run = [](const Locale &locale, const QStringList &arguments) {
        QProcessEnvironment environment = virtualModule();
        for (const auto &[name, value] : locale.variables) {
            // A string is empty when its first character is the terminating zero.
            if (*value)
                environment.insert(QLatin1String(name), QLatin1String(value));
            else
                environment.remove(QLatin1String(name));
        }
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VK_CLI), arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        return Run{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                   QString::fromUtf8(process.readAllStandardError())};
    };
    struct Case {
        QStringList arguments;
        int exitCode;
        const char *russian;  // in stdout or stderr
        const char *english;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Использование: vk40rctl [ПАРАМЕТР]... КОМАНДА", "Usage: vk40rctl [OPTION]... COMMAND"},
        {{"--help"}, 0, "Код завершения:\n  0  успех", "Exit status:\n  0  success"},
        {{"-h"}, 0, "  -u, --unit UNIT     устройство: его серийный номер", "  -u, --unit UNIT     the unit: its serial number"},
        {{"frob"}, 2, "vk40rctl: неизвестная команда «frob»\nСправка: vk40rctl --help",
         "vk40rctl: unknown command \"frob\"\nHelp: vk40rctl --help"},
        {{"list"}, 0, "1  03eb:6127  интерфейс 0  VK40R-0001, порт 1-1", "1  03eb:6127  interface 0  VK40R-0001, port 1-1"},
        {{"get", "modbus.baudrate", "modbus.parity"}, 0, "9600 бит/с      (3)\nmodbus.parity               нет ",
         "9600 bit/s      (3)\nmodbus.parity               none "},
        {{"set", "modbus.parity=mark"}, 2, "«Четность»: «mark» нет в списке (чет, нечет, нет)",
         "\"Parity\": \"mark\" is not in the list (even, odd, none)"},
        {{"set", "modbus.parity=odd", "--no-journal"}, 0, "нет -> нечет\nзаписано и проверено: VK40R-0001, порт 1-1",
         "none -> odd\nwritten and verified: VK40R-0001, port 1-1"},
        {{"--unit", "2", "--wait", "100", "show"}, 3, "устройства 2 нет: подсоединено 1", "there is no unit 2: 1 attached"},
        {{"apply", "/nonexistent/x.json"}, 6, "не удалось прочитать файл", "could not read the file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        for (const Locale *locale : {&russian, &cLocale, &english}) {
            SCOPED_TRACE(locale->name);
            const Run r = run(*locale, c.arguments);
            // Both ru and C expect the Russian text; only the en locale expects the English one.
            const QString expected = QString::fromUtf8(locale == &english ? c.english : c.russian);
            EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
            // Stdout and stderr are searched together, since a case's text may be in either.
            EXPECT_TRUE((r.out + r.err).contains(expected)) << r.out.toStdString() << r.err.toStdString();
        }
    }
    // JSON and settings-file output must be the same in both languages, including the usage error
    // for --unit 5 and the refused parity value.
    const QList<QStringList> forPrograms{
        {"--json", "list"}, {"--json", "get", "modbus.parity", "can.speed"}, {"--json", "--unit", "5", "--wait", "100", "show"},
        {"--json", "set", "modbus.parity=mark"}, {"save", "-"}};
    for (const QStringList &arguments : forPrograms) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const Run inRussian = run(russian, arguments);
        const Run inEnglish = run(english, arguments);
        EXPECT_EQ(inRussian.exitCode, inEnglish.exitCode);
        // All but the message of an error, and the time a file was written.
        auto forComparison = [](QString text) {
            // Removes each "message" or "written_at" key together with its JSON string value,
            // escaped quotes and all. Only these two fields may differ between the two runs.
            return text.remove(QRegularExpression(QStringLiteral("\"(message|written_at)\": \"([^\"\\\\]|\\\\.)*\"")));
        };
        // Compared as std::string so that a mismatch prints both texts in full.
        EXPECT_EQ(forComparison(inRussian.out).toStdString(), forComparison(inEnglish.out).toStdString());
    }
}

// Bash completion as a shell calls it: the line up to the cursor, and the
// words it offers.
TEST(CliCompletion, BashOffersCommandsKeysValuesAndUnits)
{
    // line is what the user typed up to the cursor. offered is COMPREPLY joined by spaces; an
    // empty string means nothing is offered.
    struct Case {
        const char *line;
        const char *offered;
    };
    const Case cases[] = {
        {"vk40rctl ", "list show get set save apply watch history restore"},
        {"vk40rctl -j s", "show set save"},
        {"vk40rctl --unit 1 get can.s", "can.subscriber_address can.speed"},
        {"vk40rctl set modbus.p", "modbus.parity="},
        {"vk40rctl set modbus.parity=", "чет нечет нет"},
        {"vk40rctl -u 1 set can.speed=1", "100 125 1000"},
        {"vk40rctl set modbus.address=", ""},
        {"vk40rctl watch --c", "--count --csv"},
        {"vk40rctl --timeout ", ""},
        {"vk40rctl -u ", "1-1 1 Стенд\\ 3\\,\\ слева VK40R-0001"},
        {"vk40rctl --unit=VK", "VK40R-0001"},
        {"vk40rctl --unit Сте", "Стенд\\ 3\\,\\ слева"},
        {"vk40rctl apply f --a", "--all"},
    };
    // A label (blanks and a comma in it) is offered as one word.
    QTemporaryDir config;
    // The labels file goes in a separate config home that is passed only to the completion shells.
    ASSERT_TRUE(QDir(config.path()).mkpath(QStringLiteral("vk40rconfig")));
    QFile labels(config.filePath(QStringLiteral("vk40rconfig/unit-labels.json")));
    ASSERT_TRUE(labels.open(QIODevice::WriteOnly));
    labels.write(QStringLiteral("{\"format\": \"%1\", \"format_version\": 1, \"labels\": {\"VK40R-0001\": \"Стенд 3, слева\"}}")
                     .arg(QStringLiteral("vk40r-unit-labels")).toUtf8());
    labels.close();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        QProcess shell;
        QProcessEnvironment environment = virtualModule();
        // Puts the built tool's folder first on PATH, so a bare vk40rctl names the tool under
        // test.
        environment.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(VK_CLI)).path() + QLatin1Char(':')
                                                       + environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("LINE"), QString::fromUtf8(c.line));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        shell.setProcessEnvironment(environment);
        // Sources the completion script ($0), sets COMP_LINE and COMP_POINT to the end of the
        // line, calls _vk40rctl and prints COMPREPLY joined by spaces.
        shell.start(QStringLiteral("bash"),
                    {QStringLiteral("-c"), QStringLiteral("source \"$0\"; COMP_LINE=$LINE; COMP_POINT=${#LINE}; "
                                                          "_vk40rctl; echo \"${COMPREPLY[*]}\""),
                     QStringLiteral(VK_COMPLETION_DIR "/vk40rctl.bash")});
        ASSERT_TRUE(shell.waitForFinished(60000));
        // Trimmed, so the echoed newline does not count and an empty offer compares equal to "".
        EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()).trimmed().toStdString(), std::string(c.offered))
            << shell.readAllStandardError().toStdString();
    }
}


} // namespace

int main(int argc, char **argv)
{
    setTestLocale();
    // The application object exists for the whole run, before any test starts a QProcess.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
