/*
 * Helpers that drive MainWindow as a user would and watch what it reports. BoxRecorder captures
 * message-box requests through a global hook while it lives. WindowDriver appends every
 * operationShown result, in order, to shown, and its waiting helpers pump the event loop until a
 * matching result appears at or after a mark. isFullRead and isLiveRead tell results apart by the
 * registers they carry. enterRandomSettings types or picks random valid values into every writable
 * control and returns what the unit should then hold.
 */
#include "testsupport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include "device/registermap.h"
#include "ui/mainwindow.h"

BoxRecorder::BoxRecorder()
{
    // While the recorder lives, every box request is kept and, when onBox is set, passed on to it;
    // the destructor clears the hook with an empty function.
    setMessageBoxHook([this](const MessageBoxRequest &box) {
        boxes.push_back(box);
        if (onBox)
            onBox(box);
    });
}

BoxRecorder::~BoxRecorder()
{
    setMessageBoxHook({});
}

QStringList BoxRecorder::texts() const
{
    QStringList texts;
    for (const auto &box : boxes)
        texts << box.text;
    return texts;
}

// The condition is tested before each pump, so it returns true at once if already met. The 1 ms
// sleep lets other threads run between pumps.
bool pumpUntil(const std::function<bool()> &cond, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

bool isFullRead(const OperationResult &result)
{
    // A full read carries both R1 and R30; a live read carries R30 but not R1.
    return result.ok() && result.values.contains(1) && result.values.contains(30);
}

bool isLiveRead(const OperationResult &result)
{
    if (result.ok())
        return result.values.contains(30) && !result.values.contains(1);
    // A failed result counts as live only when its failing range matches one of kLiveReadRanges
    // exactly in first and count.
    for (const RegisterRange &range : kLiveReadRanges)
        if (result.failure.range.first == range.first && result.failure.range.count == range.count)
            return true;
    return false;
}

// Walks the register map in the same order as settingTexts, so the two lists compare element by
// element.
QStringList settingTextsFor(const std::function<std::uint16_t(std::uint16_t reg)> &unitRegister)
{
    QStringList texts;
    for (const RegisterInfo &info : registerMap())
        if (info.isSetting())
            texts << info.valueText(unitRegister(info.number));
    return texts;
}

WindowDriver::WindowDriver(MainWindow &window) : window(window)
{
    // The window is the connection context, so the lambda is disconnected when the window is
    // destroyed.
    QObject::connect(&window, &MainWindow::operationShown, &window,
                     [this](const OperationResult &result) { shown.push_back(result); });
}

QWidget *WindowDriver::control(int reg) const
{
    return window.controlForRegister(reg);
}

QLineEdit *WindowDriver::edit(int reg) const
{
    // Null when the control is not a line edit; text() relies on this to choose between list and
    // edit.
    return qobject_cast<QLineEdit *>(control(reg));
}

QComboBox *WindowDriver::list(int reg) const
{
    return qobject_cast<QComboBox *>(control(reg));
}

QPushButton *WindowDriver::applyButton() const
{
    return window.findChild<QPushButton *>(QStringLiteral("applyButton"));
}

QPushButton *WindowDriver::connectButton() const
{
    return window.findChild<QPushButton *>(QStringLiteral("connectButton"));
}

QString WindowDriver::statusText() const
{
    return window.findChild<QGroupBox *>(QStringLiteral("statusStrip"))->title();
}

const QTimer &WindowDriver::pollTimer() const
{
    return window.pollTimer();
}

void WindowDriver::type(int reg, const QString &text)
{
    QLineEdit *field = edit(reg);
    // Ctrl+A selects the current text so the typed keys replace it; empty text clears the field
    // with Backspace.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty()) {
        QTest::keyClick(field, Qt::Key_Backspace);
        return;
    }
    for (const QChar ch : text) {
        // ASCII characters go through keyClick, which takes a char; any other character is sent as
        // event text with Key_unknown.
        if (ch.unicode() < 0x80)
            QTest::keyClick(field, ch.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

void WindowDriver::pick(int reg, int index)
{
    QComboBox *combo = list(reg);
    combo->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, so it is emitted here to make the window react as
    // to a user's pick.
    emit combo->activated(index);
}

void WindowDriver::clickApply()
{
    QTest::mouseClick(applyButton(), Qt::LeftButton);
}

void WindowDriver::clickConnect()
{
    QTest::mouseClick(connectButton(), Qt::LeftButton);
}

// Each pump rescans from the mark and keeps the first match; on timeout the optional stays empty.
std::optional<OperationResult> WindowDriver::waitFor(const std::function<bool(const OperationResult &)> &pred,
                                                     std::size_t from)
{
    std::optional<OperationResult> found;
    pumpUntil([&] {
        for (std::size_t i = from; i < shown.size(); ++i) {
            if (pred(shown[i])) {
                found = shown[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<OperationResult> WindowDriver::waitForLiveRead(std::size_t from)
{
    return waitFor([](const OperationResult &r) { return r.ok() && isLiveRead(r); }, from);
}

// Settled means a successful live read follows the last full read; a later full read starts the
// wait over. Example: after the mark [full A, live, full B] is not settled, and one more live read
// returns B.
std::optional<OperationResult> WindowDriver::waitForSettledRead(std::size_t from)
{
    std::optional<OperationResult> found;
    pumpUntil([&] {
        std::optional<OperationResult> lastFull;
        bool liveAfter = false;
        for (std::size_t i = from; i < shown.size(); ++i) {
            if (isFullRead(shown[i])) {
                lastFull = shown[i];
                liveAfter = false;
            } else if (lastFull && shown[i].ok() && isLiveRead(shown[i])) {
                liveAfter = true;
            }
        }
        if (liveAfter)
            found = lastFull;
        return liveAfter;
    });
    return found;
}

WindowDriver::ApplyOutcome WindowDriver::applyAndWait()
{
    // A poll read that was already on its way may come before the Apply's own
    // result, full or not; the read-back is the first full read after it.
    const std::size_t from = mark();
    clickApply();
    ApplyOutcome outcome;
    pumpUntil([&] {
        for (std::size_t i = from; i < shown.size(); ++i) {
            // The Apply's result is the first one that is neither a full nor a live read; the
            // read-back is the first full read after it.
            if (!outcome.apply && !isFullRead(shown[i]) && !isLiveRead(shown[i]))
                outcome.apply = shown[i];
            else if (outcome.apply && isFullRead(shown[i]))
                outcome.readBack = shown[i];
            if (outcome.readBack)
                return true;
        }
        // Cleared so the next pump searches again from the mark.
        outcome.apply.reset();
        return false;
    });
    if (!outcome.readBack)
        outcome.apply.reset();
    return outcome;
}

QString WindowDriver::text(int reg) const
{
    if (QComboBox *combo = list(reg))
        return combo->currentText();
    return edit(reg)->text();
}

QStringList WindowDriver::settingTexts() const
{
    QStringList texts;
    for (const RegisterInfo &info : registerMap())
        if (info.isSetting())
            texts << text(info.number);
    return texts;
}

QStringList WindowDriver::liveTexts() const
{
    QStringList texts;
    for (int reg : {30, 31, 34, 32, 33})
        texts << text(reg);
    texts << window.findChild<QLabel *>(QStringLiteral("exchangeStatusValue"))->text()
          << window.findChild<QLineEdit *>(QStringLiteral("packetCountEdit"))->text();
    return texts;
}

namespace {

// Every way the window takes a number, for the same value.
QString spelling(std::uint16_t v, std::mt19937 &rng)
{
    // Pads with zero to two spaces. For v = 26 this gives "26", "+26", "$1A", "0x1a", "X1a" or
    // "0X0001A".
    const QString hex = QString::number(v, 16);
    const QString pad(int(rng() % 3), QLatin1Char(' '));
    switch (rng() % 6) {
    case 0: return pad + QString::number(v);
    case 1: return pad + QLatin1Char('+') + QString::number(v);
    case 2: return pad + QLatin1Char('$') + hex.toUpper();
    case 3: return pad + QStringLiteral("0x") + hex;
    case 4: return pad + QLatin1Char('X') + hex;
    default: return pad + QStringLiteral("0X000") + hex.toUpper();
    }
}

} // namespace

RegisterValues WindowDriver::enterRandomSettings(std::mt19937 &rng)
{
    RegisterValues want;
    for (const RegisterInfo &info : registerMap()) {
        if (!info.writable)
            continue;
        if (info.isList()) {
            // Any item of the list may be picked; the expected value is that item's register
            // value, not its index.
            const int index = int(rng() % unsigned(info.items.size()));
            pick(info.number, index);
            want.insert(info.number, info.itemValue(index));
        } else {
            // Covers minimum to maximum inclusive. For example, a minimum of 2 and a maximum of 5
            // gives rng() % 4 + 2, so 2 to 5.
            const auto value = static_cast<std::uint16_t>(
                info.minimum + rng() % (unsigned(info.maximum) - info.minimum + 1));
            type(info.number, spelling(value, rng));
            want.insert(info.number, value);
        }
    }
    return want;
}
