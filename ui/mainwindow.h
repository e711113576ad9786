// The configuration window: three tabs of register-bound controls, the
// Connection and Apply buttons and the status strip. Controls are bound to
// registers by their integer property "tag"; the register map says what each
// register is. The window never talks to a unit itself: it submits operations
// to the session and shows their results when they come back.
#pragma once

#include <QMap>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "device/operation.h"
#include "device/session.h"
#include "device/unitlist.h"

class QGroupBox;

namespace Ui {
class MainWindow;
}
class WindowDiagnostics;

class MainWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 500;

    explicit MainWindow(const DriverLibrary &library, QWidget *parent = nullptr);

    // The window's font; the application sets it as its own, so that nothing
    // loads a second font just for its default.
    static QFont designFont(int pixelSize = 12);
    ~MainWindow() override;

    // Registers with the driver module and reads the unit as soon as one is there.
    void start();
    // Stops polling and the module's notifications. Runs on close, at the latest.
    void stop();

    // The control bound to a register, or null.
    QWidget *controlForRegister(int reg) const;
    const UnitList &units() const { return m_units; }
    UnitList &units() { return m_units; }
    const DriverLibrary &library() const { return m_library; }
    // The status strip: a group box whose title is the text.
    QGroupBox *statusStrip() const;
    // The exchange record, the counter log and their views.
    WindowDiagnostics &diagnostics() const { return *m_diagnostics; }
    // Runs only while a unit is active (tests look, they do not drive it).
    const QTimer &pollTimer() const { return *m_pollTimer; }

    // Blanks every register control.
    void clearControls();
    // The settings as the controls show them, checked against the register
    // map; problems names each field that is not valid, with its range.
    RegisterValues settingsFromControls(QStringList &problems) const;
    // A unit is active and the controls show its settings (no full read pending).
    bool unitSettingsShown() const { return m_activeUnit != 0 && !m_fullReadPending; }
    // Settings from elsewhere (a settings file) into their controls, for the
    // user to apply: Apply becomes enabled. Settings not in values stay as shown.
    void showLoadedSettings(const RegisterValues &values);

signals:
    // A poll read or an Apply came back and has been shown (tests wait on it).
    void operationShown(const OperationResult &result);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void bindControls();
    void setRegisterHints();
    void connectToUnit();
    void pollTick();
    void applySettings();
    void activeUnitChanged(quint64 unitId);
    void operationFinished(quint64 ticket, const OperationResult &result);
    void readFinished(const OperationResult &result);
    void applyFinished(const OperationResult &result);
    void showSettings(const RegisterValues &values);
    void showLiveValues(const RegisterValues &values);
    void reportPollFailure(const OperationResult &result);
    void unitAnswersAgain();
    void setStatusText(const QString &text);
    // The context menu's diagnostics actions, with their shortcuts.
    void addDiagnosticsActions(QWidget *target);

    std::unique_ptr<Ui::MainWindow> m_ui;
    const DriverLibrary &m_library;
    UnitList m_units;
    Session m_session;
    QTimer *m_pollTimer;  // "pollTimer": benchmarks and tests find it by name
    QMap<std::uint16_t, QWidget *> m_controls;  // register → control, from the tags
    WindowDiagnostics *m_diagnostics;

    quint64 m_activeUnit = 0;
    quint64 m_readTicket = 0;   // the poll read in flight, 0 when none
    bool m_readHasSettings = false;
    quint64 m_readGeneration = 0; // m_fullReadGeneration when that read was sent
    quint64 m_applyTicket = 0;  // the Apply in flight, 0 when none
    bool m_fullReadPending = false;
    quint64 m_fullReadGeneration = 0; // counts requests for a full read
    // A poll failure has been reported: later ones add no boxes until the
    // unit answers again or the user presses Connection.
    bool m_failureReported = false;
    bool m_started = false;
};
