// Hot-plug storm on the virtual module: devices come and go on the module's
// thread while the window polls and applies; afterwards the link must agree
// with the module's own view of the bus.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "testsupport.h"
#include "ui/mainunit.h"
#include "ui_mainunit.h"
#include "usb/driverlibrary.h"
#include "app/application.h"
#include "vdcontrol.h"

namespace {

constexpr int kEvents = 10000;
constexpr int kMaxDevices = 4;
constexpr std::uint32_t kSeed = 20261212;

class HotPlugStorm : public ::testing::Test {
protected:
    void SetUp() override
    {
        VD_Reset();
        ASSERT_TRUE(BindDriverLibrary());
        Form = std::make_unique<TMainForm>();
        Form->FormCreate();
    }
    void TearDown() override
    {
        Form->FormClose();
        Form.reset();
        UnloadDriverLibrary();
        VD_Reset();
    }

    std::vector<int> Plugged()
    {
        std::vector<int> ids(kMaxDevices + 1);
        ids.resize(VD_PluggedDevices(ids.data(), int(ids.size())));
        return ids;
    }

    TBoxRecorder Boxes;
    std::unique_ptr<TMainForm> Form;
};

TEST_F(HotPlugStorm, LinkAgreesWithTheBusAfterTenThousandEvents)
{
    std::atomic<bool> done{false};
    std::atomic<int> ticks{0}, events{0};
    std::thread storm([&] {
        std::mt19937 rng(kSeed);
        std::vector<int> plugged;
        for (int event = 0; event < kEvents; ++event) {
            // At least one tick between two events, so polls meet every state.
            for (const int seen = ticks; ticks == seen;)
                std::this_thread::yield();
            const bool plug = plugged.empty() || (plugged.size() < kMaxDevices && rng() % 2);
            if (plug) {
                plugged.push_back(VD_Plug());
            } else {
                const auto at = plugged.begin() + rng() % plugged.size();
                VD_Unplug(*at);
                plugged.erase(at);
            }
            if (rng() % 8 == 0)
                VD_WaitIdle();  // let some devices be accepted before they go
            ++events;
        }
        done = true;
    });

    std::mt19937 rng(kSeed + 1);
    int applies = 0;
    for (int applied = 0; !done;) {
        Form->TimerTimer();
        ++ticks;
        if (events - applied >= 40 && rng() % 2) {
            applied = events;
            TypeRandomSettingsAndApply(*Form, rng);
            ++applies;
        }
        QCoreApplication::processEvents();
        if (ticks > 8 * (events + 1))
            std::this_thread::yield();  // far ahead: let the storm run
    }
    storm.join();
    VD_WaitIdle();
    QCoreApplication::sendPostedEvents();

    RecordProperty("events", kEvents);
    RecordProperty("handler_calls", VD_AttachCalls() + VD_DetachCalls());
    RecordProperty("ticks", ticks.load());
    RecordProperty("applies", applies);

    // The link's list holds the plugged devices in plug order, each record's
    // handle reaching its own device.
    const std::vector<int> ids = Plugged();
    const std::vector<void *> handles = LinkHandles();
    ASSERT_EQ(handles.size(), ids.size());
    EXPECT_EQ(UsbLink.DeviceState.DeviceCount.load(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        VD_ClearRequests(ids[i]);
        unsigned char request[256] = {0x03, 0x00, 0x14, 0x00, 0x01};
        std::uint32_t n = 0;
        EXPECT_EQ(DriverLibrary.WDU_TransferBulk(handles[i], wdapi::kPipeOut, 0, 0, request, 256, &n, 500), 0u);
        EXPECT_EQ(VD_RequestCount(ids[i]), 1) << "record " << i;
        DriverLibrary.WDU_TransferBulk(handles[i], wdapi::kPipeIn, 1, 0, request, 256, &n, 500);  // its answer
    }

    ExpectWindowAgreesWithLink(*Form, Boxes, !ids.empty(),
                               [&](int reg) { return VD_GetRegister(ids.front(), std::uint16_t(reg)); });
}

} // namespace
