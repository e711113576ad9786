// The whole tool through its real window (offscreen) on the virtual module:
// start, poll, Apply, plug and unplug, and the exchange's failure paths.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/application.h"
#include "modules/core/status.h"
#include "testsupport.h"
#include "ui/mainunit.h"
#include "ui_mainunit.h"
#include "usb/driverlibrary.h"
#include "vdcontrol.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const QString kConnectionText = QStringLiteral("\n\nОшибка cоединения USB.\nПопробуйте переподсоединиться.");

// Each test drives a TMainForm against the virtual module. The library is bound in SetUp; the form
// exists only after Start.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A clean module first, so no device or fault from an earlier test is left over.
        VD_Reset();
        ASSERT_TRUE(BindDriverLibrary());
    }
    void TearDown() override
    {
        // Form is null in tests that never call Start.
        if (Form)
            Form->FormClose();
        // The form is destroyed before the driver library is unloaded, and the module is reset
        // last.
        Form.reset();
        UnloadDriverLibrary();
        VD_Reset();
    }
    // A device whose counters move only when a test moves them.
    int PlugQuiet()
    {
        const int id = VD_Plug();
        VD_SetLive(id, 0);
        return id;
    }
    void Start()
    {
        Form = std::make_unique<TMainForm>();
        Form->FormCreate();
        // FormCreate's work on the module is finished before the test looks at the window.
        Settle();
    }
    void Settle()
    {
        // Waits for the module's background work, then delivers queued events, so plug and unplug
        // notices reach the form.
        VD_WaitIdle();
        QCoreApplication::sendPostedEvents();
    }
    Ui::TMainForm &U() { return *Form->ui; }
    void Type(QLineEdit *edit, const QString &text)
    {
        // Typed keystroke by keystroke, as a user would, which enables Apply.
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    void Choose(QComboBox *list, int index)
    {
        list->setCurrentIndex(index);
        // setCurrentIndex alone counts as a selection by code, so activated is emitted to stand
        // for the user's choice.
        emit list->activated(index);
    }
    // Request i of a device, cut to its meaningful length.
    Bytes Request(int id, int index, int length)
    {
        Bytes out(256);
        // The module stores each request as a full 256-byte buffer.
        EXPECT_EQ(VD_Request(id, index, out.data(), 256), 256);
        out.resize(length);
        return out;
    }
    std::vector<QString> Texts()
    {
        std::vector<QString> texts;
        // Column order that the tests index: 0 to 11 are the settings, 12 to 16 the counters
        // Edit5, Edit6, Edit8, Edit9 and Edit7 (in that order), 17 the exchange status and 18 the
        // packet count.
        for (QWidget *w : {static_cast<QWidget *>(U().EditIP1), static_cast<QWidget *>(U().ComboModbus),
                           static_cast<QWidget *>(U().ComboParity), static_cast<QWidget *>(U().ComboStop),
                           static_cast<QWidget *>(U().Edit11), static_cast<QWidget *>(U().EditCANAddr),
                           static_cast<QWidget *>(U().Edit1), static_cast<QWidget *>(U().Edit2),
                           static_cast<QWidget *>(U().ComboCANSpeed), static_cast<QWidget *>(U().Edit3),
                           static_cast<QWidget *>(U().Edit10), static_cast<QWidget *>(U().Edit4),
                           static_cast<QWidget *>(U().Edit5), static_cast<QWidget *>(U().Edit6),
                           static_cast<QWidget *>(U().Edit8), static_cast<QWidget *>(U().Edit9),
                           static_cast<QWidget *>(U().Edit7), static_cast<QWidget *>(U().LabelStatusExch),
                           static_cast<QWidget *>(U().EditModBusCount)}) {
            // Lists are read through currentText; QLineEdit and QLabel both expose "text" as a
            // property.
            if (auto *list = qobject_cast<QComboBox *>(w))
                texts.push_back(list->currentText());
            else
                texts.push_back(w->property("text").toString());
        }
        return texts;
    }
    // Nineteen empty strings, one per column of Texts().
    std::vector<QString> Blank() { return std::vector<QString>(19); }
    std::vector<QString> Settings()
    {
        const auto all = Texts();
        return {all.begin(), all.begin() + 12};
    }

    // Records the message boxes the form asks for, with text and caption, and can run a callback
    // for each one.
    TBoxRecorder Boxes;
    std::unique_ptr<TMainForm> Form;
};

// The module's default settings as the window shows them, in Texts() order for columns 0 to 11.
const std::vector<QString> kDefaults = {
    "1", "9600", "нет", "1", "1000", "10", "1", "1", "250", "2000", "3000", "200",
};

TEST_F(WindowTest, StartWithTheDevicePluggedReadsEverySetting)
{
    const int id = PlugQuiet();
    // Counters R30 to R34, shown in columns 12 to 16: Edit5=7, Edit6=6, Edit8=5, Edit9=4, Edit7=3.
    VD_SetRegister(id, 30, 7);
    VD_SetRegister(id, 31, 6);
    VD_SetRegister(id, 32, 5);
    VD_SetRegister(id, 33, 4);
    VD_SetRegister(id, 34, 3);
    // Packet count split across two registers: high word 1 in R21 and low word 0x2345 in R22 give
    // 0x12345, which is 74565.
    VD_SetRegister(id, 21, 0x0001);
    VD_SetRegister(id, 22, 0x2345);
    Start();
    EXPECT_TRUE(Form->Timer->isActive());
    EXPECT_EQ(U().StatusGroupBox->title(), QStringLiteral("USB: Active Device:3EB, ProductID: 6127,"));
    // FormCreate starts polling but fills no field; values appear only on the first tick.
    EXPECT_EQ(Texts(), Blank());

    Form->TimerTimer();
    std::vector<QString> expected = kDefaults;
    for (const char *t : {"7", "6", "5", "4", "3", "ON", "74565"})
        expected.push_back(QString::fromUtf8(t));
    EXPECT_EQ(Texts(), expected);
    EXPECT_FALSE(U().ApplyButton->isEnabled());
    EXPECT_TRUE(Boxes.Boxes.empty());
    // Full read, then the every-tick read, request by request.
    const std::vector<Bytes> requests = {{0x03, 0x00, 0x01, 0x00, 0x02}, {0x03, 0x00, 0x04, 0x00, 0x03},
                                         {0x03, 0x00, 0x17, 0x00, 0x0C}, {0x03, 0x00, 0x1E, 0x00, 0x05},
                                         {0x03, 0x00, 0x14, 0x00, 0x03}};
    ASSERT_EQ(VD_RequestCount(id), int(requests.size()));
    for (int i = 0; i < int(requests.size()); ++i)
        EXPECT_EQ(Request(id, i, 5), requests[i]) << i;
}

TEST_F(WindowTest, StartWithoutADeviceStaysBlankAndIdle)
{
    Start();
    EXPECT_FALSE(Form->Timer->isActive());
    EXPECT_EQ(U().StatusGroupBox->title(), QStringLiteral("Устройство не подключено"));
    EXPECT_EQ(Texts(), Blank());
    EXPECT_FALSE(U().ApplyButton->isEnabled());
    EXPECT_EQ(U().Edit11->toolTip(), QStringLiteral(" (R23) "));
}

TEST_F(WindowTest, ApplySendsFourRequestsAndReadsBack)
{
    const int id = PlugQuiet();
    Start();
    Form->TimerTimer();
    // Forgets the first tick's requests, so only Apply's requests are counted.
    VD_ClearRequests(id);

    Type(U().EditIP1, "5");
    EXPECT_TRUE(U().ApplyButton->isEnabled());
    Choose(U().ComboModbus, 7);
    Choose(U().ComboParity, 0);
    Choose(U().ComboStop, 1);
    // "$12C" is hex 300, sent as 0x01 0x2C in the second request.
    Type(U().Edit4, "$12C");
    // 70000 is 0x11170. Only the low 16 bits, 0x1170, are written, which reads back as 4464.
    Type(U().Edit11, "70000");
    // -1 is written as 0xFFFF and reads back as 65535.
    Type(U().Edit1, "-1");
    Type(U().EditCANAddr, "0x21");
    Type(U().Edit2, "3");
    Choose(U().ComboCANSpeed, 4);
    Type(U().Edit3, "2500");
    Type(U().Edit10, "4444");  // read, never written
    QTest::mouseClick(U().ApplyButton, Qt::LeftButton);

    ASSERT_EQ(VD_RequestCount(id), 4);
    // Function 16 writes R1=5 and R2=7. The Modbus list stores its index, not its speed.
    EXPECT_EQ(Request(id, 0, 10), (Bytes{0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x05, 0x00, 0x07}));
    EXPECT_EQ(Request(id, 1, 12), (Bytes{0x10, 0x00, 0x04, 0x00, 0x03, 0x06, 0x00, 0x00, 0x00, 0x01, 0x01, 0x2C}));
    // R23–R28 are written: 0x1170, 0xFFFF, 0x21, 3, 1000 (the CAN list stores the speed itself)
    // and 2500. R29 (Edit10) is not included, so the module keeps 3000.
    EXPECT_EQ(Request(id, 2, 18), (Bytes{0x10, 0x00, 0x17, 0x00, 0x06, 0x0C, 0x11, 0x70, 0xFF, 0xFF, 0x00, 0x21,
                                         0x00, 0x03, 0x03, 0xE8, 0x09, 0xC4}));
    // Function 6 writes 0xFFFF to R19 after the settings and arms a full read for the next tick.
    EXPECT_EQ(Request(id, 3, 5), (Bytes{0x06, 0x00, 0x13, 0xFF, 0xFF}));
    EXPECT_TRUE(Form->FullReadPending);
    EXPECT_EQ(VD_GetRegister(id, 29), 3000);

    Form->TimerTimer();
    EXPECT_FALSE(U().ApplyButton->isEnabled());
    EXPECT_EQ(VD_GetRegister(id, 1), 5);
    EXPECT_EQ(VD_GetRegister(id, 27), 1000);
    const std::vector<QString> readBack = {"5", "115200", "чет", "2", "4464", "33", "65535", "3", "1000", "2500", "3000", "300"};
    EXPECT_EQ(Settings(), readBack);
    EXPECT_TRUE(Boxes.Boxes.empty());
}

TEST_F(WindowTest, ApplyWithAnEmptyFieldSendsNothing)
{
    const int id = PlugQuiet();
    Start();
    Form->TimerTimer();
    VD_ClearRequests(id);
    // The first field is empty, so the first request already fails and nothing is sent: the
    // request count stays 0 and FullReadPending stays false.
    Type(U().EditIP1, "");
    Type(U().Edit11, "12a");
    QTest::mouseClick(U().ApplyButton, Qt::LeftButton);
    EXPECT_EQ(VD_RequestCount(id), 0);
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Text, QStringLiteral("\"\" не является целым числом"));
    EXPECT_EQ(Boxes.Boxes[0].Caption, QStringLiteral("VK-40RConfig"));
    EXPECT_FALSE(Form->FullReadPending);

    // A bad value later on: the requests before it are sent, the marker is not.
    Type(U().EditIP1, "1");
    QTest::mouseClick(U().ApplyButton, Qt::LeftButton);
    // R1–R2 and R4–R6 go out; Edit11's "12a" stops the third request.
    EXPECT_EQ(VD_RequestCount(id), 2);
    EXPECT_EQ(Boxes.Boxes.back().Text, QStringLiteral("\"12a\" не является целым числом"));
}

TEST_F(WindowTest, UnplugReplugAndConnection)
{
    const int id = PlugQuiet();
    Start();
    Form->TimerTimer();
    VD_Unplug(id);
    Settle();
    EXPECT_EQ(Texts(), Blank());
    EXPECT_EQ(U().StatusGroupBox->title(), QStringLiteral("Устройство не подсоединено"));
    EXPECT_TRUE(Form->Timer->isActive());
    EXPECT_TRUE(U().ApplyButton->isEnabled());  // blanking raised the edits' change

    // Without a device every counter reads as 0 and the status as OFF, because Exchange zeroes the
    // receive buffer (see ExchangeBuffers).
    Form->TimerTimer();
    std::vector<QString> expected = Blank();
    for (int i = 12; i < 17; ++i)
        expected[i] = "0";
    expected[17] = "OFF";
    expected[18] = "0";
    EXPECT_EQ(Texts(), expected);
    // The blanked settings are empty, so Apply reports the first one and sends nothing.
    QTest::mouseClick(U().ApplyButton, Qt::LeftButton);
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Text, QStringLiteral("\"\" не является целым числом"));

    const int again = PlugQuiet();
    Settle();
    Form->TimerTimer();
    EXPECT_EQ(U().StatusGroupBox->title(), QStringLiteral("USB: Active Device:3EB, ProductID: 6127,"));
    EXPECT_EQ(Texts()[17], "ON");
    EXPECT_EQ(Texts()[0], "");  // settings wait for "Соединение"
    // After a replug only the two per-tick reads run until "Соединение" is clicked.
    EXPECT_EQ(VD_RequestCount(again), 2);

    QTest::mouseClick(U().Button1, Qt::LeftButton);
    Form->TimerTimer();
    EXPECT_EQ(Settings(), kDefaults);

    // "Соединение" with no device stops polling; the next plug reads everything.
    VD_Unplug(again);
    Settle();
    QTest::mouseClick(U().Button1, Qt::LeftButton);
    EXPECT_FALSE(Form->Timer->isActive());
    const int third = PlugQuiet();
    Settle();
    EXPECT_TRUE(Form->Timer->isActive());
    Form->TimerTimer();
    // Three requests for the full read plus the two per-tick reads.
    EXPECT_EQ(VD_RequestCount(third), 5);
    EXPECT_EQ(Settings(), kDefaults);
}

struct ShownValue {
    std::uint16_t reg;
    std::uint16_t value;
    const char *text;
    // Position of the register's field in Texts().
    int column;  // index in Texts()
};

TEST_F(WindowTest, ValuesAsShown)
{
    const ShownValue cases[] = {
        {23, 0xFFFF, "65535", 4},  {27, 300, "100", 8},   {27, 125, "125", 8},
        {2, 8, "", 1},             {2, 0, "1200", 1},     {5, 2, "", 3},
        {20, 7, "ON", 17},         {20, 0, "OFF", 17},
    };
    const int id = PlugQuiet();
    Start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Every case uses the same device, so registers set by earlier cases keep their values.
        VD_SetRegister(id, c.reg, c.value);
        // Forces a full read on the next tick, so the settings are read again.
        Form->FullReadPending = true;
        Form->TimerTimer();
        EXPECT_EQ(Texts()[c.column], QString::fromUtf8(c.text));
    }
}

TEST_F(WindowTest, PacketCountIsOneUnsignedNumber)
{
    const std::pair<std::uint32_t, const char *> counts[] = {
        {0, "0"}, {65536 + 2, "65538"}, {0x7FFFFFFF, "2147483647"}, {0x80000005, "2147483653"},
        {0xFFFFFFFF, "4294967295"}, {3, "3"},
    };
    const int id = PlugQuiet();
    Start();
    for (const auto &[count, text] : counts) {
        // R21 carries the high word and R22 the low word. The pair is read as one unsigned 32-bit
        // number, so 0x80000005 shows as 2147483653, not as a negative number.
        VD_SetRegister(id, 21, count >> 16);
        VD_SetRegister(id, 22, count & 0xFFFF);
        Form->TimerTimer();
        EXPECT_EQ(U().EditModBusCount->text(), QString::fromUtf8(text));
    }
}

TEST_F(WindowTest, FailedOrShortAnswersChangeOnlyWhatArrived)
{
    const int id = PlugQuiet();
    Start();
    Form->TimerTimer();
    const auto before = Texts();
    for (int reg = 30; reg <= 34; ++reg)
        VD_SetRegister(id, reg, 100 + reg);

    VD_FailTransfer(1, 1, wdcore::kStatusIoError);  // the counters' receive
    Form->TimerTimer();
    EXPECT_EQ(Boxes.Texts(), std::vector<QString>{QStringLiteral("Неизвестная ошибка")});
    EXPECT_EQ(Boxes.Boxes[0].Caption, QStringLiteral("Ошибка USB:"));
    const auto after = Texts();
    // The failed receive leaves the settings and counters as they were; columns 17 and 18 are not
    // compared.
    EXPECT_EQ(std::vector<QString>(after.begin(), after.begin() + 17),
              std::vector<QString>(before.begin(), before.begin() + 17));

    // Two of the five counters arrive.
    VD_ShortAnswer(2 + 2 * 2);
    Form->ReadRegisters(30, 5);
    // -1 goes back to full answers.
    VD_ShortAnswer(-1);
    EXPECT_EQ(U().Edit5->text(), "130");
    EXPECT_EQ(U().Edit6->text(), "131");
    EXPECT_EQ(U().Edit8->text(), before[14]);
    EXPECT_EQ(U().Edit7->text(), before[16]);

    // An exception answer carries no values.
    VD_SetRegister(id, 23, 4321);
    Form->ReadRegisters(60, 10);
    Form->ReadRegisters(23, 1);
    EXPECT_EQ(U().Edit11->text(), "4321");
    // Neither the exception answer nor the read after it raised a second box.
    EXPECT_EQ(Boxes.Boxes.size(), 1u);
}

TEST_F(WindowTest, LateAnswerIsNotTakenForTheNextOne)
{
    const int id = PlugQuiet();
    Start();
    Form->TimerTimer();
    VD_SetRegister(id, 20, 0);
    VD_SetRegister(id, 21, 0);
    VD_SetRegister(id, 22, 9);
    // The answer is held back longer than the exchange waits for it, so the read reports a
    // time-out.
    VD_DelayAnswer(700);
    Form->ReadRegisters(30, 5);  // times out; its answer arrives later
    VD_DelayAnswer(0);
    EXPECT_EQ(Boxes.Texts(), std::vector<QString>{QStringLiteral("Вышло время ожидания")});
    // Lets the late answer arrive before the next request; the read after it must show its own
    // R20–R22 (OFF and 9), not the stale counters.
    QTest::qWait(300);
    Form->ReadRegisters(20, 3);
    EXPECT_EQ(U().LabelStatusExch->text(), "OFF");
    EXPECT_EQ(U().EditModBusCount->text(), "9");
}

// A send that reports a failure although the request went out: the device's
// answer is already waiting for the receive.
void FailNextSendAfterDelivery(std::uint32_t status)
{
    // A read of R20–R22, function 3.
    unsigned char request[256] = {0x03, 0x00, 0x14, 0x00, 0x03};
    std::uint32_t n = 0;
    // Sent directly on the bulk OUT endpoint 0x01, so the module already has an answer queued.
    DriverLibrary.WDU_TransferBulk(UsbLink.ActiveHandle(), 0x01, 0, 0, request, 256, &n, 500);
    // Arms the failure that the form's own next send will report.
    VD_FailTransfer(0, 1, status);
}

struct ExchangeCase {
    const char *name;
    // The fault to inject before Exchange runs.
    std::function<void()> fault;
    // What Exchange must return.
    std::uint32_t result;
    std::vector<QString> boxes;
    // Whether polling must still be running afterwards.
    bool timerOn;
};

TEST_F(WindowTest, ExchangeOutcomes)
{
    // A failed send still returns 0 when the answer arrives, but shows a box. Receive failures
    // return their status. A device that vanishes returns 0, stops the timer and adds the
    // reconnect text.
    const ExchangeCase cases[] = {
        {"good", [] {}, 0, {}, true},
        {"send fails, receive good", [] { FailNextSendAfterDelivery(wdcore::kStatusIoError); }, 0,
         {QStringLiteral("Неизвестная ошибка")}, true},
        {"send times out", [] { FailNextSendAfterDelivery(wdapi::kTimeout); }, 0,
         {QStringLiteral("Вышло время ожидания")}, true},
        {"receive times out", [] { VD_FailTransfer(1, 1, wdapi::kTimeout); }, wdapi::kTimeout,
         {QStringLiteral("Вышло время ожидания")}, true},
        {"receive fails otherwise", [] { VD_FailTransfer(1, 1, wdcore::kStatusStall); }, wdcore::kStatusStall,
         {QStringLiteral("Неизвестная ошибка")}, true},
        {"device vanishes between send and receive", [] { VD_UnplugAfterSend(); }, 0,
         {QStringLiteral("Устройство отключено во время обмена.") + kConnectionText}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VD_Reset();
        // The form is destroyed before the library is bound again.
        Form.reset();
        ASSERT_TRUE(BindDriverLibrary());  // closing unloaded it
        PlugQuiet();
        Start();
        // Drops whatever boxes Start raised, so only the exchange's boxes are compared.
        Boxes.Boxes.clear();
        c.fault();
        const std::uint8_t request[] = {0x03, 0x00, 0x14, 0x00, 0x03};
        // Exchange sends whatever TxBuffer holds, so the request is placed there directly.
        std::memcpy(Form->TxBuffer, request, sizeof request);
        EXPECT_EQ(Form->Exchange(), c.result);
        EXPECT_EQ(Boxes.Texts(), c.boxes);
        EXPECT_EQ(Form->Timer->isActive(), c.timerOn);
        Form->FormClose();
    }
    // Looks at the vanishing case, the last one run.
    const auto &last = Boxes.Boxes.back();
    EXPECT_EQ(last.Caption, QStringLiteral("Ошибка USB"));
    EXPECT_TRUE(last.ErrorIcon);
}

TEST_F(WindowTest, ExchangeBuffers)
{
    Start();
    // No device: all zero, 1, nothing shown.
    std::memset(Form->RxBuffer, 0xAA, 256);
    EXPECT_EQ(Form->Exchange(), 1u);
    EXPECT_EQ(Bytes(Form->RxBuffer, Form->RxBuffer + 256), Bytes(256, 0));
    EXPECT_TRUE(Boxes.Boxes.empty());

    const int id = PlugQuiet();
    Settle();
    Form->TimerTimer();
    VD_ClearRequests(id);
    // A shorter request keeps the tail of a longer one, and all 256 bytes go.
    std::memset(Form->TxBuffer, 0, 256);
    // The write request takes 18 bytes (5 header bytes, a byte count and 12 data bytes); the read
    // after it overwrites only the first 5.
    Form->WriteRegisters(23, 6);
    Form->ReadRegisters(30, 5);
    ASSERT_EQ(VD_RequestCount(id), 2);
    const Bytes sent = Request(id, 1, 256);
    // Bytes 5 to 17 of the read request still carry the write's payload and were sent with it.
    EXPECT_EQ(Bytes(sent.begin() + 5, sent.begin() + 18), Bytes(Form->TxBuffer + 5, Form->TxBuffer + 18));
    EXPECT_NE(Bytes(sent.begin() + 5, sent.begin() + 18), Bytes(13, 0));

    // A short answer leaves the rest of RxBuffer as it was.
    std::memset(Form->RxBuffer, 0x5A, 256);
    // Only 4 bytes arrive; bytes 4 to 255 keep 0x5A.
    VD_ShortAnswer(4);
    Form->ReadRegisters(30, 5);
    EXPECT_EQ(Bytes(Form->RxBuffer + 4, Form->RxBuffer + 256), Bytes(252, 0x5A));
}

TEST_F(WindowTest, NoTickRunsInsideABoxOfAnExchange)
{
    const int id = PlugQuiet();
    Start();
    Form->TimerTimer();
    VD_ClearRequests(id);
    int nestedRequests = -1;
    Boxes.OnBox = [&](const TMessageBoxRequest &) {
        const int before = VD_RequestCount(id);
        // A tick run while a box is up must send no request.
        Form->TimerTimer();  // what a modal box's event loop would run
        nestedRequests = VD_RequestCount(id) - before;
    };
    // The first request's receive fails, so Apply raises a box in the middle of its exchange.
    VD_FailTransfer(1, 1, wdcore::kStatusIoError);
    Form->ApplyButtonClick();
    EXPECT_EQ(nestedRequests, 0);
    // Apply still sends all four of its requests.
    EXPECT_EQ(VD_RequestCount(id), 4);
}

TEST_F(WindowTest, ClosingReleasesTheLinkAndTheModule)
{
    PlugQuiet();
    Start();
    // close() must stop polling, drop the USB link and unload the driver module.
    Form->close();
    EXPECT_FALSE(Form->Timer->isActive());
    EXPECT_FALSE(UsbLink.DeviceActive.load());
    EXPECT_EQ(DriverLibrary.Module, nullptr);
    const int attaches = VD_AttachCalls();
    VD_Plug();
    VD_WaitIdle();
    // A device plugged after closing causes no new attach.
    EXPECT_EQ(VD_AttachCalls(), attaches);
}

} // namespace
