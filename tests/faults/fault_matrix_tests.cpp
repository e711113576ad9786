// The faults a user met through the real window on a virtual unit, one row
// each: what the user does while the fault is there, and the sound
// behaviour: the boxes shown, what reached the unit, what the controls show.
// Every row also checks that no write ever carried a value the register map
// refuses, nor register 29.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <map>
#include <ostream>

#include "device/modbuscodec.h"
#include "device/registermap.h"
#include "virtualwindow.h"

namespace {

const QString kActive = QStringLiteral("USB: Active Device:3EB, ProductID: 6127,");
const QString kDetached = QStringLiteral("Устройство не подсоединено");
const QString kWarning = QStringLiteral("Предупреждение");
const QString kUsbCaption = QStringLiteral("Ошибка USB:");
constexpr wdapi::Status kIoError = 0x5D000006;

// A unit's settings that differ from the virtual unit's defaults everywhere.
const std::pair<std::uint16_t, std::uint16_t> kUnitSettings[] = {
    {1, 17}, {2, 5}, {4, 1}, {5, 1}, {6, 150}, {23, 900}, {24, 2}, {25, 12}, {26, 3}, {27, 500}, {28, 1500}, {29, 2500},
};

struct ExpectedBox {
    QString caption;
    QStringList parts;  // what the text must name
};

enum class Shown {
    Typed,  // what the user typed, untouched
    Unit,   // what the unit holds
    Blank,  // nothing
};

class FaultMatrix;

struct FaultCase {
    const char *name;
    std::function<void(FaultMatrix &)> act;  // the user's steps; waits for what the window shows
    std::vector<ExpectedBox> boxes;
    int writes;          // write requests that reached the unit during the row
    Shown shown;
    QString status;      // the status strip afterwards
    bool polling = true; // the poll timer runs afterwards
    bool applied = false; // the unit took new settings
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class FaultMatrix : public VirtualWindowTest, public ::testing::WithParamInterface<FaultCase> {
public:
    int unitA = 0;
    int unitB = 0;
    int shownUnit = 0;   // the unit whose settings the window ends up showing
    QStringList typed;   // the settings as the user left them
    std::map<int, std::uint16_t> before;  // unit A's settings before the user acted

    // Changes what unit A holds, as the unit itself would.
    void setUnit(std::uint16_t reg, std::uint16_t value)
    {
        VD_SetRegister(unitA, reg, value);
        before[reg] = value;
    }

    void SetUp() override
    {
        VirtualWindowTest::SetUp();
        unitA = plugQuiet();
        for (const auto &[reg, value] : kUnitSettings)
            VD_SetRegister(unitA, reg, value);
        shownUnit = unitA;
        startWindow();
        ASSERT_TRUE(driver->waitForFullRead(0));
        ASSERT_EQ(driver->settingTexts(), unitSettingTexts(unitA));
        VD_ClearRequests(unitA);
    }

    // Each setting's value as the unit holds it.
    static std::map<int, std::uint16_t> unitValues(int unit)
    {
        std::map<int, std::uint16_t> values;
        for (const RegisterInfo &info : registerMap())
            if (info.isSetting())
                values[info.number] = VD_GetRegister(unit, info.number);
        return values;
    }

    // Types or picks a new valid value into every written setting.
    void changeEverySetting()
    {
        for (const RegisterInfo &info : registerMap()) {
            if (!info.writable)
                continue;
            if (info.isList())
                driver->pick(info.number, int((driver->list(info.number)->currentIndex() + 1) % info.items.size()));
            else
                driver->type(info.number, QString::number(info.minimum + (VD_GetRegister(unitA, info.number) + 7) % 200));
        }
        typed = driver->settingTexts();
    }

    void type(int reg, const QString &text)
    {
        driver->type(reg, text);
        typed = driver->settingTexts();
    }

    // Apply that the window must refuse before anything goes out: the next
    // poll read after the click shows that nothing was queued before it.
    void applyRefusedByTheWindow()
    {
        const std::size_t from = driver->mark();
        driver->clickApply();
        ASSERT_TRUE(driver->waitForLiveRead(from));
    }

    // A full read whose controls show what the unit holds.
    void readAgain()
    {
        const std::size_t from = driver->mark();
        driver->clickConnect();
        ASSERT_TRUE(driver->waitForFullRead(from));
    }

    // The window's id of a virtual unit (serial "VK40R-%04d" of its number).
    quint64 idOf(int unit) const { return idOf(QStringLiteral("VK40R-%1").arg(unit, 4, 10, QLatin1Char('0'))); }
    quint64 idOf(const QString &serial) const
    {
        for (const UnitInfo &info : window->units().units())
            if (info.serial == serial)
                return info.id;
        return 0;
    }

    // The user picks a unit from the unit menu; waits for its settings.
    void choose(int unit)
    {
        const std::size_t from = driver->mark();
        ASSERT_TRUE(window->units().setActiveUnit(idOf(unit)));
        ASSERT_TRUE(driver->waitForFullRead(from));
        shownUnit = unit;
    }

    // Clicks Apply with every setting changed; returns once the unit has
    // received `received` of its write requests, the last one's answer late.
    void applyAndWaitForRequests(int received, int lateAnswerMs = 400)
    {
        changeEverySetting();
        const std::size_t from = writes(unitA).size();
        delayNext(requestFor(0x10, kSettingsWriteRanges[received - 1].first), lateAnswerMs);
        driver->clickApply();
        ASSERT_TRUE(pumpUntil([&] { return writes(unitA).size() - from >= std::size_t(received); }));
        EXPECT_FALSE(driver->applyButton()->isEnabled()) << "Apply while one is on its way";
    }

    // The Apply's own result (its writes), shown after mark.
    std::optional<OperationResult> waitForApply(std::size_t from)
    {
        return driver->waitFor([](const OperationResult &r) { return !isFullRead(r) && !isLiveRead(r); }, from);
    }

    std::optional<OperationResult> waitForFailure(std::size_t from)
    {
        return driver->waitFor([](const OperationResult &r) { return !r.ok(); }, from);
    }

    QString timeoutBoxText() const
    {
        return QStringLiteral("Вышло время ожидания\n%1 (0x20000015)").arg(library.statusText(wdapi::kTimeout));
    }
};

QStringList badTimeout(const QString &text)
{
    QStringList parts = {QStringLiteral("«Таймаут, мс»"), QStringLiteral("0…65535")};
    if (!text.trimmed().isEmpty())
        parts << text;
    return parts;
}

FaultCase badTimeoutRow(const char *name, const char *text)
{
    return {name, [text](FaultMatrix &f) {
                f.type(23, QString::fromUtf8(text));
                f.applyRefusedByTheWindow();
            },
            {{kWarning, badTimeout(QString::fromUtf8(text))}}, 0, Shown::Typed, kActive};
}

const FaultCase kCases[] = {
    // 1, 3: a number the register cannot hold, or no number, is named with
    // its range and nothing at all is sent.
    badTimeoutRow("timeout_70000", "70000"),
    badTimeoutRow("timeout_minus_1", "-1"),
    badTimeoutRow("timeout_2147483647", "2147483647"),
    badTimeoutRow("timeout_not_a_number", "12a"),
    badTimeoutRow("timeout_cyrillic_letter", "1О0"),  // a Cyrillic О among the digits
    badTimeoutRow("timeout_empty", ""),
    {"address_248",
     [](FaultMatrix &f) {
         f.type(1, "248");
         f.applyRefusedByTheWindow();
     },
     {{kWarning, {"«Адрес устройства»", "248", "1…247"}}}, 0, Shown::Typed, kActive},
    {"two_bad_fields_one_box",
     [](FaultMatrix &f) {
         f.changeEverySetting();  // valid changes around them are not sent either
         f.type(1, "");
         f.type(23, "12a");
         f.applyRefusedByTheWindow();
     },
     {{kWarning, {"«Адрес устройства»", "1…247", "«Таймаут, мс»", "12a", "0…65535"}}}, 0, Shown::Typed, kActive},

    // 2: a list that shows no item is named, not written as 0xFFFF.
    {"parity_index_beyond_the_list",
     [](FaultMatrix &f) {
         f.setUnit(4, 7);
         f.readAgain();
         EXPECT_EQ(f.driver->list(4)->currentIndex(), -1);
         f.type(23, "901");
         f.applyRefusedByTheWindow();
     },
     {{kWarning, {"«Четность»", "чет, нечет, нет"}}}, 0, Shown::Typed, kActive},
    {"can_speed_not_in_the_list",
     [](FaultMatrix &f) {
         f.setUnit(27, 300);
         f.readAgain();
         EXPECT_EQ(f.driver->list(27)->currentIndex(), -1);
         f.type(23, "901");
         f.applyRefusedByTheWindow();
     },
     {{kWarning, {"«Скорость, кбит/с»", "100, 125, 250, 500, 1000"}}}, 0, Shown::Typed, kActive},

    {"lists_blank_after_the_unit_changed",
     [](FaultMatrix &f) {
         VD_Unplug(f.unitA);
         f.unitB = FaultMatrix::plugQuiet();
         FaultMatrix::settle();
         ASSERT_TRUE(f.driver->waitForLiveRead(f.driver->mark()));  // settings wait for "Соединение"
         f.type(23, "901");
         f.applyRefusedByTheWindow();
     },
     {{kWarning, {"«Скорость, кбит/с»: не выбрано значение (1200, 2400", "«Четность»: не выбрано значение",
                  "«Стоповые биты»: не выбрано значение", "«Скорость, кбит/с»: не выбрано значение (100, 125"}}},
     0, Shown::Typed, kActive},

    // 4: a refusal is said, with the settings and the unit's code; the
    // read-back shows what the unit holds.
    {"unit_refuses_settings",
     [](FaultMatrix &f) {
         f.changeEverySetting();
         f.refuseNext(requestFor(0x10, 4), 3);
         const auto outcome = f.driver->applyAndWait();
         ASSERT_TRUE(outcome.apply);
         EXPECT_EQ(outcome.apply->failure.kind, ExchangeFailure::Kind::Refused);
     },
     {{kApplicationTitle,
       {"«Четность»", "«Стоповые биты»", "«Время ожидания ответа, мс»", modbus::exceptionText(3)}}},
     1, Shown::Unit, kActive},
    {"unit_refuses_the_apply_marker",
     [](FaultMatrix &f) {
         f.changeEverySetting();
         f.refuseNext(requestFor(0x06, 19), 4);
         const auto outcome = f.driver->applyAndWait();
         ASSERT_TRUE(outcome.apply);
         EXPECT_EQ(outcome.apply->failure.kind, ExchangeFailure::Kind::Refused);
     },
     {{kApplicationTitle, {"применения настроек", modbus::exceptionText(4)}}}, 3, Shown::Unit, kActive},
    // The unit itself takes every value the window lets through; a write
    // whose answer is lost stands for a failed one.
    {"write_fails_half_way",
     [](FaultMatrix &f) {
         f.changeEverySetting();
         f.failNext(requestFor(0x10, 4), kIoError);
         const auto outcome = f.driver->applyAndWait();
         ASSERT_TRUE(outcome.apply);
         EXPECT_EQ(outcome.apply->failure.kind, ExchangeFailure::Kind::Transfer);
     },
     {{kUsbCaption,
       {"Неизвестная ошибка", "0x5d000006", "«Четность», «Стоповые биты», «Время ожидания ответа, мс»",
        "Запись не завершена"}}},
     2, Shown::Unit, kActive},
    // The unit took the marker but its answer was lost: the box says so, and
    // the read-back shows that the unit did apply the settings.
    {"apply_marker_answer_lost",
     [](FaultMatrix &f) {
         f.changeEverySetting();
         f.failNext(requestFor(0x06, 19), wdapi::kTimeout);
         const auto outcome = f.driver->applyAndWait();
         ASSERT_TRUE(outcome.apply);
         EXPECT_TRUE(outcome.apply->failure.timedOut());
         EXPECT_EQ(f.driver->settingTexts(), f.typed) << "what the unit took";
     },
     {{kUsbCaption, {"Вышло время ожидания", "Не подтверждена команда применения настроек"}}}, 4, Shown::Unit,
     kActive, true, true},

    // 5: the active unit leaves while another stays: blank at once, then the
    // other unit's own settings; nothing of the first reaches the second.
    {"active_unit_leaves_another_stays",
     [](FaultMatrix &f) {
         f.unitB = FaultMatrix::plugQuiet();
         VD_SetRegister(f.unitB, 1, 42);
         VD_SetRegister(f.unitB, 23, 4321);
         FaultMatrix::settle();
         f.changeEverySetting();  // typed for unit A, never applied
         VD_Unplug(f.unitA);
         FaultMatrix::settle();
         EXPECT_EQ(f.driver->settingTexts(), QStringList(f.typed.size())) << "blank at once";
         EXPECT_FALSE(f.driver->applyButton()->isEnabled());
         const quint64 idB = f.window->units().activeUnit().id;
         const std::size_t from = f.driver->mark();
         ASSERT_TRUE(f.driver->waitForFullRead(from));
         for (std::size_t i = from; i < f.driver->shown.size(); ++i)
             EXPECT_EQ(f.driver->shown[i].unitId, idB) << "shown from the unit that left";
         f.shownUnit = f.unitB;
         f.typed = QStringList(f.typed.size());
     },
     {}, 0, Shown::Unit, kActive},

    // 6: with no unit, Apply says so and sends nothing; no tick runs.
    {"no_unit",
     [](FaultMatrix &f) {
         VD_Unplug(f.unitA);
         FaultMatrix::settle();
         EXPECT_FALSE(f.driver->pollTimer().isActive());
         const std::size_t from = f.driver->mark();
         f.type(23, "901");
         EXPECT_TRUE(f.driver->applyButton()->isEnabled());
         f.driver->clickApply();
         QCoreApplication::processEvents();
         EXPECT_EQ(f.driver->mark(), from) << "nothing is shown that no unit sent";
     },
     {{kApplicationTitle, {"Устройство не подключено"}}}, 0, Shown::Typed, kDetached, false},

    // 7: the late answer to one read of three registers (at 4) is never taken
    // for the next (at 20).
    {"late_answer_of_the_same_length",
     [](FaultMatrix &f) {
         VD_SetRegister(f.unitA, 20, 0);
         VD_SetRegister(f.unitA, 21, 0);
         VD_SetRegister(f.unitA, 22, 9);
         f.delayNext(requestFor(0x03, 4), 700);
         std::size_t from = f.driver->mark();
         f.driver->clickConnect();
         ASSERT_TRUE(f.waitForFailure(from));
         from = f.driver->mark();
         ASSERT_TRUE(f.driver->waitForFullRead(from));
         EXPECT_EQ(f.driver->liveTexts().mid(5), (QStringList{"OFF", "9"}));
     },
     {{kUsbCaption, {"Вышло время ожидания"}}}, 0, Shown::Unit, kActive},

    // 8: a full read that does not complete stays pending: typed text is not
    // taken for the unit's, and the next read that completes shows the unit.
    {"full_read_times_out",
     [](FaultMatrix &f) {
         f.type(23, "777");
         f.setUnit(1, 99);
         f.delayNext(requestFor(0x03, 23), 700);
         std::size_t from = f.driver->mark();
         f.driver->clickConnect();
         ASSERT_TRUE(f.waitForFailure(from));
         EXPECT_EQ(f.driver->settingTexts(), f.typed) << "nothing of the failed read is shown";
         from = f.driver->mark();
         ASSERT_TRUE(f.driver->waitForFullRead(from));
         EXPECT_EQ(f.driver->text(1), "99");
     },
     {{kUsbCaption, {"Вышло время ожидания"}}}, 0, Shown::Unit, kActive},

    // 9: register 29 is shown read-only and never written.
    {"register_29_read_only",
     [](FaultMatrix &f) {
         f.driver->applyButton()->setEnabled(false);
         QLineEdit *field = f.driver->edit(29);
         EXPECT_TRUE(field->isReadOnly());
         f.driver->type(29, "4444");
         EXPECT_EQ(field->text(), "2500");
         EXPECT_FALSE(f.driver->applyButton()->isEnabled());
         f.type(28, "1600");
         const auto outcome = f.driver->applyAndWait();
         ASSERT_TRUE(outcome.apply);
         EXPECT_TRUE(outcome.apply->ok());
         EXPECT_EQ(VD_GetRegister(f.unitA, 28), 1600);
         EXPECT_EQ(VD_GetRegister(f.unitA, 29), 2500);
     },
     {}, 4, Shown::Unit, kActive, true, true},

    // 10: a slow unit does not hold up the window: a click returns before the
    // unit answers, and posted work runs while the read is under way.
    {"slow_unit_does_not_block",
     [](FaultMatrix &f) {
         ASSERT_TRUE(f.driver->waitForLiveRead(f.driver->mark()));  // nothing in flight
         VD_DelayAnswer(480);
         std::vector<QString> order;
         QObject::connect(f.window.get(), &MainWindow::operationShown, f.window.get(),
                          [&order] { order.push_back("shown"); });
         const std::size_t from = f.driver->mark();
         f.driver->clickConnect();
         EXPECT_EQ(f.driver->mark(), from) << "the click waited for the unit";
         QTimer::singleShot(0, f.window.get(), [&order] { order.push_back("posted"); });
         ASSERT_TRUE(f.driver->waitForFullRead(from));
         VD_DelayAnswer(0);
         ASSERT_FALSE(order.empty());
         EXPECT_EQ(order.front(), "posted");
         QObject::disconnect(f.window.get(), &MainWindow::operationShown, f.window.get(), nullptr);
     },
     {}, 0, Shown::Unit, kActive},

    // 10: a unit that stops answering: one box, also while the box is up
    // (where a modal box runs the event loop); then none until Connection
    // or an answer.
    {"unit_stops_answering",
     [](FaultMatrix &f) {
         const std::size_t start = f.driver->mark();
         auto failures = [&f](std::size_t from) {
             std::size_t n = 0;
             for (std::size_t i = from; i < f.driver->shown.size(); ++i)
                 n += !f.driver->shown[i].ok();
             return n;
         };
         f.boxes.onBox = [&](const MessageBoxRequest &) {
             if (f.boxes.boxes.size() == 1) {  // the first box stays up while ticks fail
                 EXPECT_TRUE(pumpUntil([&] { return failures(start) >= 3; }));
             }
         };
         f.setMute(true);
         ASSERT_TRUE(pumpUntil([&] { return failures(start) >= 4; }));
         f.boxes.onBox = {};
         EXPECT_EQ(f.boxes.boxes.size(), 1u);
         EXPECT_EQ(f.driver->statusText(), QStringLiteral("Устройство не отвечает"));

         // "Соединение": the next failure is said again.
         const std::size_t afterConnect = f.driver->mark();
         f.driver->clickConnect();
         ASSERT_TRUE(pumpUntil([&] { return failures(afterConnect) >= 2; }));
         EXPECT_EQ(f.boxes.boxes.size(), 2u);

         // An answer: the strip recovers, and a later silence is said again.
         f.setMute(false);
         ASSERT_TRUE(f.driver->waitForFullRead(f.driver->mark()));
         EXPECT_EQ(f.driver->statusText(), kActive);
         f.setMute(true);
         ASSERT_TRUE(f.waitForFailure(f.driver->mark()));
         f.setMute(false);
         ASSERT_TRUE(f.driver->waitForLiveRead(f.driver->mark()));
         for (const auto &box : f.boxes.boxes)
             EXPECT_EQ(box.text, f.timeoutBoxText());
     },
     {{kUsbCaption, {"Вышло время ожидания"}}, {kUsbCaption, {"Вышло время ожидания"}},
      {kUsbCaption, {"Вышло время ожидания"}}},
     0, Shown::Unit, kActive},

    // 11: an Apply is bound to its unit. The user picks another unit while
    // it runs: the rest is dropped, nothing reaches the other unit, and the
    // box says what was written and what was not.
    {"apply_dropped_when_another_unit_is_chosen",
     [](FaultMatrix &f) {
         f.unitB = FaultMatrix::plugQuiet();
         FaultMatrix::settle();
         const std::size_t from = f.driver->mark();
         f.applyAndWaitForRequests(2);
         f.choose(f.unitB);
         const auto apply = f.waitForApply(from);
         ASSERT_TRUE(apply);
         EXPECT_EQ(apply->failure.kind, ExchangeFailure::Kind::Dropped);
         EXPECT_EQ(FaultMatrix::writes(f.unitA).size(), 2u) << "the write under way ends, no more";
     },
     {{kApplicationTitle,
       {"Запись настроек прервана", "Записаны: «Адрес устройства», «Скорость, кбит/с», «Четность»",
        "Не записаны: «Таймаут, мс»", "Команда применения настроек не отправлена", "VK40R-0001"}}},
     0, Shown::Unit, kActive},
    // The unit leaves in the middle of an Apply: the same, said of the unit that left.
    {"apply_interrupted_when_the_unit_leaves",
     [](FaultMatrix &f) {
         f.unitB = FaultMatrix::plugQuiet();
         FaultMatrix::settle();
         const std::size_t from = f.driver->mark();
         f.applyAndWaitForRequests(2);
         EXPECT_EQ(FaultMatrix::unitValues(f.unitA), f.before) << "nothing applied before the command";
         VD_Unplug(f.unitA);
         const auto apply = f.waitForApply(from);
         ASSERT_TRUE(apply);
         EXPECT_FALSE(apply->ok());
         ASSERT_TRUE(f.driver->waitForFullRead(from));
         f.shownUnit = f.unitB;
     },
     {{kApplicationTitle,
       {"отсоединено во время записи", "Записаны: «Адрес устройства»", "Не записаны: «Таймаут, мс»",
        "Команда применения настроек не отправлена"}}},
     0, Shown::Unit, kActive, true, true /* unit A is gone: checked above */},
    // The remembered unit is plugged in during an Apply: the Apply ends on
    // its own unit, and the remembered unit takes over after it.
    {"remembered_unit_plugged_in_during_an_apply",
     [](FaultMatrix &f) {
         f.window->units().preferSerial(QStringLiteral("VK40R-REMEMBERED"));
         const std::size_t from = f.driver->mark();
         f.applyAndWaitForRequests(2);
         const QStringList typed = f.typed;
         f.unitB = VD_PlugIdentified("VK40R-REMEMBERED", "1-9");
         VD_SetLive(f.unitB, 0);
         const auto apply = f.waitForApply(from);
         ASSERT_TRUE(apply);
         EXPECT_TRUE(apply->ok());
         EXPECT_EQ(FaultMatrix::unitSettingTexts(f.unitA), typed) << "unit A took the Apply";
         const quint64 idB = f.idOf(QStringLiteral("VK40R-REMEMBERED"));
         ASSERT_NE(idB, 0u);
         ASSERT_TRUE(f.driver->waitFor([idB](const OperationResult &r) { return isFullRead(r) && r.unitId == idB; },
                                       from))
             << "the remembered unit takes over after the Apply";
         f.shownUnit = f.unitB;
     },
     {}, 0, Shown::Unit, kActive, true, true},
    // 12: the read-back is compared with what was written: a setting the
    // unit kept is named, with the value written and the value kept.
    {"unit_keeps_a_setting",
     [](FaultMatrix &f) {
         f.changeEverySetting();
         f.keepAfterApply(f.unitA, 23, 900);
         const auto outcome = f.driver->applyAndWait();
         ASSERT_TRUE(outcome.apply);
         EXPECT_TRUE(outcome.apply->ok()) << "the unit confirmed every write";
         EXPECT_EQ(f.driver->text(23), "900");
     },
     {{kApplicationTitle, {"Устройство не приняло настройки", "«Таймаут, мс»: записано ", "в устройстве осталось 900"}}},
     4, Shown::Unit, kActive, true, true},
    // 13: every Apply is reported: Apply stays disabled while one is on its
    // way, and the next one's outcome does not hide the first one's.
    {"each_apply_reported",
     [](FaultMatrix &f) {
         f.refuseNext(requestFor(0x10, 4), 3);
         std::size_t from = f.driver->mark();
         f.applyAndWaitForRequests(1);
         f.driver->clickApply();  // disabled: nothing
         ASSERT_TRUE(f.waitForApply(from));
         ASSERT_EQ(f.boxes.boxes.size(), 1u);
         ASSERT_TRUE(f.driver->waitForFullRead(from)) << "the full read after a failed Apply";
         f.changeEverySetting();
         from = f.driver->mark();
         f.driver->clickApply();
         const auto second = f.waitForApply(from);
         ASSERT_TRUE(second);
         EXPECT_TRUE(second->ok());
         ASSERT_TRUE(f.driver->waitForFullRead(from));
     },
     {{kApplicationTitle, {"«Четность»", modbus::exceptionText(3)}}}, 1 + 4, Shown::Unit, kActive, true, true},
    // 14: an answer unit A owes is never taken for a later request, even
    // after the user went to another unit and came back.
    {"owed_answer_kept_across_unit_switches",
     [](FaultMatrix &f) {
         f.unitB = FaultMatrix::plugQuiet();
         FaultMatrix::settle();
         f.failNext(requestFor(0x03, 1), wdapi::kTimeout);
         // As the failure is said, before unit A is asked anything more,
         // the user goes to unit B.
         f.boxes.onBox = [&f](const MessageBoxRequest &) {
             f.setUnit(1, 99);  // the owed answer still says 17
             f.setUnit(2, 1);
             EXPECT_TRUE(f.window->units().setActiveUnit(f.idOf(f.unitB)));
         };
         std::size_t from = f.driver->mark();
         f.driver->clickConnect();
         ASSERT_TRUE(f.waitForFailure(from));
         f.boxes.onBox = {};
         ASSERT_TRUE(f.driver->waitForFullRead(from));
         f.choose(f.unitA);
         EXPECT_EQ(f.driver->text(1), "99");
         EXPECT_EQ(f.driver->text(2), "2400");
         f.typed = f.driver->settingTexts();
     },
     {{kUsbCaption, {"Вышло время ожидания"}}}, 0, Shown::Unit, kActive},
};

TEST_P(FaultMatrix, SoundBehaviour)
{
    const FaultCase &row = GetParam();
    before = unitValues(unitA);
    typed = driver->settingTexts();
    boxes.boxes.clear();

    row.act(*this);
    if (HasFatalFailure())
        return;

    ASSERT_EQ(boxes.boxes.size(), row.boxes.size()) << boxes.texts().join(" | ").toStdString();
    for (std::size_t i = 0; i < row.boxes.size(); ++i) {
        SCOPED_TRACE(boxes.boxes[i].text.toStdString());
        EXPECT_EQ(boxes.boxes[i].caption, row.boxes[i].caption);
        for (const QString &part : row.boxes[i].parts)
            EXPECT_TRUE(boxes.boxes[i].text.contains(part, Qt::CaseInsensitive)) << part.toStdString();
    }

    const int target = unitB ? unitB : unitA;
    EXPECT_EQ(int(writes(target).size()), row.writes);
    // Whatever reached a unit, the register map accepts; register 29 never.
    expectOnlyValidWrites(unitA);
    if (unitB)
        expectOnlyValidWrites(unitB);
    if (!row.applied) {
        EXPECT_EQ(unitValues(unitA), before) << "the unit kept its settings";
    }

    switch (row.shown) {
    case Shown::Typed:
        EXPECT_EQ(driver->settingTexts(), typed);
        break;
    case Shown::Unit:
        EXPECT_EQ(driver->settingTexts(), unitSettingTexts(shownUnit));
        EXPECT_FALSE(driver->applyButton()->isEnabled());
        break;
    case Shown::Blank:
        EXPECT_EQ(driver->settingTexts(), QStringList(typed.size()));
        break;
    }
    EXPECT_EQ(driver->statusText(), row.status);
    EXPECT_EQ(driver->pollTimer().isActive(), row.polling);
}

INSTANTIATE_TEST_SUITE_P(Issue, FaultMatrix, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

} // namespace
