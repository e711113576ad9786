// What the window keeps for looking back: the exchanges with units, the
// failures shown, the counters' recent history, and the counter log. Reached
// from the window's context menu. While its views are closed and no log is
// written, a poll costs it two ring appends and nothing more.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "device/counterlog.h"
#include "device/exchangelog.h"
#include "ui/diagnosticsdialog.h"
#include "ui/trendview.h"

class QAction;
class MainWindow;
class UnitWorkflows;
class UnitList;
struct DriverLibrary;

class WindowDiagnostics : public QObject {
    Q_OBJECT

public:
    WindowDiagnostics(MainWindow &window, const DriverLibrary &library, const UnitList &units,
                      UnitWorkflows &workflows);
    ~WindowDiagnostics() override;

    // "Диагностика обмена…" (Ctrl+D), "Записывать счётчики в CSV…" (Ctrl+L,
    // checkable, checked while the log runs; the status strip then shows an
    // indicator, "counterLogIndicator"), "Сохранить отчёт для поддержки…".
    QList<QAction *> actions() const;
    QAction *diagnosticsAction() const { return m_diagnosticsAction; }
    QAction *counterLogAction() const { return m_counterLogAction; }
    QAction *supportReportAction() const { return m_supportReportAction; }

    ExchangeLog &exchanges() { return *m_exchanges; }
    ErrorLog &errors() { return *m_errors; }
    const CounterHistory &history() const { return m_history; }

    // Opens (or raises) the diagnostics view.
    DiagnosticsDialog *showDiagnostics();
    DiagnosticsDialog *dialog() const { return m_dialog; }

    // Starts the counter log into fileName; a box says why when it cannot.
    bool startCounterLog(const QString &fileName);
    void stopCounterLog();
    const CounterLogFile &counterLog() const { return m_counterLog; }

    QString supportReport() const;
    bool saveSupportReport(const QString &fileName);
    // Asks where, then saves; the file dialogs are the user's way in.
    void chooseFileAndSaveSupportReport(QWidget *parent);

private:
    void resultShown(const OperationResult &result);
    void activeUnitChanged(quint64 unitId);
    void toggleCounterLog(bool on);
    void counterLogFailed();
    // The menu's check mark and the status strip's indicator, as the log is.
    void showCounterLogState();
    QStringList activeUnitDescription() const;
    QString statusStripText() const;
    CounterLogHeader counterLogHeader() const;

    MainWindow &m_window;
    const DriverLibrary &m_library;
    const UnitList &m_units;
    // Shared with the session's thread and the box observer, which may
    // outlive this object by a moment.
    std::shared_ptr<ExchangeLog> m_exchanges;
    std::shared_ptr<ErrorLog> m_errors;
    CounterHistory m_history{kCounterHistoryCapacity};
    RegisterValues m_lastSettings;  // from the last full read
    QDateTime m_lastSettingsTime;
    CounterLogFile m_counterLog;
    QPointer<DiagnosticsDialog> m_dialog;
    QAction *m_diagnosticsAction;
    QAction *m_counterLogAction;
    QAction *m_supportReportAction;
    QWidget *m_counterLogIndicator;  // on the status strip while the log runs
};
