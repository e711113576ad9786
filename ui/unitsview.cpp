/*
 * Shows every unit in a table and writes one settings file to many units at once through
 * BatchApply. The constructor wires the unit list's signals (queued) and the batch's signals and
 * adds two actions to the window. The table and its buttons are made only on first use, in
 * buildView. Per-unit data (read values, state text, last write) is kept in m_rows by unit id,
 * filled by readUnit replies and batchChanged. rebuild lays out the table from that data and from
 * the unit list, and scheduleRebuild coalesces repeated requests into one rebuild. A batch is
 * started in three steps: planFrom reads the file, startWithJournal checks the journal and holds
 * the active unit, and batchFinished releases it. Display names are kept in m_names so a unit that
 * has left can still be named in the detach notice, the status strip and the title bar.
 */
#include "ui/unitsview.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "device/settingsfile.h"
#include "ui/mainwindow.h"
#include "ui/messagebox.h"

namespace {

// In the same order as ModbusAddress to CanSpeed, because rebuild writes key k into column
// ModbusAddress + k.
const char *const kColumnKeys[] = {"modbus.address", "modbus.baudrate", "can.address", "can.speed"};
// The Label cell's UserRole holds the unit id; rows for unopened and departed units hold 0 there,
// which the double-click handler and selectedUnits skip.
enum Column { Label, Serial, Port, State, ModbusAddress, ModbusSpeed, CanAddress, CanSpeed, LastWrite, ColumnCount };

QString stateText(const QString &state)
{
    // An empty state means the unit has not been read yet.
    return state.isEmpty() ? QStringLiteral("…") : state;
}

// The "last write" cell: the result, and for a refusal the settings and code.
QString lastWriteText(const BatchUnitResult &result)
{
    QString text = batchResultText(result.kind);
    // Only a refusal carries the settings and the exception code.
    if (result.kind == BatchUnitResult::Kind::Refused)
        text += UnitsView::tr(": %1, код %2").arg(result.refusedSettings).arg(result.exceptionCode);
    return text;
}

} // namespace

// The window's title is taken once here so that showStripName always builds the title from the
// bare one, instead of prefixing name on name.
UnitsView::UnitsView(MainWindow &window)
    : QDialog(&window, Qt::Window), m_window(window), m_windowTitle(window.windowTitle()),
      m_batch(new BatchApply(window.library(), window.units(), window.workflows(), this))
{
    setObjectName(QStringLiteral("unitsView"));
    setWindowTitle(UnitsView::tr("Устройства"));
    (void)m_labels.load();
    m_batch->setLabels(m_labels);
    // A journal is made only when the environment names a path; otherwise m_journal stays empty.
    const JournalSettings journal = JournalSettings::fromEnvironment();
    if (!journal.path.isEmpty())
        m_journal = std::make_shared<const Journal>(journal);

    // A zero-interval single-shot timer fires once control returns to the event loop; see
    // scheduleRebuild.
    m_rebuildTimer.setSingleShot(true);
    m_rebuildTimer.setInterval(0);
    connect(&m_rebuildTimer, &QTimer::timeout, this, &UnitsView::rebuild);

    UnitList &units = window.units();
    // Units are read for the table only while it is shown: a closed view
    // sends nothing (a unit's settings are read on "Соединение", and a read
    // of the view's own must not take a unit's place in the window's flow).
    connect(&units, &UnitList::unitAttached, this, [this](quint64 id) {
        if (isVisible())
            readUnit(id);
        // Even with the view closed the rebuild runs, as it records the new unit's display name
        // before it finds no table.
        scheduleRebuild();
    }, Qt::QueuedConnection);
    connect(&units, &UnitList::unitDetached, this, &UnitsView::unitDetached, Qt::QueuedConnection);
    connect(&units, &UnitList::activeUnitChanged, this, &UnitsView::activeUnitChanged, Qt::QueuedConnection);
    connect(m_batch, &BatchApply::unitChanged, this, &UnitsView::batchChanged);
    connect(m_batch, &BatchApply::finished, this, &UnitsView::batchFinished);

    // The unit menu: the units view and a label for the active unit.
    auto *openView = new QAction(UnitsView::tr("Устройства…"), &window);
    openView->setObjectName(QStringLiteral("unitsViewAction"));
    // The window-wide context makes Ctrl+U work whenever the main window is active, not only when
    // the view has focus.
    openView->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    openView->setShortcutContext(Qt::WindowShortcut);
    connect(openView, &QAction::triggered, this, [this] { showView(); });
    window.addAction(openView);
    auto *label = new QAction(UnitsView::tr("Имя устройства…"), &window);
    label->setObjectName(QStringLiteral("unitLabelAction"));
    // With no active unit the action does nothing.
    connect(label, &QAction::triggered, this, [this] { if (m_activeUnit) renameUnit(m_activeUnit); });
    window.addAction(label);
}

void UnitsView::buildView()
{
    // Made when first needed: most sessions never open the view, and its
    // table is a good part of the window's start-up.
    if (m_table)
        return;
    m_table = new QTableWidget(0, ColumnCount, this);
    m_bigResult = new QLabel(this);
    m_progress = new QLabel(this);
    m_eachNewButton = new QPushButton(UnitsView::tr("Каждое новое…"), this);
    m_rewriteButton = new QPushButton(UnitsView::tr("Записать снова"), this);
    m_table->setObjectName(QStringLiteral("unitsTable"));
    m_table->setHorizontalHeaderLabels({UnitsView::tr("Имя"), UnitsView::tr("Серийный номер"), UnitsView::tr("Порт"),
                                        UnitsView::tr("Состояние"), UnitsView::tr("Modbus адрес"),
                                        UnitsView::tr("Modbus скорость"), UnitsView::tr("CAN адрес"),
                                        UnitsView::tr("CAN скорость"), UnitsView::tr("Последняя запись")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Choosing a row makes that unit the active one (not while a batch runs:
    // the unit left would drop its write).
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row) {
        if (isBusy())
            return;
        // Rows with id 0 (unopened or departed) cannot be made active.
        if (const quint64 id = m_table->item(row, Label)->data(Qt::UserRole).toULongLong())
            m_window.units().setActiveUnit(id);
    });

    m_bigResult->setObjectName(QStringLiteral("bigResult"));
    QFont big = m_bigResult->font();
    big.setPixelSize(28);
    big.setBold(true);
    m_bigResult->setFont(big);
    m_bigResult->setAlignment(Qt::AlignCenter);
    m_bigResult->setTextFormat(Qt::PlainText);  // a serial number is the unit's text, never markup
    m_progress->setObjectName(QStringLiteral("batchProgress"));

    auto *rename = new QPushButton(UnitsView::tr("Имя…"), this);
    auto *applySelected = new QPushButton(UnitsView::tr("Файл в выбранные…"), this);
    auto *applyAll = new QPushButton(UnitsView::tr("Файл во все…"), this);
    // Two toggled handlers share this button: the one below swaps its text, and the later one
    // starts or stops each-new.
    m_eachNewButton->setCheckable(true);
    // Pressed while each-new runs; it says how to end it.
    connect(m_eachNewButton, &QPushButton::toggled, this, [this](bool on) {
        m_eachNewButton->setText(on ? UnitsView::tr("Остановить") : UnitsView::tr("Каждое новое…"));
    });
    m_rewriteButton->setEnabled(false);
    connect(rename, &QPushButton::clicked, this, [this] {
        const QList<quint64> ids = selectedUnits();
        if (!ids.isEmpty())
            renameUnit(ids.first());
    });
    // Gives an empty path when the dialog is cancelled, and each handler then does nothing.
    const auto chooseFile = [this] {
        return QFileDialog::getOpenFileName(this, UnitsView::tr("Файл настроек"), QString(),
                                            UnitsView::tr("Настройки (*.json);;Все файлы (*)"));
    };
    connect(applySelected, &QPushButton::clicked, this, [this, chooseFile] {
        if (const QString path = chooseFile(); !path.isEmpty())
            applyFile(path, false);
    });
    connect(applyAll, &QPushButton::clicked, this, [this, chooseFile] {
        if (const QString path = chooseFile(); !path.isEmpty())
            applyFile(path, true);
    });
    connect(m_eachNewButton, &QPushButton::toggled, this, [this, chooseFile](bool on) {
        // startEachNew's callback checks the button itself; this guard keeps that change from
        // running this handler and asking for a file a second time.
        if (m_startingEachNew)
            return;
        if (!on) {
            // Reached when the user releases the button and when batchFinished unchecks it.
            m_batch->stop();
            return;
        }
        const QString path = chooseFile();
        // A cancelled dialog, a busy view or a rejected file leaves the button unchecked; a
        // declined journal prompt unchecks it later, in startWithJournal.
        if (path.isEmpty() || !startEachNew(path))
            m_eachNewButton->setChecked(false);
    });
    connect(m_rewriteButton, &QPushButton::clicked, this, [this] {
        // selectedUnits gives only attached units, so departed rows are never rewritten.
        for (quint64 id : selectedUnits())
            m_batch->rewrite(id);
    });

    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {rename, applySelected, applyAll, m_eachNewButton, m_rewriteButton})
        buttons->addWidget(button);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addLayout(buttons);
    layout->addWidget(m_progress);
    layout->addWidget(m_bigResult);
    m_bigResult->hide();
    resize(1060, 380);
}

QString UnitsView::nameOf(quint64 unitId) const
{
    // An attached unit is named by its position and label as it is now; a unit that has left falls
    // back to the name kept by rebuild, and an unknown id gives an empty string.
    const QList<UnitInfo> units = m_window.units().units();
    for (int i = 0; i < units.size(); ++i)
        if (units[i].id == unitId)
            return unitDisplayName(units[i], i + 1, m_labels);
    return m_names.value(unitId);
}

void UnitsView::renameUnit(quint64 unitId)
{
    QString serial;
    for (const UnitInfo &unit : m_window.units().units())
        if (unit.id == unitId)
            serial = unit.serial;
    // An unknown id also ends up here, with an empty serial.
    if (serial.isEmpty()) {
        showMessage(UnitsView::tr("У устройства нет серийного номера: имя ему дать нельзя."));
        return;
    }
    bool ok = false;
    const QString text = QInputDialog::getText(this, UnitsView::tr("Имя устройства"),
                                               asPlainText(UnitsView::tr("Имя для %1 (пусто — без имени):").arg(serial)),
                                               QLineEdit::Normal, m_labels.label(serial), &ok);
    if (!ok)
        return;
    QString error;
    // Another program may have changed the labels meanwhile: the file as it is now.
    (void)m_labels.load();
    // Either call fills error; on failure the labels are not passed on.
    if (!m_labels.setLabel(serial, text, &error) || !m_labels.save(&error)) {
        showMessage(error);
        return;
    }
    // After a save, the batch, table, strip name, title and other listeners are brought up to
    // date.
    m_batch->setLabels(m_labels);
    scheduleRebuild();
    showStripName();
    emit labelsChanged();
}

void UnitsView::showView()
{
    // Each unit not read yet (plugged in while the view was closed).
    for (const UnitInfo &unit : m_window.units().units())
        if (!m_rows.contains(unit.id))
            readUnit(unit.id);
    // Made before rebuild, which lays nothing out without a table; the reads above only start, and
    // fill their rows later.
    buildView();
    rebuild();
    show();
    raise();
    activateWindow();
}

void UnitsView::readUnit(quint64 unitId)
{
    // At most one read per unit at a time; the id is removed from m_reading when the reply
    // finishes.
    if (m_reading.contains(unitId))
        return;
    UnitWorkflow *workflow = m_window.workflows().workflowFor(unitId);
    // With no workflow nothing is read and the state cell keeps its "…".
    if (!workflow)
        return;
    m_reading.insert(unitId);
    UnitReply *reply = workflow->readSettingsAndLiveValues();
    connect(reply, &UnitReply::finished, this, [this, reply] {
        // deleteLater lets the reply still be read for the rest of this handler.
        reply->deleteLater();
        m_reading.remove(reply->unitId());
        // A unit that left meanwhile gets no row back; unitDetached already removed it.
        if (!m_window.units().attachedUnit(reply->unitId()))
            return;  // gone: no row to fill
        Row &row = m_rows[reply->unitId()];
        const OperationResult &read = reply->readResult();
        // A successful read stores the values. A NoUnit failure leaves the state as it was. A
        // Transfer failure with the busy status reads as busy, and any other failure as not
        // answering.
        if (read.ok()) {
            row.values = read.values;
            row.state = UnitsView::tr("готово");
        } else if (read.failure.kind != ExchangeFailure::Kind::NoUnit) {
            row.state = read.failure.kind == ExchangeFailure::Kind::Transfer && read.failure.status == wdapi::kStatusBusy
                ? UnitsView::tr("занято")
                : UnitsView::tr("не отвечает");
        }
        scheduleRebuild();
    });
}

void UnitsView::scheduleRebuild()
{
    // Many units change at once (a batch starts, a tray is plugged in): the
    // table is laid out once for all of them, after the events at hand.
    if (!m_rebuildTimer.isActive())
        m_rebuildTimer.start();
}

void UnitsView::rebuild()
{
    // Stopped so that a direct call, as from showView, also cancels a pending one.
    m_rebuildTimer.stop();
    const QList<UnitInfo> units = m_window.units().units();
    // The names are kept with the view closed too: the notice names a unit that left by them.
    for (int i = 0; i < units.size(); ++i)
        m_names[units[i].id] = unitDisplayName(units[i], i + 1, m_labels);
    if (!m_table)
        return;
    const QList<UnopenedUnit> unopened = m_window.units().unopenedUnits();
    // Units of this run that have left keep a row with their result, below
    // the attached ones, until the next run.
    QSet<quint64> attached;
    for (const UnitInfo &unit : units)
        attached.insert(unit.id);
    QList<const BatchUnitResult *> departed;
    QSet<quint64> seen;
    // Walking newest first keeps only each departed unit's latest result, and prepend puts them
    // back in run order. Results A1, B, A2 for units A and B both gone give B, A2. Results with
    // unit id 0 are skipped.
    for (auto result = m_batch->results().crbegin(); result != m_batch->results().crend(); ++result)
        if (result->unitId && !attached.contains(result->unitId) && !seen.contains(result->unitId)) {
            seen.insert(result->unitId);
            departed.prepend(&*result);
        }
    // Attached units come first, then unopened ones, then departed ones; items in rows that stay
    // are reused by set.
    m_table->setRowCount(int(units.size() + unopened.size() + departed.size()));
    // Reuses the cell's item or makes a missing one, and returns it so callers can set data,
    // tooltip or colour.
    const auto set = [this](int row, int column, const QString &text) {
        QTableWidgetItem *item = m_table->item(row, column);
        if (!item)
            m_table->setItem(row, column, item = new QTableWidgetItem);
        item->setText(text);
        return item;
    };
    for (int i = 0; i < units.size(); ++i) {
        const UnitInfo &unit = units[i];
        const Row row = m_rows.value(unit.id);
        QTableWidgetItem *first = set(i, Label, unit.serial.isEmpty() ? QString() : m_labels.label(unit.serial));
        first->setData(Qt::UserRole, unit.id);
        QFont font = first->font();
        // The active unit's name is bold.
        font.setBold(unit.active);
        first->setFont(font);
        set(i, Serial, unit.serial.isEmpty() ? UnitsView::tr("без серийного номера") : unit.serial);
        set(i, Port, unit.busPath);
        set(i, State, stateText(row.state));
        // A setting not read yet shows as an empty cell.
        for (int k = 0; k < 4; ++k) {
            const RegisterInfo *info = findRegister(QString::fromLatin1(kColumnKeys[k]));
            set(i, ModbusAddress + k, row.values.contains(info->number) ? settingValueText(info->number, row.values.value(info->number)) : QString());
        }
        set(i, LastWrite, row.lastWrite)->setToolTip(asPlainText(row.lastWriteReason));
    }
    // Unopened units have only a port and a state; every other cell is emptied, as the row may
    // have held an attached unit before.
    for (int k = 0; k < unopened.size(); ++k) {
        const int i = int(units.size()) + k;
        set(i, Label, QString())->setData(Qt::UserRole, 0);
        set(i, Serial, QString());
        set(i, Port, unopened[k].busPath);
        set(i, State, UnitsView::tr("нет доступа"));
        for (int c = ModbusAddress; c < ColumnCount; ++c)
            set(i, c, QString());
    }
    const QBrush gone = palette().brush(QPalette::Disabled, QPalette::Text);
    for (int k = 0; k < departed.size(); ++k) {
        const int i = int(units.size() + unopened.size()) + k;
        const BatchUnitResult &result = *departed[k];
        set(i, Label, result.label)->setData(Qt::UserRole, 0);
        set(i, Serial, result.serial.isEmpty() ? UnitsView::tr("без серийного номера") : result.serial);
        set(i, Port, result.port);
        set(i, State, UnitsView::tr("отсоединено"));
        // The setting columns of a departed row are emptied; only its last write stays.
        for (int c = ModbusAddress; c < LastWrite; ++c)
            set(i, c, QString());
        set(i, LastWrite, lastWriteText(result))->setToolTip(asPlainText(result.reason));
        for (int c = 0; c < ColumnCount; ++c)
            m_table->item(i, c)->setForeground(gone);
    }
    // Rows are reused: one that held a departed unit before must not stay grey.
    for (int i = 0; i < int(units.size() + unopened.size()); ++i)
        for (int c = 0; c < ColumnCount; ++c)
            m_table->item(i, c)->setData(Qt::ForegroundRole, QVariant());
    // Sizes are fitted to the new texts, once per rebuild.
    m_table->resizeColumnsToContents();
    m_table->resizeRowsToContents();
}

QList<quint64> UnitsView::selectedUnits() const
{
    QList<quint64> ids;
    // Rows with id 0 are left out, so the list holds attached units only.
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        if (const quint64 id = m_table->item(index.row(), Label)->data(Qt::UserRole).toULongLong())
            ids << id;
    return ids;
}

bool UnitsView::planFrom(const QString &path, BatchPlan &plan)
{
    const settingsfile::ReadResult file = settingsfile::readFile(path);
    // The reader's error is shown, followed by the note that nothing was written.
    if (!file.ok()) {
        showMessage(file.error + UnitsView::tr("\nНичего не записано."));
        return false;
    }
    // A batch needs every setting from the file, so a file that passes checkSettings only with
    // findings is refused as a whole.
    if (!checkSettings(file.contents.values).isEmpty()) {
        showMessage(UnitsView::tr("%1: для нескольких устройств файл должен задавать все настройки.\nНичего не записано.").arg(path));
        return false;
    }
    QFile raw(path);
    // The plan keeps the parsed values, the path and the file's raw bytes; the bytes are empty
    // when the file cannot be reopened.
    plan = {file.contents.values, path, raw.open(QIODevice::ReadOnly) ? raw.readAll() : QByteArray()};
    return true;
}

void UnitsView::startWithJournal(std::function<void()> start)
{
    // Asked off the GUI thread, before any unit is touched; when the journal
    // cannot take an entry the user is asked, as the single-unit Apply asks.
    m_checkingJournal = true;
    m_batch->setJournal(m_journal);
    m_batch->checkJournal([this, start = std::move(start)](const QString &error) {
        if (!error.isEmpty()) {
            // When the user declines, the each-new button is unchecked and no batch starts.
            if (!askYesNo(UnitsView::tr("Журнал недоступен: %1\nЗаписать без журнала?").arg(error))) {
                m_checkingJournal = false;
                m_eachNewButton->setChecked(false);
                return;
            }
            // When the user accepts, the batch runs with no journal.
            m_batch->setJournal(nullptr);
        }
        m_checkingJournal = false;
        // The active unit stays the user's while the batch runs.
        m_window.units().holdActiveUnit(true);
        start();
    });
}

bool UnitsView::applyFile(const QString &path, bool all)
{
    BatchPlan plan;
    // When busy or when the file is rejected, nothing is started and the view is not built.
    if (isBusy() || !planFrom(path, plan))
        return false;
    // Built here because the start callback uses the big result label and the each-new button.
    buildView();
    QList<quint64> ids;
    if (all) {
        for (const UnitInfo &unit : m_window.units().units())
            ids << unit.id;
    } else {
        ids = selectedUnits();
    }
    // With nothing selected, or no unit attached, nothing starts.
    if (ids.isEmpty())
        return false;
    // The plan and ids are captured by value, since the callback runs only after the journal
    // check.
    startWithJournal([this, plan, ids, all] {
        // A plain run gets a summary in batchFinished instead of per-unit big results.
        m_eachNewRun = false;
        m_bigResult->hide();
        m_batch->start(plan, ids, all);
    });
    return true;
}

bool UnitsView::startEachNew(const QString &path)
{
    BatchPlan plan;
    if (isBusy() || !planFrom(path, plan))
        return false;
    buildView();
    startWithJournal([this, plan] {
        m_eachNewRun = true;
        // Set around setChecked so the button's toggled handler does not start another each-new.
        m_startingEachNew = true;
        m_eachNewButton->setChecked(true);
        m_startingEachNew = false;
        showBigResult(UnitsView::tr("Подсоедините устройство"), Verdict::Working, {});
        m_batch->startEachNew(plan);
    });
    return true;
}

void UnitsView::batchChanged(const BatchUnitResult &result)
{
    // Results without a unit id only update the progress line.
    if (result.unitId) {
        Row &row = m_rows[result.unitId];
        row.lastWrite = lastWriteText(result);
        row.lastWriteReason = result.reason;
        // Writing marks the unit busy; a finished result marks it ready, except Left, which keeps
        // the state it had.
        if (result.kind == BatchUnitResult::Kind::Writing)
            row.state = UnitsView::tr("занято");
        else if (result.finished())
            row.state = result.kind == BatchUnitResult::Kind::Left ? row.state : UnitsView::tr("готово");
        if (result.succeeded())
            row.values.insert(result.apply.values);
    }
    m_progress->setText(UnitsView::tr("Записано и проверено: %1, не удалось: %2, всего: %3")
                            .arg(m_batch->succeeded())
                            .arg(m_batch->failed())
                            .arg(m_batch->results().size()));
    if (m_eachNewRun && result.unitId) {
        // Each unit's result large, for a person at a bench.
        const QString unit = result.serial.isEmpty() ? result.port : result.serial;
        if (!result.finished())
            showBigResult(UnitsView::tr("ЗАПИСЬ…  %1").arg(unit), Verdict::Working, {});
        else if (result.kind == BatchUnitResult::Kind::Skipped)
            showBigResult(UnitsView::tr("УЖЕ ЗАПИСАНО  %1").arg(unit), Verdict::Working,
                          UnitsView::tr("«Записать снова» — записать его ещё раз"));
        else
            showBigResult(QStringLiteral("%1  %2").arg(result.succeeded() ? UnitsView::tr("ГОДЕН") : UnitsView::tr("НЕ ГОДЕН"), unit),
                          result.succeeded() ? Verdict::Pass : Verdict::Fail, result.reason);
        // Rewrite is offered only right after a unit was skipped as already written.
        m_rewriteButton->setEnabled(result.kind == BatchUnitResult::Kind::Skipped);
    }
    scheduleRebuild();
}

void UnitsView::showBigResult(const QString &text, Verdict verdict, const QString &toolTip)
{
    // Indexed by the verdict's value, one colour per verdict.
    static const char *const kColours[] = {"#455a64", "#2e7d32", "#c62828"};
    m_bigResult->setText(text);
    m_bigResult->setStyleSheet(QStringLiteral("color: white; background: %1; padding: 8px")
                                   .arg(QLatin1String(kColours[int(verdict)])));
    m_bigResult->setToolTip(asPlainText(toolTip));
    m_bigResult->show();
}

void UnitsView::batchFinished()
{
    // Releases the hold taken in startWithJournal.
    m_window.units().holdActiveUnit(false);
    if (!m_eachNewRun) {
        // The whole run at a glance; each unit's result is on its row.
        const int total = int(m_batch->results().size());
        // An each-new run keeps its last unit's result on screen instead of a summary.
        if (m_batch->allSucceeded())
            showBigResult(UnitsView::tr("ГОДНЫ ВСЕ: %1").arg(total), Verdict::Pass, {});
        else
            showBigResult(UnitsView::tr("НЕ ГОДНЫ: %1 из %2").arg(m_batch->failed()).arg(total), Verdict::Fail, {});
    }
    // This also runs the button's handler, which calls stop on the finished batch.
    m_eachNewButton->setChecked(false);
}

void UnitsView::showStripName()
{
    // With no active unit the name is empty, which clears the strip's name and restores the bare
    // title.
    const QString name = m_activeUnit ? nameOf(m_activeUnit) : QString();
    m_window.statusStrip()->setProperty("unitName", name);
    m_window.statusStrip()->update();
    // The title bar names the unit too: at the design size the strip's own
    // text leaves no room for the name.
    m_window.setWindowTitle(name.isEmpty() ? m_windowTitle : QStringLiteral("%1 — %2").arg(name, m_windowTitle));
}

void UnitsView::activeUnitChanged(quint64 unitId)
{
    m_activeUnit = unitId;
    showStripName();
    scheduleRebuild();
}

void UnitsView::unitDetached(quint64 unitId)
{
    // The name is taken from m_names, as rebuild keeps it for units that have left.
    const QString left = m_names.value(unitId);
    const bool wasActive = m_window.lastLeftUnit() == unitId;
    m_rows.remove(unitId);
    scheduleRebuild();
    // A unit that was not the active one only loses its row.
    if (!wasActive)
        return;
    // One notice, however many active units leave while it is open (a tray
    // unplugged, a loose cable): it names each, the last ones last.
    if (!m_leftNotice) {
        // Non-modal: the user goes on with the unit now active.
        m_leftNotice = new QMessageBox(QMessageBox::Information, kApplicationTitle, QString(), QMessageBox::Ok, &m_window);
        m_leftNotice->setObjectName(QStringLiteral("unitLeftNotice"));
        m_leftNotice->setTextFormat(Qt::PlainText);
        m_leftNotice->setAttribute(Qt::WA_DeleteOnClose);
        m_leftNotice->setWindowModality(Qt::NonModal);
        m_leftUnits.clear();
        m_leftUnitCount = 0;
        m_leftEditsDropped = false;
    }
    constexpr int kNamesShown = 5;
    // Only the last five names are kept, while the count covers all: after seven units leave, the
    // notice says seven, and then lists units three to seven.
    m_leftUnits.append(left.isEmpty() ? QStringLiteral("?") : left);
    if (m_leftUnits.size() > kNamesShown)
        m_leftUnits.removeFirst();
    ++m_leftUnitCount;
    // Once any departure dropped edits, the notice keeps saying so.
    m_leftEditsDropped = m_leftEditsDropped || m_window.editsDroppedOnLeave();
    QStringList lines;
    if (m_leftUnitCount > m_leftUnits.size())
        lines << UnitsView::tr("Отсоединено устройств: %1, последние:").arg(m_leftUnitCount);
    for (const QString &name : std::as_const(m_leftUnits))
        lines << UnitsView::tr("Устройство «%1» отсоединено.").arg(name);
    QString text = lines.join(QLatin1Char('\n'));
    // The notice ends with the unit now active, or says that no other unit is left.
    text += m_activeUnit ? UnitsView::tr("\nТеперь активно: «%1».").arg(nameOf(m_activeUnit))
                         : UnitsView::tr("\nДругих устройств нет.");
    if (m_leftEditsDropped)
        text += UnitsView::tr("\nИзменённые настройки не были записаны.");
    m_leftNotice->setText(text);
    m_leftNotice->show();
}
