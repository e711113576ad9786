// ReadRegisters (and whole ticks) on the real window, offscreen, with a fake
// driver whose answers, statuses and reported lengths come from the input.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ui/mainunit.h"
#include "ui/messagebox.h"
#include "ui_mainunit.h"
#include "usb/driverlibrary.h"
#include "usb/wdusbunit.h"

namespace {

int g_device;  // the one device's handle is its address
const std::uint8_t *g_script;
std::size_t g_left;

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

std::uint8_t Take()
{
    if (!g_left)
        return 0;
    --g_left;
    return *g_script++;
}

// Receive: status selector, reported length (2 bytes), then the bytes that
// really arrive (at most what the buffer holds and the input has left).
wdapi::Status Transfer(void *device, std::uint32_t pipe, std::uint32_t read, std::uint32_t, void *buffer,
                       std::uint32_t length, std::uint32_t *transferred, std::uint32_t)
{
    Check(device == &g_device && length == 256);
    if (!read) {
        Check(pipe == wdapi::kPipeOut);
        *transferred = length;
        return wdapi::kSuccess;
    }
    Check(pipe == wdapi::kPipeIn);
    *transferred = 0;
    if (!g_left)
        return wdapi::kTimeout;  // nothing more arrives
    const std::uint8_t selector = Take();
    std::uint32_t reported = Take();
    reported = reported << 8 | Take();
    if (selector == 0xFE)
        return wdapi::kTimeout;
    if (selector == 0xFF)
        return 0x5D000006u;
    const std::uint32_t n = std::min<std::size_t>({reported, length, g_left});
    std::memcpy(buffer, g_script, n);
    g_script += n;
    g_left -= n;
    *transferred = selector & 1 ? reported : n;  // a driver may overstate
    return wdapi::kSuccess;
}

wdapi::Status Init(void **driver, const wdapi::MatchEntry *, std::uint32_t, const wdapi::EventTable *, std::uint32_t)
{
    static int session;
    *driver = &session;
    return wdapi::kSuccess;
}
void Uninit(void *) {}
wdapi::Status SetInterface(void *, std::uint32_t, std::uint32_t) { return wdapi::kSuccess; }
wdapi::Status Create(void **object)
{
    static int objects[3];
    static int next;
    *object = &objects[next++ % 3];
    return wdapi::kSuccess;
}
void Close(void *) {}
wdapi::Status Wait(void *, std::uint32_t) { return wdapi::kSuccess; }
wdapi::Status Nothing(void *) { return wdapi::kSuccess; }
const char *StatusText(wdapi::Status) { return ""; }

TMainForm *g_form;
QList<QLineEdit *> g_edits;
int g_boxes;

bool IsUnsigned16(const QString &text)
{
    bool ok = false;
    const uint v = text.toUInt(&ok);
    return ok && v <= 0xFFFF && QString::number(v) == text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "readregisters_fuzz";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
    SetMessageBoxHook([](const TMessageBoxRequest &) { ++g_boxes; });

    auto &lib = DriverLibrary;
    lib.WDU_TransferBulk = Transfer;
    lib.WDU_Init = Init;
    lib.WDU_Uninit = Uninit;
    lib.WDU_SetInterface = SetInterface;
    lib.OsMutexCreate = lib.OsEventCreate = Create;
    lib.OsMutexClose = lib.OsEventClose = Close;
    lib.OsEventWait = Wait;
    lib.OsMutexLock = lib.OsMutexUnlock = lib.OsEventSignal = lib.OsEventReset = Nothing;
    lib.Stat2Str = StatusText;

    g_form = new TMainForm;
    g_form->FormCreate();
    // One device, attached as the module would report it.
    std::uint8_t alternate[9] = {9, 4, 0, 0, 2, 0xFF, 0, 0, 0};
    std::uint8_t record[wdapi::kInterfaceRecordSize] = {};
    std::uint8_t description[wdapi::kDescriptionSize] = {0x12, 1, 0, 2, 0, 0, 0, 0x40, 0xEB, 0x03, 0x27, 0x61};
    const void *p = alternate;
    std::memcpy(record + wdapi::kInterfaceAlternate, &p, sizeof p);
    p = record;
    std::memcpy(description + wdapi::kDescActiveInterface, &p, sizeof p);
    Check(DeviceAttach(&g_device, description, &UsbLink.DeviceState) == 1);
    QCoreApplication::sendPostedEvents();
    g_edits = g_form->findChildren<QLineEdit *>();
    return 0;
}

// Input: first register (2), count (1), mode (1), then the receive script.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    const auto first = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const std::uint8_t count = data[2];
    const std::uint8_t mode = data[3];
    g_script = data + 4;
    g_left = size - 4;

    QStringList before;
    for (QLineEdit *edit : g_edits)
        before << edit->text();

    if (mode & 1) {
        g_form->FullReadPending = mode & 2;
        g_form->TimerTimer();
    } else {
        g_form->ReadRegisters(first, count);
        const int sent = std::min<int>(count, 127);
        Check(g_form->TxBuffer[0] == 0x03 && g_form->TxBuffer[1] == first >> 8 && g_form->TxBuffer[2] == (first & 0xFF)
              && g_form->TxBuffer[3] == 0 && g_form->TxBuffer[4] == sent);
    }

    // Every edit holds what it held, or a value as a register shows it.
    for (int i = 0; i < g_edits.size(); ++i) {
        QLineEdit *edit = g_edits[i];
        if (edit->text() == before[i])
            continue;
        if (edit == g_form->ui->EditModBusCount) {
            bool ok = false;
            edit->text().toUInt(&ok);
            Check(ok);
        } else {
            Check(IsUnsigned16(edit->text()));
        }
    }
    for (QComboBox *list : g_form->findChildren<QComboBox *>())
        Check(list->currentIndex() >= -1 && list->currentIndex() < list->count());
    const QString status = g_form->ui->LabelStatusExch->text();
    Check(status.isEmpty() || status == QLatin1String("ON") || status == QLatin1String("OFF"));
    QCoreApplication::sendPostedEvents();
    return 0;
}
