#include "ui/mainwindow.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QTabBar>
#include <QScreen>
#include <QTabWidget>
#include <QThreadPool>

#include "device/counterlog.h"
#include "device/journaledapply.h"
#include "device/unitlabels.h"
#include "device/outcometext.h"
#include "ui/fieldcheck.h"
#include "ui/fontscaling.h"
#include "ui/historyview.h"
#include "ui/messagebox.h"
#include "ui/settingsfileactions.h"
#include "ui/statusstriptext.h"
#include "ui/unitchooser.h"
#include "ui/unitsview.h"
#include "ui/windowdiagnostics.h"
#include "ui_mainwindow.h"

namespace {

const char *const kUsbErrorCaption = QT_TRANSLATE_NOOP("MainWindow", "Ошибка USB:");

// A list that drops down as soon as the user types into it.
class DropDownOnTyping : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto *list = static_cast<QComboBox *>(watched);
            const QString typed = static_cast<QKeyEvent *>(event)->text();
            if (!typed.isEmpty() && typed.at(0).isPrint() && !list->view()->isVisible())
                // After the key itself has picked the matching item.
                QTimer::singleShot(0, list, &QComboBox::showPopup);
        }
        return false;
    }
};

// Tabs a little narrower than the style's, so the three titles fit the
// window's 238 px without scroll arrows.
class CompactTabStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_TabBarTabHSpace)
            return 14;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The status strip: a caption along the bottom edge, on a band a shade
// darker than the window, in the palette's colours. The caption ends where
// an indicator shown on the strip begins.
class StatusStripPainter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        auto *strip = static_cast<QGroupBox *>(watched);
        QPainter painter(strip);
        const QPalette &palette = strip->palette();
        const QColor window = palette.color(QPalette::Window);
        painter.fillRect(strip->rect(), window.lightness() > 128 ? window.darker(108) : window.lighter(125));
        painter.setPen(palette.color(QPalette::WindowText));
        QRect area = strip->rect().adjusted(4, -1, -3, 0);
        for (const QWidget *indicator : strip->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (indicator->isVisible())
                area.setRight(std::min(area.right(), indicator->x() - 3));
        StatusStripText &stripText = StatusStripText::of(strip);
        const int room = area.width() - stripText.draw(painter, area, strip->title()) - 8;
        // Which unit, beside the text: its label, else serial number and port;
        // left out when it does not fit whole (the tooltip names the unit).
        // Not even measured when the text leaves no room: its glyphs in the
        // strip's size would be made for nothing.
        const QString name = strip->property("unitName").toString();
        if (name.isEmpty() || room <= 0)
            return true;
        const int nameWidth = stripText.width(name);
        if (nameWidth <= room)
            stripText.draw(painter, area.adjusted(area.width() - nameWidth, 0, 0, 0), name);
        return true;
    }
};

// Pages are walked by tab index: findChildren would give them in reverse.
void collectTagged(QWidget *parent, QList<QWidget *> &found)
{
    if (auto *tabs = qobject_cast<QTabWidget *>(parent)) {
        for (int i = 0; i < tabs->count(); ++i)
            collectTagged(tabs->widget(i), found);
        return;
    }
    for (QObject *child : parent->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (!widget)
            continue;
        // The tag is a dynamic property: looked up by name only where there is
        // one, not through every widget's meta-object.
        if (widget->dynamicPropertyNames().contains("tag") && widget->property("tag").toInt() != 0)
            found.append(widget);
        collectTagged(widget, found);
    }
}

// Live values change on every tick, and the style's rounded, antialiased
// frame costs most of a tick: while the user is not selecting in one, it is
// painted plainly, all of its own area, so the group box behind it is not
// painted again either.
class PlainLiveValuePainter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        auto *edit = static_cast<QLineEdit *>(watched);
        if (edit->hasFocus() || edit->hasSelectedText())
            return false;  // the edit's own painting shows the cursor and the selection
        QPainter painter(edit);
        const QPalette &palette = edit->palette();
        const QRect frame = edit->rect().adjusted(0, 0, -1, -1);
        painter.fillRect(edit->rect(), palette.color(QPalette::Button));
        painter.setPen(palette.color(QPalette::Mid));
        painter.drawRect(frame);
        painter.setPen(palette.color(QPalette::Text));
        painter.setFont(edit->font());
        const QMargins margins = edit->textMargins() + QMargins(3, 1, 3, 1);
        painter.drawText(edit->rect().marginsRemoved(margins), int(edit->alignment()), edit->text());
        return true;
    }
};

void setRepaintedAlone(QLineEdit *edit, QObject *painter)
{
    edit->setAttribute(Qt::WA_OpaquePaintEvent);
    edit->installEventFilter(painter);
}

void setTextIfChanged(QLineEdit *edit, const QString &text)
{
    // Setting the same text still costs a layout pass and a repaint.
    if (edit->text() != text)
        edit->setText(text);
}

void setTextIfChanged(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

} // namespace

QFont MainWindow::designFont(int pixelSize)
{
    // "Microsoft Sans Serif" by design; Liberation Sans has its metrics and
    // Cyrillic. Naming it directly spares fontconfig the search for a family
    // it does not have.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(pixelSize);
    return font;
}

MainWindow::MainWindow(const DriverLibrary &library, QWidget *parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::MainWindow>()), m_library(library), m_units(library),
      m_workflows(new UnitWorkflows(library, m_units, this)), m_idlePollTimer(new QTimer(this)),
      m_journal(std::make_shared<const Journal>())
{
    // The application normally has it already (Application); set here, before
    // the controls exist, they are laid out once, in this font.
    if (QApplication::font() != designFont())
        setFont(designFont());

    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    // 238 × 458 at the design font; its layout grows it with a larger one.
    new FontScaling(*this, designFont());
    m_ui->statusStrip->installEventFilter(new StatusStripPainter(this));
    auto *tabStyle = new CompactTabStyle;
    tabStyle->setParent(m_ui->tabs->tabBar());
    m_ui->tabs->tabBar()->setStyle(tabStyle);

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    m_ui->connectButton->setText(m_ui->connectAction->text());
    connect(m_ui->connectButton, &QPushButton::clicked, m_ui->connectAction, &QAction::trigger);
    connect(m_ui->connectAction, &QAction::triggered, this, &MainWindow::connectToUnit);
    connect(m_ui->applyButton, &QPushButton::clicked, this, &MainWindow::applySettings);

    m_idlePollTimer->setInterval(kPollIntervalMs);

    // The list emits on the module's thread: these arrive queued, in order.
    connect(&m_units, &UnitList::statusTextChanged, this, &MainWindow::setStatusText);
    connect(&m_units, &UnitList::activeUnitChanged, this, &MainWindow::activeUnitChanged);
    connect(&m_units, &UnitList::unitAttached, this, [this] {
        if (m_workflow)
            m_workflow->startPolling();
    });
    connect(&m_units, &UnitList::attachFailed, this, [](const QString &text) { showMessage(text); });
    // A unit that leaves takes its workflow along: nothing more comes from it.
    connect(m_workflows, &UnitWorkflows::workflowRemoved, this, [this](quint64 unitId) {
        if (m_workflow && m_workflow->unitId() == unitId)
            m_workflow = nullptr;
    });

    bindControls();
    m_ui->canSpeedCombo->installEventFilter(new DropDownOnTyping(this));
    new SettingsFileActions(*this);
    auto *chooser = new UnitChooser(*this);
    auto *history = new QAction(tr("История записей…"), this);
    history->setObjectName(QStringLiteral("historyAction"));
    history->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(history, &QAction::triggered, this, [this] {
        auto *view = new HistoryView(*this);
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->show();
    });
    addAction(history);
    connect(new UnitsView(*this), &UnitsView::labelsChanged, chooser, &UnitChooser::updateToolTip);
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    m_diagnostics = new WindowDiagnostics(*this, m_library, m_units, *m_workflows);
    addDiagnosticsActions(this);
}

void MainWindow::addDiagnosticsActions(QWidget *target)
{
    target->addActions(m_diagnostics->actions());
    target->setContextMenuPolicy(Qt::ActionsContextMenu);
}

MainWindow::~MainWindow()
{
    // The module must not call into a list that is going away, and no
    // exchange may be inside it when the list lets it go.
    stop();
    delete std::exchange(m_workflows, nullptr);
}

void MainWindow::bindControls()
{
    auto *livePainter = new PlainLiveValuePainter(this);
    setRepaintedAlone(m_ui->packetCountEdit, livePainter);
    QList<QWidget *> tagged;
    collectTagged(this, tagged);
    for (QWidget *control : std::as_const(tagged)) {
        const auto reg = static_cast<std::uint16_t>(control->property("tag").toInt());
        if (!m_controls.contains(reg))
            m_controls.insert(reg, control);
    }
    // A screen reader names each control by its setting, not by its group or
    // by a label full of leader dots.
    for (const RegisterInfo &info : registerMap()) {
        if (info.kind == RegisterKind::PacketCountHigh)
            m_ui->packetCountEdit->setAccessibleName(info.shownCaption());
        else if (info.kind == RegisterKind::ExchangeStatus)
            m_ui->exchangeStatusValue->setAccessibleName(info.shownCaption());
    }
    for (auto it = m_controls.cbegin(); it != m_controls.cend(); ++it) {
        const RegisterInfo *info = findRegister(it.key());
        if (!info)
            continue;
        it.value()->setAccessibleName(info->shownCaption());
        if (info->kind == RegisterKind::Counter)
            setRepaintedAlone(static_cast<QLineEdit *>(it.value()), livePainter);
        if (!info->isSetting())
            continue;
        // Only what the user does counts as a change, not what a read shows.
        if (auto *edit = qobject_cast<QLineEdit *>(it.value())) {
            if (!info->writable) {
                edit->setReadOnly(true);
                setRepaintedAlone(edit, livePainter);  // looks like the other values not for typing
            } else {
                connect(edit, &QLineEdit::textEdited, m_ui->applyButton, [this] {
                m_source = JournalSource::typed();
                updateApplyButton(true);
            });
                // Checked as it changes; a field blanked by the window (no
                // unit shown) is no mistake of the user's.
                connect(edit, &QLineEdit::textChanged, this, [edit, info] {
                    const bool blankedByWindow = edit->text().isEmpty() && !edit->isModified();
                    setFieldProblem(edit, blankedByWindow ? QString() : settingFieldProblem(*info, edit));
                });
            }
        } else if (auto *list = qobject_cast<QComboBox *>(it.value())) {
            connect(list, &QComboBox::activated, m_ui->applyButton, [this, list] {
                setFieldProblem(list, {});
                m_source = JournalSource::typed();
                updateApplyButton(true);
            });
        }
    }
}

QGroupBox *MainWindow::statusStrip() const
{
    return m_ui->statusStrip;
}

QWidget *MainWindow::controlForRegister(int reg) const
{
    return reg > 0 && reg <= 0xFFFF ? m_controls.value(static_cast<std::uint16_t>(reg)) : nullptr;
}

void MainWindow::start()
{
    m_started = true;
    clearControls();
    updateApplyButton(false);
    setStatusText(tr("Устройство не подключено"));
    if (m_units.start() == UnitList::StartOutcome::DriverInitFailed) {
        const wdapi::Status status = m_units.initStatus();
        showMessage(tr("Невозможно инициализировать USB драйвер\n%1 (0x%2)")
                        .arg(m_library.statusText(status))
                        .arg(status, 8, 16, QLatin1Char('0')));
    }
    connectToUnit();
    setRegisterHints();
    for (const RegisterInfo &info : registerMap()) {
        const bool byName = info.kind == RegisterKind::ExchangeStatus || info.kind == RegisterKind::PacketCountHigh
            || info.kind == RegisterKind::PacketCountLow;
        if (!byName && !controlForRegister(info.number))
            showCaptionedMessage(tr("Элемент с тэгом %1 не найден.").arg(info.number),
                                 tr("Предупреждение"));
    }
}

void MainWindow::stop()
{
    if (!m_started)
        return;
    m_started = false;
    // An Apply under way completes its writes; reads stop. No exchange may
    // run on a handle the module has let go.
    m_workflows->clear();
    m_units.stop();
}

bool MainWindow::stopForExit()
{
    if (!m_started)
        return true;
    m_started = false;
    if (!m_workflows->clearWithoutWaitingForReads())
        return false;
    m_units.stop();
    return true;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    hide();  // gone at once, though an Apply's writes may still take a moment
    if (m_closingEndsProcess) {
        // Nothing new starts; stopForExit() ends the rest as the process ends.
        for (UnitWorkflow *workflow : m_workflows->all())
            workflow->finishForClose();
    } else {
        stop();
    }
    event->accept();
}

void MainWindow::clearControls()
{
    for (QWidget *control : std::as_const(m_controls)) {
        if (auto *list = qobject_cast<QComboBox *>(control))
            list->setCurrentIndex(-1);
        else if (auto *edit = qobject_cast<QLineEdit *>(control))
            edit->setText(QString());  // clear() would mark it edited, as if the user had blanked it
    }
    for (QWidget *control : std::as_const(m_controls))
        setFieldProblem(control, {});
    m_ui->packetCountEdit->clear();
    m_ui->exchangeStatusValue->clear();
}

void MainWindow::setRegisterHints()
{
    for (auto it = m_controls.cbegin(); it != m_controls.cend(); ++it) {
        if (qobject_cast<QLineEdit *>(it.value()) || qobject_cast<QComboBox *>(it.value()))
            it.value()->setToolTip(QString::asprintf(" (R%d) ", int(it.key())));
    }
}

void MainWindow::setStatusText(const QString &text)
{
    m_ui->statusStrip->setTitle(text);
}

void MainWindow::connectToUnit()
{
    m_failureReported = false;
    if (!m_workflow) {
        m_fullReadOwed = true;  // for the unit that comes next
        return;
    }
    m_workflow->startPolling();
    m_workflow->requestFullRead();
}

void MainWindow::activeUnitChanged(quint64 unitId)
{
    const bool switched = m_activeUnit != 0 && unitId != 0;
    if (m_activeUnit && !m_units.attachedUnit(m_activeUnit)) {
        m_lastLeftUnit = m_activeUnit;
        m_editsDroppedOnLeave = m_ui->applyButton->isEnabled();
    }
    m_activeUnit = unitId;
    m_failureReported = false;
    // The unit that was active is no longer the one the user works with:
    // nothing more is sent to it, and an Apply on its way says how far it got.
    if (m_workflow && m_workflow->unitId() != unitId)
        m_workflow->dropOperations();
    m_workflow = unitId ? m_workflows->workflowFor(unitId) : nullptr;
    // Nothing of the unit that was active stays on screen or can be written.
    clearControls();
    updateApplyButton(false);
    if (!m_workflow)
        return;
    connect(m_workflow, &UnitWorkflow::readFinished, this, &MainWindow::readFinished, Qt::UniqueConnection);
    m_workflow->startPolling();
    if (switched || m_fullReadOwed)
        m_workflow->requestFullRead();
}

RegisterValues MainWindow::settingsFromControls(QStringList &problems) const
{
    RegisterValues values;
    for (const RegisterInfo &info : registerMap()) {
        if (!info.writable)
            continue;
        QWidget *control = controlForRegister(info.number);
        if (const QString problem = settingFieldProblem(info, control); !problem.isEmpty())
            problems << problem;
        else if (auto *list = qobject_cast<QComboBox *>(control))
            values.insert(info.number, info.itemValue(list->currentIndex()));
        else
            values.insert(info.number, *parseSettingText(info, static_cast<QLineEdit *>(control)->text()).value);
    }
    return values;
}

QWidget *MainWindow::markInvalidFields()
{
    QWidget *first = nullptr;
    for (const RegisterInfo &info : registerMap()) {
        QWidget *control = info.writable ? controlForRegister(info.number) : nullptr;
        if (!control)
            continue;
        const QString problem = settingFieldProblem(info, control);
        setFieldProblem(control, problem);
        if (!problem.isEmpty() && !first)
            first = control;
    }
    return first;
}

void MainWindow::updateApplyButton(bool edited)
{
    m_edited = edited;
    // Never while an Apply is on its way: each one is reported before the next.
    const bool enabled = edited && !isApplying();
    if (enabled != m_ui->applyButton->isEnabled())
        m_ui->applyButton->setEnabled(enabled);
}

void MainWindow::applySettings()
{
    if (isApplying())
        return;
    if (!m_workflow) {
        showMessage(tr("Устройство не подключено"));
        return;
    }
    QStringList problems;
    const RegisterValues values = settingsFromControls(problems);
    if (!problems.isEmpty()) {
        QWidget *firstInvalid = markInvalidFields();
        showCaptionedMessage(tr("Настройки не записаны:\n") + problems.join(QLatin1Char('\n')),
                             tr("Предупреждение"));
        // Back to where it needs mending: its tab, the field, its text selected.
        if (firstInvalid) {
            for (int i = 0; i < m_ui->tabs->count(); ++i)
                if (m_ui->tabs->widget(i)->isAncestorOf(firstInvalid))
                    m_ui->tabs->setCurrentIndex(i);
            firstInvalid->setFocus(Qt::OtherFocusReason);
            if (auto *edit = qobject_cast<QLineEdit *>(firstInvalid))
                edit->selectAll();
        }
        return;
    }
    startApply(*m_workflow, values, m_source, true);
}

bool MainWindow::restoreSettings(const JournalRestore &restore, QString *refusal)
{
    const auto refuse = [refusal](const QString &text) {
        if (refusal)
            *refusal = text;
        return false;
    };
    // Found by its serial number alone: whatever unit is at the entry's port
    // now, with another serial number, is not the entry's.
    quint64 unitId = 0;
    for (const UnitInfo &unit : m_units.units())
        if (!unit.serial.isEmpty() && unit.serial == restore.unit.serial)
            unitId = unit.id;
    UnitWorkflow *workflow = unitId ? m_workflows->workflowFor(unitId) : nullptr;
    if (!workflow)
        return refuse(tr("Устройство %1 не подключено: ничего не записано.").arg(restore.unit.serial));
    if (isApplying())
        return refuse(tr("Запись ещё идёт: ничего не записано."));
    if (workflow != m_workflow) {
        // Another attached unit: it is read first, off screen, and the
        // active unit, its controls and the user's edits stay as they are.
        startApply(*workflow, restore.values, restore.source(), false);
        return true;
    }
    if (!unitSettingsShown())
        return refuse(tr("Настройки устройства %1 ещё не прочитаны: ничего не записано.").arg(restore.unit.serial));
    // The settings the entry does not name are written back as the unit holds them.
    RegisterValues values;
    for (const RegisterInfo &info : registerMap())
        if (info.writable)
            values.insert(info.number, restore.values.value(info.number, m_shownRead.values.value(info.number)));
    showSettings(values);
    startApply(*workflow, values, restore.source(), true);
    return true;
}

void MainWindow::startApply(UnitWorkflow &workflow, const RegisterValues &values, const JournalSource &source,
                            bool onShownUnit)
{
    // A remembered unit plugged in meanwhile waits: the user's unit stays
    // the one shown until the Apply has been reported.
    m_units.holdActiveUnit(true);
    PendingApply pending{workflow.unitId(), {}, values, source, onShownUnit, m_journal,
                         std::make_shared<JournalReservation>()};
    for (const UnitInfo &unit : m_units.units())
        if (unit.id == pending.unitId)
            pending.unit = unit;  // named in its journal entry also if it leaves
    m_pending = pending;
    updateApplyButton(onShownUnit ? false : m_edited);
    // The journal is checked before anything is sent, off the GUI thread.
    // done comes also when the unit leaves first (as its workflow goes).
    const quint64 unitId = pending.unitId;
    workflow.runOnExchangeThread([journal = m_journal, reservation = pending.reservation] { *reservation = journal->reserve(); },
                                 [this, unitId] {
                                     if (!m_started || !m_pending || m_pending->unitId != unitId)
                                         return;  // closing
                                     journalReserved();
                                 });
}

void MainWindow::journalReserved()
{
    UnitWorkflow *workflow = m_workflows->find(m_pending->unitId);
    if (!workflow) {
        // It left: nothing will be written, and there is nothing to ask.
        if (!m_pending->reservation->ok())
            m_pending->journal.reset();
        endWithoutWriting(m_pending->onShownUnit ? shownReadOf(m_pending->unitId) : OperationResult());
        return;
    }
    if (!m_pending->reservation->ok()) {
        const bool withoutJournal =
            askYesNo(tr("Журнал недоступен: %1\nЗаписать без журнала?").arg(m_pending->reservation->error()));
        if (!m_started || !m_pending)
            return;  // closed meanwhile
        if (!withoutJournal) {
            const bool onShownUnit = m_pending->onShownUnit;
            m_pending.reset();
            endApplyHold();
            if (onShownUnit)
                updateApplyButton(true);  // what the user typed is still there
            return;
        }
        m_pending->journal.reset();
        workflow = m_workflows->find(m_pending->unitId);
    }
    if (!workflow) {
        endWithoutWriting(m_pending->onShownUnit ? shownReadOf(m_pending->unitId) : OperationResult());
        return;
    }
    if (m_pending->onShownUnit) {
        if (workflow != m_workflow) {
            // The user chose another unit meanwhile: nothing is sent to this one.
            endWithoutWriting(shownReadOf(m_pending->unitId), ExchangeFailure::Kind::Dropped);
            return;
        }
        // "Before" is what the window showed of this unit, not a second read.
        queueWrites(*workflow, shownReadOf(m_pending->unitId));
        return;
    }
    UnitReply *read = workflow->readSettingsAndLiveValues();
    connect(read, &UnitReply::finished, this, [this, read] {
        read->deleteLater();
        if (!m_started || !m_pending)
            return;
        const OperationResult &before = read->readResult();
        UnitWorkflow *workflow = m_workflows->find(m_pending->unitId);
        if (!workflow || !before.ok()) {
            endWithoutWriting(before);
            return;
        }
        RegisterValues values;
        for (const RegisterInfo &info : registerMap())
            if (info.writable)
                values.insert(info.number, m_pending->values.value(info.number, before.values.value(info.number)));
        m_pending->values = values;
        queueWrites(*workflow, before);
    });
}

OperationResult MainWindow::shownReadOf(quint64 unitId) const
{
    return m_shownRead.unitId == unitId && m_shownRead.ok() ? m_shownRead : OperationResult();
}

UnitWorkflow::ApplyRecord MainWindow::journalRecord(const PendingApply &pending, const OperationResult &before,
                                                    std::shared_ptr<JournalAppendResult> appended) const
{
    return [journal = pending.journal, reservation = pending.reservation, appended, unit = pending.unit, before,
            source = pending.source, library = &m_library](const ApplyResult &result) {
        UnitLabels labels;
        (void)labels.load();
        const JournaledWrite write{journalUnit(unit, labels), QStringLiteral("vk40rconfig"), QStringLiteral(VK_VERSION),
                                   source, QString()};
        ApplyResult recorded = result;
        recorded.before = before;
        *appended = journal->append(journalEntry(write, recorded, applyMessage(result, *library).text),
                                    std::move(*reservation));
    };
}

void MainWindow::queueWrites(UnitWorkflow &workflow, const OperationResult &before)
{
    const PendingApply pending = *std::exchange(m_pending, std::nullopt);
    UnitWorkflow::ApplyRecord record;
    std::shared_ptr<JournalAppendResult> appended;
    if (pending.journal) {
        appended = std::make_shared<JournalAppendResult>();
        record = journalRecord(pending, before, appended);
    }
    UnitReply *reply = workflow.applySettings(pending.values, std::move(record));
    m_applies.append(reply);
    if (appended)
        m_journalled.insert(reply, appended);
    connect(reply, &UnitReply::finished, this, [this, reply] { applyFinished(reply); });
}

void MainWindow::endWithoutWriting(const OperationResult &before, ExchangeFailure::Kind why)
{
    const PendingApply pending = *std::exchange(m_pending, std::nullopt);
    ApplyResult result;
    result.unitId = pending.unitId;
    result.values = pending.values;
    result.before = before;
    if (before.ok()) {
        // Nothing was sent to the unit.
        result.write.unitId = pending.unitId;
        result.write.failure.kind = why;
    }
    if (!pending.journal) {
        finishApply(result, nullptr);
        return;
    }
    // The attempt is journalled all the same, off the GUI thread, then reported.
    auto appended = std::make_shared<JournalAppendResult>();
    ++m_journallingUnwritten;
    QThreadPool::globalInstance()->start([record = journalRecord(pending, before, appended), result, appended,
                                          window = QPointer<MainWindow>(this)] {
        record(result);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [window, result, appended] {
                if (!window)
                    return;
                --window->m_journallingUnwritten;
                window->finishApply(result, appended);
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::endApplyHold()
{
    if (isApplying())
        return;
    updateApplyButton(m_edited);
    m_units.holdActiveUnit(false);
}

void MainWindow::readFinished(const OperationResult &result, bool settingsAreLatest)
{
    // Only the active unit's own answers are shown.
    if (!m_workflow || sender() != m_workflow || result.unitId != m_activeUnit)
        return;
    if (!result.ok()) {
        reportPollFailure(result);
        return;
    }
    unitAnswersAgain();
    showLiveValues(result.values);
    if (settingsAreLatest) {
        showUnitSettings(result);
        emit operationShown(result);
        return;
    }
    // Settings read before a later full read or Apply was asked for are not
    // shown: what is reported as shown leaves them out too.
    OperationResult shown = result;
    for (const RegisterInfo &info : registerMap())
        if (info.isSetting())
            shown.values.remove(info.number);
    emit operationShown(shown);
}

void MainWindow::showUnitSettings(const OperationResult &read)
{
    showSettings(read.values);
    m_shownRead = read;
    m_source = JournalSource::typed();
    m_fullReadOwed = false;
    updateApplyButton(false);
}

void MainWindow::applyFinished(UnitReply *reply)
{
    m_applies.removeOne(reply);
    reply->deleteLater();
    finishApply(reply->applyResult(), m_journalled.take(reply));
}

void MainWindow::finishApply(const ApplyResult &result, const std::shared_ptr<JournalAppendResult> &journalled)
{
    const bool onShownUnit = m_workflow && result.unitId == m_workflow->unitId();
    emit operationShown(result.write);
    if (onShownUnit) {
        const OperationResult &readBack = result.readBack;
        // The read-back is the full read that follows the Apply.
        if (readBack.ok() && readBack.exchanges > 0 && !m_workflow->isFullReadPending()) {
            unitAnswersAgain();
            showUnitSettings(readBack);
            showLiveValues(readBack.values);
            emit operationShown(readBack);
        } else if (!result.write.ok()) {
            m_edited = true;  // what the user typed is still there to try again
        }
    }
    if (m_started) {  // not as the window closes: the user has left
        if (journalled && !journalled->ok())
            showCaptionedMessage(tr("Запись в журнал не сделана: %1").arg(journalled->error), kApplicationTitle, true);
        reportApply(result, onShownUnit);
    }
    endApplyHold();
    emit applyReported(result);
}

void MainWindow::reportApply(const ApplyResult &result, bool onShownUnit)
{
    // The unit is named when the user may be looking at another one by now.
    QString unit;
    const QList<UnitInfo> units = m_units.units();
    if (!onShownUnit || units.size() > 1) {
        for (int i = 0; i < units.size(); ++i)
            if (units[i].id == result.unitId)
                unit = unitName(units[i], i + 1);
        if (unit.isEmpty())
            unit = tr("отсоединённое устройство");
    }
    const ApplyMessage message = applyMessage(result, m_library, unit);
    const QString tail = tr("\nЗапись не завершена: окно покажет то, что хранит устройство.");
    switch (message.kind) {
    case ApplyMessage::Kind::None:
        break;
    case ApplyMessage::Kind::Refused:
        showCaptionedMessage(message.text + tail, kApplicationTitle, true);
        break;
    case ApplyMessage::Kind::Failed:
        showCaptionedMessage(message.text + (result.write.ok() ? QString() : tail), tr(kUsbErrorCaption));
        break;
    case ApplyMessage::Kind::NotTaken:
    case ApplyMessage::Kind::Interrupted:
        showCaptionedMessage(message.text, kApplicationTitle, true);
        break;
    case ApplyMessage::Kind::Invalid:
        showCaptionedMessage(message.text, tr("Предупреждение"));
        break;
    }
}

void MainWindow::showSettings(const RegisterValues &values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const RegisterInfo *info = findRegister(it.key());
        if (!info || !info->isSetting())
            continue;
        QWidget *control = controlForRegister(it.key());
        if (auto *list = qobject_cast<QComboBox *>(control)) {
            // A value that is no item shows no item, so Apply cannot pass it off as one.
            list->setCurrentIndex(info->itemIndex(it.value()));
            setFieldProblem(list, settingFieldProblem(*info, list));
        } else if (auto *edit = qobject_cast<QLineEdit *>(control))
            setTextIfChanged(edit, QString::number(it.value()));
    }
}

void MainWindow::showLoadedSettings(const RegisterValues &values, const JournalSource &source)
{
    showSettings(values);
    m_source = source;
    updateApplyButton(true);
}

void MainWindow::showLiveValues(const RegisterValues &values)
{
    const std::optional<QList<quint32>> counters = counterValues(values);
    if (!counters)
        return;
    const QList<LiveColumn> &columns = liveColumns();
    for (int i = 0; i < columns.size(); ++i) {
        const LiveColumn &column = columns[i];
        const QString text = column.text(counters->at(i));
        switch (column.kind) {
        case RegisterKind::ExchangeStatus:
            setTextIfChanged(m_ui->exchangeStatusValue, text);
            break;
        case RegisterKind::PacketCountHigh:
            setTextIfChanged(m_ui->packetCountEdit, text);
            break;
        default:
            if (auto *edit = qobject_cast<QLineEdit *>(controlForRegister(column.reg)))
                setTextIfChanged(edit, text);
            break;
        }
    }
}

void MainWindow::reportPollFailure(const OperationResult &result)
{
    const ExchangeFailure &failure = result.failure;
    if (failure.kind == ExchangeFailure::Kind::Dropped || failure.kind == ExchangeFailure::Kind::NoUnit)
        return;
    setStatusText(pollFailureStatusText(failure));
    emit operationShown(result);
    if (m_failureReported)
        return;
    m_failureReported = true;
    showCaptionedMessage(exchangeFailureText(m_library, failure), tr(kUsbErrorCaption));
}

void MainWindow::unitAnswersAgain()
{
    if (!m_failureReported && m_ui->statusStrip->title() == m_units.statusText())
        return;
    m_failureReported = false;
    setStatusText(m_units.statusText());
}
