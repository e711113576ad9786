// The configuration window: its controls are bound to device registers by
// the integer dynamic property "tag" (the register number).
#pragma once

#include <QWidget>
#include <QVector>
#include <cstdint>

#include "usb/wdusbunit.h"

namespace Ui {
class TMainForm;
}
class QComboBox;
class QLineEdit;
class QTimer;

class TMainForm : public QWidget, public TUsbLinkWindow {
    Q_OBJECT

public:
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    // Register binding.
    QWidget *FindControlByTag(int tag) const;
    void ClearControls() override;
    void SetRegisterHints();

    // The exchange: one request from TxBuffer, its answer into RxBuffer.
    std::uint32_t Exchange();
    void ShowUsbStatusError(std::uint32_t status);

    // Reading and writing registers.
    void ReadRegisters(std::uint16_t first, std::uint8_t count);
    bool ApplySpecialRegister(std::uint16_t reg, std::uint16_t value);
    int SelectComboItemByValue(QComboBox *list, int value);
    bool ComboIndexRegister(std::uint16_t reg, int &index) const;
    void WriteRegisters(std::uint16_t first, std::uint8_t count);
    void WriteRegister(std::uint16_t reg, std::uint16_t value);

    // Handlers.
    void FormCreate();
    void FormClose();
    void ConnectionActionExecute();
    void TimerTimer();
    void ApplyButtonClick();
    void EditValueChange();

    // TUsbLinkWindow: reached from the link, always on this thread.
    QObject *LinkContext() override { return this; }
    void SetStatusText(const QString &text) override;
    void SetPollTimer(bool enabled) override;
    void ShowLinkMessage(const QString &text) override;

    Ui::TMainForm *ui;
    QTimer *Timer;
    bool FullReadPending = false;
    unsigned char TxBuffer[256] = {};
    unsigned char RxBuffer[256] = {};

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QVector<QWidget *> Components;  // register-bound controls in creation order
    QVector<int> ComponentTags;     // their tags, in the same order

    bool ReceiveAnswer(void *device, std::uint32_t &status);
    void ShowMissingControl(int reg);
    bool RegisterValue(std::uint16_t reg, std::uint16_t &value);

    // Bytes at the start of RxBuffer that the last exchange really delivered.
    std::uint32_t AnswerBytes = 0;
    // Ticks and Apply in progress: a tick arriving from inside one of their
    // message boxes must not reuse TxBuffer and RxBuffer.
    int BusyDepth = 0;
    bool LinkOpen = false;  // from FormCreate until FormClose
};
