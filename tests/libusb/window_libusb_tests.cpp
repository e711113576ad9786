// The tool's window against the libusb module and an emulated device: every
// setting is read, and Apply writes them back.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/application.h"
#include "fakedevice.h"
#include "testsupport.h"
#include "ui/mainunit.h"
#include "ui_mainunit.h"
#include "usb/driverlibrary.h"

namespace {

using fakeusb::Bytes;

struct Setting {
    std::uint16_t reg;
    std::uint16_t value;
    const char *shown;
};

// The device's settings as a user sees them.
const Setting kSettings[] = {
    {1, 7, "7"},     {2, 4, "19200"}, {4, 1, "нечет"}, {5, 1, "2"},    {6, 150, "150"},  {23, 900, "900"},
    {24, 2, "2"},    {25, 12, "12"},  {26, 3, "3"},    {27, 500, "500"}, {28, 1500, "1500"}, {29, 2500, "2500"},
};

QString Shown(TMainForm &form, std::uint16_t reg)
{
    QWidget *control = form.FindControlByTag(reg);
    if (auto *list = qobject_cast<QComboBox *>(control))
        return list->currentText();
    return control->property("text").toString();
}

TEST(WindowOnLibusb, ReadsEverySettingAndApplyWritesThemBack)
{
    TBoxRecorder boxes;
    // The module is loaded before the emulated bus starts its threads.
    ASSERT_TRUE(BindDriverLibrary());
    {
        fakeusb::FakeBus bus;
        const int id = bus.Plug();
        for (const auto &s : kSettings)
            bus.SetRegister(id, s.reg, s.value);
        bus.SetRegister(id, 20, 1);
        bus.SetRegister(id, 21, 0x0002);
        bus.SetRegister(id, 22, 0x0003);

        auto form = std::make_unique<TMainForm>();
        form->FormCreate();
        ASSERT_TRUE(PumpUntil([&] { return form->Timer->isActive(); }));
        EXPECT_EQ(form->ui->StatusGroupBox->title(), QStringLiteral("USB: Active Device:3EB, ProductID: 6127,"));

        form->TimerTimer();
        for (const auto &s : kSettings)
            EXPECT_EQ(Shown(*form, s.reg), QString::fromUtf8(s.shown)) << s.reg;
        EXPECT_EQ(form->ui->LabelStatusExch->text(), "ON");
        EXPECT_EQ(form->ui->EditModBusCount->text(), "131075");

        bus.ClearRequests(id);
        form->ui->EditIP1->clear();
        QTest::keyClicks(form->ui->EditIP1, "9");
        form->ui->ComboCANSpeed->setCurrentIndex(1);
        emit form->ui->ComboCANSpeed->activated(1);
        form->ApplyButtonClick();

        const std::vector<Bytes> expected = {
            {0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x09, 0x00, 0x04},
            {0x10, 0x00, 0x04, 0x00, 0x03, 0x06, 0x00, 0x01, 0x00, 0x01, 0x00, 0x96},
            {0x10, 0x00, 0x17, 0x00, 0x06, 0x0C, 0x03, 0x84, 0x00, 0x02, 0x00, 0x0C, 0x00, 0x03, 0x00, 0x7D, 0x05, 0xDC},
            {0x06, 0x00, 0x13, 0xFF, 0xFF},
        };
        const auto requests = bus.Requests(id);
        ASSERT_EQ(requests.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(requests[i].size(), 256u);
            EXPECT_EQ(Bytes(requests[i].begin(), requests[i].begin() + expected[i].size()), expected[i]) << i;
        }
        EXPECT_EQ(bus.Register(id, 1), 9);
        EXPECT_EQ(bus.Register(id, 27), 125);

        form->TimerTimer();
        EXPECT_EQ(Shown(*form, 1), "9");
        EXPECT_EQ(Shown(*form, 27), "125");
        EXPECT_FALSE(form->ui->ApplyButton->isEnabled());
        EXPECT_TRUE(boxes.Boxes.empty());

        form->FormClose();  // the module lets go of the bus before it goes
    }
}

} // namespace
