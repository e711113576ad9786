// One settings file to many virtual units: each unit's own result, whatever
// the others do, and each-new mode as a bench uses it.
#include <QTemporaryDir>
#include <QTest>

#include "device/batchapply.h"
#include "device/unitworkflow.h"
#include "virtualunits.h"

namespace {

// Upper bound for every wait on the batch's asynchronous work. qWaitFor returns false once it
// passes, so a stuck run fails its ASSERT instead of hanging the suite.
constexpr int kWaitMs = 10000;

using Kind = BatchUnitResult::Kind;

// Each test gets a started virtual unit list, a UnitWorkflows set built on it and a BatchApply
// over both. Every finished signal is counted, so a test can wait for the end of a run it started.
class BatchApplyTest : public VirtualUnitsTest {
protected:
    void SetUp() override
    {
        VirtualUnitsTest::SetUp();
        // The list must be running before the workflows and the batch are built on it. The ASSERT
        // ends SetUp, so no test body runs on a list that did not start.
        ASSERT_EQ(units->start(), UnitList::StartOutcome::Started);
        workflows = std::make_unique<UnitWorkflows>(library, *units);
        batch = std::make_unique<BatchApply>(library, *units, *workflows);
        // A counter rather than a flag lets waitFinished(count) wait for the n-th end of a run.
        QObject::connect(batch.get(), &BatchApply::finished, [this] { ++finishedCount; });
    }
    void TearDown() override
    {
        // The objects are released in reverse order of construction. The batch holds the workflows
        // and the units, so it goes first, and the base class removes the units last.
        batch.reset();
        workflows.reset();
        VirtualUnitsTest::TearDown();
    }

    // Every writable setting as the unit holds it, with a new Modbus address.
    BatchPlan plan(int device)
    {
        // Reads every setting synchronously through a blocking workflow. A failed read is only
        // reported by EXPECT_TRUE: the plan is still built from whatever the result holds.
        BlockingUnitWorkflow reader(library, *units, idOf(device));
        const OperationResult read = reader.readSettings();
        EXPECT_TRUE(read.ok());
        BatchPlan plan;
        for (const RegisterInfo &info : registerMap())
            if (info.writable)
                plan.values.insert(info.number, read.values.value(info.number));
        // Only modbus.address differs from what the unit holds. A written unit is therefore known
        // by kNewAddress (42), and a refused one by the address it kept.
        plan.values[findRegister(QStringLiteral("modbus.address"))->number] = kNewAddress;
        plan.fileName = QStringLiteral("bench.vk40r");
        // The journal records fileName and a digest of fileContents as the run's source. The
        // journal test checks the name and a 64-character sha256 hex text.
        plan.fileContents = "modbus.address=42\n";
        return plan;
    }
    // Finds the unit list's id by serial, formatted as "VK40R-%04d", so device 3 is "VK40R-0003".
    // Returns 0 when no listed unit has that serial.
    quint64 idOf(int device) const
    {
        const QList<UnitInfo> list = units->units();
        for (const UnitInfo &unit : list)
            if (unit.serial == QString::asprintf("VK40R-%04d", device))
                return unit.id;
        return 0;
    }
    // Reads the register straight from the virtual device, past every workflow, so a check sees
    // what the unit really holds.
    static std::uint16_t addressOf(int device) { return VD_GetRegister(device, addressRegister()); }
    static std::uint16_t addressRegister() { return findRegister(QStringLiteral("modbus.address"))->number; }
    // qWaitFor keeps the event loop running, which is how the batch's finished signal reaches the
    // counter while the test waits.
    bool waitFinished(int count = 1) { return QTest::qWaitFor([&] { return finishedCount >= count; }, kWaitMs); }

    static constexpr std::uint16_t kNewAddress = 42;
    std::unique_ptr<UnitWorkflows> workflows;
    std::unique_ptr<BatchApply> batch;
    int finishedCount = 0;
};

// One row of the fault table. The rows that expect Verified set both refuseCode and unplugAfter to
// 0.
struct Fault {
    const char *name;
    int refuseCode;   // VD_RefuseWritesOf
    int unplugAfter;  // VD_UnplugAfterSends
    Kind expected;
};

TEST_F(BatchApplyTest, EachUnitHasItsOwnResultWhateverTheOthersDo)
{
    // Unit 2 refuses, unit 3 leaves after its second request, the rest are written and verified.
    const Fault faults[] = {
        {"verified", 0, 0, Kind::Verified},
        {"refused", 3, 0, Kind::Refused},
        {"left", 0, 2, Kind::Left},
        {"verified", 0, 0, Kind::Verified},
        {"verified", 0, 0, Kind::Verified},
    };
    // One virtual unit is plugged per table row, so devices[k] pairs with faults[k].
    QList<int> devices;
    for (std::size_t k = 0; k < std::size(faults); ++k) {
        const int device = plug();
        VD_SetLive(device, 0);
        devices << device;
    }
    // The plan is read from the first unit before any fault is set, so that read succeeds.
    const BatchPlan values = plan(devices[0]);
    QList<quint64> ids;
    for (int k = 0; k < devices.size(); ++k) {
        // The faults are set after the plan is read. The ids are listed in table order, and
        // results()[k] is checked against faults[k] below.
        VD_RefuseWritesOf(devices[k], faults[k].refuseCode);
        VD_UnplugAfterSends(devices[k], faults[k].unplugAfter);
        ids << idOf(devices[k]);
    }
    // Results are checked in the order the ids were given, one per unit, whatever happened to the
    // other units.
    batch->start(values, ids);
    EXPECT_EQ(finishedCount, 0) << "start() returns at once";
    ASSERT_TRUE(waitFinished());
    // One result per unit given, even for the units that refused or left.
    ASSERT_EQ(batch->results().size(), devices.size());
    for (int k = 0; k < devices.size(); ++k) {
        const BatchUnitResult &result = batch->results()[k];
        SCOPED_TRACE(faults[k].name);
        EXPECT_EQ(result.kind, faults[k].expected) << result.reason.toStdString();
        EXPECT_EQ(result.serial, QString::asprintf("VK40R-%04d", devices[k]));
        if (faults[k].expected == Kind::Verified) {
            EXPECT_EQ(addressOf(devices[k]), kNewAddress);
        }
        if (faults[k].expected == Kind::Refused) {
            EXPECT_EQ(result.exceptionCode, 3);
            EXPECT_FALSE(result.refusedSettings.isEmpty());
            EXPECT_NE(addressOf(devices[k]), kNewAddress) << "a refused unit keeps what it held";
        }
        if (faults[k].expected == Kind::Left) {
            EXPECT_FALSE(result.reason.isEmpty());
        }
    }
    // The three verified rows count as succeeded, and the refused and left rows as the two
    // failures.
    EXPECT_EQ(batch->succeeded(), 3);
    EXPECT_EQ(batch->failed(), 2);
    EXPECT_FALSE(batch->allSucceeded());
}

TEST_F(BatchApplyTest, EachResultIsRecordedInTheJournalUnderTheRunId)
{
    // The journal and the labels file live in the temporary folder, which is removed when the test
    // ends.
    QTemporaryDir folder;
    JournalSettings settings;
    settings.path = folder.filePath(QStringLiteral("journal.jsonl"));
    auto journal = std::make_shared<Journal>(settings);
    batch->setJournal(journal);
    const int good = plug();
    const int refusing = plug();
    // Writes to this unit are refused with exception code 2, so its journal entry must record
    // Refused.
    VD_RefuseWritesOf(refusing, 2);
    UnitLabels labels(folder.filePath(QStringLiteral("labels.json")));
    // The test expects the first plugged unit to carry serial VK40R-0001, and labels only that
    // one. The refusing unit's entry must have an empty label.
    ASSERT_TRUE(labels.setLabel(QStringLiteral("VK40R-0001"), QStringLiteral("Стенд 3, слева")));
    batch->setLabels(labels);
    const BatchPlan values = plan(good);
    batch->start(values, {idOf(good), idOf(refusing)});
    ASSERT_TRUE(waitFinished());

    JournalQuery query;
    // Filtering by this run's id must give exactly this run's two entries, one per unit.
    query.runId = batch->runId();
    const JournalReadResult read = journal->read(query);
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    ASSERT_EQ(read.entries.size(), 2);
    for (const JournalEntry &entry : read.entries) {
        EXPECT_EQ(entry.source.fileName, QStringLiteral("bench.vk40r"));
        EXPECT_EQ(entry.source.sha256.size(), 64);
        const bool isGood = entry.unit.serial == QStringLiteral("VK40R-0001");
        EXPECT_EQ(entry.unit.label, isGood ? QStringLiteral("Стенд 3, слева") : QString());
        EXPECT_EQ(entry.result.kind, isGood ? JournalResult::Kind::Verified : JournalResult::Kind::Refused);
    }
    // Each result carries the id of its journal entry; a value above 0 shows that an entry was
    // written for it.
    for (const BatchUnitResult &result : batch->results())
        EXPECT_GT(result.journalEntryId, 0u);
}

TEST_F(BatchApplyTest, EachNewWritesArrivalsOnceUnlessAskedAgain)
{
    // The unit the plan is read from is unplugged before each-new mode starts, so the only
    // arrivals the mode sees are the two plugged after it.
    const BatchPlan values = [&] {
        const int first = plug();
        BatchPlan p = plan(first);
        VD_Unplug(first);
        settle();
        return p;
    }();
    batch->startEachNew(values);
    // Explicit serials and bus paths let the same unit be plugged in again later with the same
    // identity.
    const int a = VD_PlugIdentified("VK40R-0100", "1-5");
    const int b = VD_PlugIdentified("VK40R-0101", "1-6");
    // Each-new mode keeps running after writing, so the test waits on the succeeded count rather
    // than on finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return batch->succeeded() == 2; }, kWaitMs));
    EXPECT_EQ(VD_GetRegister(a, addressRegister()), kNewAddress);
    EXPECT_EQ(VD_GetRegister(b, addressRegister()), kNewAddress);

    // The same unit plugged in again is not written again ...
    VD_SetRegister(a, addressRegister(), 7);
    VD_Unplug(a);
    settle();
    const int again = VD_PlugIdentified("VK40R-0100", "1-5");
    // The register is set to 7 again on the new plug, so that any write by the batch would show as
    // kNewAddress instead of 7.
    VD_SetRegister(again, addressRegister(), 7);
    // The return of a unit already written adds a third result, of kind Skipped. The 50 ms wait
    // that follows gives an unwanted write time to land before the check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return batch->results().size() == 3; }, kWaitMs));
    EXPECT_EQ(batch->results().last().kind, Kind::Skipped);
    QTest::qWait(50);
    EXPECT_EQ(VD_GetRegister(again, addressRegister()), 7);
    // ... unless the user asks.
    batch->rewrite(batch->results().last().unitId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return batch->results().last().kind == Kind::Verified; }, kWaitMs));
    EXPECT_EQ(VD_GetRegister(again, addressRegister()), kNewAddress);

    // Each-new mode runs until stop(), which ends the run with finished.
    EXPECT_TRUE(batch->isRunning());
    batch->stop();
    ASSERT_TRUE(waitFinished());
    EXPECT_FALSE(batch->isRunning());
}

// With a count of 1, the run ends by itself after one result. The unit the plan was read from
// stays plugged throughout.
TEST_F(BatchApplyTest, EachNewStopsAfterCount)
{
    const int first = plug();
    const BatchPlan values = plan(first);
    batch->startEachNew(values, 1);
    plug();
    ASSERT_TRUE(waitFinished());
    ASSERT_EQ(batch->results().size(), 1);
    EXPECT_EQ(batch->results()[0].kind, Kind::Verified);
    plug();
    settle();
    // The unit plugged after the count is reached adds no result.
    EXPECT_EQ(batch->results().size(), 1) << "no unit is taken after the count";
}

} // namespace
