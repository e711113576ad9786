// Many units in the window: the active unit's name on the status strip, a
// notice when the active unit leaves, labels, and the units view (a table
// of every attached unit, a settings file to the selected or all of them,
// and each-new mode for a bench), driving the core's BatchApply.
//
// Thread rules: GUI thread only; the list's signals arrive queued.
#pragma once

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>

#include "device/batchapply.h"
#include "device/unitlabels.h"

class MainWindow;
class QLabel;
class QMessageBox;
class QPushButton;
class QTableWidget;

class UnitsView : public QDialog {
    Q_OBJECT

public:
    explicit UnitsView(MainWindow &window);

    // The name the window gives a unit: its label, else serial number and port.
    QString nameOf(quint64 unitId) const;
    UnitLabels &labels() { return m_labels; }
    BatchApply &batch() { return *m_batch; }
    QTableWidget *table()
    {
        buildView();
        return m_table;
    }
    // Asks for a label for the unit; gives it when the user confirms.
    void renameUnit(quint64 unitId);
    // For the buttons and tests: the plan from a settings file, then the run
    // (once the journal has been checked: true when it was taken).
    bool applyFile(const QString &path, bool all);
    bool startEachNew(const QString &path);
    // Opens the view (the unit menu's entry, Ctrl+U), reading the units not read yet.
    void showView();

    // A batch runs, or is about to (its journal being checked).
    bool isBusy() const { return m_checkingJournal || m_batch->isRunning(); }

signals:
    // A unit was given a label, or had its label taken away.
    void labelsChanged();

private:
    void buildView();
    void startWithJournal(std::function<void()> start);
    void scheduleRebuild();
    void rebuild();
    void readUnit(quint64 unitId);
    void showStripName();
    void activeUnitChanged(quint64 unitId);
    void unitDetached(quint64 unitId);
    void batchChanged(const BatchUnitResult &result);
    void batchFinished();
    enum class Verdict { Working, Pass, Fail };
    void showBigResult(const QString &text, Verdict verdict, const QString &toolTip);
    bool planFrom(const QString &path, BatchPlan &plan);
    QList<quint64> selectedUnits() const;

    struct Row {
        QString state;       // ready, no access, busy, not answering
        RegisterValues values;
        QString lastWrite;
        QString lastWriteReason;  // its whole message, as a tooltip
    };

    MainWindow &m_window;
    const QString m_windowTitle;  // the form's own; the unit's name goes before it
    UnitLabels m_labels;
    BatchApply *m_batch;
    QTableWidget *m_table = nullptr;  // this and the rest of the view: buildView()
    QLabel *m_bigResult = nullptr;
    QLabel *m_progress = nullptr;
    QPushButton *m_eachNewButton = nullptr;
    QPushButton *m_rewriteButton = nullptr;
    QTimer m_rebuildTimer;
    QHash<quint64, Row> m_rows;
    QSet<quint64> m_reading;  // a read for the table is on its way
    QHash<quint64, QString> m_names;  // as last shown, for the unit that has left
    quint64 m_activeUnit = 0;
    QPointer<QMessageBox> m_leftNotice;  // open while the user has not closed it
    QStringList m_leftUnits;             // the last few named on it
    int m_leftUnitCount = 0;             // every unit it is for
    bool m_leftEditsDropped = false;
    std::shared_ptr<const Journal> m_journal;  // none without XDG_DATA_HOME and HOME
    bool m_checkingJournal = false;
    bool m_eachNewRun = false;
    bool m_startingEachNew = false;  // the button follows the run, it does not start one  // the run under way (or the last) is each-new
};
