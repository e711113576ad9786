// Operations on the virtual unit through UnitConnection: the requests on the
// wire, what comes back, and what is sent when something goes wrong.
#include "virtualunits.h"

#include <QCoreApplication>
#include <functional>

#include "device/modbuscodec.h"
#include "device/unitconnection.h"

namespace {

using Kind = ExchangeFailure::Kind;
using Step = Operation::Step;

// Settings other than the virtual unit's defaults, every one valid.
RegisterValues newSettings()
{
    // Values for registers 1, 2, 4–6 and 23–28, the same eleven values that kApplyRequests
    // encodes.
    return {{1, 17}, {2, 5}, {4, 1}, {5, 1}, {6, 300}, {23, 1500},
            {24, 3}, {25, 20}, {26, 4}, {27, 500}, {28, 2500}};
}

// The requests writeSettings(newSettings()) sends: three Modbus 0x10 block writes, from registers
// 1 (17, 5), 4 (1, 1, 0x012C = 300) and 0x17 = 23 (1500 to 2500), then 0x06 writing 0xFFFF to
// register 0x13 = 19.
const QList<QByteArray> kApplyRequests = {
    hex("10 00 01 00 02 04 00 11 00 05"),
    hex("10 00 04 00 03 06 00 01 00 01 01 2C"),
    hex("10 00 17 00 06 0C 05 DC 00 03 00 14 00 04 01 F4 09 C4"),
    hex("06 00 13 FF FF"),
};

// Builds operations that the named factories never make, such as a write to a read-only register.
// values supplies what the Write steps send.
Operation handBuilt(std::initializer_list<Step> steps, const RegisterValues &values = {})
{
    Operation op;
    op.steps = steps;
    op.values = values;
    return op;
}

std::string describe(const ExchangeFailure &f)
{
    // One line with the failure kind, status, exception code and step, printed next to a failed
    // expectation.
    return testing::PrintToString(int(f.kind)) + " status " + std::to_string(f.status) + " code "
        + std::to_string(f.exceptionCode) + " step " + std::to_string(f.step);
}

class UnitConnectionTest : public VirtualUnitsTest {
protected:
    void SetUp() override
    {
        VirtualUnitsTest::SetUp();
        ASSERT_EQ(units->start(), UnitList::StartOutcome::Started);
        unit = plug();
        VD_SetLive(unit, 0);  // counters hold still, so reads can be compared
        // Each of registers 30–34 holds 0x0100 × reg + 7 (register 30 holds 0x1E07), so every
        // value is distinct and names its register in the answer bytes.
        for (std::uint16_t reg = 30; reg <= 34; ++reg)
            VD_SetRegister(unit, reg, static_cast<std::uint16_t>(0x0100 * reg + 7));
        connection = std::make_unique<UnitConnection>(library, *units);
        // records collects each ExchangeRecord traced by the connection, in order.
        connection->setTrace([this](const ExchangeRecord &r) { records << r; });
    }
    void TearDown() override
    {
        connection.reset();
        VirtualUnitsTest::TearDown();
    }
    // What the unit holds, for the registers an operation reads.
    RegisterValues held(int device, const Operation &op) const
    {
        // Only Read steps add to the map, one entry per register in the range, so a write-only
        // operation gives an empty map.
        RegisterValues values;
        for (const Step &step : op.steps)
            if (step.kind == Step::Kind::Read)
                for (int k = 0; k < step.range.count; ++k) {
                    const auto reg = static_cast<std::uint16_t>(step.range.first + k);
                    values.insert(reg, VD_GetRegister(device, reg));
                }
        return values;
    }
    // A read after a failure: the unit answers it, with its own registers.
    void expectNextReadWorks()
    {
        const Operation op = Operation::readLiveValues();
        // If a failure left an answer or state behind, this read would fail or return another
        // request's registers.
        const OperationResult result = connection->run(op);
        EXPECT_TRUE(result.ok()) << describe(result.failure);
        EXPECT_EQ(result.values, held(unit, op));
    }

    int unit = 0;
    std::unique_ptr<UnitConnection> connection;
    QList<ExchangeRecord> records;
};

TEST_F(UnitConnectionTest, ReadsReturnTheUnitsRegisters)
{
    struct Case {
        const char *name;
        Operation op;
        QList<QByteArray> requests;
    };
    // Expected reads: settings in three ranges, 1–2, 4–6 and 23–34 (0x17, 0x0C registers). Live
    // values read 30–34 first and then 20–22. The full read sends the settings requests, then the
    // live ones, without merging them.
    const Case cases[] = {
        {"settings", Operation::readSettings(),
         {hex("03 00 01 00 02"), hex("03 00 04 00 03"), hex("03 00 17 00 0C")}},
        {"live values", Operation::readLiveValues(), {hex("03 00 1E 00 05"), hex("03 00 14 00 03")}},
        {"full read", Operation::readSettingsAndLiveValues(),
         {hex("03 00 01 00 02"), hex("03 00 04 00 03"), hex("03 00 17 00 0C"), hex("03 00 1E 00 05"),
          hex("03 00 14 00 03")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the unit's request log lets expectRequests compare each case from index 0.
        VD_ClearRequests(unit);
        const OperationResult result = connection->run(c.op);
        EXPECT_TRUE(result.ok()) << describe(result.failure);
        EXPECT_EQ(result.unitId, units->activeUnit().id);
        EXPECT_EQ(result.values, held(unit, c.op));
        expectRequests(unit, 0, c.requests);
    }
    // The defaults as the virtual unit holds them, to be sure the reads are not all zero.
    const OperationResult result = connection->run(Operation::readSettings());
    // Known non-zero defaults from the virtual unit, so a read that returned zeros would fail
    // here.
    EXPECT_EQ(result.values.value(23), 1000);
    EXPECT_EQ(result.values.value(27), 250);
    EXPECT_EQ(result.values.value(29), 3000);
}

TEST_F(UnitConnectionTest, WriteSettingsSendsTheFourRequestsAndTheUnitCommits)
{
    const OperationResult result = connection->run(Operation::writeSettings(newSettings()));
    EXPECT_TRUE(result.ok()) << describe(result.failure);
    // A write operation returns no register values.
    EXPECT_TRUE(result.values.isEmpty());
    expectRequests(unit, 0, kApplyRequests);
    const RegisterValues wanted = newSettings();
    // After the marker, every written register holds its new value.
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
        EXPECT_EQ(VD_GetRegister(unit, it.key()), it.value()) << it.key();
    EXPECT_EQ(VD_GetRegister(unit, 29), 3000);  // never written
}

TEST_F(UnitConnectionTest, InvalidValuesSendNothing)
{
    struct Case {
        const char *name;
        std::function<void(RegisterValues &)> change;
        const char *mention;
    };
    // Each case breaks one value of newSettings. mention is the setting's label, which the problem
    // list must contain. With nothing at all, the first missing setting, the address, is named.
    const Case cases[] = {
        {"address 0", [](RegisterValues &v) { v[1] = 0; }, "Адрес устройства"},
        {"bit rate beyond the list", [](RegisterValues &v) { v[2] = 8; }, "Скорость, кбит/с"},
        {"list with no item", [](RegisterValues &v) { v[4] = 0xFFFF; }, "Четность"},
        {"CAN speed not in the list", [](RegisterValues &v) { v[27] = 300; }, "Скорость, кбит/с"},
        {"missing value", [](RegisterValues &v) { v.remove(28); }, "Tconnect cfg, ms"},
        {"nothing at all", [](RegisterValues &v) { v.clear(); }, "Адрес устройства"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RegisterValues values = newSettings();
        c.change(values);
        const int before = VD_RequestCount(unit);
        const OperationResult result = connection->run(Operation::writeSettings(values));
        EXPECT_EQ(result.failure.kind, Kind::InvalidValues);
        EXPECT_FALSE(result.failure.problems.isEmpty());
        EXPECT_TRUE(result.failure.problems.join(u'\n').contains(QString::fromUtf8(c.mention)))
            << result.failure.problems.join(u'\n').toStdString();
        // The value check runs before any request: the request count and registers 1 and 23 are
        // unchanged.
        EXPECT_EQ(VD_RequestCount(unit), before);
        EXPECT_EQ(VD_GetRegister(unit, 1), 1);
        EXPECT_EQ(VD_GetRegister(unit, 23), 1000);
    }
}

TEST_F(UnitConnectionTest, RefusalStopsTheOperationAndCarriesTheCode)
{
    // The settings are valid, so the value check lets these through; the
    // unit refuses one step, and what follows it is never sent.
    RegisterValues values = newSettings();
    values[20] = 5;   // a read-only register: refused by address
    values[19] = 5;   // the apply marker takes 0xFFFF only: refused by value
    struct Case {
        const char *name;
        Operation op;
        std::uint8_t code;
        int step;
        QList<QByteArray> requests;
        QList<std::uint16_t> valuesRead;
    };
    // code is the Modbus exception code: 2 for the bad address and 3 for the bad value. step is
    // the index of the refused step, and the unit's request log ends with it.
    const Case cases[] = {
        {"write to a read-only register",
         handBuilt({{Step::Kind::Write, {1, 2}}, {Step::Kind::Write, {20, 1}}, {Step::Kind::Write, {4, 3}},
                    {Step::Kind::WriteMarker, {19, 1}}},
                   values),
         2, 1, {kApplyRequests[0], hex("10 00 14 00 01 02 00 05")}, {}},
        {"apply marker of another value",
         handBuilt({{Step::Kind::Write, {1, 2}}, {Step::Kind::Write, {19, 1}}, {Step::Kind::WriteMarker, {19, 1}}},
                   values),
         3, 1, {kApplyRequests[0], hex("10 00 13 00 01 02 00 05")}, {}},
        {"read beyond the unit's registers",
         handBuilt({{Step::Kind::Read, {1, 2}}, {Step::Kind::Read, {60, 10}}, {Step::Kind::Read, {4, 3}}}),
         2, 1, {hex("03 00 01 00 02"), hex("03 00 3C 00 0A")}, {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VD_ClearRequests(unit);
        const OperationResult result = connection->run(c.op);
        EXPECT_EQ(result.failure.kind, Kind::Refused) << describe(result.failure);
        EXPECT_EQ(result.failure.exceptionCode, c.code);
        EXPECT_EQ(result.failure.step, c.step);
        // The failure names the first register of the refused step's range.
        EXPECT_EQ(result.failure.range.first, c.op.steps[c.step].range.first);
        EXPECT_EQ(result.values.keys(), c.valuesRead);
        expectRequests(unit, 0, c.requests);
        // Nothing was committed: the marker never went out.
        EXPECT_EQ(VD_GetRegister(unit, 1), 1);
        EXPECT_EQ(VD_GetRegister(unit, 2), 3);
        // The last trace record holds the refusal text for the same exception code.
        EXPECT_EQ(records.last().outcome,
                  QStringLiteral("refused: ") + modbus::exceptionText(c.code));
        // The next read must work after every refusal.
        expectNextReadWorks();
    }
}

TEST_F(UnitConnectionTest, TransferFailuresStopTheOperation)
{
    struct Case {
        const char *name;
        int read;  // the fault hits a send (0) or a receive (1)
        int nth;
        wdapi::Status status;
        int step;
        int requestsSent;
        QList<std::uint16_t> valuesRead;
    };
    // read chooses which direction fails, and nth counts transfers in that direction. "third send
    // fails" stops at step 2: two requests reached the unit, and the registers 1, 2, 4, 5 and 6
    // from steps 0 and 1 are kept.
    const Case cases[] = {
        {"first answer times out", 1, 1, wdapi::kTimeout, 0, 1, {}},
        {"second answer times out", 1, 2, wdapi::kTimeout, 1, 2, {1, 2}},
        {"receive fails", 1, 1, wdcore::kStatusIoError, 0, 1, {}},
        {"send fails", 0, 1, wdcore::kStatusIoError, 0, 0, {}},
        {"third send fails", 0, 3, wdcore::kStatusStall, 2, 2, {1, 2, 4, 5, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VD_ClearRequests(unit);
        VD_FailTransfer(c.read, c.nth, c.status);
        const OperationResult result = connection->run(Operation::readSettings());
        EXPECT_EQ(result.failure.kind, Kind::Transfer) << describe(result.failure);
        EXPECT_EQ(result.failure.status, c.status);
        // timedOut() is true only for the kTimeout status, not for other transfer errors.
        EXPECT_EQ(result.failure.timedOut(), c.status == wdapi::kTimeout);
        EXPECT_EQ(result.failure.step, c.step);
        EXPECT_EQ(result.values.keys(), c.valuesRead);
        // A failed send is not counted as a request the unit received.
        EXPECT_EQ(VD_RequestCount(unit), c.requestsSent);
        // An answer the unit sent for the failed request is not taken for the next one.
        expectNextReadWorks();
    }
}

TEST_F(UnitConnectionTest, LateAnswerOfTheSameLengthIsNotTaken)
{
    // Both reads cover three registers, so their answers have the same length. The distinct values
    // show which request an answer belongs to.
    const std::uint16_t settings[] = {0x0401, 0x0502, 0x0603};
    const std::uint16_t status[] = {0x1401, 0x1502, 0x1603};
    for (int k = 0; k < 3; ++k) {
        VD_SetRegister(unit, std::uint16_t(4 + k), settings[k]);
        VD_SetRegister(unit, std::uint16_t(20 + k), status[k]);
    }
    // The answer comes well after the time-out, and well before the next
    // request's wait for late answers is over.
    connection->setTimeout(200);
    // With a 200 ms time-out and a 600 ms delay, the first run gives up before the answer arrives.
    VD_DelayAnswer(600);
    OperationResult result = connection->run(handBuilt({{Step::Kind::Read, {4, 3}}}));
    EXPECT_TRUE(result.failure.timedOut()) << describe(result.failure);
    EXPECT_TRUE(result.values.isEmpty());

    VD_DelayAnswer(0);
    records.clear();
    // The second read must first drop the late answer, then take its own.
    result = connection->run(handBuilt({{Step::Kind::Read, {20, 3}}}));
    EXPECT_TRUE(result.ok()) << describe(result.failure);
    EXPECT_EQ(result.values, (RegisterValues{{20, 0x1401}, {21, 0x1502}, {22, 0x1603}}));
    ASSERT_GE(records.size(), 2);
    EXPECT_EQ(records[0].outcome, QStringLiteral("late answer dropped"));
    // The dropped answer is the one for registers 4–6: 03 06, then 0x0401, 0x0502 and 0x0603.
    EXPECT_EQ(spaced(records[0].answer), spaced(hex("03 06 04 01 05 02 06 03")));
    EXPECT_EQ(records.last().outcome, QStringLiteral("ok"));
}

TEST_F(UnitConnectionTest, ShortAnswerIsABadAnswer)
{
    struct Case {
        const char *name;
        int bytes;
        Operation op;
        int requestsSent;
    };
    // bytes is how much of the answer the unit sends, from none up to 4. A short echo stops
    // writeSettings after its first request.
    const Case cases[] = {
        {"read cut in its values", 4, handBuilt({{Step::Kind::Read, {4, 3}}}), 1},
        {"read cut to its function code", 1, handBuilt({{Step::Kind::Read, {4, 3}}}), 1},
        {"empty answer", 0, handBuilt({{Step::Kind::Read, {4, 3}}}), 1},
        {"write echo cut short", 3, Operation::writeSettings(newSettings()), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VD_ClearRequests(unit);
        VD_ShortAnswer(c.bytes);
        const OperationResult result = connection->run(c.op);
        // Full answers are restored before the checks, so expectNextReadWorks gets complete
        // answers.
        VD_ShortAnswer(-1);
        EXPECT_EQ(result.failure.kind, Kind::BadAnswer) << describe(result.failure);
        EXPECT_EQ(result.failure.step, 0);
        EXPECT_TRUE(result.values.isEmpty());
        EXPECT_EQ(VD_RequestCount(unit), c.requestsSent);
        // Register 1 still reads 1 even after a write request arrived, because the marker was
        // never sent.
        EXPECT_EQ(VD_GetRegister(unit, 1), 1);
        expectNextReadWorks();
    }
}

TEST_F(UnitConnectionTest, NoUnitSendsNothing)
{
    VD_Unplug(unit);
    // After settle() there is no active unit, so run() has no unit to send to.
    settle();
    const int before = VD_RequestCount(unit);
    for (const Operation &op : {Operation::readSettings(), Operation::writeSettings(newSettings())}) {
        const OperationResult result = connection->run(op);
        EXPECT_EQ(result.failure.kind, Kind::NoUnit);
        EXPECT_EQ(result.unitId, 0u);
    }
    EXPECT_EQ(VD_RequestCount(unit), before);
    // With no unit, not even a trace record is made.
    EXPECT_TRUE(records.isEmpty());

    // A unit list that was never started also gives NoUnit.
    UnitList stopped(library);  // never started: no unit either
    UnitConnection idle(library, stopped);
    EXPECT_EQ(idle.run(Operation::readLiveValues()).failure.kind, Kind::NoUnit);
}

TEST_F(UnitConnectionTest, EachResultCarriesTheUnitItRanOn)
{
    // The first unit stays active. The second's register 23 holds 4321, so a read from the wrong
    // unit shows up as 1000 versus 4321.
    const int second = plug();
    VD_SetRegister(second, 23, 4321);
    const quint64 firstId = units->activeUnit().id;

    OperationResult result = connection->run(Operation::readSettings());
    EXPECT_EQ(result.unitId, firstId);
    EXPECT_EQ(result.values.value(23), 1000);

    // The first unit owes an answer when it leaves; the second owes nothing.
    VD_FailTransfer(1, 1, wdapi::kTimeout);
    EXPECT_TRUE(connection->run(Operation::readLiveValues()).failure.timedOut());
    const int sentToFirst = VD_RequestCount(unit);
    VD_Unplug(unit);
    settle();
    const quint64 secondId = units->activeUnit().id;
    ASSERT_NE(secondId, 0u);
    EXPECT_NE(secondId, firstId);

    records.clear();
    result = connection->run(Operation::readSettings());
    EXPECT_TRUE(result.ok()) << describe(result.failure);
    EXPECT_EQ(result.unitId, secondId);
    EXPECT_EQ(result.values.value(23), 4321);
    // Nothing more went to the first unit. The second got exactly the three settings reads.
    EXPECT_EQ(VD_RequestCount(unit), sentToFirst);
    EXPECT_EQ(VD_RequestCount(second), 3);
    for (const ExchangeRecord &r : records) {
        EXPECT_EQ(r.unitId, secondId);
        EXPECT_EQ(r.outcome, QStringLiteral("ok"));  // no wait for the first unit's answer
    }
}

TEST_F(UnitConnectionTest, UnitLeavingMidOperationStopsItAndNothingGoesToAnother)
{
    const int second = plug();
    const quint64 firstId = units->activeUnit().id;
    // After the first exchange, the unit leaves and the other becomes active.
    connection->setTrace([&](const ExchangeRecord &) {
        if (VD_Unplug(unit))
            VD_WaitIdle();
    });
    const OperationResult result = connection->run(Operation::writeSettings(newSettings()));
    EXPECT_EQ(result.failure.kind, Kind::NoUnit) << describe(result.failure);
    // The operation stops at step 1 after one exchange, and the result still names the first unit.
    EXPECT_EQ(result.failure.step, 1);
    EXPECT_EQ(result.exchanges, 1);
    EXPECT_EQ(result.unitId, firstId);
    EXPECT_EQ(VD_RequestCount(unit), 1);
    EXPECT_EQ(VD_RequestCount(second), 0);  // nothing meant for the first unit reaches the second
    EXPECT_EQ(VD_GetRegister(second, 1), 1);
}

TEST_F(UnitConnectionTest, BoundToItsUnitWhicheverBecomesActive)
{
    const int second = plug();
    const quint64 firstId = units->activeUnit().id;
    // Bound to firstId through the third constructor argument. The trace moves the active unit to
    // the last-listed unit after each exchange.
    UnitConnection bound(library, *units, firstId);
    // Another unit becomes active after the first exchange: the rest still goes to the first.
    bound.setTrace([&](const ExchangeRecord &) { units->setActiveUnit(units->units().last().id); });
    const OperationResult result = bound.run(Operation::writeSettings(newSettings()));
    EXPECT_TRUE(result.ok()) << describe(result.failure);
    EXPECT_EQ(result.unitId, firstId);
    // All four requests, marker included, went to the bound unit, so register 1 is now 17.
    EXPECT_EQ(result.exchanges, 4);
    EXPECT_EQ(VD_GetRegister(unit, 1), 17);
    EXPECT_EQ(VD_RequestCount(second), 0);
    // A connection bound to one unit runs nothing on another.
    const quint64 secondId = units->activeUnit().id;
    ASSERT_NE(secondId, firstId);
    // An explicit unit id other than the bound one gives NoUnit, and nothing is sent.
    EXPECT_EQ(bound.run(Operation::readLiveValues(), secondId).failure.kind, Kind::NoUnit);
    EXPECT_EQ(VD_RequestCount(second), 0);
}

// A owes an answer; the user goes to B and back to A. The answer A owed is
// still owed: it is not taken for A's next read of the same length.
TEST_F(UnitConnectionTest, AnswerOwedStaysWithItsUnitAcrossSwitches)
{
    const int second = plug();
    const quint64 a = units->activeUnit().id;
    const quint64 b = units->units().last().id;
    // If the owed answer for registers 4–6 were taken, it would show 0x0A0A. The real answer for
    // registers 20–22 shows 0, 0, 9.
    VD_SetRegister(unit, 4, 0x0A0A);  // the owed answer would show these
    VD_SetRegister(unit, 20, 0);
    VD_SetRegister(unit, 21, 0);
    VD_SetRegister(unit, 22, 9);
    Operation readAt4;
    readAt4.steps = {{Step::Kind::Read, {4, 3}}};
    Operation readAt20;
    readAt20.steps = {{Step::Kind::Read, {20, 3}}};

    // The first receive times out, so A's answer to readAt4 is still owed.
    VD_FailTransfer(1, 1, wdapi::kTimeout);  // the answer stays with the unit
    EXPECT_TRUE(connection->run(readAt4, a).failure.timedOut());
    // B is active twice and runs one live read each time: 2 reads of 2 requests make the 4 that B
    // counts at the end.
    for (quint64 id : {b, a, b}) {
        ASSERT_TRUE(units->setActiveUnit(id));
        if (id == b) {
            EXPECT_TRUE(connection->run(Operation::readLiveValues(), b).ok());
        }
    }
    ASSERT_TRUE(units->setActiveUnit(a));
    records.clear();
    const OperationResult result = connection->run(readAt20, a);
    ASSERT_TRUE(result.ok()) << describe(result.failure);
    EXPECT_EQ(result.values, (RegisterValues{{20, 0}, {21, 0}, {22, 9}}));
    ASSERT_FALSE(records.isEmpty());
    // A's next read first drops the answer A still owed, then takes its own.
    EXPECT_EQ(records.first().outcome, QStringLiteral("late answer dropped"));
    EXPECT_EQ(VD_RequestCount(second), 4);
}

TEST_F(UnitConnectionTest, UnitLeavingDuringItsExchange)
{
    // The unit leaves once the request is sent. The failure is a transfer error with device-gone
    // status, not NoUnit, because the unit was present when step 0 began.
    VD_UnplugAfterSend();
    const OperationResult result = connection->run(Operation::readLiveValues());
    EXPECT_EQ(result.failure.kind, Kind::Transfer) << describe(result.failure);
    EXPECT_EQ(result.failure.status, wdcore::kStatusDeviceGone);
    EXPECT_EQ(result.failure.step, 0);
    settle();
    // Once the list has seen the unit leave, the next run finds no unit.
    EXPECT_EQ(connection->run(Operation::readLiveValues()).failure.kind, Kind::NoUnit);
}

TEST_F(UnitConnectionTest, TraceRecordsEveryExchange)
{
    const quint64 id = units->activeUnit().id;
    ASSERT_TRUE(connection->run(Operation::readLiveValues()).ok());
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(spaced(records[0].request), spaced(hex("03 00 1E 00 05")));
    // The answer is 03 0A (ten data bytes), then registers 30–34 as set in SetUp: 0x1E07 to
    // 0x2207.
    EXPECT_EQ(spaced(records[0].answer), spaced(hex("03 0A 1E 07 1F 07 20 07 21 07 22 07")));
    EXPECT_EQ(spaced(records[1].request), spaced(hex("03 00 14 00 03")));
    for (const ExchangeRecord &r : records) {
        EXPECT_EQ(r.unitId, id);
        EXPECT_EQ(r.status, wdapi::kSuccess);
        EXPECT_EQ(r.outcome, QStringLiteral("ok"));
        // Each record has a non-negative duration and a valid time.
        EXPECT_GE(r.durationUs, 0);
        EXPECT_TRUE(r.time.isValid());
    }
}

} // namespace
