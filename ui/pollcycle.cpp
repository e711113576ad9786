// The window's start, its poll cycle, Apply and close.
#include <QCloseEvent>
#include <QPushButton>
#include <QTimer>

#include "ui/mainunit.h"
#include "ui/messagebox.h"
#include "ui_mainunit.h"
#include "usb/driverlibrary.h"

namespace {

// Counts nesting in the referenced depth for the life of a scope. The constructor increments it
// and the destructor decrements it, so the count falls back even when the scope is left early. It
// is not copyable, since a copy would decrement twice.
class TBusy {
public:
    explicit TBusy(int &depth) : Depth(depth) { ++Depth; }
    ~TBusy() { --Depth; }
    TBusy(const TBusy &) = delete;
    TBusy &operator=(const TBusy &) = delete;

private:
    int &Depth;
};

} // namespace

void TMainForm::FormCreate()
{
    LinkOpen = true;
    ClearControls();
    ui->ApplyButton->setEnabled(false);
    SetStatusText(QStringLiteral("Устройство не подключено"));
    UsbLink.Init(this);
    // Sets FullReadPending and starts the poll timer only if the link reports an active device.
    // The next tick then reads the settings in full.
    ConnectionActionExecute();
    SetRegisterHints();
}

void TMainForm::ConnectionActionExecute()
{
    FullReadPending = true;
    SetPollTimer(UsbLink.DeviceActive);
}

void TMainForm::TimerTimer()
{
    // A tick from inside a box raised by a tick or by Apply waits its turn.
    if (BusyDepth > 0)
        return;
    TBusy busy(BusyDepth);
    if (FullReadPending) {
        ReadRegisters(1, 2);
        ReadRegisters(4, 3);
        ReadRegisters(23, 12);
        FullReadPending = false;
        ui->ApplyButton->setEnabled(false);
    }
    ReadRegisters(30, 5);
    ReadRegisters(20, 3);
}

void TMainForm::ApplyButtonClick()
{
    TBusy busy(BusyDepth);
    WriteRegisters(1, 2);
    WriteRegisters(4, 3);
    WriteRegisters(23, 6);
    WriteRegister(19, 0xFFFF);
    // The next tick reads the settings back in full and disables Apply again.
    FullReadPending = true;
}

void TMainForm::FormClose()
{
    Timer->stop();
    // LinkOpen guards against a second close, so Uninit and unloading the library run once.
    if (!LinkOpen)
        return;
    LinkOpen = false;
    UsbLink.Uninit();
    UnloadDriverLibrary();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    FormClose();
    event->accept();
}

void TMainForm::SetPollTimer(bool enabled)
{
    if (enabled)
        Timer->start();
    else
        Timer->stop();
}

void TMainForm::ShowLinkMessage(const QString &text)
{
    ShowMessage(text);
}
