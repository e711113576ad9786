// The unit workflow on virtual units: what each operation sends and how many
// exchanges it takes, Apply's read-back and comparison, operations bound to
// their unit, and the non-blocking workflow's replies and order.
#include "virtualunits.h"

#include <QCoreApplication>
#include <QTest>
#include <functional>

#include "device/outcometext.h"
#include "device/unitworkflow.h"

namespace {

using Kind = ExchangeFailure::Kind;
using Outcome = ApplyResult::Outcome;

constexpr int kWaitMs = 60000;  // a limit for a broken build, never a measure

// A value for every settings register the tests write, keyed by register; register 1 goes from the
// unit's 1 to 17 and register 23 from 1000 to 1500, which later tests check.
RegisterValues newSettings()
{
    return {{1, 17}, {2, 5}, {4, 1}, {5, 1}, {6, 300}, {23, 1500}, {24, 3}, {25, 20}, {26, 4}, {27, 500}, {28, 2500}};
}

// The first byte and register of each request a unit received from `from` on: "03 0001".
QStringList requestHeads(int device, int from = 0)
{
    // Starting at `from` lets a test look only at the requests sent after a point it recorded.
    QStringList heads;
    for (int i = from; i < VD_RequestCount(device); ++i) {
        std::uint8_t r[256];
        // Requests shorter than three bytes have no full head and are skipped; each head is the
        // first byte, then the next two as four hex digits.
        if (VD_Request(device, i, r, 256) >= 3)
            heads << QStringLiteral("%1 %2%3")
                         .arg(r[0], 2, 16, QLatin1Char('0'))
                         .arg(r[1], 2, 16, QLatin1Char('0'))
                         .arg(r[2], 2, 16, QLatin1Char('0'));
    }
    return heads;
}

// Between the core and the module: after the apply marker has reached a
// unit, it puts one register back, as a unit that confirms a write and
// keeps its old value.
struct KeepOld {
    // The transfer function this wrapper replaces, which every call is forwarded to.
    static inline wdapi::WDU_TransferBulk_t module = nullptr;
    static inline std::atomic<int> device{0};
    static inline std::atomic<int> reg{0};
    static inline std::atomic<int> value{0};
    static wdapi::Status transfer(void *handle, std::uint32_t pipe, std::uint32_t read, std::uint32_t options,
                                  void *buffer, std::uint32_t length, std::uint32_t *transferred, std::uint32_t timeoutMs)
    {
        const auto *bytes = static_cast<const std::uint8_t *>(buffer);
        // Only a write whose first three bytes match the "06 0013" head counts as the apply
        // marker.
        const bool marker = !read && bytes[0] == 0x06 && bytes[1] == 0x00 && bytes[2] == 0x13;
        // The marker is forwarded first, so the unit confirms it before the register is set back,
        // and the read-back that follows sees the old value.
        const wdapi::Status status = module(handle, pipe, read, options, buffer, length, transferred, timeoutMs);
        // A register of 0 turns the wrapper into a plain pass-through.
        if (marker && reg)
            VD_SetRegister(device, std::uint16_t(reg.load()), std::uint16_t(value.load()));
        return status;
    }
};

class BlockingWorkflowTest : public VirtualUnitsTest {
protected:
    void SetUp() override
    {
        VirtualUnitsTest::SetUp();
        // Starting the list before plugging means the plug arrives as a change the list picks up,
        // making the new unit the active one.
        ASSERT_EQ(units->start(), UnitList::StartOutcome::Started);
        unit = plug();
        VD_SetLive(unit, 0);
        unitId = units->activeUnit().id;
    }

    int unit = 0;
    quint64 unitId = 0;
};

TEST_F(BlockingWorkflowTest, EachOperationMakesTheFewestExchanges)
{
    struct Case {
        const char *name;
        // The count is compared with the number of request heads expected, so each exchange must
        // be exactly one request.
        std::function<int(BlockingUnitWorkflow &)> run;  // returns the exchanges it counted
        QStringList requests;
    };
    // Adjacent registers share one request: 21 and 22 are read by one request at 0x15, while 1 and
    // 30 take two. A partial apply first reads the three settings blocks, then writes them, sends
    // the marker and reads them back: ten exchanges in all.
    const Case cases[] = {
        {"settings", [](BlockingUnitWorkflow &w) { return w.readSettings().exchanges; },
         {"03 0001", "03 0004", "03 0017"}},
        {"live values", [](BlockingUnitWorkflow &w) { return w.readLiveValues().exchanges; }, {"03 001e", "03 0014"}},
        {"full read", [](BlockingUnitWorkflow &w) { return w.readSettingsAndLiveValues().exchanges; },
         {"03 0001", "03 0004", "03 0017", "03 001e", "03 0014"}},
        {"get one key", [](BlockingUnitWorkflow &w) { return w.readRegisters({23}).exchanges; }, {"03 0017"}},
        {"get the packet count", [](BlockingUnitWorkflow &w) { return w.readRegisters({21, 22}).exchanges; },
         {"03 0015"}},
        {"get two keys apart", [](BlockingUnitWorkflow &w) { return w.readRegisters({1, 30}).exchanges; },
         {"03 0001", "03 001e"}},
        {"apply a complete file: no read before the writes",
         [](BlockingUnitWorkflow &w) { return w.applySettings(newSettings()).exchanges(); },
         {"10 0001", "10 0004", "10 0017", "06 0013", "03 0001", "03 0004", "03 0017"}},
        {"apply some settings: the rest read first",
         [](BlockingUnitWorkflow &w) { return w.applyChanges({{23, 900}}).exchanges(); },
         {"03 0001", "03 0004", "03 0017", "10 0001", "10 0004", "10 0017", "06 0013", "03 0001", "03 0004",
          "03 0017"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh workflow per case, and `from` recorded before it runs, so each case is judged
        // only by its own requests.
        BlockingUnitWorkflow workflow(library, *units, unitId);
        const int from = VD_RequestCount(unit);
        EXPECT_EQ(c.run(workflow), c.requests.size());
        EXPECT_EQ(requestHeads(unit, from), c.requests);
    }
}

TEST_F(BlockingWorkflowTest, ReadRegistersReadsOnlyWhatItNames)
{
    VD_SetRegister(unit, 21, 0x0001);
    VD_SetRegister(unit, 22, 0x0002);
    BlockingUnitWorkflow workflow(library, *units, unitId);
    // Duplicates and order in the request do not matter: three keys give two values, keyed in
    // register order.
    const OperationResult result = workflow.readRegisters({22, 21, 22});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.values, (RegisterValues{{21, 1}, {22, 2}}));
    // A gap of registers the map does not know is never read across.
    EXPECT_EQ(Operation::readRegisters({2, 4}).steps.size(), 2);
    // 20 and 23 share one step, unlike 2 and 4.
    EXPECT_EQ(Operation::readRegisters({20, 23}).steps.size(), 1);
}

TEST_F(BlockingWorkflowTest, ApplyReadsBackAndNamesEachSettingNotTaken)
{
    // The library's bulk transfer is swapped for the wrapper, which still forwards to the module
    // it replaced.
    KeepOld::module = library.WDU_TransferBulk;
    KeepOld::device = unit;
    KeepOld::reg = 23;
    KeepOld::value = 1000;
    library.WDU_TransferBulk = &KeepOld::transfer;

    BlockingUnitWorkflow workflow(library, *units, unitId);
    const ApplyResult result = workflow.applySettings(newSettings());
    // Disarmed before the second apply, which must then be taken as written.
    KeepOld::reg = 0;
    EXPECT_EQ(result.outcome(), Outcome::NotTaken);
    // Each mismatch holds the register, the value written and the value read back.
    EXPECT_EQ(result.mismatches, (QList<SettingMismatch>{{23, 1500, 1000}}));
    // The marker itself was confirmed; only the read-back shows the unit kept its old value.
    EXPECT_TRUE(result.applyCommandConfirmed());
    const ApplyMessage message = applyMessage(result, library);
    EXPECT_EQ(message.kind, ApplyMessage::Kind::NotTaken);
    EXPECT_TRUE(message.text.contains(QStringLiteral("«Таймаут, мс»: записано 1500, в устройстве осталось 1000")))
        << message.text.toStdString();
    // The same mismatch named by settings key instead of display label.
    EXPECT_TRUE(applyMessage(result, library, {}, SettingNaming::Key)
                    .text.contains(QStringLiteral("modbus.timeout: записано 1500, в устройстве осталось 1000")));

    // Taken as written: nothing to say.
    const ApplyResult again = workflow.applySettings(newSettings());
    EXPECT_EQ(again.outcome(), Outcome::Applied);
    EXPECT_EQ(applyMessage(again, library).kind, ApplyMessage::Kind::None);
}

TEST_F(BlockingWorkflowTest, RunsOnItsOwnUnitWhicheverIsActive)
{
    const int other = plug();
    BlockingUnitWorkflow workflow(library, *units, unitId);
    // The last unit in the list is the one just plugged; making it active must not redirect a
    // workflow bound to unitId.
    ASSERT_TRUE(units->setActiveUnit(units->units().last().id));
    ASSERT_NE(units->activeUnit().id, unitId);

    const ApplyResult result = workflow.applySettings(newSettings());
    EXPECT_EQ(result.outcome(), Outcome::Applied);
    EXPECT_EQ(result.unitId, unitId);
    EXPECT_EQ(VD_GetRegister(unit, 23), 1500);
    EXPECT_EQ(VD_RequestCount(other), 0);
    // 1000 is the virtual unit's value for register 23 before any write, so the other unit was
    // left untouched.
    EXPECT_EQ(VD_GetRegister(other, 23), 1000);
}

TEST_F(BlockingWorkflowTest, UnitLeavingMidApplyIsReportedWithWhatWasWritten)
{
    const int other = plug();
    BlockingUnitWorkflow workflow(library, *units, unitId);
    int exchanges = 0;
    // Called after each exchange; after the second one the unit is unplugged and VD_WaitIdle waits
    // for that before the third request goes out.
    workflow.setTrace([&](const ExchangeRecord &) {
        if (++exchanges == 2 && VD_Unplug(unit))
            VD_WaitIdle();
    });
    const ApplyResult result = workflow.applySettings(newSettings());
    EXPECT_EQ(result.outcome(), Outcome::PartlyWritten);
    EXPECT_EQ(result.failure().kind, Kind::NoUnit);
    // The two write requests that got through cover registers 1 and 2, then 4 to 6; the rest of
    // the settings never reached the unit.
    EXPECT_EQ(result.writtenSettings(), (QList<std::uint16_t>{1, 2, 4, 5, 6}));
    EXPECT_EQ(result.unwrittenSettings(), (QList<std::uint16_t>{23, 25, 24, 26, 27, 28}));
    EXPECT_EQ(VD_RequestCount(other), 0);

    // The third argument names the unit, and the text must include it.
    const ApplyMessage message = applyMessage(result, library, QStringLiteral("VK40R-0001, порт 1-1"));
    EXPECT_EQ(message.kind, ApplyMessage::Kind::Interrupted);
    for (const char *part : {"отсоединено во время записи", "Записаны: «Адрес устройства», «Скорость, кбит/с», «Четность»",
                             "Не записаны: «Таймаут, мс»", "Команда применения настроек не отправлена",
                             "VK40R-0001, порт 1-1"})
        EXPECT_TRUE(message.text.contains(QString::fromUtf8(part))) << part << "\n" << message.text.toStdString();
}

TEST_F(BlockingWorkflowTest, StopEndsItBeforeTheNextRequest)
{
    BlockingUnitWorkflow workflow(library, *units, unitId);
    std::stop_source stop;
    // Stop is requested on the first exchange, so the check before the second request ends the
    // apply after one write.
    workflow.setTrace([&](const ExchangeRecord &) { stop.request_stop(); });
    const ApplyResult result = workflow.applySettings(newSettings(), BlockingUnitWorkflow::ReadBack::Settings,
                                                      stop.get_token());
    EXPECT_EQ(result.failure().kind, Kind::Dropped);
    EXPECT_EQ(result.write.exchanges, 1);
    EXPECT_EQ(VD_RequestCount(unit), 1);
    // Register 1 would be 17 if the settings had been applied; 1 is the unit's own value.
    EXPECT_EQ(VD_GetRegister(unit, 1), 1);  // nothing applied
    EXPECT_EQ(applyMessage(result, library).kind, ApplyMessage::Kind::Interrupted);
}

TEST_F(BlockingWorkflowTest, InvalidValuesSendNothing)
{
    BlockingUnitWorkflow workflow(library, *units, unitId);
    RegisterValues values = newSettings();
    // 0 is rejected for register 1 before anything is sent, so the unit sees no request.
    values[1] = 0;
    const ApplyResult result = workflow.applySettings(values);
    EXPECT_EQ(result.outcome(), Outcome::NothingWritten);
    EXPECT_EQ(result.failure().kind, Kind::InvalidValues);
    EXPECT_EQ(VD_RequestCount(unit), 0);
    const ApplyMessage message = applyMessage(result, library);
    EXPECT_EQ(message.kind, ApplyMessage::Kind::Invalid);
    EXPECT_TRUE(message.text.contains(QStringLiteral("«Адрес устройства»"))) << message.text.toStdString();
}

// ---- the non-blocking workflow

class WorkflowTest : public BlockingWorkflowTest {
protected:
    void SetUp() override
    {
        BlockingWorkflowTest::SetUp();
        workflows = std::make_unique<UnitWorkflows>(library, *units);
        workflow = workflows->workflowFor(unitId);
        ASSERT_NE(workflow, nullptr);
        // Each finished read or apply is logged with its `latest` flag, so tests can check both
        // the order of replies and which one counts as the unit's current state.
        QObject::connect(workflow, &UnitWorkflow::readFinished, &receiver,
                         [this](const OperationResult &r, bool latest) {
                             events << (latest ? QStringLiteral("read+settings") : QStringLiteral("read"));
                             reads << r;
                         });
        QObject::connect(workflow, &UnitWorkflow::applyFinished, &receiver,
                         [this](const ApplyResult &r, bool latest) {
                             events << (latest ? QStringLiteral("apply+read-back") : QStringLiteral("apply"));
                             applies << r;
                         });
    }
    void TearDown() override
    {
        // Workflows go first, while the unit list and driver library they were built on still
        // exist.
        workflows.reset();
        BlockingWorkflowTest::TearDown();
    }
    // qWaitFor keeps processing events while it waits, so the queued signals reach the lambdas
    // above.
    static bool waitFor(const std::function<bool()> &cond) { return QTest::qWaitFor(cond, kWaitMs); }

    QObject receiver;
    std::unique_ptr<UnitWorkflows> workflows;
    UnitWorkflow *workflow = nullptr;
    QStringList events;
    QList<OperationResult> reads;
    QList<ApplyResult> applies;
};

TEST_F(WorkflowTest, ApplyReturnsAtOnceAndItsReadBackIsTheLastFullRead)
{
    // A full read under way when the Apply is asked for (the case of a
    // display that would contradict the unit): the Apply's read-back comes
    // after it, and only the read-back counts as the unit's settings.
    workflow->setTimeout(10000);
    // Slow answers keep the full read under way when the Apply is asked for.
    VD_DelayAnswer(100);
    workflow->startPolling();
    workflow->requestFullRead();
    ASSERT_TRUE(waitFor([&] { return VD_RequestCount(unit) >= 1; }));
    UnitReply *reply = workflow->applySettings(newSettings());
    EXPECT_TRUE(workflow->isApplying());
    EXPECT_FALSE(reply->isFinished());
    bool finished = false;
    QObject::connect(reply, &UnitReply::finished, &receiver, [&] { finished = true; });
    ASSERT_TRUE(waitFor([&] { return finished; }));
    VD_DelayAnswer(0);
    EXPECT_FALSE(workflow->isApplying());
    // The earlier full read reports without `latest`; only the Apply's read-back carries it.
    EXPECT_EQ(events, (QStringList{"read", "apply+read-back"}));
    EXPECT_TRUE(reply->applyResult().ok());
    EXPECT_EQ(reply->readResult().values.value(23), 1500);
    EXPECT_FALSE(workflow->isFullReadPending());
    delete reply;
}

TEST_F(WorkflowTest, NoPollWhileAnApplyIsOnItsWay)
{
    workflow->setTimeout(10000);
    VD_DelayAnswer(50);
    // A 1 ms poll interval would slip a poll between the Apply's exchanges if polling were not
    // held back.
    workflow->setPollInterval(1);
    UnitReply *reply = workflow->applySettings(newSettings());
    workflow->startPolling();
    bool finished = false;
    QObject::connect(reply, &UnitReply::finished, &receiver, [&] { finished = true; });
    ASSERT_TRUE(waitFor([&] { return finished; }));
    // The Apply's seven exchanges came first, all of them; the poll after.
    const QStringList heads = requestHeads(unit);
    ASSERT_GE(heads.size(), 7);
    EXPECT_EQ(heads.mid(0, 7), (QStringList{"10 0001", "10 0004", "10 0017", "06 0013", "03 0001", "03 0004",
                                            "03 0017"}));
    // Waiting for a read proves the poll did run once the Apply had finished.
    ASSERT_TRUE(waitFor([&] { return !reads.isEmpty(); }));
    VD_DelayAnswer(0);
    EXPECT_EQ(events.first(), QStringLiteral("apply+read-back"));
    delete reply;
}

TEST_F(WorkflowTest, DroppedOperationsSendNothingAndSaySo)
{
    workflow->setTimeout(10000);
    // A 200 ms answer delay leaves the read's first request unanswered while the Apply is queued
    // and then dropped.
    VD_DelayAnswer(200);
    UnitReply *read = workflow->readLiveValues();
    ASSERT_TRUE(waitFor([&] { return VD_RequestCount(unit) >= 1; }));
    UnitReply *apply = workflow->applySettings(newSettings());
    workflow->dropOperations();
    ASSERT_TRUE(waitFor([&] { return read->isFinished() && apply->isFinished(); }));
    VD_DelayAnswer(0);
    EXPECT_EQ(read->readResult().failure.kind, Kind::Dropped);
    EXPECT_EQ(apply->applyResult().outcome(), Outcome::NothingWritten);
    EXPECT_EQ(apply->applyResult().failure().kind, Kind::Dropped);
    // The read was dropped after its first request and the Apply before any, so register 1 stays
    // at 1.
    EXPECT_EQ(VD_RequestCount(unit), 1);  // the first request of the read, no more
    EXPECT_EQ(VD_GetRegister(unit, 1), 1);
    delete read;
    delete apply;
}

TEST_F(WorkflowTest, UnitThatLeavesTakesItsWorkflowAndEveryReplyFinishes)
{
    workflow->setTimeout(10000);
    VD_DelayAnswer(100);
    UnitReply *apply = workflow->applySettings(newSettings());
    // QPointer turns null once the workflow object is deleted, which is how its removal with the
    // unit is seen.
    QPointer<UnitWorkflow> gone = workflow;
    // Two requests means at least one settings write reached the unit before the unplug.
    ASSERT_TRUE(waitFor([&] { return VD_RequestCount(unit) >= 2; }));
    VD_Unplug(unit);
    ASSERT_TRUE(waitFor([&] { return apply->isFinished() && !gone; }));
    VD_DelayAnswer(0);
    EXPECT_EQ(workflows->find(unitId), nullptr);
    const ApplyResult &result = apply->applyResult();
    EXPECT_NE(result.outcome(), Outcome::Applied);
    EXPECT_NE(result.outcome(), Outcome::NothingWritten);
    // Neither Applied nor NothingWritten, with some settings written: the Apply was cut off
    // partway.
    EXPECT_FALSE(result.writtenSettings().isEmpty());
    delete apply;
}

TEST_F(WorkflowTest, OneWorkflowPerUnitRunsBesideTheOthers)
{
    const int other = plug();
    const quint64 otherId = units->units().last().id;
    UnitWorkflow *second = workflows->workflowFor(otherId);
    ASSERT_NE(second, workflow);
    // Asking again for the same unit returns the same workflow.
    EXPECT_EQ(workflows->workflowFor(otherId), second);
    RegisterValues otherSettings = newSettings();
    // A different value for register 23 shows each apply reached its own unit.
    otherSettings[23] = 2222;
    UnitReply *a = workflow->applySettings(newSettings());
    UnitReply *b = second->applySettings(otherSettings);
    ASSERT_TRUE(waitFor([&] { return a->isFinished() && b->isFinished(); }));
    EXPECT_TRUE(a->applyResult().ok());
    EXPECT_TRUE(b->applyResult().ok());
    EXPECT_EQ(VD_GetRegister(unit, 23), 1500);
    EXPECT_EQ(VD_GetRegister(other, 23), 2222);
    delete a;
    delete b;
}

} // namespace
