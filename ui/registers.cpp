// Registers to controls and back, through the exchange.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>

#include "ui/conversion.h"
#include "ui/mainunit.h"
#include "ui/messagebox.h"
#include "ui_mainunit.h"

namespace {

constexpr int kMaxReadCount = 127;   // 2 + 2 * 127 bytes fill RxBuffer
constexpr int kMaxWriteCount = 125;  // 6 + 2 * 125 bytes fit TxBuffer

// Matches only the exact class, not subclasses. A widget derived from QComboBox or QLineEdit
// yields null and is handled as neither.
template <typename T>
T *Exactly(QWidget *w)
{
    return w && w->metaObject() == &T::staticMetaObject ? static_cast<T *>(w) : nullptr;
}

// The packet count is one unsigned 32-bit number split over two registers.
std::uint32_t PacketCount(const QLineEdit *edit)
{
    bool ok = false;
    const std::uint32_t value = edit->text().toUInt(&ok);
    // Text that is not an unsigned number counts as zero, so a blank field starts the count from
    // 0.
    return ok ? value : 0;
}

void SelectIndex(QComboBox *list, std::uint16_t index)
{
    // An index past the list's end clears the selection (index -1) rather than select a wrong
    // item. For example, value 5 on a three-item list shows nothing.
    list->setCurrentIndex(index < list->count() ? index : -1);
}

} // namespace

// Sends a read request (function 0x03, start register big-endian, then the count). The answer's
// words are spread over the controls tagged first to first+count-1; the registers handled by
// ApplySpecialRegister go to their own widgets instead.
void TMainForm::ReadRegisters(std::uint16_t first, std::uint8_t count)
{
    count = std::min<int>(count, kMaxReadCount);
    TxBuffer[0] = 0x03;
    TxBuffer[1] = first >> 8;
    TxBuffer[2] = first & 0xFF;
    TxBuffer[3] = 0x00;
    TxBuffer[4] = count;
    Exchange();

    // Only values this answer delivered; a failed, short or exception answer
    // leaves the remaining controls as they were.
    const int delivered = AnswerBytes >= 2 ? int(AnswerBytes - 2) / 2 : 0;
    const int applied = std::min<int>(count, delivered);
    for (int k = 0; k < applied; ++k) {
        const auto reg = static_cast<std::uint16_t>(first + k);
        // Words start after a two-byte header. For example, word k = 1 is RxBuffer[4] as the high
        // byte and RxBuffer[5] as the low byte.
        const auto value = static_cast<std::uint16_t>(RxBuffer[2 + 2 * k] << 8 | RxBuffer[3 + 2 * k]);
        if (ApplySpecialRegister(reg, value))
            continue;
        QWidget *control = FindControlByTag(reg);
        if (!control) {
            ShowMissingControl(reg);
            continue;
        }
        if (auto *list = Exactly<QComboBox>(control))
            SelectComboItemByValue(list, value);
        else
            control->setProperty("text", QString::number(value));
    }
}

bool TMainForm::ApplySpecialRegister(std::uint16_t reg, std::uint16_t value)
{
    switch (reg) {
    case 2:
        SelectIndex(ui->ComboModbus, value);
        return true;
    case 4:
        SelectIndex(ui->ComboParity, value);
        return true;
    case 5:
        SelectIndex(ui->ComboStop, value);
        return true;
    case 20:
        ui->LabelStatusExch->setText(value ? QStringLiteral("ON") : QStringLiteral("OFF"));
        return true;
    case 21: {
        // Register 21 is the high half of the count and register 22 the low half, and each write
        // keeps the other half of the number shown. For example, with 0x00010002 shown, register
        // 21 = 3 gives 0x00030002.
        const std::uint32_t count = std::uint32_t(value) << 16 | (PacketCount(ui->EditModBusCount) & 0xFFFF);
        ui->EditModBusCount->setText(QString::number(count));
        return true;
    }
    case 22: {
        const std::uint32_t count = (PacketCount(ui->EditModBusCount) & 0xFFFF0000u) | value;
        ui->EditModBusCount->setText(QString::number(count));
        return true;
    }
    default:
        return false;
    }
}

int TMainForm::SelectComboItemByValue(QComboBox *list, int value)
{
    for (int i = 0; i < list->count(); ++i) {
        if (StrToInt(list->itemText(i)) == value) {
            list->setCurrentIndex(i);
            return i;
        }
    }
    // When no item's text parses to the value, the first item is selected and -1 is returned.
    list->setCurrentIndex(0);
    return -1;
}

// For registers 2, 4 and 5 the register's value is the list index, not the item text. Every other
// list writes the number its current text holds.
bool TMainForm::ComboIndexRegister(std::uint16_t reg, int &index) const
{
    const QComboBox *list = reg == 2 ? ui->ComboModbus
                            : reg == 4 ? ui->ComboParity
                            : reg == 5 ? ui->ComboStop
                                       : nullptr;
    if (!list)
        return false;
    index = list->currentIndex();
    return true;
}

void TMainForm::ShowMissingControl(int reg)
{
    // The poll timer is stopped while the box is up and started again once it closes.
    Timer->stop();
    ShowCaptionedMessage(QStringLiteral("Элемент с тэгом %1 не найден.").arg(reg),
                         QStringLiteral("Предупреждение"), false);
    Timer->start();
}

bool TMainForm::RegisterValue(std::uint16_t reg, std::uint16_t &value)
{
    QWidget *control = FindControlByTag(reg);
    if (!control) {
        ShowMissingControl(reg);
        return false;
    }
    if (auto *edit = Exactly<QLineEdit>(control)) {
        value = static_cast<std::uint16_t>(StrToInt(edit->text()));
        return true;
    }
    if (auto *list = Exactly<QComboBox>(control)) {
        int index = -1;
        value = static_cast<std::uint16_t>(ComboIndexRegister(reg, index) ? index
                                                                          : StrToInt(list->currentText()));
        return true;
    }
    // A control of any other class gives no value, which makes WriteRegisters drop its whole
    // request.
    return false;
}

void TMainForm::WriteRegisters(std::uint16_t first, std::uint8_t count)
{
    count = std::min<int>(count, kMaxWriteCount);
    // Every value is taken before anything is sent: a register without a
    // value of its own drops the request rather than send bytes nobody saw.
    std::uint16_t values[kMaxWriteCount];
    for (int k = 0; k < count; ++k) {
        if (!RegisterValue(static_cast<std::uint16_t>(first + k), values[k]))
            return;
    }
    // Function 0x10 frame: start register high and low bytes, count as two bytes, the byte count,
    // then each value big-endian from byte 6. For example, first 4 and count 3 give 00 04 00 03 06
    // followed by six value bytes.
    TxBuffer[0] = 0x10;
    TxBuffer[1] = first >> 8;
    TxBuffer[2] = first & 0xFF;
    TxBuffer[3] = 0x00;
    TxBuffer[4] = count;
    TxBuffer[5] = static_cast<unsigned char>(2 * count);
    for (int k = 0; k < count; ++k) {
        TxBuffer[6 + 2 * k] = values[k] >> 8;
        TxBuffer[7 + 2 * k] = values[k] & 0xFF;
    }
    Exchange();
}

void TMainForm::WriteRegister(std::uint16_t reg, std::uint16_t value)
{
    // Function 0x06 sends one register and its value in five bytes, without reading any control.
    TxBuffer[0] = 0x06;
    TxBuffer[1] = reg >> 8;
    TxBuffer[2] = reg & 0xFF;
    TxBuffer[3] = value >> 8;
    TxBuffer[4] = value & 0xFF;
    Exchange();
}
