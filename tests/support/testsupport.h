// Shared test helpers: recorded message boxes, waiting for posted work, and
// the real window driven as a user drives it (keys, list picks, clicks).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <vector>

#include "device/operation.h"
#include "ui/messagebox.h"

// Test failures print texts as text.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

class MainWindow;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

// Records every box instead of showing it; onBox, when set, runs inside the
// box, where a real modal box would run its own event loop.
class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();
    BoxRecorder(const BoxRecorder &) = delete;
    BoxRecorder &operator=(const BoxRecorder &) = delete;

    std::vector<MessageBoxRequest> boxes;
    std::function<void(const MessageBoxRequest &)> onBox;

    QStringList texts() const;
};

// Runs events until cond holds; false when it did not. The limit only ends a
// hung test: nothing is asserted about how long the wait took.
bool pumpUntil(const std::function<bool()> &cond, int limitMs = 60000);

// What a shown result was.
bool isFullRead(const OperationResult &result);  // settings and live values, complete
bool isLiveRead(const OperationResult &result);  // the every-tick read, whether or not it failed

// The settings a user sees, in the register map's order: a list's item text
// (empty with no item) or a field's text.
QStringList settingTextsFor(const std::function<std::uint16_t(std::uint16_t reg)> &unitRegister);

// The window as a user drives it, and every result it has shown.
class WindowDriver {
public:
    explicit WindowDriver(MainWindow &window);

    MainWindow &window;
    std::vector<OperationResult> shown;  // every operationShown, in order

    QWidget *control(int reg) const;
    QLineEdit *edit(int reg) const;
    QComboBox *list(int reg) const;
    QPushButton *applyButton() const;
    QPushButton *connectButton() const;
    QString statusText() const;
    const QTimer &pollTimer() const;

    // Replaces a field's text key by key: select all, then one key event per
    // character (any alphabet); an empty text erases the field.
    void type(int reg, const QString &text);
    // Picks a list item as a user does: the list emits activated.
    void pick(int reg, int index);
    void clickApply();
    void clickConnect();

    // How many results have been shown: a mark for the waits below.
    std::size_t mark() const { return shown.size(); }
    // Waits for a result shown after mark that satisfies pred.
    std::optional<OperationResult> waitFor(const std::function<bool(const OperationResult &)> &pred,
                                           std::size_t from);
    std::optional<OperationResult> waitForFullRead(std::size_t from) { return waitFor(isFullRead, from); }
    std::optional<OperationResult> waitForLiveRead(std::size_t from);
    // Waits until the window has settled: the full read it showed last, shown
    // after from, is followed by a live read. An Apply still queued is always
    // followed by its own full read before the next poll, so no write can
    // overtake the read returned (a full read that was on its way when the
    // Apply was clicked can be overtaken).
    std::optional<OperationResult> waitForSettledRead(std::size_t from);

    // Apply, then its result and the first full read shown after it (not a
    // full read already on its way when Apply was clicked); both empty when
    // no read-back came.
    struct ApplyOutcome {
        std::optional<OperationResult> apply;
        std::optional<OperationResult> readBack;
    };
    ApplyOutcome applyAndWait();

    QString text(int reg) const;  // list item text or field text
    QStringList settingTexts() const;
    // The live values as shown: the five CAN counters (30, 31, 34, 32, 33),
    // the exchange status and the packet count.
    QStringList liveTexts() const;

    // Types or picks random valid settings for every written register;
    // returns what each register should then hold.
    RegisterValues enterRandomSettings(std::mt19937 &rng);
};
