// vk40rctl apply FILE --all | --each-new on virtual units, in-process: a
// result per unit whatever the others do, the exit status for the whole run,
// and labels where units are named.
#include <gtest/gtest.h>

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include "cli/cli.h"
#include "toolrun.h"
#include "device/journal.h"
#include "device/settingsfile.h"
#include "device/unitlabels.h"
#include "vdcontrol.h"

namespace {

// How a unit behaves when written.
enum class Unit { Good, Refuses, Leaves };

// Plugs a virtual unit and returns its id. A refusing unit refuses writes with code 3, which the
// tests later read back as exception_code 3.
int plugUnit(Unit behaviour)
{
    const int id = VD_Plug();
    VD_SetLive(id, 0);
    if (behaviour == Unit::Refuses)
        VD_RefuseWritesOf(id, 3);
    if (behaviour == Unit::Leaves)
        VD_UnplugAfterSends(id, 5);  // the read before (3), then two of its writes
    return id;
}

// Each test starts and ends with VD_Reset. It writes a settings file naming every writable
// setting, and points the journal and the labels at the temporary folder.
class CliBatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        VD_Reset();
        ASSERT_TRUE(folder.isValid());
        // The journal and the labels of this test alone.
        qputenv("XDG_DATA_HOME", folder.filePath("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", folder.filePath("config").toUtf8());
        file = folder.filePath("bench.json");
        // Every writable setting, Modbus address 42.
        RegisterValues values;
        for (const RegisterInfo &info : registerMap())
            if (info.writable)
                values.insert(info.number, info.isList() ? info.itemValue(0) : info.minimum);
        values[1] = 42;
        // writeFile returns an empty string on success.
        ASSERT_TRUE(settingsfile::writeFile(file, settingsfile::format(values, QDateTime::currentDateTimeUtc(), "t")).isEmpty());
    }
    // The variables are cleared so later tests do not use a folder that is removed along with the
    // fixture.
    void TearDown() override
    {
        VD_Reset();
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CONFIG_HOME");
    }

    QTemporaryDir folder;
    QString file;
};

struct AllCase {
    const char *name;
    QList<Unit> units;
    int status;
};

TEST_F(CliBatch, ApplyAllGivesEachUnitItsResultAndTheRunItsStatus)
{
    // One unit that is not verified makes the whole run CliExchangeFailed, while every unit still
    // gets its own result.
    const AllCase cases[] = {
        {"all verified", {Unit::Good, Unit::Good, Unit::Good}, CliSuccess},
        {"one refused, one left, the rest verified", {Unit::Good, Unit::Refuses, Unit::Leaves, Unit::Good}, CliExchangeFailed},
    };
    const QMap<Unit, QString> expected{
        {Unit::Good, "verified"}, {Unit::Refuses, "refused"}, {Unit::Leaves, "left"}};
    for (const AllCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting per case restarts the serials at VK40R-0001, so devices[k] matches the unit
        // with serial number k+1.
        VD_Reset();
        QList<int> devices;
        for (Unit unit : c.units)
            devices << plugUnit(unit);
        const ToolRun run = runTool({"--json", "apply", file, "--all"});
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        const QJsonObject result = QJsonDocument::fromJson(run.out.toUtf8()).object();
        const QJsonArray units = result.value("units").toArray();
        ASSERT_EQ(units.size(), c.units.size()) << run.out.toStdString();
        for (const QJsonValue &value : units) {
            const QJsonObject unit = value.toObject();
            // The serial maps to its index. For example, "VK40R-0003".mid(6) is "0003", which
            // gives 3, minus 1, so index 2.
            const int k = unit.value("serial").toString().mid(6).toInt() - 1;
            ASSERT_GE(k, 0);
            ASSERT_LT(k, c.units.size());
            EXPECT_EQ(unit.value("result").toString(), expected[c.units[k]]) << run.out.toStdString();
            if (c.units[k] == Unit::Refuses) {
                EXPECT_EQ(unit.value("exception_code").toInt(), 3);
                // A refused unit keeps its earlier address, not 42.
                EXPECT_NE(VD_GetRegister(devices[k], 1), 42);
            }
            if (c.units[k] == Unit::Good) {
                EXPECT_EQ(VD_GetRegister(devices[k], 1), 42);
            }
        }
        // The journal holds each written unit's result under the run's id.
        JournalQuery query;
        query.runId = result.value("run_id").toString();
        // There is one entry per unit under the run id, including units that refused or left.
        EXPECT_EQ(Journal().read(query).entries.size(), c.units.size());
    }
}

TEST_F(CliBatch, JournalEntriesOfAnAllRunCarryTheRunBeforeAfterAndEachUnitsResult)
{
    const QList<Unit> behaviours{Unit::Good, Unit::Refuses, Unit::Leaves};
    // Presets register 1 to 11, 12 and 13, so each entry's "before" value shows it was read from
    // its own unit.
    for (int k = 0; k < behaviours.size(); ++k)
        VD_SetRegister(plugUnit(behaviours[k]), 1, std::uint16_t(11 + k));
    const ToolRun run = runTool({"--json", "apply", file, "--all"});
    ASSERT_EQ(run.status, CliExchangeFailed) << run.err.toStdString();
    const QString runId = QJsonDocument::fromJson(run.out.toUtf8()).object().value("run_id").toString();
    ASSERT_FALSE(runId.isEmpty());

    JournalQuery query;
    query.runId = runId;
    const JournalReadResult read = Journal().read(query);
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    ASSERT_EQ(read.entries.size(), behaviours.size());
    const JournalResult::Kind expected[] = {JournalResult::Kind::Verified, JournalResult::Kind::Refused,
                                            JournalResult::Kind::Left};
    for (const JournalEntry &entry : read.entries) {
        const int k = entry.unit.serial.mid(6).toInt() - 1;
        ASSERT_TRUE(k >= 0 && k < behaviours.size()) << entry.unit.serial.toStdString();
        SCOPED_TRACE(entry.unit.serial.toStdString());
        EXPECT_EQ(entry.runId, runId);
        EXPECT_EQ(entry.program, "vk40rctl");
        EXPECT_EQ(entry.source.kind, JournalSource::Kind::File);
        EXPECT_EQ(entry.result.kind, expected[k]);
        // Every setting with the value read from that unit just before its write.
        ASSERT_FALSE(entry.changes.isEmpty());
        for (const JournalChange &change : entry.changes)
            EXPECT_TRUE(change.before.has_value()) << change.key.toStdString();
        const auto address = std::find_if(entry.changes.begin(), entry.changes.end(),
                                          [](const JournalChange &c) { return c.key == "modbus.address"; });
        ASSERT_NE(address, entry.changes.end());
        EXPECT_EQ(address->before, QString::number(11 + k));
        EXPECT_EQ(address->after, "42");
    }
    // The unit that left says what it had taken: the first two writes.
    const auto left = std::find_if(read.entries.begin(), read.entries.end(),
                                   [](const JournalEntry &e) { return e.result.kind == JournalResult::Kind::Left; });
    ASSERT_NE(left, read.entries.end());
    EXPECT_TRUE(left->result.writtenKeys.contains("modbus.address"));
    EXPECT_FALSE(left->result.writtenKeys.contains("can.speed"));
}

TEST_F(CliBatch, AJournalThatCannotBeWrittenStopsTheRunBeforeAnyUnitUnlessNoJournal)
{
    plugUnit(Unit::Good);
    plugUnit(Unit::Good);
    // The journal's folder would be below a file: it cannot be made.
    QFile blocker(folder.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_DATA_HOME", folder.filePath("blocker/data").toUtf8());
    // Both batch modes must stop at the journal. --wait 200 bounds how long --each-new waits.
    for (const QStringList &mode : {QStringList{"--all"}, QStringList{"--each-new", "--count", "1"}}) {
        SCOPED_TRACE(mode.join(' ').toStdString());
        const ToolRun run = runTool(QStringList{"apply", file, "--wait", "200"} + mode);
        EXPECT_EQ(run.status, CliFileError) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains("--no-journal")) << run.err.toStdString();
        // Neither unit received any request, so the journal check comes before any exchange.
        EXPECT_EQ(VD_RequestCount(1) + VD_RequestCount(2), 0);
    }
    const ToolRun run = runTool({"apply", file, "--all", "--no-journal"});
    EXPECT_EQ(run.status, CliSuccess) << run.err.toStdString();
    // Two "ГОДЕН" rows, counted with their padding, show that both units were verified.
    EXPECT_EQ(run.out.count("ГОДЕН    "), 2) << run.out.toStdString();
    EXPECT_EQ(VD_GetRegister(1, 1), 42);
    EXPECT_EQ(VD_GetRegister(2, 1), 42);
}

TEST_F(CliBatch, EachNewWritesUnitsAsTheyArriveUntilTheCount)
{
    const int already = plugUnit(Unit::Good);
    VD_SetRegister(already, 1, 7);
    // Units are plugged while the tool waits for them (its event loop runs).
    const QList<Unit> arrivals{Unit::Good, Unit::Refuses, Unit::Good};
    int plugged = 0;
    CliHooks hooks;
    // Called repeatedly during the run. It plugs the next arrival only from inside a nested event
    // loop, that is, while the tool waits, one per call until all three are in.
    hooks.pendingSignal = [&] {
        if (QThread::currentThread()->loopLevel() > 0 && plugged < arrivals.size())
            plugUnit(arrivals[plugged++]);
        return 0;
    };
    const ToolRun run = runTool({"apply", file, "--each-new", "--count", "3", "--wait", "200"}, hooks);
    // The arrivals get ids 2, 3 and 4. --count 3 takes all three, and the refusing one, id 3,
    // shows as VK40R-0003 at port 1-3, making the run CliExchangeFailed.
    EXPECT_EQ(run.status, CliExchangeFailed) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(run.out.count("ГОДЕН    "), 2) << run.out.toStdString();
    EXPECT_EQ(run.out.count("НЕ ГОДЕН"), 1) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("VK40R-0003, порт 1-3: отклонено")) << run.out.toStdString();
    EXPECT_EQ(VD_GetRegister(already, 1), 7) << "a unit attached before the run is not new";
}

TEST_F(CliBatch, LabelNamesTheUnitInListAndUnit)
{
    plugUnit(Unit::Good);
    plugUnit(Unit::Good);
    UnitLabels labels;
    // The label is saved under XDG_CONFIG_HOME. --unit matches it whatever the letter case, as the
    // mixed-case "стенд 3, СЛЕВА" below shows.
    ASSERT_TRUE(labels.setLabel("VK40R-0002", "Стенд 3, слева"));
    ASSERT_TRUE(labels.save());
    ToolRun run = runTool({"list"});
    EXPECT_TRUE(run.out.contains("VK40R-0002, порт 1-2  «Стенд 3, слева»\n")) << run.out.toStdString();
    run = runTool({"--unit", "стенд 3, СЛЕВА", "set", "modbus.address=9"});
    EXPECT_EQ(run.status, CliSuccess) << run.err.toStdString();
    EXPECT_EQ(VD_GetRegister(2, 1), 9);
    EXPECT_NE(VD_GetRegister(1, 1), 9);
}

TEST_F(CliBatch, ManyUnitsNeedAFileNamingEverySetting)
{
    plugUnit(Unit::Good);
    const QString partial = folder.filePath("partial.json");
    // The partial file names only register 1. With --all it is refused before any request reaches
    // the unit.
    ASSERT_TRUE(settingsfile::writeFile(partial, settingsfile::format({{1, 5}}, QDateTime::currentDateTimeUtc(), "t")).isEmpty());
    const ToolRun run = runTool({"apply", partial, "--all"});
    EXPECT_EQ(run.status, CliFileError);
    EXPECT_EQ(VD_RequestCount(1), 0);
    // --dry-run with --all, and --count without --each-new, are both usage errors.
    EXPECT_EQ(runTool({"apply", file, "--all", "--dry-run"}).status, CliUsage);
    EXPECT_EQ(runTool({"apply", file, "--count", "2"}).status, CliUsage);
}

} // namespace
