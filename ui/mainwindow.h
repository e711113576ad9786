// The configuration window: three tabs of register-bound controls, the
// Connection and Apply buttons and the status strip. Controls are bound to
// registers by their integer property "tag"; the register map says what each
// register is. The window never talks to a unit itself: the active unit's
// workflow (device/unitworkflow.h) polls it and applies settings, and the
// window shows what comes back.
#pragma once

#include <QMap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>

#include "device/journal.h"
#include "device/operation.h"
#include "device/unitlist.h"
#include "device/unitworkflow.h"

class QGroupBox;

namespace Ui {
class MainWindow;
}
class WindowDiagnostics;

class MainWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = UnitWorkflow::kPollIntervalMs;

    explicit MainWindow(const DriverLibrary &library, QWidget *parent = nullptr);

    // The window's font; the application sets it as its own, so that nothing
    // loads a second font just for its default.
    static QFont designFont(int pixelSize = 12);
    ~MainWindow() override;

    // Registers with the driver module and reads the unit as soon as one is there.
    void start();
    // Stops polling and the module's notifications; an Apply under way
    // completes its writes first, a read its exchange. Runs on close, at the latest.
    void stop();
    // Closing ends the process (the program, not a test): the close only
    // winds the work down, and stopForExit() follows.
    void setClosingEndsProcess(bool ends) { m_closingEndsProcess = ends; }
    // As stop(), without waiting for a read that waits for its unit's answer.
    // False when one was left: the module must not be let go under it, and
    // the process ends at once (std::quick_exit).
    bool stopForExit();

    // The control bound to a register, or null.
    QWidget *controlForRegister(int reg) const;
    const UnitList &units() const { return m_units; }
    UnitList &units() { return m_units; }
    const DriverLibrary &library() const { return m_library; }
    // The status strip: a group box whose title is the text.
    QGroupBox *statusStrip() const;
    // The exchange record, the counter log and their views.
    WindowDiagnostics &diagnostics() const { return *m_diagnostics; }
    // The active unit's poll timer (an idle one while no unit is active):
    // tests look, they do not drive it.
    const QTimer &pollTimer() const { return m_workflow ? m_workflow->pollTimer() : *m_idlePollTimer; }
    // Each attached unit's workflow; the active one's is the window's.
    UnitWorkflows &workflows() { return *m_workflows; }

    // Blanks every register control.
    void clearControls();
    // The settings as the controls show them, checked against the register
    // map; problems names each field that is not valid, with its range.
    RegisterValues settingsFromControls(QStringList &problems) const;
    // A unit is active and the controls show its settings (no full read pending).
    bool unitSettingsShown() const { return m_workflow && !m_workflow->isFullReadPending() && !m_fullReadOwed; }
    // Settings from elsewhere (a settings file) into their controls, for the
    // user to apply: Apply becomes enabled. Settings not in values stay as shown.
    // source names the file for the journal entry of the Apply that follows.
    void showLoadedSettings(const RegisterValues &values, const JournalSource &source = JournalSource::typed());
    // Where the window's Apply records its entries (XDG_DATA_HOME when the window was made).
    const Journal &journal() const { return *m_journal; }

    // Writes a journal entry's "before" values back to its unit, found by
    // serial number, as an Apply (same checks, read-back and journal).
    // The active unit's once its settings are shown; another attached unit
    // is read first, and the active one, its controls and the user's edits
    // stay as they are. Refused, with the reason, when no attached unit has
    // that serial number or an Apply is on its way.
    bool restoreSettings(const JournalRestore &restore, QString *refusal = nullptr);

    // The last active unit that left, and whether edits not yet applied were
    // dropped then (the units view's notice says so).
    quint64 lastLeftUnit() const { return m_lastLeftUnit; }
    bool editsDroppedOnLeave() const { return m_editsDroppedOnLeave; }

    // An Apply is on its way (Apply stays disabled meanwhile).
    bool isApplying() const { return !m_applies.isEmpty() || m_pending || m_journallingUnwritten > 0; }

signals:
    // A poll read, an Apply's writes, or its read-back came back and has
    // been shown (tests wait on it).
    void operationShown(const OperationResult &result);
    // An Apply (or a restore) has ended and been reported, its journal entry made.
    void applyReported(const ApplyResult &result);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void bindControls();
    // Marks every settings field that holds no valid value; the first, in
    // the window's order, or null.
    QWidget *markInvalidFields();
    void setRegisterHints();
    void connectToUnit();
    void applySettings();
    // An Apply from the press until its writes are queued: the journal's
    // reservation and, for a unit not shown, the read of what it holds.
    struct PendingApply {
        quint64 unitId = 0;
        UnitInfo unit;          // as attached when the Apply began, for its journal entry
        RegisterValues values;  // every writable setting; for a unit not shown, until read, those to change
        JournalSource source;
        bool onShownUnit = true;
        std::shared_ptr<const Journal> journal;  // null: written without a journal, as the user chose
        std::shared_ptr<JournalReservation> reservation;
    };
    void startApply(UnitWorkflow &workflow, const RegisterValues &values, const JournalSource &source,
                    bool onShownUnit);
    void journalReserved();
    OperationResult shownReadOf(quint64 unitId) const;
    UnitWorkflow::ApplyRecord journalRecord(const PendingApply &pending, const OperationResult &before,
                                            std::shared_ptr<JournalAppendResult> appended) const;
    void queueWrites(UnitWorkflow &workflow, const OperationResult &before);
    // Its unit left, or the read before failed, or (why Dropped) the user
    // chose another unit, before anything was sent: journalled and reported
    // all the same.
    void endWithoutWriting(const OperationResult &before, ExchangeFailure::Kind why = ExchangeFailure::Kind::NoUnit);
    void finishApply(const ApplyResult &result, const std::shared_ptr<JournalAppendResult> &journalled);
    void endApplyHold();
    void activeUnitChanged(quint64 unitId);
    void readFinished(const OperationResult &result, bool settingsAreLatest);
    void applyFinished(UnitReply *reply);
    void reportApply(const ApplyResult &result, bool onShownUnit);
    void updateApplyButton(bool edited);
    void showUnitSettings(const OperationResult &read);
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
    UnitWorkflows *m_workflows;
    QPointer<UnitWorkflow> m_workflow;  // the active unit's, null while none is
    QTimer *m_idlePollTimer;  // what pollTimer() shows while no unit is active
    QMap<std::uint16_t, QWidget *> m_controls;  // register → control, from the tags
    WindowDiagnostics *m_diagnostics;

    quint64 m_activeUnit = 0;
    QList<UnitReply *> m_applies;  // Applies on their way, each reported when it ends
    // Each Apply's journal entry, appended on the exchange thread before its reply finishes.
    QHash<UnitReply *, std::shared_ptr<JournalAppendResult>> m_journalled;
    std::shared_ptr<const Journal> m_journal;
    std::optional<PendingApply> m_pending;
    int m_journallingUnwritten = 0;  // entries of Applies that wrote nothing, on their way
    bool m_edited = false;  // the user changed what the controls show since they were filled
    OperationResult m_shownRead;  // the full read the controls were last filled from: "before" for the journal
    JournalSource m_source;       // where the values shown came from
    // "Соединение" was pressed (or the window started) and the settings of
    // a unit have not been shown since: the next unit to come is read in full.
    bool m_fullReadOwed = false;
    // A poll failure has been reported: later ones add no boxes until the
    // unit answers again or the user presses Connection.
    bool m_failureReported = false;
    bool m_started = false;
    bool m_closingEndsProcess = false;
    quint64 m_lastLeftUnit = 0;
    bool m_editsDroppedOnLeave = false;
};
