// The tool's window on the libusb module and the guest's real USB stack:
// every setting is read from the unit, Apply writes two back, a read shows
// them. Runs inside the test guest only (scripts/kernel-usb-test.sh).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/application.h"
#include "testsupport.h"
#include "ui/mainunit.h"
#include "ui_mainunit.h"
#include "usbipunit.h"

namespace {

// One planted setting: the register number, the value written into the unit before it is plugged,
// and the text the window must show for it.
struct Setting {
    std::uint16_t reg;
    std::uint16_t value;
    const char *shown;
};

// Each entry is written before Plug and checked after the first read; the shown text can differ
// from the raw value, as register 2 holding 4 shows "19200".
const Setting kSettings[] = {
    {1, 7, "7"},   {2, 4, "19200"}, {4, 1, "нечет"}, {5, 1, "2"},       {6, 150, "150"},   {23, 900, "900"},
    {24, 2, "2"},  {25, 12, "12"},  {26, 3, "3"},    {27, 500, "500"}, {28, 1500, "1500"}, {29, 2500, "2500"},
};

// Reads what the window shows for a register: a combo box's current text, otherwise the control's
// "text" property; a missing control is not handled.
QString Shown(TMainForm &form, std::uint16_t reg)
{
    QWidget *control = form.FindControlByTag(reg);
    if (auto *list = qobject_cast<QComboBox *>(control))
        return list->currentText();
    return control->property("text").toString();
}

TEST(WindowOnKernelUsb, ReadsEverySettingAndApplyWritesThemBack)
{
    TBoxRecorder boxes;
    ASSERT_TRUE(BindDriverLibrary());
    usbip::Unit unit("VK40R-WINDOW");
    unit.SetLive(false);
    for (const auto &s : kSettings)
        unit.SetRegister(s.reg, s.value);
    // Registers 21 and 22 together make the count checked below: 2 * 65536 + 3 = 131075.
    unit.SetRegister(21, 0x0002);
    unit.SetRegister(22, 0x0003);
    ASSERT_TRUE(unit.Plug());

    auto form = std::make_unique<TMainForm>();
    form->FormCreate();
    // Waits up to 60000 ms for the form's timer to become active before any read is triggered by
    // hand.
    ASSERT_TRUE(PumpUntil([&] { return form->Timer->isActive(); }, 60000));
    EXPECT_EQ(form->ui->StatusGroupBox->title(), QStringLiteral("USB: Active Device:3EB, ProductID: 6127,"));

    // Calls the timer handler directly for one read cycle instead of waiting for the timer to
    // fire.
    form->TimerTimer();
    for (const auto &s : kSettings)
        EXPECT_EQ(Shown(*form, s.reg), QString::fromUtf8(s.shown)) << s.reg;
    EXPECT_EQ(form->ui->EditModBusCount->text(), "131075");

    form->ui->EditIP1->clear();
    QTest::keyClicks(form->ui->EditIP1, "9");
    form->ui->ComboCANSpeed->setCurrentIndex(1);
    // setCurrentIndex alone does not emit activated, so the signal is emitted by hand, as a user's
    // choice would emit it.
    emit form->ui->ComboCANSpeed->activated(1);
    // Clearing here leaves only Apply's own requests in the log that is checked next.
    unit.ClearRequests();
    form->ApplyButtonClick();
    const auto requests = unit.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(usbip::Bytes(requests.back().begin(), requests.back().begin() + 5),
              (usbip::Bytes{0x06, 0x00, 0x13, 0xFF, 0xFF})); // Apply's marker closes the writes
    EXPECT_EQ(unit.Register(1), 9);
    EXPECT_EQ(unit.Register(27), 125);

    // A second read must show both written values, with Apply disabled again and no message box
    // recorded during the whole run.
    form->TimerTimer();
    EXPECT_EQ(Shown(*form, 1), "9");
    EXPECT_EQ(Shown(*form, 27), "125");
    EXPECT_FALSE(form->ui->ApplyButton->isEnabled());
    EXPECT_TRUE(boxes.Boxes.empty());
    form->FormClose();
}

} // namespace
