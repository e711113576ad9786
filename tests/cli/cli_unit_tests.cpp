// vk40rctl in-process, with the virtual module linked in so a test can plug
// a second unit, break transfers, count requests and change a unit's
// registers behind the tool's back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "cli/cli.h"
#include "toolrun.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/unitselection.h"
#include "device/accessadvice.h"
#include "device/counterlog.h"
#include "device/driverlibrary.h"
#include "device/safefile.h"
#include "device/settingsfile.h"
#include "device/uilanguage.h"
#include "modules/core/status.h"
#include "vdcontrol.h"

#include "clilanguage.h"

// The linked module's own description of a status.
extern "C" const char *Stat2Str(std::uint32_t status);

namespace {

constexpr std::uint32_t kTimeoutStatus = 0x20000015;

std::string context(const ToolRun &run)
{
    return "stdout:\n" + run.out.toStdString() + "\nstderr:\n" + run.err.toStdString();
}

class CliUnit : public ::testing::Test {
protected:
    void SetUp() override { VD_Reset(); }
    void TearDown() override { VD_Reset(); }

    // A unit with frozen counters; returns its id.
    static int plug()
    {
        const int id = VD_Plug();
        VD_SetLive(id, 0);
        return id;
    }
};

TEST_F(CliUnit, UnitIndexPicksTheUnitAndNoOtherIsTouched)
{
    const int first = plug();
    const int second = plug();
    ToolRun run = runTool({"list"});
    EXPECT_EQ(run.status, CliSuccess) << context(run);
    EXPECT_EQ(run.out, testsInEnglish() ? "1  03eb:6127  interface 0  VK40R-0001, port 1-1\n"
                                          "2  03eb:6127  interface 0  VK40R-0002, port 1-2\n"
                                        : "1  03eb:6127  интерфейс 0  VK40R-0001, порт 1-1\n"
                                          "2  03eb:6127  интерфейс 0  VK40R-0002, порт 1-2\n");

    run = runTool({"--unit", "2", "set", "modbus.address=9"});
    EXPECT_EQ(run.status, CliSuccess) << context(run);
    EXPECT_EQ(VD_GetRegister(second, 1), 9);
    EXPECT_EQ(VD_GetRegister(first, 1), 1);
    EXPECT_EQ(VD_RequestCount(first), 0);

    run = runTool({"--unit", "1", "get", "modbus.address"});
    EXPECT_EQ(run.status, CliSuccess) << context(run);
    EXPECT_TRUE(run.out.startsWith("modbus.address              1\n")) << context(run);
    run = runTool({"--unit", "2", "get", "modbus.address"});
    EXPECT_TRUE(run.out.startsWith("modbus.address              9\n")) << context(run);
}

// --unit names a unit by its serial number or port as well as by its place;
// a serial number two units share names neither.
TEST_F(CliUnit, UnitBySerialNumberOrPort)
{
    const int first = VD_PlugIdentified("SN-1", "2-1");
    const int second = VD_PlugIdentified("SN-2", "2-2.4");
    const int numbered = VD_PlugIdentified("2", "2-3");
    for (int id : {first, second, numbered})
        VD_SetLive(id, 0);
    VD_SetRegister(first, 1, 11);
    VD_SetRegister(second, 1, 22);
    VD_SetRegister(numbered, 1, 33);
    struct Case {
        const char *unit;
        int status;
        QString out;  // the address shown, or the start of stderr
    };
    const Case cases[] = {
        {"SN-2", CliSuccess, "22"},
        {"2-2.4", CliSuccess, "22"},
        {"2-1", CliSuccess, "11"},
        {"1", CliSuccess, "11"},
        {"2", CliSuccess, "33"},  // a serial number before a place
        {"3", CliSuccess, "33"},
        {"SN-9", CliNoUnit, "vk40rctl: устройства «SN-9» нет: подсоединено 3"},
        {"4", CliNoUnit, "vk40rctl: устройства 4 нет: подсоединено 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unit);
        const ToolRun run = runTool({"--unit", c.unit, "--wait", "300", "get", "modbus.address"});
        EXPECT_EQ(run.status, c.status) << context(run);
        if (c.status == CliSuccess) {
            EXPECT_EQ(run.out.section(QLatin1Char(' '), -1).trimmed(), c.out) << context(run);
        } else {
            EXPECT_TRUE(skipsRussian(c.out) || run.err.startsWith(c.out)) << context(run);
        }
    }
    VD_SetLive(VD_PlugIdentified("SN-2", "2-4"), 0);
    ToolRun run = runTool({"--unit", "SN-2", "get", "modbus.address"});
    EXPECT_EQ(run.status, CliNoUnit) << context(run);
    EXPECT_TRUE(hasText(run.err, "«SN-2» называет 2 устройства: укажите порт")) << context(run);
    run = runTool({"--unit", "2-2.4", "--json", "get", "modbus.address"});
    EXPECT_EQ(run.status, CliSuccess) << context(run);
    EXPECT_TRUE(run.out.contains("\"serial\": \"SN-2\"")) << context(run);
    EXPECT_TRUE(run.out.contains("\"bus_path\": \"2-2.4\"")) << context(run);
}

// A unit is there but could not be opened: stderr says only that (nothing
// about "not attached"), with a fix that is true for a command, and the exit
// status is its own.
TEST_F(CliUnit, UnitThatCannotBeOpenedIsExplained)
{
    const QString command = udevRuleCommand();
    struct Case {
        std::uint32_t status;
        QStringList arguments;
        QString problem;
        QString fix;
    };
    const Case cases[] = {
        {wdcore::kStatusAccessDenied, {"show"}, "Нет доступа к устройству 1-1 (/dev/bus/usb/001/005)",
         command + "\nЗатем повторите команду"},
        {wdcore::kStatusAccessDenied, {"list"}, "Нет доступа к устройству 1-1 (/dev/bus/usb/001/005)", command},
        {wdcore::kStatusBusy, {"--unit", "1-1", "show"}, "Устройство 1-1 занято другой программой", "Закройте программу"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.problem.toStdString());
        VD_ClearUnopened();
        VD_AddUnopened(c.status, "1-1", "/dev/bus/usb/001/005");
        ToolRun run = runTool(QStringList{"--wait", "100"} + c.arguments);
        EXPECT_EQ(run.status, CliNoAccess) << context(run);
        EXPECT_TRUE(skipsRussian(c.problem) || run.err.startsWith("vk40rctl: " + c.problem + "\n")) << context(run);
        EXPECT_TRUE(hasText(run.err, c.fix)) << context(run);
        EXPECT_FALSE(run.err.contains("не подсоединено")) << context(run);
        EXPECT_FALSE(run.err.contains("откроется само")) << context(run);
        run = runTool(QStringList{"--wait", "100", "--json"} + c.arguments);
        EXPECT_TRUE(run.out.contains("\"unopened\"")) << context(run);
        EXPECT_TRUE(run.out.contains("\"dev_node\": \"/dev/bus/usb/001/005\"")) << context(run);
        EXPECT_TRUE(run.out.contains(QStringLiteral("\"status\": \"0x%1\"").arg(c.status, 8, 16, QLatin1Char('0'))))
            << context(run);
        EXPECT_TRUE(run.out.contains("\"exit_code\": 7")) << context(run);
    }
    VD_ClearUnopened();
    ToolRun run = runTool({"--wait", "100", "show"});
    EXPECT_EQ(run.status, CliNoUnit) << context(run);
    EXPECT_TRUE(isText(run.err, "vk40rctl: устройство не подсоединено\n")) << context(run);
    // A listing with nothing in it is a listing.
    run = runTool({"--wait", "100", "list"});
    EXPECT_EQ(run.status, CliSuccess) << context(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    run = runTool({"--wait", "100", "--json", "list"});
    EXPECT_EQ(run.status, CliSuccess) << context(run);
    EXPECT_TRUE(run.out.contains("\"units\": [\n    ]")) << context(run);
}

// The chosen unit leaves after its first request: the tool stops there and
// sends nothing to the unit that becomes active in its place.
TEST_F(CliUnit, UnitThatLeavesIsNotReplacedByAnother)
{
    const int first = plug();
    plug();
    VD_UnplugAfterSend();
    const ToolRun run = runTool({"--unit", "2", "set", "modbus.address=9"});
    EXPECT_TRUE(run.status == CliNoUnit || run.status == CliExchangeFailed) << context(run);
    EXPECT_EQ(VD_RequestCount(first), 0);
    EXPECT_EQ(VD_GetRegister(first, 1), 1);
}

// The unit leaves between the write requests: the tool says which settings
// reached it and which did not, and that the apply command was not sent.
TEST_F(CliUnit, UnitThatLeavesDuringTheWriteIsToldWhatWasWritten)
{
    const int unit = plug();
    CliHooks hooks;
    int exchanges = 0;
    hooks.trace = [&exchanges](const ExchangeRecord &) {
        // After the read and the first write request: the next request is the unit's last.
        if (++exchanges == 4)
            VD_UnplugAfterSend();
    };
    const ToolRun run = runTool({"--json", "set", "can.network=3"}, hooks);
    EXPECT_TRUE(run.status == CliNoUnit || run.status == CliExchangeFailed) << context(run);
    EXPECT_TRUE(hasText(run.err, "Записаны: modbus.address, modbus.baudrate.")) << context(run);
    EXPECT_TRUE(hasText(run.err, "Команда применения настроек не отправлена")) << context(run);
    EXPECT_TRUE(hasText(run.err, "Устройство: VK40R-0001, порт 1-1.")) << context(run);
    EXPECT_TRUE(run.out.contains("\"written_settings\": [\n        \"modbus.address\",\n        \"modbus.baudrate\"\n    ]"))
        << context(run);
    EXPECT_TRUE(run.out.contains("\"unwritten_settings\": [")) << context(run);
    EXPECT_EQ(VD_RequestCount(unit), 5);
}

// Each failure has its own exit status and a message that says what happened.
TEST_F(CliUnit, FailuresAndTheirExitStatus)
{
    struct Case {
        const char *name;
        std::function<void(int unit)> arrange;
        QStringList arguments;
        int status;
        QString message;
    };
    const Case cases[] = {
        {"no unit", [](int unit) { VD_Unplug(unit); }, {"--wait", "100", "show"}, CliNoUnit,
         "устройство не подсоединено"},
        {"init refused", [](int) { VD_FailInit(0x20000001); }, {"show"}, CliStartupFailed,
         "Невозможно инициализировать USB драйвер: " + QString::fromUtf8(Stat2Str(0x20000001)) + " (0x20000001)"},
        {"time-out", [](int) { VD_FailTransfer(1, 1, kTimeoutStatus); }, {"show"}, CliExchangeFailed,
         "чтение (VK40R-0001, порт 1-1, регистры 1…2): Вышло время ожидания\n" + QString::fromUtf8(Stat2Str(kTimeoutStatus))
             + " (0x20000015)"},
        {"send fails", [](int) { VD_FailTransfer(0, 2, 0x20000001); }, {"show"}, CliExchangeFailed,
         "чтение (VK40R-0001, порт 1-1, регистры 4…6): Неизвестная ошибка"},
        {"short answer", [](int) { VD_ShortAnswer(3); }, {"get", "can.speed"}, CliExchangeFailed,
         "(VK40R-0001, порт 1-1, регистры 27…27): Ответ устройства не соответствует запросу"},
        {"write times out", [](int) { VD_FailTransfer(1, 6, kTimeoutStatus); }, {"set", "can.network=3"},
         CliExchangeFailed,
         "Не подтверждена запись настроек modbus.timeout, can.address, can.network, can.subscriber_address, can.speed, "
         "can.connect_cfg_time.\nЗаписаны: modbus.address, modbus.baudrate, modbus.parity, modbus.stop_bits, "
         "can.answer_timeout.\nКоманда применения настроек не отправлена"},
        {"marker times out", [](int) { VD_FailTransfer(1, 7, kTimeoutStatus); }, {"set", "can.network=3"},
         CliExchangeFailed, "Не подтверждена команда применения настроек."},
        {"read-back times out", [](int) { VD_FailTransfer(1, 8, kTimeoutStatus); }, {"set", "can.network=3"},
         CliExchangeFailed, "Настройки записаны и применены, но проверочное чтение не удалось:\nВышло время ожидания"},
        {"watch fails", [](int) { VD_FailTransfer(1, 3, kTimeoutStatus); }, {"watch", "--interval", "1"},
         CliExchangeFailed, "чтение (VK40R-0001, порт 1-1, регистры 20…34): Вышло время ожидания"},
        {"watch fails, json", [](int) { VD_FailTransfer(1, 3, kTimeoutStatus); }, {"--json", "watch", "--interval", "1"},
         CliExchangeFailed, "чтение (VK40R-0001, порт 1-1, регистры 20…34): Вышло время ожидания"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VD_Reset();
        c.arrange(plug());
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, c.status) << context(run);
        EXPECT_TRUE(hasText(run.err, c.message)) << context(run);
        if (c.arguments.contains("--json") && c.arguments.contains("watch")) {
            // Two rows, then the failure as the last line.
            EXPECT_EQ(run.out.count('\n'), 3) << context(run);
            EXPECT_TRUE(run.out.section('\n', 2).startsWith("{\"error\":{\"exit_code\":4,")) << context(run);
        }
    }
}

// A unit that holds a value which is no valid setting: set, apply and save
// refuse before writing anything, and say which setting it is.
TEST_F(CliUnit, UnitHoldingAnInvalidSettingIsNotWrittenOver)
{
    QTemporaryDir folder;
    const QString file = folder.filePath("f.json");
    ASSERT_TRUE(settingsfile::writeFile(file, settingsfile::format({{1, 4}}, QDateTime::currentDateTimeUtc(), "t"))
                    .isEmpty());
    const QList<QStringList> commands{{"set", "modbus.address=5"}, {"apply", file}, {"save", folder.filePath("s.json")}};
    for (const QStringList &command : commands) {
        SCOPED_TRACE(command.join(' ').toStdString());
        VD_Reset();
        const int unit = plug();
        VD_SetRegister(unit, 2, 9);  // baud rate list has 8 items
        const ToolRun run = runTool(command);
        EXPECT_EQ(run.status, CliExchangeFailed) << context(run);
        EXPECT_TRUE(hasText(run.err, "«Скорость, кбит/с»")) << context(run);
        EXPECT_EQ(VD_RequestCount(unit), 3);  // the settings read, nothing more
        EXPECT_EQ(VD_GetRegister(unit, 1), 1);
    }
    EXPECT_FALSE(QFile::exists(folder.filePath("s.json")));
}

// The unit takes the write but holds another value afterwards.
TEST_F(CliUnit, ReadBackThatDiffersIsAVerifyMismatch)
{
    QTemporaryDir folder;
    const QString file = folder.filePath("f.json");
    ASSERT_TRUE(settingsfile::writeFile(file, settingsfile::format({{1, 4}}, QDateTime::currentDateTimeUtc(), "t"))
                    .isEmpty());
    for (const QStringList &command : QList<QStringList>{{"set", "modbus.address=5"}, {"apply", file}}) {
        SCOPED_TRACE(command.join(' ').toStdString());
        VD_Reset();
        const int unit = plug();
        CliHooks hooks;
        hooks.trace = [unit](const ExchangeRecord &record) {
            // Right after the apply marker: the unit "forgets" the address.
            if (record.request.startsWith(QByteArray::fromHex("060013ffff")))
                VD_SetRegister(unit, 1, 77);
        };
        const ToolRun run = runTool(command, hooks);
        EXPECT_EQ(run.status, CliVerifyMismatch) << context(run);
        EXPECT_TRUE(hasText(run.err, "Устройство не приняло настройки:\nmodbus.address: записано ")) << context(run);
        EXPECT_TRUE(hasText(run.err, "в устройстве осталось 77\nУстройство: VK40R-0001, порт 1-1.")) << context(run);
    }
}

TEST_F(CliUnit, RefusedFileReachesNoUnit)
{
    const int unit = plug();
    QTemporaryDir folder;
    const QString file = folder.filePath("f.json");
    QByteArray text = settingsfile::format({{1, 4}}, QDateTime::currentDateTimeUtc(), "t");
    text.replace("\"modbus.address\": 4", "\"modbus.address\": 400");
    ASSERT_TRUE(settingsfile::writeFile(file, text).isEmpty());
    const ToolRun run = runTool({"apply", file});
    EXPECT_EQ(run.status, CliFileError) << context(run);
    EXPECT_EQ(VD_RequestCount(unit), 0);
    EXPECT_EQ(VD_AttachCalls(), 0);  // the module was not even started
}

// Requests each command makes, each the fewest it can be: registers the
// map does not know (3, 7…19) are never read, so the settings are three
// reads; a write is three writes and the apply command; its read-back, three
// reads. A file or a set that names every setting is written with no read
// first when there is no journal to take the values before.
TEST_F(CliUnit, ExchangesPerCommand)
{
    QTemporaryDir folder;
    const QString partial = folder.filePath("partial.json");
    const QString complete = folder.filePath("complete.json");
    const QString same = folder.filePath("same.json");
    RegisterValues every;
    for (const RegisterInfo &info : registerMap())
        if (info.writable)
            every.insert(info.number, info.number == 1 ? 9 : info.isList() ? info.itemValue(0) : info.minimum);
    ASSERT_TRUE(settingsfile::writeFile(partial, settingsfile::format({{1, 4}, {27, 500}}, QDateTime::currentDateTimeUtc(), "t"))
                    .isEmpty());
    ASSERT_TRUE(settingsfile::writeFile(complete, settingsfile::format(every, QDateTime::currentDateTimeUtc(), "t")).isEmpty());
    ASSERT_TRUE(settingsfile::writeFile(same, settingsfile::format({{1, 1}}, QDateTime::currentDateTimeUtc(), "t")).isEmpty());
    QStringList setEvery{"set"};
    for (auto it = every.cbegin(); it != every.cend(); ++it)
        setEvery << findRegister(it.key())->key + '=' + findRegister(it.key())->valueText(it.value());
    struct Case {
        QStringList arguments;
        int requests;
    };
    const Case cases[] = {
        {{"list"}, 0},
        {{"show"}, 3},  // 1…2, 4…6, 20…34
        {{"get", "modbus.address"}, 1},
        {{"get", "modbus.packet_count"}, 1},
        {{"get", "can.speed", "modbus.packet_count"}, 1},  // 21…27
        {{"get", "modbus.address", "modbus.parity"}, 2},
        {{"save", folder.filePath("s.json")}, 3},
        {{"set", "modbus.address=5"}, 3 + 4 + 3},
        {{"set", "modbus.address=1"}, 3},  // nothing to change
        {setEvery, 3 + 4 + 3},  // read first for the journal's values before
        {setEvery + QStringList{"--no-journal"}, 4 + 3},
        {{"apply", "--dry-run", partial}, 3},
        {{"apply", partial}, 3 + 4 + 3},
        {{"apply", same}, 3},  // nothing to change
        {{"apply", complete}, 3 + 4 + 3},
        {{"apply", "--no-journal", complete}, 4 + 3},
        {{"watch", "--count", "3", "--interval", "1"}, 3},  // 20…34 each
        {{"watch", "--csv", "--count", "2", "--interval", "1"}, 3 + 1},  // the header's settings with the first row
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        VD_Reset();
        const int unit = plug();
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, CliSuccess) << context(run);
        EXPECT_EQ(VD_RequestCount(unit), c.requests);
    }
}

// With several units, a write that names none goes nowhere: the tool lists
// them to choose from. A write names its unit by serial number and port.
TEST_F(CliUnit, WriteAmongSeveralUnitsNeedsAUnit)
{
    QTemporaryDir folder;
    const QString file = folder.filePath("f.json");
    ASSERT_TRUE(settingsfile::writeFile(file, settingsfile::format({{1, 4}}, QDateTime::currentDateTimeUtc(), "t"))
                    .isEmpty());
    const QList<QStringList> writes{{"set", "modbus.address=9"}, {"apply", file}, {"apply", "-n", file}};
    for (const QStringList &command : writes) {
        SCOPED_TRACE(command.join(' ').toStdString());
        VD_Reset();
        const int first = plug();
        const int second = plug();
        ToolRun run = runTool(command);
        EXPECT_EQ(run.status, CliUsage) << context(run);
        EXPECT_TRUE(hasText(run.err, "подсоединено устройств: 2; укажите, в какое записывать: --unit (-u)")) << context(run);
        EXPECT_TRUE(hasText(run.err, "\n  1  VK40R-0001, порт 1-1\n  2  VK40R-0002, порт 1-2\nничего не записано"))
            << context(run);
        EXPECT_EQ(VD_RequestCount(first) + VD_RequestCount(second), 0);
        run = runTool(QStringList{"--json"} + command);
        EXPECT_TRUE(run.out.contains("\"units\": [")) << context(run);
        EXPECT_TRUE(run.out.contains("\"serial\": \"VK40R-0002\"")) << context(run);

        run = runTool(QStringList{"-u", "VK40R-0002"} + command);
        EXPECT_EQ(run.status, CliSuccess) << context(run);
        EXPECT_TRUE(run.out.startsWith(testsInEnglish() ? "unit 2: 03eb:6127, interface 0, VK40R-0002, port 1-2\n"
                                                        : "устройство 2: 03eb:6127, интерфейс 0, VK40R-0002, порт 1-2\n"))
            << context(run);
        EXPECT_EQ(VD_RequestCount(first), 0);
    }
    // Reading needs no choice: the first unit.
    const ToolRun run = runTool({"get", "modbus.address"});
    EXPECT_EQ(run.status, CliSuccess) << context(run);
    // One unit: no choice to make.
    VD_Reset();
    const int only = plug();
    const ToolRun single = runTool({"set", "modbus.address=9"});
    EXPECT_EQ(single.status, CliSuccess) << context(single);
    EXPECT_TRUE(single.out.endsWith(testsInEnglish() ? "written and verified: VK40R-0001, port 1-1\n"
                                                     : "записано и проверено: VK40R-0001, порт 1-1\n"))
        << context(single);
    EXPECT_EQ(VD_GetRegister(only, 1), 9);
}

// SIGINT or SIGTERM: before the first write the run ends with nothing
// written; once writing began, the write and its read-back are completed,
// then the tool says it was interrupted.
TEST_F(CliUnit, SignalBeforeOrDuringAWrite)
{
    QTemporaryDir folder;
    const QString file = folder.filePath("f.json");
    ASSERT_TRUE(settingsfile::writeFile(file, settingsfile::format({{1, 4}}, QDateTime::currentDateTimeUtc(), "t"))
                    .isEmpty());
    struct Case {
        const char *name;
        QStringList arguments;
        int signal;
        int afterExchange;  // the signal comes after this many exchanges (0: before the first)
        int status;
        int requests;
        std::uint16_t address;  // register 1 afterwards
        QString message;
    };
    const Case cases[] = {
        {"set, before anything", {"set", "modbus.address=9"}, SIGINT, 0, 130, 0, 1, "прервано (SIGINT): ничего не записано"},
        {"set, during the read", {"set", "modbus.address=9"}, SIGINT, 1, 130, 1, 1, "прервано (SIGINT): ничего не записано"},
        {"set, SIGTERM during the read", {"set", "modbus.address=9"}, SIGTERM, 2, 143, 2, 1, "прервано (SIGTERM): ничего не записано"},
        {"set, during the write", {"set", "modbus.address=9"}, SIGINT, 4, 130, 10, 9,
         "прервано (SIGINT) во время записи: запись в VK40R-0001, порт 1-1 доведена до конца"},
        {"apply, during the apply marker", {"apply", file}, SIGTERM, 7, 143, 10, 4, "прервано (SIGTERM) во время записи"},
        {"apply, during the read", {"apply", file}, SIGINT, 3, 130, 3, 1, "ничего не записано"},
        {"show, before anything", {"show"}, SIGINT, 0, 130, 0, 1, "прервано (SIGINT)\n"},
        {"show, during the read", {"show"}, SIGINT, 1, 130, 1, 1, "прервано (SIGINT)\n"},
        {"watch ends as asked", {"watch", "--interval", "1"}, SIGINT, 4, CliSuccess, 4, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VD_Reset();
        const int unit = plug();
        std::atomic<int> exchanges{0};
        std::atomic<int> signal{c.afterExchange == 0 ? c.signal : 0};
        CliHooks hooks;
        hooks.trace = [&](const ExchangeRecord &) {
            if (++exchanges == c.afterExchange)
                signal = c.signal;
        };
        hooks.pendingSignal = [&] { return signal.load(); };
        const ToolRun run = runTool(c.arguments, hooks);
        EXPECT_EQ(run.status, c.status) << context(run);
        EXPECT_EQ(VD_RequestCount(unit), c.requests) << context(run);
        EXPECT_EQ(VD_GetRegister(unit, 1), c.address);
        EXPECT_TRUE(hasText(run.err, c.message)) << context(run);
    }
}

// A save that fails at any step of writing the file: the message names the
// file and the reason, the exit status is 6, and the old file is as it was.
TEST_F(CliUnit, SaveThatCannotBeWrittenKeepsTheOldFile)
{
    plug();
    QTemporaryDir folder;
    const QString path = folder.filePath("unit.json");
    const QByteArray old = "the old file\n";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
    }
    for (const auto &[step, error] : {std::pair{safefile::Step::Write, ENOSPC}, std::pair{safefile::Step::Sync, EIO},
                                      std::pair{safefile::Step::Rename, EACCES}}) {
        SCOPED_TRACE(int(step));
        safefile::setFailureInjectionForTesting([step, error](safefile::Step at) { return at == step ? error : 0; });
        const ToolRun run = runTool({"save", path});
        safefile::setFailureInjectionForTesting({});
        EXPECT_EQ(run.status, CliFileError) << context(run);
        const QString written = testsInEnglish() ? ": could not write the file: " : ": не удалось записать файл: ";
        // Qt's text for the error, in the language installed (qtbase_*.qm).
        EXPECT_TRUE(run.err.startsWith("vk40rctl: " + path + written + qt_error_string(error)))
            << context(run);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), old);
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"unit.json"});
    }
}

// Standard output that cannot take the diff (a full disk): the user has not
// seen what would be written, so nothing is.
TEST_F(CliUnit, DiffThatCannotBeShownIsNotWritten)
{
    const int unit = plug();
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    FileDescriptorDevice device(full);
    QString errText;
    QTextStream out(&device);
    QTextStream err(&errText);
    const int status = runCli({"set", "modbus.address=9"}, out, err);
    ::close(full);
    EXPECT_EQ(status, CliFileError) << errText.toStdString();
    EXPECT_TRUE(hasText(errText, "стандартный вывод: не удалось записать: ")) << errText.toStdString();
    EXPECT_TRUE(hasText(errText, "ничего не записано")) << errText.toStdString();
    EXPECT_EQ(VD_RequestCount(unit), 3);
    EXPECT_EQ(VD_GetRegister(unit, 1), 1);
}

// Text the unit reports reaches the terminal with its control characters
// shown, never acted on (the unit list escapes them as it reads them).
TEST_F(CliUnit, ControlCharactersFromTheUnitAreShownEscaped)
{
    VD_SetLive(VD_PlugIdentified("SN\x1b[2J\x1b[31m", "1-1\nforged"), 0);
    struct Case {
        QStringList arguments;
        QString shown;
    };
    const Case cases[] = {
        {{"list"}, "SN\\x1b[2J\\x1b[31m, порт 1-1\\x0aforged\n"},
        {{"set", "modbus.address=2"}, "записано и проверено: SN\\x1b[2J\\x1b[31m, порт 1-1\\x0aforged\n"},
        {{"save", "/nonexistent-folder/x.json"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ToolRun run = runTool(c.arguments);
        EXPECT_TRUE(hasText(run.out, c.shown)) << context(run);
        EXPECT_FALSE(run.out.contains(QChar(0x1b))) << context(run);
        EXPECT_FALSE(run.err.contains(QChar(0x1b))) << context(run);
    }
    const ToolRun run = runTool({"--json", "list"});
    EXPECT_TRUE(run.out.contains("\"serial\": \"SN\\\\x1b[2J\\\\x1b[31m\"")) << context(run);
}

// watch --csv writes the window's counter log: the same header for this unit
// and its settings, and one row of the same columns per read.
TEST_F(CliUnit, WatchCsvIsTheCounterLog)
{
    const int unit = plug();
    const ToolRun run = runTool({"watch", "--csv", "--count", "2", "--interval", "1"});
    ASSERT_EQ(run.status, CliSuccess) << context(run);
    UnitInfo info;
    info.vendorId = 0x03eb;
    info.productId = 0x6127;
    info.serial = "VK40R-0001";
    info.busPath = "1-1";
    RegisterValues settings;
    for (const RegisterInfo &reg : registerMap())
        for (const RegisterRange &range : kSettingsReadRanges)
            if (range.contains(reg.number))
                settings.insert(reg.number, VD_GetRegister(unit, reg.number));
    CounterLogHeader header;
    header.toolVersion = VK_VERSION;
    header.unitLines = unitDescription(info);
    header.settings = settings;
    header.program = "vk40rctl watch";
    // The first line also says when it started.
    const QStringList expected = counterLogHeaderText(header).split('\n', Qt::SkipEmptyParts);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), expected.size() + 2) << context(run);
    EXPECT_TRUE(lines[0].startsWith(expected[0] + " started 20")) << context(run);
    EXPECT_EQ(lines.mid(1, expected.size() - 1), expected.mid(1)) << context(run);
    for (const QString &row : lines.mid(expected.size()))
        EXPECT_EQ(row.count(','), counterLogKeys().size()) << row.toStdString();
}

// The unit list's switch to another attached unit, and choosing a unit by
// its place in the list, without the tool around them.
TEST_F(CliUnit, ActiveUnitSwitchAndChoiceByIndex)
{
    plug();
    const int second = plug();
    DriverLibrary library;
    ASSERT_TRUE(bindDriverLibrary(library).ok());
    {
        UnitList units(library);
        UnitEvents events(units);
        std::mutex mutex;
        QList<quint64> announced;
        QObject::connect(&units, &UnitList::activeUnitChanged, [&](quint64 id) {
            std::lock_guard lock(mutex);
            announced << id;
        });
        auto lastAnnounced = [&] {
            std::lock_guard lock(mutex);
            return announced.isEmpty() ? quint64(0) : announced.last();
        };
        const auto soon = [] { return UnitEvents::Clock::now() + std::chrono::seconds(10); };
        ASSERT_EQ(units.start(), UnitList::StartOutcome::Started);
        ASSERT_EQ(events.waitForUnits(2, soon()), 2);
        VD_WaitIdle();
        const QList<UnitInfo> list = units.units();
        ASSERT_EQ(list.size(), 2);
        EXPECT_EQ(units.activeUnit().id, list[0].id);

        EXPECT_TRUE(units.setActiveUnit(list[1].id));
        EXPECT_EQ(units.activeUnit().id, list[1].id);
        EXPECT_EQ(lastAnnounced(), list[1].id);
        EXPECT_TRUE(units.units()[1].active);
        EXPECT_TRUE(units.statusText().startsWith("USB: Active Device:3EB"));

        // No such unit: the active one stays.
        EXPECT_FALSE(units.setActiveUnit(list[1].id + 100));
        EXPECT_FALSE(units.setActiveUnit(0));
        EXPECT_EQ(units.activeUnit().id, list[1].id);

        // The chosen unit leaves: the head of the list takes its place, announced.
        VD_Unplug(second);
        VD_WaitIdle();
        EXPECT_EQ(units.activeUnit().id, list[0].id);
        EXPECT_EQ(lastAnnounced(), list[0].id);

        SelectedUnit selected = selectUnit(units, events, UnitSelector{2, {}}, UnitEvents::Clock::now());
        EXPECT_FALSE(selected);
        EXPECT_TRUE(isText(selected.error, "устройства 2 нет: подсоединено 1"));

        // A unit that arrives while the choice waits is taken.
        plug();
        selected = selectUnit(units, events, UnitSelector{2, {}}, soon());
        ASSERT_TRUE(selected) << selected.error.toStdString();
        EXPECT_EQ(selected.index, 2);
        EXPECT_NE(selected.info.id, list[1].id);  // ids are never reused
        units.stop();
    }
    unloadDriverLibrary(library);
}

TEST(UnitSelector, ParsesIndexFromOne)
{
    QString error;
    EXPECT_EQ(parseUnitSelector("3", error)->index, 3);
    // Anything else may be a serial number or a port.
    EXPECT_EQ(parseUnitSelector("x", error)->index, 0);
    EXPECT_EQ(parseUnitSelector("1-1.5", error)->name, "1-1.5");
    for (const char *bad : {"0", "-1", "", " "}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseUnitSelector(bad, error));
        EXPECT_TRUE(error.startsWith("--unit: ")) << error.toStdString();
    }
}

} // namespace

int main(int argc, char **argv)
{
    // As vk40rctl's own main() does, in the test's language.
    setTestLocale();
    QCoreApplication app(argc, argv);
    installTranslationsFromEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
