// Hot-plug storm on the virtual module: units come and go on the module's
// thread while the window reads and applies; afterwards the window's unit
// list agrees with the bus and the window shows the active unit's settings.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "virtualwindow.h"

namespace {

constexpr int kEvents = 10000;
constexpr int kMaxUnits = 4;
constexpr std::uint32_t kSeed = 20261212;

class HotPlugStorm : public VirtualWindowTest {};

TEST_F(HotPlugStorm, UnitsAgreeWithTheBusAfterTenThousandEvents)
{
    startWindow();
    std::atomic<bool> done{false};
    std::atomic<int> steps{0}, events{0};
    std::thread storm([&] {
        std::mt19937 rng(kSeed);
        std::vector<int> plugged;
        for (int event = 0; event < kEvents; ++event) {
            // At least one step of the window between two events, so reads
            // and applies meet every state.
            for (const int seen = steps; steps == seen;)
                std::this_thread::yield();
            if (plugged.empty() || (plugged.size() < kMaxUnits && rng() % 2)) {
                plugged.push_back(VD_Plug());
            } else {
                const auto at = plugged.begin() + rng() % plugged.size();
                VD_Unplug(*at);
                plugged.erase(at);
            }
            if (rng() % 8 == 0)
                VD_WaitIdle();  // let some units be accepted before they go
            ++events;
        }
        done = true;
    });

    std::mt19937 rng(kSeed + 1);
    int applies = 0;
    for (int applied = 0; !done;) {
        driver->clickConnect();  // a full read, unless one is under way
        ++steps;
        if (events - applied >= 40 && rng() % 2) {
            applied = events;
            driver->enterRandomSettings(rng);
            driver->clickApply();
            ++applies;
        }
        QCoreApplication::processEvents();
        if (steps > 8 * (events + 1))
            std::this_thread::yield();  // far ahead: let the storm run
    }
    storm.join();
    settle();

    RecordProperty("events", kEvents);
    RecordProperty("handler_calls", VD_AttachCalls() + VD_DetachCalls());
    RecordProperty("steps", steps.load());
    RecordProperty("applies", applies);
    RecordProperty("full_reads_shown",
                   int(std::count_if(driver->shown.begin(), driver->shown.end(), isFullRead)));

    // Nothing the register map refuses reached any unit that is still there.
    std::vector<int> ids(kMaxUnits + 1);
    ids.resize(VD_PluggedDevices(ids.data(), int(ids.size())));
    for (int id : ids)
        expectOnlyValidWrites(id);

    // The window's list holds the plugged units in plug order, the first active.
    const QList<UnitInfo> units = window->units().units();
    ASSERT_EQ(units.size(), qsizetype(ids.size()));
    for (qsizetype i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].active, i == 0) << i;
        if (i > 0) {
            EXPECT_LT(units[i - 1].id, units[i].id) << "plug order";
        }
    }
    EXPECT_EQ(window->units().activeUnit().id, units.isEmpty() ? 0 : units.front().id);
    EXPECT_EQ(driver->pollTimer().isActive(), !ids.empty());
    EXPECT_EQ(driver->statusText(), ids.empty() ? QStringLiteral("Устройство не подсоединено")
                                                : QStringLiteral("USB: Active Device:3EB, ProductID: 6127,"));

    // A full read now shows the first plugged unit's own settings. An Apply
    // clicked late in the storm may still be queued: the window has settled
    // only when a live read follows the full read it shows last. An Apply
    // that landed after the units were given their marks overwrote one; then
    // they are given them again.
    if (ids.empty())
        return;
    const auto front = static_cast<std::uint16_t>(10000 + ids.front());
    std::optional<OperationResult> read;
    for (int attempt = 0; attempt < 5 && !(read && read->values.value(23) == front); ++attempt) {
        // An Apply still on its way is reported first (its unit may have left).
        ASSERT_TRUE(pumpUntil([&] { return !window->isApplying(); }));
        for (int id : ids)
            VD_SetRegister(id, 23, static_cast<std::uint16_t>(10000 + id));
        boxes.boxes.clear();
        const std::size_t from = driver->mark();
        driver->clickConnect();
        read = driver->waitForSettledRead(from);
    }
    ASSERT_TRUE(read);
    EXPECT_EQ(read->values.value(23), front) << "the full read came from another unit";
    EXPECT_EQ(driver->settingTexts(), unitSettingTexts(ids.front()));
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.texts().join(" | ").toStdString();
}

} // namespace
