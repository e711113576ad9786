// Every failure the driver module can report, one row each: what the user is
// shown, the state left behind, and that the device never receives a value
// the window did not show.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <map>
#include <memory>

#include "app/application.h"
#include "modules/core/status.h"
#include "testsupport.h"
#include "ui/conversion.h"
#include "ui/mainunit.h"
#include "ui_mainunit.h"
#include "usb/driverlibrary.h"
#include "vdcontrol.h"

namespace {

using wdcore::kStatusIoError;
using wdcore::kStatusNoMemory;

const int kSettings[] = {1, 2, 4, 5, 6, 23, 24, 25, 26, 27, 28, 29};
const QString kActive = QStringLiteral("USB: Active Device:3EB, ProductID: 6127,");
const QString kNotConnected = QStringLiteral("Устройство не подключено");
const QString kDetached = QStringLiteral("Устройство не подсоединено");
const QString kUsbCaption = QStringLiteral("Ошибка USB:");
const QString kGone = QStringLiteral("Устройство отключено во время обмена.\n\nОшибка cоединения USB.\n"
                                     "Попробуйте переподсоединиться.");

QString SetupText(const char *call, const char *what, const char *tail)
{
    return QStringLiteral("main: %1() failed on %2 0x0000000000000000: error 0x%3 (\"%4\")%5")
        .arg(QLatin1String(call), QLatin1String(what), QString::number(kStatusNoMemory, 16),
             QString::fromUtf8(DriverLibrary.Stat2Str(kStatusNoMemory)), QLatin1String(tail));
}

// What the user does after the fault is armed.
enum class Action { Tick, FullTick, Apply, ReadBeyondRegisters };

// What the setting controls show afterwards.
enum class Shown {
    Typed,      // what the user typed, untouched
    Blank,      // cleared by the last device going
    FirstOnly,  // a short answer: the first register of each read from the device, the rest typed
};

struct Row {
    const char *name;
    std::function<void()> beforeStart;  // armed before the window starts
    std::function<void()> fault;        // armed before the action
    Action action;
    std::vector<std::pair<QString, QString>> boxes;  // text, caption
    std::function<QString()> status;
    bool timer;
    bool active;
    Shown shown;
    int requests;  // requests the device received during the action
};

class FaultMatrix : public ::testing::Test {
protected:
    void TearDown() override
    {
        Close();
        VD_Reset();
    }
    void Close()
    {
        if (Form)
            Form->FormClose();
        Form.reset();
        UnloadDriverLibrary();
    }
    void Settle()
    {
        VD_WaitIdle();
        QCoreApplication::sendPostedEvents();
    }
    // The values the user typed: none equal to what the window showed.
    void TypeSettings()
    {
        int n = 0;
        for (int reg : kSettings) {
            QWidget *control = Form->FindControlByTag(reg);
            if (auto *list = qobject_cast<QComboBox *>(control)) {
                const int index = (list->currentIndex() + 1) % list->count();
                list->setCurrentIndex(index);
                emit list->activated(index);
            } else {
                auto *edit = qobject_cast<QLineEdit *>(control);
                edit->clear();
                QTest::keyClicks(edit, QString::number(40000 + 7 * ++n));
            }
        }
    }
    // Each register's value as the window shows it: what Apply may send.
    std::map<int, int> ShownValues()
    {
        std::map<int, int> shown;
        for (int reg : kSettings) {
            QWidget *control = Form->FindControlByTag(reg);
            int index = -1;
            if (Form->ComboIndexRegister(reg, index))
                shown[reg] = index & 0xFFFF;
            else if (auto *list = qobject_cast<QComboBox *>(control))
                shown[reg] = StrToIntDef0(list->currentText()) & 0xFFFF;
            else
                shown[reg] = StrToIntDef0(control->property("text").toString()) & 0xFFFF;
        }
        return shown;
    }
    std::vector<QString> SettingTexts()
    {
        std::vector<QString> texts;
        for (int reg : kSettings) {
            QWidget *control = Form->FindControlByTag(reg);
            auto *list = qobject_cast<QComboBox *>(control);
            texts.push_back(list ? list->currentText() : control->property("text").toString());
        }
        return texts;
    }

    TBoxRecorder Boxes;
    std::unique_ptr<TMainForm> Form;
};

TEST_F(FaultMatrix, EveryModuleFailure)
{
    const Row rows[] = {
        {"mutex set-up fails", [] { VD_FailMutexCreate(kStatusNoMemory); }, {}, Action::Apply, {},
         [] { return SetupText("OsMutexCreate", "mutex", "\n "); }, false, false, Shown::Typed, 0},
        {"attach event set-up fails", [] { VD_FailEventCreate(1, kStatusNoMemory); }, {}, Action::Apply, {},
         [] { return SetupText("OsEventCreate", "event", "\n"); }, false, false, Shown::Typed, 0},
        {"device-free event set-up fails", [] { VD_FailEventCreate(2, kStatusNoMemory); }, {}, Action::Apply, {},
         [] { return SetupText("OsEventCreate", "event", "\n"); }, false, false, Shown::Typed, 0},
        {"WDU_Init fails", [] { VD_FailInit(wdcore::kStatusFailed); }, {}, Action::Apply,
         {{QStringLiteral("Невозможно инициализировать USB драйвер"), ApplicationTitle}},
         [] { return kNotConnected; }, false, false, Shown::Typed, 0},
        {"WDU_SetInterface fails", [] { VD_FailSetInterface(kStatusIoError); }, {}, Action::Apply, {},
         [] { return kNotConnected; }, false, false, Shown::Typed, 0},
        // A failed send leaves nothing to answer: its receive times out as well.
        {"send fails during Apply", {}, [] { VD_FailTransfer(0, 2, kStatusIoError); }, Action::Apply,
         {{QStringLiteral("Неизвестная ошибка"), kUsbCaption}, {QStringLiteral("Вышло время ожидания"), kUsbCaption}},
         [] { return kActive; }, true, true, Shown::Typed, 3},
        {"send times out during a tick", {}, [] { VD_FailTransfer(0, 1, wdapi::kTimeout); }, Action::Tick,
         {{QStringLiteral("Вышло время ожидания"), kUsbCaption}, {QStringLiteral("Вышло время ожидания"), kUsbCaption}},
         [] { return kActive; }, true, true, Shown::Typed, 1},
        {"receive fails during a tick", {}, [] { VD_FailTransfer(1, 1, kStatusIoError); }, Action::Tick,
         {{QStringLiteral("Неизвестная ошибка"), kUsbCaption}}, [] { return kActive; }, true, true, Shown::Typed, 2},
        {"receive times out during Apply", {}, [] { VD_FailTransfer(1, 4, wdapi::kTimeout); }, Action::Apply,
         {{QStringLiteral("Вышло время ожидания"), kUsbCaption}}, [] { return kActive; }, true, true, Shown::Typed, 4},
        {"short answers", {}, [] { VD_ShortAnswer(4); }, Action::FullTick, {}, [] { return kActive; }, true, true,
         Shown::FirstOnly, 5},
        {"exception answer", {}, {}, Action::ReadBeyondRegisters, {}, [] { return kActive; }, true, true,
         Shown::Typed, 1},
        {"device vanishes between send and receive", {}, [] { VD_UnplugAfterSend(); }, Action::Tick,
         {{kGone, QStringLiteral("Ошибка USB")}}, [] { return kDetached; }, false, false, Shown::Blank, 1},
        {"unplug during Apply", {}, [] { VD_UnplugAfterSend(); }, Action::Apply,
         {{kGone, QStringLiteral("Ошибка USB")}}, [] { return kDetached; }, false, false, Shown::Blank, 1},
    };

    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Close();
        VD_Reset();
        ASSERT_TRUE(BindDriverLibrary());
        if (row.beforeStart)
            row.beforeStart();
        const int id = VD_Plug();
        VD_SetLive(id, 0);
        std::map<int, std::uint16_t> before;
        for (int reg : kSettings)
            before[reg] = VD_GetRegister(id, reg);
        Boxes.Boxes.clear();
        Form = std::make_unique<TMainForm>();
        Form->FormCreate();
        Settle();
        if (Form->Timer->isActive())
            Form->TimerTimer();
        TypeSettings();
        const std::map<int, int> shown = ShownValues();
        const std::vector<QString> typed = SettingTexts();
        VD_ClearRequests(id);

        if (row.fault)
            row.fault();
        switch (row.action) {
        case Action::FullTick:
            Form->ConnectionActionExecute();
            [[fallthrough]];
        case Action::Tick:
            Form->TimerTimer();
            break;
        case Action::Apply:
            QTest::mouseClick(Form->ui->ApplyButton, Qt::LeftButton);
            break;
        case Action::ReadBeyondRegisters:
            Form->ReadRegisters(VD_REGISTER_COUNT - 4, 8);
            break;
        }
        VD_ShortAnswer(-1);
        Settle();

        std::vector<std::pair<QString, QString>> boxes;
        for (const auto &box : Boxes.Boxes)
            boxes.emplace_back(box.Text, box.Caption);
        EXPECT_EQ(boxes, row.boxes);
        for (const auto &box : Boxes.Boxes)
            EXPECT_EQ(box.ErrorIcon, box.Caption == QStringLiteral("Ошибка USB"));
        EXPECT_EQ(Form->ui->StatusGroupBox->title(), row.status());
        EXPECT_EQ(Form->Timer->isActive(), row.timer);
        EXPECT_EQ(UsbLink.DeviceActive.load(), row.active);
        EXPECT_EQ(VD_RequestCount(id), row.requests);

        std::vector<QString> expected = typed;
        if (row.shown == Shown::Blank)
            expected.assign(typed.size(), QString());
        if (row.shown == Shown::FirstOnly) {
            // One value arrives per read: registers 1, 4 and 23.
            expected[0] = QString::number(before[1]);
            expected[2] = Form->ui->ComboParity->itemText(before[4]);
            expected[5] = QString::number(before[23]);
        }
        EXPECT_EQ(SettingTexts(), expected);

        // Whatever reached the device was shown in the window when sent.
        for (int i = 0; i < VD_RequestCount(id); ++i) {
            std::uint8_t r[256];
            ASSERT_EQ(VD_Request(id, i, r, 256), 256);
            if (r[0] == 0x06) {
                EXPECT_EQ((std::vector<int>{r[1], r[2], r[3], r[4]}), (std::vector<int>{0, 19, 0xFF, 0xFF}));
            } else if (r[0] == 0x10) {
                const int first = r[1] << 8 | r[2];
                for (int k = 0; k < r[4]; ++k) {
                    ASSERT_TRUE(shown.count(first + k)) << "R" << first + k;
                    EXPECT_EQ(r[6 + 2 * k] << 8 | r[7 + 2 * k], shown.at(first + k)) << "R" << first + k;
                }
            } else {
                EXPECT_EQ(r[0], 0x03) << "request " << i;
            }
        }
        // And the device holds either what it had or what the window showed.
        for (int reg : kSettings) {
            const int now = VD_GetRegister(id, reg);
            EXPECT_TRUE(now == before[reg] || now == shown.at(reg)) << "R" << reg << " = " << now;
        }
    }
    RecordProperty("rows", int(std::size(rows)));
}

} // namespace
