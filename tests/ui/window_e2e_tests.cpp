// The whole tool through its real window (offscreen) on the virtual module:
// start, poll, Apply, plug and unplug, as a user sees it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <random>

#include "device/registermap.h"
#include "virtualwindow.h"

namespace {

const QString kActive = QStringLiteral("USB: Active Device:3EB, ProductID: 6127,");

// The virtual unit's defaults, as the window shows them (register map order).
const QStringList kDefaults = {"1", "9600", "нет", "1", "1000", "10", "1", "1", "250", "2000", "3000", "200"};
const QStringList kBlankSettings(kDefaults.size());
const QStringList kBlankLive(7);

class WindowE2E : public VirtualWindowTest {};

TEST_F(WindowE2E, StartWithAUnitReadsEverySettingOnTheFirstTick)
{
    const int id = plugQuiet();
    const std::pair<std::uint16_t, std::uint16_t> live[] = {{30, 7}, {31, 6}, {32, 5}, {33, 4}, {34, 3},
                                                            {20, 1}, {21, 0x0001}, {22, 0x2345}};
    for (const auto &[reg, value] : live)
        VD_SetRegister(id, reg, value);
    startWindow();
    EXPECT_TRUE(driver->pollTimer().isActive());
    EXPECT_EQ(driver->statusText(), kActive);
    EXPECT_EQ(driver->settingTexts(), kBlankSettings) << "nothing before the unit answered";
    EXPECT_EQ(driver->liveTexts(), kBlankLive);

    ASSERT_TRUE(driver->waitForFullRead(0));
    EXPECT_EQ(driver->shown.size(), 1u) << "the first tick is the full read";
    EXPECT_EQ(driver->settingTexts(), kDefaults);
    EXPECT_EQ(driver->liveTexts(), (QStringList{"7", "6", "3", "5", "4", "ON", "74565"}));
    EXPECT_FALSE(driver->applyButton()->isEnabled());
    EXPECT_TRUE(boxes.boxes.empty());

    // Settings, then the every-tick reads, request by request; each a whole
    // 256-byte transfer padded with zeros.
    const std::vector<QByteArray> expected = {hex("03 0001 0002"), hex("03 0004 0003"), hex("03 0017 000C"),
                                              hex("03 001E 0005"), hex("03 0014 0003")};
    const std::vector<QByteArray> sent = requests(id);
    ASSERT_GE(sent.size(), expected.size());
    EXPECT_EQ(std::vector<QByteArray>(sent.begin(), sent.begin() + 5), expected);
    std::uint8_t whole[256];
    ASSERT_EQ(VD_Request(id, 0, whole, 256), 256);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(whole) + 5, 251), QByteArray(251, '\0'));
}

TEST_F(WindowE2E, StartWithoutAUnitStaysBlankAndIdle)
{
    VD_Reset();  // no unit on the bus
    startWindow();
    EXPECT_FALSE(driver->pollTimer().isActive());
    EXPECT_EQ(driver->statusText(), QStringLiteral("Устройство не подключено"));
    EXPECT_EQ(driver->settingTexts(), kBlankSettings);
    EXPECT_EQ(driver->liveTexts(), kBlankLive);
    EXPECT_FALSE(driver->applyButton()->isEnabled());
    EXPECT_TRUE(boxes.boxes.empty());
    // Every register control names its register in its hint.
    for (const RegisterInfo &info : registerMap())
        if (QWidget *control = window->controlForRegister(info.number)) {
            EXPECT_EQ(control->toolTip(), QString::asprintf(" (R%d) ", info.number));
        }
}

TEST_F(WindowE2E, UnplugReplugAndConnection)
{
    const int id = plugQuiet();
    startWindow();
    ASSERT_TRUE(driver->waitForFullRead(0));

    // The last unit leaves: blank, no ticks, nothing to apply.
    VD_Unplug(id);
    settle();
    EXPECT_EQ(driver->settingTexts(), kBlankSettings);
    EXPECT_EQ(driver->liveTexts(), kBlankLive);
    EXPECT_EQ(driver->statusText(), QStringLiteral("Устройство не подсоединено"));
    EXPECT_FALSE(driver->pollTimer().isActive());
    EXPECT_FALSE(driver->applyButton()->isEnabled());

    // A unit comes back: the counters are polled again; the settings wait for "Соединение".
    const int again = plugQuiet();
    VD_SetRegister(again, 21, 0);
    VD_SetRegister(again, 22, 77);
    settle();
    EXPECT_TRUE(driver->pollTimer().isActive());
    EXPECT_EQ(driver->statusText(), kActive);
    ASSERT_TRUE(driver->waitForLiveRead(driver->mark()));
    EXPECT_EQ(driver->liveTexts().mid(5), (QStringList{"ON", "77"}));
    EXPECT_EQ(driver->settingTexts(), kBlankSettings);
    for (const QByteArray &r : requests(again))
        EXPECT_TRUE(r == hex("03 001E 0005") || r == hex("03 0014 0003")) << r.toHex().toStdString();

    const std::size_t from = driver->mark();
    driver->clickConnect();
    ASSERT_TRUE(driver->waitForFullRead(from));
    EXPECT_EQ(driver->settingTexts(), kDefaults);

    // "Соединение" without a unit stops polling; the next unit is read in full.
    VD_Unplug(again);
    settle();
    driver->clickConnect();
    EXPECT_FALSE(driver->pollTimer().isActive());
    const int third = plugQuiet();
    VD_SetRegister(third, 23, 4321);
    settle();
    EXPECT_TRUE(driver->pollTimer().isActive());
    ASSERT_TRUE(driver->waitForFullRead(driver->mark()));
    EXPECT_EQ(driver->text(23), "4321");
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(WindowE2E, EditingEnablesApplyAndApplyWritesFourRequests)
{
    const int id = plugQuiet();
    startWindow();
    ASSERT_TRUE(driver->waitForFullRead(0));
    EXPECT_FALSE(driver->applyButton()->isEnabled());

    driver->type(1, "5");
    EXPECT_TRUE(driver->applyButton()->isEnabled());
    driver->pick(2, 7);
    driver->pick(4, 0);
    driver->pick(5, 1);
    driver->type(6, "$12C");
    driver->type(23, "65535");
    driver->type(24, " 0");
    driver->type(25, "0x21");
    driver->type(26, "+3");
    driver->pick(27, 4);
    driver->type(28, "2500");
    VD_ClearRequests(id);
    const auto outcome = driver->applyAndWait();
    ASSERT_TRUE(outcome.apply && outcome.readBack);
    EXPECT_TRUE(outcome.apply->ok());

    const std::vector<QByteArray> expected = {
        hex("10 0001 0002 04 0005 0007"),
        hex("10 0004 0003 06 0000 0001 012C"),
        hex("10 0017 0006 0C FFFF 0000 0021 0003 03E8 09C4"),
        hex("06 0013 FFFF"),
    };
    EXPECT_EQ(writes(id), expected);
    EXPECT_EQ(VD_GetRegister(id, 29), 3000) << "never written";

    // The read-back shows what the unit now holds, and Apply waits for the next edit.
    EXPECT_EQ(driver->settingTexts(),
              (QStringList{"5", "115200", "чет", "2", "65535", "33", "0", "3", "1000", "2500", "3000", "300"}));
    EXPECT_EQ(driver->settingTexts(), unitSettingTexts(id));
    EXPECT_FALSE(driver->applyButton()->isEnabled());
    EXPECT_TRUE(boxes.boxes.empty());
}

// An Apply clicked while a full read is on its way runs after that read, so
// the read comes back with settings the Apply is about to overwrite. The
// window shows last the full read that follows the Apply, and so agrees with
// the unit once nothing is queued; the first full read after the click does
// not.
TEST_F(WindowE2E, FullReadAfterAQueuedApplyIsShownLast)
{
    const int id = plugQuiet();
    startWindow();
    ASSERT_TRUE(driver->waitForFullRead(0));
    const QStringList before = unitSettingTexts(id);
    std::mt19937 rng(23);
    RegisterValues typed;
    std::size_t from = 0;
    // Connection sends a full read at once unless a poll is still on its way;
    // then the case is set up again.
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 5) << "a poll was on its way every time";
        ASSERT_TRUE(driver->waitForLiveRead(driver->mark()));
        typed = driver->enterRandomSettings(rng);
        holdNext(requestFor(0x10, 1));  // the Apply's first write waits until the read is shown
        VD_ClearRequests(id);
        from = driver->mark();
        driver->clickConnect();
        driver->clickApply();
        ASSERT_TRUE(pumpUntil(holding));
        const std::vector<QByteArray> sent = requests(id);
        if (std::any_of(sent.begin(), sent.end(), requestFor(0x03, 1)))
            break;
        release();
        ASSERT_TRUE(driver->waitForSettledRead(from));
    }
    const QStringList meant = settingTextsFor([&](std::uint16_t reg) { return typed.value(reg, VD_GetRegister(id, reg)); });
    ASSERT_NE(meant, before);

    const auto overtaken = driver->waitForFullRead(from);
    ASSERT_TRUE(overtaken);
    release();
    const auto settled = driver->waitForSettledRead(from);
    ASSERT_TRUE(settled);

    EXPECT_EQ(unitSettingTexts(id), meant);
    EXPECT_EQ(settingTextsFor([&](std::uint16_t reg) { return overtaken->values.value(reg); }), before)
        << "the full read the Apply overtook";
    EXPECT_EQ(settingTextsFor([&](std::uint16_t reg) { return settled->values.value(reg); }), meant);
    EXPECT_EQ(driver->settingTexts(), meant);
    const auto applied = std::find_if(driver->shown.begin() + std::ptrdiff_t(from), driver->shown.end(),
                                      [](const OperationResult &r) { return !isFullRead(r) && !isLiveRead(r); });
    ASSERT_NE(applied, driver->shown.end());
    EXPECT_TRUE(applied->ok());
    EXPECT_FALSE(driver->applyButton()->isEnabled());
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.texts().join(" | ").toStdString();
}

TEST_F(WindowE2E, ValuesAsShown)
{
    const struct {
        std::uint16_t reg;
        std::uint16_t value;
        const char *text;
    } cases[] = {
        {23, 0xFFFF, "65535"}, {27, 300, ""},     {27, 125, "125"}, {2, 8, ""},
        {2, 0, "1200"},        {5, 2, ""},        {4, 7, ""},       {4, 1, "нечет"},
        {20, 7, "ON"},         {20, 0, "OFF"},    {30, 65535, "65535"},
    };
    const int id = plugQuiet();
    startWindow();
    ASSERT_TRUE(driver->waitForFullRead(0));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        VD_SetRegister(id, c.reg, c.value);
        const std::size_t from = driver->mark();
        driver->clickConnect();
        ASSERT_TRUE(driver->waitForFullRead(from));
        const QString shown = c.reg == 20 ? driver->liveTexts()[5] : driver->text(c.reg);
        EXPECT_EQ(shown, QString::fromUtf8(c.text));
    }
}

TEST_F(WindowE2E, PacketCountIsOneUnsignedNumber)
{
    const std::pair<std::uint32_t, const char *> counts[] = {
        {0, "0"}, {65536 + 2, "65538"}, {0x7FFFFFFF, "2147483647"}, {0x80000005, "2147483653"},
        {0xFFFFFFFF, "4294967295"}, {3, "3"},
    };
    const int id = plugQuiet();
    startWindow();
    ASSERT_TRUE(driver->waitForFullRead(0));
    for (const auto &[count, text] : counts) {
        VD_SetRegister(id, 21, count >> 16);
        VD_SetRegister(id, 22, count & 0xFFFF);
        ASSERT_TRUE(driver->waitFor(
            [count = count](const OperationResult &r) {
                return r.ok() && packetCount(r.values.value(21), r.values.value(22)) == count;
            },
            driver->mark()));
        EXPECT_EQ(driver->liveTexts()[6], QString::fromUtf8(text));
    }
}

// Failed exchanges while polling: one box, the status strip says what went
// wrong, and nothing is shown that did not arrive whole.
TEST_F(WindowE2E, PollFailures)
{
    const struct {
        const char *name;
        std::function<void()> fault;
        QString firstLine;
        QString status;
    } cases[] = {
        {"receive fails", [] { VD_FailTransfer(1, 1, 0x5D000006); }, QStringLiteral("Неизвестная ошибка"),
         QStringLiteral("Ошибка обмена с устройством")},
        {"send fails", [] { VD_FailTransfer(0, 1, 0x5D000006); }, QStringLiteral("Неизвестная ошибка"),
         QStringLiteral("Ошибка обмена с устройством")},
        {"receive times out", [] { VD_FailTransfer(1, 1, wdapi::kTimeout); }, QStringLiteral("Вышло время ожидания"),
         QStringLiteral("Устройство не отвечает")},
        {"short answer", [] { VD_ShortAnswer(4); }, QStringLiteral("Ответ устройства не соответствует запросу"),
         QStringLiteral("Ошибка обмена с устройством")},
    };
    const int id = plugQuiet();
    startWindow();
    ASSERT_TRUE(driver->waitForFullRead(0));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        driver->type(23, "777");  // typed, never applied
        VD_SetRegister(id, 30, 4444);
        std::size_t from = driver->mark();
        c.fault();
        driver->clickConnect();
        ASSERT_TRUE(driver->waitFor([](const OperationResult &r) { return !r.ok(); }, from));
        VD_ShortAnswer(-1);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text.section(QLatin1Char('\n'), 0, 0), c.firstLine);
        EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Ошибка USB:"));
        EXPECT_EQ(driver->statusText(), c.status);
        EXPECT_EQ(driver->text(23), "777") << "nothing of a failed read is shown";

        // The read stays pending: the next one that completes shows the unit.
        from = driver->mark();
        ASSERT_TRUE(driver->waitForFullRead(from));
        EXPECT_EQ(driver->settingTexts(), unitSettingTexts(id));
        EXPECT_EQ(driver->text(30), "4444");
        EXPECT_EQ(driver->statusText(), kActive);
        EXPECT_EQ(boxes.boxes.size(), 1u);
    }
}

// The module fails while the window sets up: the strip or a box says so, no
// unit is taken, and Apply says that none is connected.
TEST_F(WindowE2E, ModuleSetUpFailures)
{
    auto setupText = [this](const char *call, const char *what, const char *tail) {
        return QStringLiteral("main: %1() failed on %2 0x0000000000000000: error 0x5d000004 (\"%3\")%4")
            .arg(QLatin1String(call), QLatin1String(what), library.statusText(0x5D000004), QLatin1String(tail));
    };
    const struct {
        const char *name;
        std::function<void()> fault;
        QStringList boxes;
        QString status;
    } cases[] = {
        {"mutex", [] { VD_FailMutexCreate(0x5D000004); }, {}, setupText("OsMutexCreate", "mutex", "\n ")},
        {"attach event", [] { VD_FailEventCreate(1, 0x5D000004); }, {}, setupText("OsEventCreate", "event", "\n")},
        {"unit-free event", [] { VD_FailEventCreate(2, 0x5D000004); }, {}, setupText("OsEventCreate", "event", "\n")},
        {"WDU_Init", [] { VD_FailInit(0x5D00000A); },
         {QStringLiteral("Невозможно инициализировать USB драйвер\n%1 (0x5d00000a)").arg(library.statusText(0x5D00000A))},
         QStringLiteral("Устройство не подключено")},
        {"WDU_SetInterface", [] { VD_FailSetInterface(0x5D000006); }, {}, QStringLiteral("Устройство не подключено")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stopWindow();
        VD_Reset();
        boxes.boxes.clear();
        c.fault();
        const int id = plugQuiet();
        startWindow();
        EXPECT_EQ(boxes.texts(), c.boxes);
        EXPECT_EQ(driver->statusText(), c.status);
        EXPECT_FALSE(driver->pollTimer().isActive());
        EXPECT_TRUE(window->units().units().isEmpty());

        boxes.boxes.clear();
        driver->type(23, "900");
        driver->clickApply();
        EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("Устройство не подключено")});
        EXPECT_EQ(VD_RequestCount(id), 0);
        EXPECT_TRUE(driver->shown.empty());
    }
}

// The unit leaves between a request and its answer: the window lets go of
// it as of any unit that leaves, and shows nothing of the cut exchange.
TEST_F(WindowE2E, UnitLeavesDuringAnExchange)
{
    for (const bool duringApply : {false, true}) {
        SCOPED_TRACE(duringApply ? "Apply" : "poll");
        stopWindow();
        VD_Reset();
        const int id = plugQuiet();
        startWindow();
        ASSERT_TRUE(driver->waitForFullRead(0));
        VD_SetRegister(id, 30, 4444);
        VD_UnplugAfterSend();
        if (duringApply) {
            driver->type(23, "900");
            driver->clickApply();
        } else {
            driver->clickConnect();
        }
        ASSERT_TRUE(pumpUntil([&] { return !driver->pollTimer().isActive(); }));
        settle();
        EXPECT_EQ(driver->settingTexts(), kBlankSettings);
        EXPECT_EQ(driver->liveTexts(), kBlankLive);
        EXPECT_EQ(driver->statusText(), QStringLiteral("Устройство не подсоединено"));
        EXPECT_FALSE(driver->applyButton()->isEnabled());
        EXPECT_NE(VD_GetRegister(id, 23), 900) << "nothing applied without the marker";
    }
}

TEST_F(WindowE2E, ClosingReleasesTheUnits)
{
    plugQuiet();
    startWindow();
    ASSERT_TRUE(driver->waitForFullRead(0));
    window->close();
    EXPECT_FALSE(driver->pollTimer().isActive());
    EXPECT_TRUE(window->units().units().isEmpty());
    const int attaches = VD_AttachCalls();
    VD_Plug();
    VD_WaitIdle();
    EXPECT_EQ(VD_AttachCalls(), attaches);
}

} // namespace

namespace {

// Closing during an Apply: its writes complete, apply command included,
// before anything is let go; a unit is never left half-written by a close.
TEST_F(WindowE2E, ClosingDuringAnApplyCompletesItsWrites)
{
    const int id = plugQuiet();
    startWindow();
    ASSERT_TRUE(driver->waitForFullRead(0));
    VD_ClearRequests(id);
    driver->type(23, "777");
    delayNext(requestFor(0x10, 1), 300);
    driver->clickApply();
    ASSERT_TRUE(pumpUntil([&] { return !writes(id).empty(); }));
    ASSERT_TRUE(window->stopForExit()) << "nothing left inside the module";
    const std::vector<QByteArray> sent = writes(id);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent.back(), hex("06 0013 FFFF"));
    EXPECT_EQ(VD_GetRegister(id, 23), 777);
    EXPECT_TRUE(window->units().units().isEmpty()) << "the module let go";
}

// Closing while a read waits for an answer that does not come: the window
// does not wait for it, and says that the module must not be let go.
TEST_F(WindowE2E, ClosingDoesNotWaitForARead)
{
    const int id = plugQuiet();
    startWindow();
    ASSERT_TRUE(driver->waitForFullRead(0));
    window->workflows().setTimeout(wdapi::kInfinite);
    ASSERT_TRUE(driver->waitForLiveRead(driver->mark()));  // the new time-out is in use
    const int before = VD_RequestCount(id);
    VD_DelayAnswer(24 * 3600 * 1000);
    driver->clickConnect();
    ASSERT_TRUE(pumpUntil([&] { return VD_RequestCount(id) > before; }));
    EXPECT_FALSE(window->stopForExit());
    EXPECT_FALSE(window->units().units().isEmpty()) << "the module is still in use";
    // The answer that never came: the unit leaves, the read returns, and
    // the fixture may let the module go.
    VD_Unplug(id);
    VD_DelayAnswer(0);
    settle();
}

} // namespace
