// Apply round trip: random valid settings typed and picked as a user would;
// after Apply and the read-back tick the device and the window agree exactly.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <map>
#include <memory>
#include <random>

#include "app/application.h"
#include "testsupport.h"
#include "ui/mainunit.h"
#include "ui_mainunit.h"
#include "usb/driverlibrary.h"
#include "vdcontrol.h"

namespace {

constexpr int kCases = 500;
constexpr std::uint32_t kSeed = 4027;
const int kWritten[] = {1, 2, 4, 5, 6, 23, 24, 25, 26, 27, 28};
constexpr int kNeverWritten = 29;

// Every way the window accepts a number, for the same 16-bit value.
QString Spelling(std::uint16_t v, std::mt19937 &rng)
{
    const QString hex = QString::number(v, 16);
    const QString pad(int(rng() % 3), QLatin1Char(' '));
    switch (rng() % 8) {
    case 0: return pad + QString::number(v);
    case 1: return pad + "+" + QString::number(v);
    case 2: return pad + "$" + hex.toUpper();
    case 3: return pad + "0x" + hex;
    case 4: return pad + "X" + hex;
    case 5: return pad + "0X000" + hex.toUpper();
    case 6: return QString::number(int(v) - 65536);                  // the same low 16 bits
    default: return QString::number(v + 65536 * int(1 + rng() % 30000));  // likewise
    }
}

class ApplyRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        VD_Reset();
        ASSERT_TRUE(BindDriverLibrary());
        Device = VD_Plug();
        VD_SetLive(Device, 0);
        Form = std::make_unique<TMainForm>();
        Form->FormCreate();
        VD_WaitIdle();
        QCoreApplication::sendPostedEvents();
        Form->TimerTimer();
    }
    void TearDown() override
    {
        Form->FormClose();
        Form.reset();
        UnloadDriverLibrary();
        VD_Reset();
    }

    void Type(QLineEdit *edit, const QString &text)
    {
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, text);
    }
    void Pick(QComboBox *list, int index)
    {
        QTest::keyClick(list, Qt::Key_Home);
        for (int i = 0; i < index; ++i)
            QTest::keyClick(list, Qt::Key_Down);
    }

    TBoxRecorder Boxes;
    std::unique_ptr<TMainForm> Form;
    int Device = 0;
};

TEST_F(ApplyRoundTrip, DeviceAndWindowAgreeAfterApply)
{
    std::mt19937 rng(kSeed);
    const std::uint16_t untouched = VD_GetRegister(Device, kNeverWritten);
    for (int c = 0; c < kCases; ++c) {
        SCOPED_TRACE(c);
        std::map<int, std::uint16_t> want;
        QStringList typed;
        for (int reg : kWritten) {
            QWidget *control = Form->FindControlByTag(reg);
            if (auto *list = qobject_cast<QComboBox *>(control)) {
                const int index = int(rng() % unsigned(list->count()));
                Pick(list, index);
                ASSERT_EQ(list->currentIndex(), index);
                int asIndex = 0;
                want[reg] = Form->ComboIndexRegister(reg, asIndex) ? index : list->itemText(index).toUShort();
            } else {
                const auto value = static_cast<std::uint16_t>(rng());
                typed << Spelling(value, rng);
                Type(qobject_cast<QLineEdit *>(control), typed.back());
                want[reg] = value;
            }
        }
        Type(qobject_cast<QLineEdit *>(Form->FindControlByTag(kNeverWritten)), QString::number(rng() % 65536));
        SCOPED_TRACE(typed.join(" | ").toStdString());

        QTest::mouseClick(Form->ui->ApplyButton, Qt::LeftButton);
        Form->TimerTimer();
        ASSERT_TRUE(Boxes.Boxes.empty()) << Boxes.Boxes.front().Text.toStdString();

        for (const auto &[reg, value] : want) {
            EXPECT_EQ(VD_GetRegister(Device, reg), value) << "R" << reg;
            QWidget *control = Form->FindControlByTag(reg);
            if (auto *list = qobject_cast<QComboBox *>(control)) {
                int index = 0;
                if (Form->ComboIndexRegister(reg, index))
                    EXPECT_EQ(index, value) << "R" << reg;
                else
                    EXPECT_EQ(list->currentText(), QString::number(value)) << "R" << reg;
            } else {
                EXPECT_EQ(control->property("text").toString(), QString::number(value)) << "R" << reg;
            }
        }
        EXPECT_EQ(VD_GetRegister(Device, kNeverWritten), untouched);
        EXPECT_EQ(qobject_cast<QLineEdit *>(Form->FindControlByTag(kNeverWritten))->text(),
                  QString::number(untouched));
        if (HasFailure())
            break;
    }
    RecordProperty("cases", kCases);
}

} // namespace
