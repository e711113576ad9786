// The hot-plug storm on the libusb module, with umockdev-emulated devices
// coming and going while the window polls and applies. Fewer events: each
// one is a real uevent through udev and libusb.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "app/application.h"
#include "fakedevice.h"
#include "testsupport.h"
#include "ui/mainunit.h"
#include "ui_mainunit.h"
#include "usb/driverlibrary.h"

namespace {

constexpr int kEvents = 300;
constexpr int kMaxDevices = 4;
constexpr std::uint32_t kSeed = 20261213;

class LibusbStorm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BindDriverLibrary());
        Form = std::make_unique<TMainForm>();
        Form->FormCreate();
    }
    void TearDown() override
    {
        Form->FormClose();
        Form.reset();
        UnloadDriverLibrary();
    }

    // Whether a request on the handle reaches that device (its answer is
    // taken, so nothing stale is left for the window).
    bool Reaches(void *handle, int id)
    {
        const std::size_t before = Bus.Requests(id).size();
        unsigned char buffer[256] = {0x03, 0x00, 0x14, 0x00, 0x01};
        std::uint32_t n = 0;
        if (DriverLibrary.WDU_TransferBulk(handle, wdapi::kPipeOut, 0, 0, buffer, 256, &n, 500) != 0)
            return false;
        DriverLibrary.WDU_TransferBulk(handle, wdapi::kPipeIn, 1, 0, buffer, 256, &n, 500);
        return Bus.Requests(id).size() == before + 1;
    }

    fakeusb::FakeBus Bus;  // before the module's libusb context, gone after it
    TBoxRecorder Boxes;
    std::unique_ptr<TMainForm> Form;
};

TEST_F(LibusbStorm, LinkAgreesWithTheBus)
{
    std::atomic<bool> done{false};
    std::atomic<int> ticks{0}, events{0};
    std::vector<int> plugged;  // the bus's own view, in plug order
    std::thread storm([&] {
        std::mt19937 rng(kSeed);
        for (int event = 0; event < kEvents; ++event) {
            for (const int seen = ticks; ticks == seen;)
                std::this_thread::yield();
            if (plugged.empty() || (plugged.size() < kMaxDevices && rng() % 2)) {
                plugged.push_back(Bus.Plug());
            } else {
                const auto at = plugged.begin() + rng() % plugged.size();
                Bus.Unplug(*at);
                plugged.erase(at);
            }
            ++events;
        }
        done = true;
    });

    std::mt19937 rng(kSeed + 1);
    for (int applied = 0; !done;) {
        Form->TimerTimer();
        ++ticks;
        if (events - applied >= 10 && rng() % 2) {
            applied = events;
            TypeRandomSettingsAndApply(*Form, rng);
        }
        QCoreApplication::processEvents();
    }
    storm.join();

    // Arrivals and departures still in flight settle; then every record
    // reaches its device, in plug order.
    const bool settled = PumpUntil(
        [&] {
            const std::vector<void *> handles = LinkHandles();
            if (handles.size() != plugged.size())
                return false;
            for (std::size_t i = 0; i < handles.size(); ++i)
                if (!Reaches(handles[i], plugged[i]))
                    return false;
            return true;
        },
        60000);
    ASSERT_TRUE(settled) << LinkHandles().size() << " records for " << plugged.size() << " devices";
    QCoreApplication::sendPostedEvents();
    RecordProperty("events", kEvents);
    RecordProperty("ticks", ticks.load());

    ExpectWindowAgreesWithLink(*Form, Boxes, !plugged.empty(),
                               [&](int reg) { return Bus.Register(plugged.front(), std::uint16_t(reg)); });
}

} // namespace
