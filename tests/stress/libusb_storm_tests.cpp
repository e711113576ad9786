// The hot-plug storm on the libusb module, with umockdev-emulated units
// coming and going while the window reads and applies. Fewer events: each
// one is a real uevent through udev and libusb.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "device/driverlibrary.h"
#include "device/registermap.h"
#include "fakedevice.h"
#include "testsupport.h"
#include "ui/mainwindow.h"

namespace {

constexpr int kEvents = 300;
constexpr int kMaxUnits = 4;
constexpr std::uint32_t kSeed = 20261213;

class LibusbStorm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bindDriverLibrary(library).ok());
        bus = std::make_unique<fakeusb::FakeBus>();  // after the module, gone before it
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
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowDriver> driver;
};

TEST_F(LibusbStorm, WindowAgreesWithTheBus)
{
    std::atomic<bool> done{false};
    std::atomic<int> steps{0}, events{0};
    std::vector<int> plugged;  // the bus's own view, in plug order
    std::thread storm([&] {
        std::mt19937 rng(kSeed);
        for (int event = 0; event < kEvents; ++event) {
            for (const int seen = steps; steps == seen;)
                std::this_thread::yield();
            if (plugged.empty() || (plugged.size() < kMaxUnits && rng() % 2)) {
                plugged.push_back(bus->Plug());
                bus->SetRegister(plugged.back(), 1, 1);  // a valid address, for reads to show
            } else {
                const auto at = plugged.begin() + rng() % plugged.size();
                bus->Unplug(*at);
                plugged.erase(at);
            }
            ++events;
        }
        done = true;
    });

    std::mt19937 rng(kSeed + 1);
    for (int applied = 0; !done;) {
        driver->clickConnect();
        ++steps;
        if (events - applied >= 10 && rng() % 2) {
            applied = events;
            driver->enterRandomSettings(rng);
            driver->clickApply();
        }
        QCoreApplication::processEvents();
    }
    storm.join();

    // Arrivals and departures still under way settle: the window's list then
    // holds as many units as the bus, and polls only with one.
    ASSERT_TRUE(pumpUntil([&] {
        return window->units().units().size() == qsizetype(plugged.size())
            && driver->pollTimer().isActive() == !plugged.empty();
    })) << window->units().units().size() << " units for " << plugged.size() << " devices";
    RecordProperty("events", kEvents);
    RecordProperty("steps", steps.load());

    // Whatever reached a unit still there, the register map accepts.
    for (int id : plugged) {
        for (const fakeusb::Bytes &r : bus->Requests(id)) {
            if (r[0] != 0x10)
                continue;
            const int first = r[1] << 8 | r[2];
            for (int k = 0; k < r[4]; ++k) {
                const RegisterInfo *info = findRegister(static_cast<std::uint16_t>(first + k));
                ASSERT_NE(info, nullptr);
                EXPECT_TRUE(info->writable && info->accepts(static_cast<std::uint16_t>(r[6 + 2 * k] << 8 | r[7 + 2 * k])))
                    << "R" << first + k;
            }
        }
    }
    EXPECT_EQ(driver->statusText(), plugged.empty() ? QStringLiteral("Устройство не подсоединено")
                                                    : QStringLiteral("USB: Active Device:3EB, ProductID: 6127,"));
    if (plugged.empty())
        return;

    // A full read shows the first plugged unit's own settings. An Apply
    // clicked late in the storm may still be queued: the window has settled
    // only when a live read follows the full read it shows last. An Apply
    // that landed after the units were given their marks overwrote one; then
    // they are given them again.
    const auto front = static_cast<std::uint16_t>(10000 + plugged.front());
    std::optional<OperationResult> read;
    for (int attempt = 0; attempt < 5 && !(read && read->values.value(23) == front); ++attempt) {
        for (int id : plugged)
            bus->SetRegister(id, 23, static_cast<std::uint16_t>(10000 + id));
        boxes.boxes.clear();
        const std::size_t from = driver->mark();
        driver->clickConnect();
        read = driver->waitForSettledRead(from);
    }
    ASSERT_TRUE(read);
    EXPECT_EQ(read->values.value(23), front) << "the full read came from another unit";
    EXPECT_EQ(driver->settingTexts(),
              settingTextsFor([&](std::uint16_t reg) { return bus->Register(plugged.front(), reg); }));
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.texts().join(" | ").toStdString();
}

} // namespace
