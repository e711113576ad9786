// The USB link against the virtual module: device tracking, set-up failures
// and the thread hand-over to the window.
#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <atomic>
#include <cstring>
#include <thread>

#include "app/application.h"
#include "modules/core/status.h"
#include "testsupport.h"
#include "usb/driverlibrary.h"
#include "usb/wdusbunit.h"
#include "vdcontrol.h"

namespace {

// Status text expected while a device is active, shared by the scenario table and the tests below.
const QString kActive = QStringLiteral("USB: Active Device:3EB, ProductID: 6127,");
// Status expected after the last device leaves; it differs from the initial text in TFakeWindow,
// so a test can tell a device that came and went from one that never registered.
const QString kGone = QStringLiteral("Устройство не подсоединено");

// Records what the link asks of the window. Three of the setters fail the test when called off the
// object's own thread, so the link has to post those calls to the window's thread instead of
// making them from the module's handler thread.
class TFakeWindow : public QObject, public TUsbLinkWindow {
public:
    // The link receives this object as its context, and the thread checks below compare against
    // this same object's thread.
    QObject *LinkContext() override { return this; }
    void SetStatusText(const QString &text) override
    {
        // Fails if the link calls this directly from a handler running on the module's thread.
        EXPECT_EQ(QThread::currentThread(), thread());
        Status = text;
    }
    void SetPollTimer(bool enabled) override
    {
        EXPECT_EQ(QThread::currentThread(), thread());
        TimerOn = enabled;
    }
    void ClearControls() override
    {
        EXPECT_EQ(QThread::currentThread(), thread());
        ++Clears;
    }
    // Not thread-checked; every message is kept in order so tests can compare the whole list.
    void ShowLinkMessage(const QString &text) override { Messages.push_back(text); }
    // Restores the same values as the field initialisers, so each row of a table-driven test
    // starts like a fresh window.
    void Reset()
    {
        Status = QStringLiteral("Устройство не подключено");
        TimerOn = false;
        Clears = 0;
        Messages.clear();
    }

    QString Status = QStringLiteral("Устройство не подключено");
    bool TimerOn = false;
    // Counts ClearControls calls; in the scenario table only the row that unplugs the last device
    // expects one.
    int Clears = 0;
    std::vector<QString> Messages;
};

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The module is reset before binding, so no device or injected fault from an earlier test
        // is still present.
        VD_Reset();
        ASSERT_TRUE(BindDriverLibrary());
    }
    void TearDown() override
    {
        // Uninit runs while the driver library is still bound, the reverse of SetUp's order.
        UsbLink.Uninit();
        UnloadDriverLibrary();
        VD_Reset();
    }
    // Every event so far handled by the link, and what it posted applied.
    void Settle()
    {
        // First wait until the module has delivered every handler call, then flush what those
        // handlers posted to this thread. The other order would miss posts made after the flush.
        VD_WaitIdle();
        QCoreApplication::sendPostedEvents();
    }
    int ListLength() const
    {
        int n = 0;
        // Walks the Next chain; ExpectConsistent compares the walked length with DeviceCount.
        for (auto *r = UsbLink.DeviceState.DeviceList; r; r = r->Next)
            ++n;
        return n;
    }
    void ExpectConsistent()
    {
        EXPECT_EQ(int(UsbLink.DeviceState.DeviceCount), ListLength());
        // The atomic flag must agree with whether an active device record is set.
        EXPECT_EQ(UsbLink.DeviceActive.load(), UsbLink.DeviceState.ActiveDevice != nullptr);
    }

    TFakeWindow Window;
};

struct Scenario {
    const char *name;
    std::function<void(std::vector<int> &ids)> steps;  // ids: devices plugged so far
    QString status;
    bool timerOn;
    int clears;
    bool active;
    int count;
    int activeIndex;  // index in ids of the active device, -1: none
};

// Waiting between the plugs lets the first device be accepted before the second arrives, so the
// first becomes active (activeIndex 0 in the rows using this).
void PlugTwo(std::vector<int> &ids)
{
    ids.push_back(VD_Plug());
    VD_WaitIdle();
    ids.push_back(VD_Plug());
}

// Row fields after the steps are status, timer, clears, active, count, activeIndex. For example,
// "unplug the active one" expects count 1 and activeIndex 1: after ids[0] leaves, ids[1] is
// active, with the timer still on and no clears.
const Scenario kScenarios[] = {
    {"attach while open", [](auto &ids) { ids.push_back(VD_Plug()); }, kActive, true, 0, true, 1, 0},
    {"second device only joins the list", PlugTwo, kActive, true, 0, true, 2, 0},
    {"unplug the active one, another stays",
     [](auto &ids) {
         PlugTwo(ids);
         // Both devices are accepted before one is unplugged.
         VD_WaitIdle();
         VD_Unplug(ids[0]);
     },
     kActive, true, 0, true, 1, 1},
    {"unplug the other one, the active stays",
     [](auto &ids) {
         PlugTwo(ids);
         VD_WaitIdle();
         VD_Unplug(ids[1]);
     },
     kActive, true, 0, true, 1, 0},
    {"unplug the last one",
     [](auto &ids) {
         ids.push_back(VD_Plug());
         VD_WaitIdle();
         VD_Unplug(ids[0]);
     },
     kGone, true, 1, false, 0, -1},
    {"interface selection fails",
     [](auto &ids) {
         // The fault is set before the plug, so it hits the attach. The row expects the initial
         // status, timer off and no device counted.
         VD_FailSetInterface(wdcore::kStatusIoError);
         ids.push_back(VD_Plug());
     },
     QStringLiteral("Устройство не подключено"), false, 0, false, 0, -1},
};

TEST_F(LinkTest, Scenarios)
{
    for (const Scenario &s : kScenarios) {
        SCOPED_TRACE(s.name);
        VD_Reset();
        Window.Reset();
        // Init follows both resets, so each row starts on an empty bus with a fresh window.
        UsbLink.Init(&Window);
        std::vector<int> ids;
        s.steps(ids);
        Settle();
        EXPECT_EQ(Window.Status, s.status);
        EXPECT_EQ(Window.TimerOn, s.timerOn);
        EXPECT_EQ(Window.Clears, s.clears);
        EXPECT_EQ(UsbLink.DeviceActive.load(), s.active);
        EXPECT_EQ(int(UsbLink.DeviceState.DeviceCount), s.count);
        EXPECT_TRUE(Window.Messages.empty());
        ExpectConsistent();
        if (s.activeIndex >= 0) {
            // The active handle is the one the module gave the device: a
            // transfer on it reaches that device.
            ASSERT_NE(UsbLink.ActiveHandle(), nullptr);
            // Only the effect on the device's request counter is checked, not what the bytes ask
            // for.
            unsigned char request[256] = {0x03, 0x00, 0x01, 0x00, 0x01};
            std::uint32_t n = 0;
            const int before = VD_RequestCount(ids[s.activeIndex]);
            // A zero return together with that device's own count rising by one shows the handle
            // reaches ids[activeIndex] and not another plugged device.
            EXPECT_EQ(DriverLibrary.WDU_TransferBulk(UsbLink.ActiveHandle(), 0x01, 0, 0, request, 256, &n, 500), 0u);
            EXPECT_EQ(VD_RequestCount(ids[s.activeIndex]), before + 1);
        } else {
            EXPECT_EQ(UsbLink.ActiveHandle(), nullptr);
        }
        // Each row uninitialises so the next Init starts anew; TearDown calls Uninit once more
        // afterwards.
        UsbLink.Uninit();
    }
}

TEST_F(LinkTest, DevicePresentBeforeInitIsReported)
{
    VD_Plug();
    UsbLink.Init(&Window);
    Settle();
    EXPECT_EQ(Window.Status, kActive);
    EXPECT_TRUE(Window.TimerOn);
    // The attach handler for an already-present device still ran on the module's thread, so the
    // status reached the window only through posted calls.
    EXPECT_TRUE(VD_LastHandlerOnModuleThread());
}

struct SetupFailure {
    const char *name;
    std::function<void()> fault;
    QString status;  // with %1 for the failed status and %2 for its text
};

TEST_F(LinkTest, SetupFailuresShowOnTheStatusStripAndRegisterNothing)
{
    const wdcore::Status s = wdcore::kStatusNoMemory;
    // Each expected text is compared exactly, after %1 is filled with the status in hex and %2
    // with its Stat2Str text.
    const SetupFailure failures[] = {
        {"mutex", [=] { VD_FailMutexCreate(s); },
         "main: OsMutexCreate() failed on mutex 0x0000000000000000: error 0x%1 (\"%2\")\n "},
        {"attach event", [=] { VD_FailEventCreate(1, s); },
         "main: OsEventCreate() failed on event 0x0000000000000000: error 0x%1 (\"%2\")\n"},
        {"device-free event", [=] { VD_FailEventCreate(2, s); },
         "main: OsEventCreate() failed on event 0x0000000000000000: error 0x%1 (\"%2\")\n"},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.name);
        VD_Reset();
        Window.Reset();
        // The fault is armed before Init so it hits the link's set-up. The first argument of
        // VD_FailEventCreate picks which event creation fails, as the row names show.
        f.fault();
        UsbLink.Init(&Window);
        VD_Plug();
        Settle();
        // QString::number(s, 16) gives lowercase hex without padding, placed after the literal 0x.
        EXPECT_EQ(Window.Status, f.status.arg(QString::number(s, 16), QString::fromUtf8(DriverLibrary.Stat2Str(s))));
        // A device was plugged, yet no attach handler ran: a failed set-up registers no handlers.
        EXPECT_EQ(VD_AttachCalls(), 0);
        EXPECT_FALSE(UsbLink.DeviceActive.load());
        EXPECT_FALSE(Window.TimerOn);
        UsbLink.Uninit();
    }
}

TEST_F(LinkTest, InitFailureShowsABoxAndStopsPolling)
{
    VD_FailInit(wdcore::kStatusFailed);
    // The timer is switched on beforehand, so the test can see the link switch it off.
    Window.TimerOn = true;
    UsbLink.Init(&Window);
    VD_Plug();
    Settle();
    EXPECT_EQ(Window.Messages, std::vector<QString>{QStringLiteral("Невозможно инициализировать USB драйвер")});
    EXPECT_FALSE(Window.TimerOn);
    EXPECT_EQ(VD_AttachCalls(), 0);
}

TEST_F(LinkTest, DetachOfAnUnknownHandleChangesNothing)
{
    UsbLink.Init(&Window);
    VD_Plug();
    Settle();
    int foreign = 0;
    // Called directly on the test thread with a pointer the link never saw. Only posted events are
    // flushed afterwards, since nothing went through the module.
    DeviceDetach(&foreign, &UsbLink.DeviceState);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(int(UsbLink.DeviceState.DeviceCount), 1);
    EXPECT_TRUE(UsbLink.DeviceActive.load());
    EXPECT_EQ(Window.Status, kActive);
    EXPECT_EQ(Window.Clears, 0);
    ExpectConsistent();
}

TEST_F(LinkTest, DescriptionWithoutInterfaceIsRefused)
{
    UsbLink.Init(&Window);
    // Only two bytes are set, and the active-interface field stays empty.
    unsigned char description[wdapi::kDescriptionSize] = {};
    description[8] = 0xEB;
    description[9] = 0x03;
    // Without an interface, the handler returns 0 and keeps nothing.
    EXPECT_EQ(DeviceAttach(&description, description, &UsbLink.DeviceState), 0);

    // An interface record whose alternate-setting pointer is null.
    unsigned char record[wdapi::kInterfaceRecordSize] = {};
    const void *recordPtr = record;
    // The record's address is written into the description at that offset, byte for byte.
    std::memcpy(description + wdapi::kDescActiveInterface, &recordPtr, sizeof recordPtr);
    EXPECT_EQ(DeviceAttach(&description, description, &UsbLink.DeviceState), 0);
    // Neither refused attach added a device.
    EXPECT_EQ(int(UsbLink.DeviceState.DeviceCount), 0);
}

TEST_F(LinkTest, NoHandlerRunsAfterUninit)
{
    UsbLink.Init(&Window);
    const int a = VD_Plug();
    VD_Plug();
    Settle();
    UsbLink.Uninit();
    // The counts are taken right after Uninit; the plug and unplug below must not move them.
    const int attaches = VD_AttachCalls();
    const int detaches = VD_DetachCalls();
    VD_Unplug(a);
    VD_Plug();
    // Anything the module would still deliver has been delivered before the counts are compared.
    VD_WaitIdle();
    EXPECT_EQ(VD_AttachCalls(), attaches);
    EXPECT_EQ(VD_DetachCalls(), detaches);
    EXPECT_EQ(UsbLink.DeviceState.DeviceList, nullptr);
    EXPECT_EQ(int(UsbLink.DeviceState.DeviceCount), 0);
}

TEST_F(LinkTest, ActiveHandleReadsStaySafeWhileDevicesComeAndGo)
{
    UsbLink.Init(&Window);
    std::atomic<bool> stop{false};
    // Devices come and go on another thread while this thread keeps taking ActiveHandle and
    // sending on it.
    std::thread churn([&] {
        for (int i = 0; i < 200; ++i) {
            const int id = VD_Plug();
            if (i % 2)
                VD_WaitIdle();  // accepted before it goes; otherwise it may go first
            VD_Unplug(id);
        }
        stop = true;
    });
    unsigned char buffer[256] = {0x03, 0x00, 0x14, 0x00, 0x03};
    while (!stop) {
        if (void *h = UsbLink.ActiveHandle()) {
            std::uint32_t n = 0;
            // The result is ignored because the device may leave before the transfer runs; the
            // short timeout keeps the loop turning.
            DriverLibrary.WDU_TransferBulk(h, 0x01, 0, 0, buffer, 256, &n, 10);
        }
        // Lets the link's posted window updates run here during the churn, so TFakeWindow's thread
        // checks meet real posts.
        QCoreApplication::processEvents();
    }
    churn.join();
    Settle();
    ExpectConsistent();
    // Every loop iteration ends in an unplug, so once settled no device remains.
    EXPECT_EQ(Window.Status, kGone);
}

} // namespace
