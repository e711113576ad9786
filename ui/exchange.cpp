// One request from TxBuffer to the active device, its answer into RxBuffer.
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "ui/mainunit.h"
#include "ui/messagebox.h"
#include "usb/driverlibrary.h"

namespace {

// Each bulk transfer, out and in, waits at most this many milliseconds.
constexpr std::uint32_t kTransferTimeoutMs = 500;
// Stale answers one request may discard; with the first read, that makes up to three reads.
constexpr int kStaleAnswersSkipped = 2;

// A device that answered a request late leaves that answer queued for the
// next receive; it must not pass for the answer to this request.
bool AnswerFits(const unsigned char *tx, const unsigned char *rx, std::uint32_t length)
{
    // A receive that delivered no bytes is accepted as it is.
    if (length == 0)
        return true;
    // tx[0] is the Modbus function code; the device marks an exception by setting its top bit, so
    // request 0x03 also accepts 0x83.
    if (rx[0] == (tx[0] | 0x80))
        return true;  // the device's exception answer to this function
    if (rx[0] != tx[0])
        return false;
    if (length < 2)
        return true;
    // Past the function code, the parts the function echoes are checked. For 0x03 the byte count
    // must be twice the low byte of the register quantity: a request for 10 registers needs rx[1]
    // == 20.
    switch (tx[0]) {
    case 0x03:
        return rx[1] == 2 * tx[4];
    case 0x06:
    case 0x10:
        // Single and multiple writes repeat the address and the value or quantity: up to four
        // bytes from offset 1 are compared, fewer for a shorter answer (length 3 compares two).
        return std::memcmp(rx + 1, tx + 1, std::min<std::uint32_t>(length, 5) - 1) == 0;
    default:
        return true;
    }
}

class TDeviceGone : public std::runtime_error {
public:
    TDeviceGone() : std::runtime_error("Устройство отключено во время обмена.") {}
};

} // namespace

std::uint32_t TMainForm::Exchange()
{
    void *device = UsbLink.ActiveHandle();
    // With no device, the answer is zeros filling the whole buffer and 1 is returned.
    if (!device) {
        std::memset(RxBuffer, 0, sizeof RxBuffer);
        AnswerBytes = sizeof RxBuffer;
        return 1;
    }
    // Cleared first so that a failed or mismatched answer leaves no byte counted.
    AnswerBytes = 0;
    std::uint32_t last = 0;
    try {
        std::uint32_t transferred = 0;
        last = DriverLibrary.WDU_TransferBulk(device, wdapi::kPipeOut, 0, 0, TxBuffer,
                                              sizeof TxBuffer, &transferred, kTransferTimeoutMs);
        // A failed send is reported, but the receive still runs and its status replaces this one.
        if (last != wdapi::kSuccess)
            ShowUsbStatusError(last);
        // The answer must come from the device that took the request.
        if (UsbLink.ActiveHandle() != device)
            throw TDeviceGone();
        ReceiveAnswer(device, last);
        return last;
    } catch (const std::exception &e) {
        // Any exception ends polling: the timer stops so that no tick repeats the failing
        // exchange.
        AnswerBytes = 0;
        Timer->stop();
        ShowCaptionedMessage(QString::fromUtf8(e.what())
                                 + QStringLiteral("\n\nОшибка cоединения USB.\nПопробуйте переподсоединиться."),
                             QStringLiteral("Ошибка USB"), true);
        return last;
    }
}

bool TMainForm::ReceiveAnswer(void *device, std::uint32_t &status)
{
    for (int attempt = 0; attempt <= kStaleAnswersSkipped; ++attempt) {
        std::uint32_t transferred = 0;
        status = DriverLibrary.WDU_TransferBulk(device, wdapi::kPipeIn, 1, 0, RxBuffer,
                                                sizeof RxBuffer, &transferred, kTransferTimeoutMs);
        if (status != wdapi::kSuccess) {
            ShowUsbStatusError(status);
            return false;
        }
        // Clamped so that AnswerBytes never counts beyond the buffer.
        transferred = std::min<std::uint32_t>(transferred, sizeof RxBuffer);
        // A mismatch is taken as an answer queued from an earlier request, and the next one is
        // read.
        if (AnswerFits(TxBuffer, RxBuffer, transferred)) {
            AnswerBytes = transferred;
            return true;
        }
    }
    // After three mismatches, AnswerBytes keeps the 0 that Exchange gave it.
    return false;
}

void TMainForm::ShowUsbStatusError(std::uint32_t status)
{
    ShowCaptionedMessage(status == wdapi::kTimeout ? QStringLiteral("Вышло время ожидания")
                                                   : QStringLiteral("Неизвестная ошибка"),
                         QStringLiteral("Ошибка USB:"), false);
}
