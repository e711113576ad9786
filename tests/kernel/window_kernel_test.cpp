// The tool's window on the libusb module and the guest's real USB stack:
// every setting is read from the unit, Apply writes two back, a read shows
// them. Runs inside the test guest only (scripts/kernel-usb-test.sh).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <algorithm>
#include <QPushButton>

#include "device/driverlibrary.h"
#include "testsupport.h"
#include "ui/mainwindow.h"
#include "usbipunit.h"

namespace {

struct Setting {
    std::uint16_t reg;
    std::uint16_t value;
    const char *shown;
};

const Setting kSettings[] = {
    {1, 7, "7"},   {2, 4, "19200"}, {4, 1, "нечет"}, {5, 1, "2"},       {6, 150, "150"},   {23, 900, "900"},
    {24, 2, "2"},  {25, 12, "12"},  {26, 3, "3"},    {27, 500, "500"}, {28, 1500, "1500"}, {29, 2500, "2500"},
};

TEST(WindowOnKernelUsb, ReadsEverySettingAndApplyWritesThemBack)
{
    BoxRecorder boxes;
    DriverLibrary library;
    ASSERT_TRUE(bindDriverLibrary(library).ok());
    usbip::Unit unit("VK40R-WINDOW");
    unit.SetLive(false);
    for (const auto &s : kSettings)
        unit.SetRegister(s.reg, s.value);
    unit.SetRegister(21, 0x0002);
    unit.SetRegister(22, 0x0003);
    ASSERT_TRUE(unit.Plug());

    {
        MainWindow window(library);
        WindowDriver driver(window);
        const std::size_t start = driver.mark();
        window.start();
        ASSERT_TRUE(driver.waitForFullRead(start));
        EXPECT_EQ(driver.statusText(), QStringLiteral("USB: Active Device:3EB, ProductID: 6127,"));
        for (const auto &s : kSettings)
            EXPECT_EQ(driver.text(s.reg), QString::fromUtf8(s.shown)) << s.reg;
        EXPECT_EQ(window.findChild<QLineEdit *>(QStringLiteral("packetCountEdit"))->text(), "131075");

        driver.type(1, QStringLiteral("9"));
        driver.pick(27, 1);
        unit.ClearRequests();
        const WindowDriver::ApplyOutcome outcome = driver.applyAndWait();
        ASSERT_TRUE(outcome.apply && outcome.apply->ok());
        const usbip::Bytes marker{0x06, 0x00, 0x13, 0xFF, 0xFF};
        const auto requests = unit.Requests();
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const usbip::Bytes &r) {
            return r.size() >= marker.size() && std::equal(marker.begin(), marker.end(), r.begin());
        })) << "Apply's marker closes the writes";
        EXPECT_EQ(unit.Register(1), 9);
        EXPECT_EQ(unit.Register(27), 125);

        ASSERT_TRUE(outcome.readBack);
        EXPECT_EQ(driver.text(1), "9");
        EXPECT_EQ(driver.text(27), "125");
        EXPECT_FALSE(driver.applyButton()->isEnabled());
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
        window.stop();
    }
    unloadDriverLibrary(library);
}

} // namespace
