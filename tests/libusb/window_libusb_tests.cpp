// The tool's window against the libusb module and an emulated unit: every
// setting is read, Apply writes them back, and a unit that stops answering
// is said once.
#include <gtest/gtest.h>

#include <QPushButton>
#include <memory>

#include "device/driverlibrary.h"
#include "fakedevice.h"
#include "testsupport.h"
#include "ui/mainwindow.h"

namespace {

using fakeusb::Bytes;

struct Setting {
    std::uint16_t reg;
    std::uint16_t value;
};

const Setting kSettings[] = {
    {1, 7}, {2, 4}, {4, 1}, {5, 1}, {6, 150}, {23, 900}, {24, 2}, {25, 12}, {26, 3}, {27, 500}, {28, 1500}, {29, 2500},
};
// The same as the user sees them, in the register map's order.
const QStringList kShown = {"7", "19200", "нечет", "2", "900", "12", "2", "3", "500", "1500", "2500", "150"};

class WindowOnLibusb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The module is loaded before the emulated bus starts its threads.
        ASSERT_TRUE(bindDriverLibrary(library).ok());
        bus = std::make_unique<fakeusb::FakeBus>();
        unit = bus->Plug();
        for (const auto &s : kSettings)
            bus->SetRegister(unit, s.reg, s.value);
        bus->SetRegister(unit, 20, 1);
        bus->SetRegister(unit, 21, 0x0002);
        bus->SetRegister(unit, 22, 0x0003);
        window = std::make_unique<MainWindow>(library);
        driver = std::make_unique<WindowDriver>(*window);
        window->start();
    }
    void TearDown() override
    {
        if (window)
            window->stop();  // the module lets go of the bus before it goes
        driver.reset();
        window.reset();
        bus.reset();
        unloadDriverLibrary(library);
    }

    DriverLibrary library;
    BoxRecorder boxes;
    std::unique_ptr<fakeusb::FakeBus> bus;
    int unit = 0;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowDriver> driver;
};

TEST_F(WindowOnLibusb, ReadsEverySettingAndApplyWritesThemBack)
{
    ASSERT_TRUE(driver->waitForFullRead(0));
    EXPECT_EQ(driver->statusText(), QStringLiteral("USB: Active Device:3EB, ProductID: 6127,"));
    EXPECT_EQ(driver->settingTexts(), kShown);
    EXPECT_EQ(driver->liveTexts().mid(5), (QStringList{"ON", "131075"}));

    bus->ClearRequests(unit);
    driver->type(1, "9");
    driver->pick(27, 1);
    const auto outcome = driver->applyAndWait();
    ASSERT_TRUE(outcome.apply && outcome.readBack);
    EXPECT_TRUE(outcome.apply->ok());

    const std::vector<Bytes> expected = {
        {0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x09, 0x00, 0x04},
        {0x10, 0x00, 0x04, 0x00, 0x03, 0x06, 0x00, 0x01, 0x00, 0x01, 0x00, 0x96},
        {0x10, 0x00, 0x17, 0x00, 0x06, 0x0C, 0x03, 0x84, 0x00, 0x02, 0x00, 0x0C, 0x00, 0x03, 0x00, 0x7D, 0x05, 0xDC},
        {0x06, 0x00, 0x13, 0xFF, 0xFF},
    };
    std::vector<Bytes> writes;
    for (const Bytes &r : bus->Requests(unit)) {
        EXPECT_EQ(r.size(), 256u);
        if (r[0] != 0x03)
            writes.emplace_back(r.begin(), r.begin() + (r[0] == 0x10 ? 6 + r[5] : 5));
    }
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(bus->Register(unit, 1), 9);
    EXPECT_EQ(bus->Register(unit, 27), 125);

    QStringList readBack = kShown;
    readBack[0] = "9";
    readBack[8] = "125";
    EXPECT_EQ(driver->settingTexts(), readBack);
    EXPECT_FALSE(driver->applyButton()->isEnabled());
    EXPECT_TRUE(boxes.boxes.empty());
}

// Real time-outs through libusb: the first one is said, later ones only on
// the status strip, until the unit answers again.
TEST_F(WindowOnLibusb, AUnitThatStopsAnsweringIsSaidOnce)
{
    ASSERT_TRUE(driver->waitForFullRead(0));
    bus->SetMute(unit, true);
    const std::size_t from = driver->mark();
    ASSERT_TRUE(pumpUntil([&] {
        std::size_t failures = 0;
        for (std::size_t i = from; i < driver->shown.size(); ++i)
            failures += driver->shown[i].failure.timedOut();
        return failures >= 3;
    }));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Ошибка USB:"));
    EXPECT_EQ(boxes.boxes[0].text.section(QLatin1Char('\n'), 0, 0), QStringLiteral("Вышло время ожидания"));
    EXPECT_TRUE(boxes.boxes[0].text.endsWith(QStringLiteral("(0x20000015)"))) << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(driver->statusText(), QStringLiteral("Устройство не отвечает"));

    bus->SetMute(unit, false);
    ASSERT_TRUE(driver->waitForLiveRead(driver->mark()));
    EXPECT_EQ(driver->statusText(), QStringLiteral("USB: Active Device:3EB, ProductID: 6127,"));
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

} // namespace
