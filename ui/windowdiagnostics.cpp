/*
 * Collects what the window keeps for diagnostics and wires three menu actions to it. The exchange
 * and error rings are shared pointers fed from the workflows' exchange thread and from the
 * message-box observer. Every operation result shown in the window passes through resultShown,
 * which keeps the last full settings read, adds counter values to the history and, while the log
 * runs, to the CSV file. A change of active unit clears both and notes the change in the log.
 * showCounterLogState brings the checkable action and the strip indicator back in line with the
 * log after each start, stop or failure.
 */
#include "ui/windowdiagnostics.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QPainter>

#include "device/safefile.h"
#include "device/unitworkflow.h"
#include "device/supportreport.h"
#include "ui/diagnosticsdialog.h"
#include "ui/mainwindow.h"
#include "ui/messagebox.h"

namespace {

// A file in the home directory named stem, local time and suffix: stem "vk40r-counters" and suffix
// "csv" at 14:05:09 give vk40r-counters-YYYYMMDD-140509.csv, with that day's date in place of
// YYYYMMDD.
QString defaultFileName(const QString &stem, const QString &suffix)
{
    return QDir::home().filePath(QStringLiteral("%1-%2.%3")
                                     .arg(stem, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")),
                                          suffix));
}

// Local time with its offset, so rows from either side of a clock change sort.
QDateTime nowWithOffset()
{
    // Fixing the zone's current offset in the value makes its ISO text carry the offset, for
    // example +03:00.
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc());
}

// While the counter log runs: a red dot and "CSV" at the right end of the
// status strip, the strip's text ending where it begins. Its tooltip names
// the file.
class CounterLogIndicator : public QWidget {
public:
    // A child of the strip, hidden until showCounterLogState shows it; filtering the strip's
    // events lets it follow the strip's size and font.
    explicit CounterLogIndicator(QWidget *strip) : QWidget(strip)
    {
        setObjectName(QStringLiteral("counterLogIndicator"));
        setFont(strip->font());
        strip->installEventFilter(this);
        hide();
    }

protected:
    // Placed again on each show, so it sits at the right end even if no resize has come since it
    // was made.
    void showEvent(QShowEvent *) override { place(); }

    // Always returns false, so the strip still handles its own resize and font events.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)) {
            setFont(parentWidget()->font());
            place();
        }
        return false;
    }

private:
    // Width is the strip's height, which leaves room for the dot, plus the label's width plus 4: a
    // 24-pixel strip with a 20-pixel label gives 48, placed at x = strip width − 48.
    void place()
    {
        const QWidget *strip = parentWidget();
        const int width = strip->height() + fontMetrics().horizontalAdvance(label()) + 4;
        setGeometry(strip->width() - width, 0, width, strip->height());
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The dot is half the height across, centred vertically: on a 24-pixel strip a 12-pixel
        // dot at x 6, y 6.
        const qreal dot = height() * 0.5;
        painter.setPen(Qt::NoPen);
        // Red as a recording light, on a light strip and on a dark one.
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        painter.setBrush(dark ? QColor(0xff, 0x6b, 0x6b) : QColor(0xd3, 0x2f, 0x2f));
        painter.drawEllipse(QRectF(dot * 0.5, (height() - dot) / 2, dot, dot));
        painter.setPen(palette().color(QPalette::WindowText));
        // The text starts one full height in, after the dot, and is lifted by one pixel.
        painter.drawText(rect().adjusted(height(), -1, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, label());
    }

    static QString label() { return QStringLiteral("CSV"); }
};

} // namespace

// The rings exist before the connections that capture them; the indicator is created at once but
// stays hidden until the log runs.
WindowDiagnostics::WindowDiagnostics(MainWindow &window, const DriverLibrary &library, const UnitList &units,
                                     UnitWorkflows &workflows)
    : QObject(&window), m_window(window), m_library(library), m_units(units),
      m_exchanges(std::make_shared<ExchangeLog>(kExchangeLogCapacity)),
      m_errors(std::make_shared<ErrorLog>(kErrorLogCapacity)),
      m_diagnosticsAction(new QAction(tr("Диагностика обмена…"), this)),
      m_counterLogAction(new QAction(tr("Записывать счётчики в CSV…"), this)),
      m_supportReportAction(new QAction(tr("Сохранить отчёт для поддержки…"), this)),
      m_counterLogIndicator(new CounterLogIndicator(window.statusStrip()))
{
    // On the unit's exchange thread, as each exchange ends: a ring append, no event.
    connect(
        &workflows, &UnitWorkflows::exchanged, this,
        [log = m_exchanges](const ExchangeRecord &record) { log->append(record); }, Qt::DirectConnection);
    // Captures the shared ring, not this, so a box shown late still has a live ring to append to;
    // the caption is dropped when it is the application's own title.
    setMessageBoxObserver([log = m_errors](const MessageBoxRequest &box) {
        const QString text = box.caption == kApplicationTitle ? box.text : box.caption + QLatin1Char(' ') + box.text;
        log->append({QDateTime::currentDateTime(), text});
    });
    connect(&window, &MainWindow::operationShown, this, &WindowDiagnostics::resultShown);
    connect(&units, &UnitList::activeUnitChanged, this, &WindowDiagnostics::activeUnitChanged);

    m_diagnosticsAction->setObjectName(QStringLiteral("diagnosticsAction"));
    m_diagnosticsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    connect(m_diagnosticsAction, &QAction::triggered, this, &WindowDiagnostics::showDiagnostics);

    m_counterLogAction->setObjectName(QStringLiteral("counterLogAction"));
    m_counterLogAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    m_counterLogAction->setCheckable(true);
    connect(m_counterLogAction, &QAction::triggered, this, &WindowDiagnostics::toggleCounterLog);

    m_supportReportAction->setObjectName(QStringLiteral("supportReportAction"));
    // The file dialog's parent is the diagnostics view while it is visible, otherwise the main
    // window.
    connect(m_supportReportAction, &QAction::triggered, this,
            [this] { chooseFileAndSaveSupportReport(m_dialog && m_dialog->isVisible() ? static_cast<QWidget *>(m_dialog.data()) : &m_window); });
}

WindowDiagnostics::~WindowDiagnostics()
{
    // Detaching the observer stops later boxes from feeding the error ring; then the log file is
    // stopped.
    setMessageBoxObserver({});
    m_counterLog.stop();
}

QList<QAction *> WindowDiagnostics::actions() const
{
    return {m_diagnosticsAction, m_counterLogAction, m_supportReportAction};
}

DiagnosticsDialog *WindowDiagnostics::showDiagnostics()
{
    // Made on first use; QPointer clears itself if the dialog is deleted, and the next call makes
    // a new one.
    if (!m_dialog)
        m_dialog = new DiagnosticsDialog(*this, &m_window);
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
    return m_dialog;
}

void WindowDiagnostics::resultShown(const OperationResult &result)
{
    // Only a visible dialog is told to refresh.
    if (m_dialog && m_dialog->isVisible())
        m_dialog->resultShown();
    // Failed results reach neither the settings, the history nor the log.
    if (!result.ok())
        return;
    // A result counts as a full settings read when it holds the first register of the first
    // settings read range.
    if (result.values.contains(kSettingsReadRanges[0].first)) {
        m_lastSettings = result.values;  // a full read: the settings the log's header and the report name
        m_lastSettingsTime = nowWithOffset();
    }
    // Results without counter values end here, after any settings were kept.
    std::optional<QList<quint32>> counters = counterValues(result.values);
    if (!counters)
        return;
    m_history.append({QDateTime::currentMSecsSinceEpoch(), std::move(*counters)});
    if (!m_counterLog.isActive())
        return;
    // counterLogFailed sets the action and indicator from the log's own state and shows the log's
    // error.
    if (!m_counterLog.append(nowWithOffset(), result.values))
        counterLogFailed();
}

void WindowDiagnostics::activeUnitChanged(quint64 unitId)
{
    // Nothing of one unit is shown or logged as another's.
    m_lastSettings.clear();
    // The history is cleared together with the settings, so trends never join two units' counters.
    m_history.clear();
    if (!m_counterLog.isActive())
        return;
    // A unitId of 0 means no unit is active; the note gives the time and the new unit's
    // description lines.
    QStringList lines{QStringLiteral("unit changed at %1").arg(nowWithOffset().toString(Qt::ISODateWithMs))};
    lines += unitId ? activeUnitDescription() : QStringList{QStringLiteral("unit: none active")};
    if (!m_counterLog.note(lines))
        counterLogFailed();
}

void WindowDiagnostics::showCounterLogState()
{
    const bool running = m_counterLog.isActive();
    {
        // Signals are blocked so that showing the state does not reach anything connected to the
        // action.
        const QSignalBlocker blocker(m_counterLogAction);
        m_counterLogAction->setChecked(running);
    }
    if (running)
        m_counterLogIndicator->setToolTip(
            tr("Счётчики записываются в %1").arg(QDir::toNativeSeparators(m_counterLog.fileName())));
    m_counterLogIndicator->setVisible(running);
    // Repainting the strip lets its text end before the indicator, or run to the end again once it
    // is hidden.
    m_counterLogIndicator->parentWidget()->update();  // its text ends before the indicator, or not
}

void WindowDiagnostics::counterLogFailed()
{
    showCounterLogState();
    showMessage(tr("Запись счётчиков остановлена: не удалось записать %1\n%2")
                    .arg(QDir::toNativeSeparators(m_counterLog.fileName()), m_counterLog.error()));
}

QStringList WindowDiagnostics::activeUnitDescription() const
{
    // The first unit flagged active is described; with none, one placeholder line.
    for (const UnitInfo &unit : m_units.units()) {
        if (unit.active)
            return unitDescription(unit);
    }
    return {QStringLiteral("unit: none active")};
}

void WindowDiagnostics::toggleCounterLog(bool on)
{
    if (!on) {
        stopCounterLog();
        return;
    }
    // Qt has already checked the action by now; only a started log keeps it checked.
    const QString fileName = QFileDialog::getSaveFileName(
        &m_window, tr("Записывать счётчики в файл"), defaultFileName(QStringLiteral("vk40r-counters"), QStringLiteral("csv")),
        tr("CSV (*.csv);;Все файлы (*)"));
    // A cancelled dialog or a failed start unchecks the action again through showCounterLogState.
    if (fileName.isEmpty() || !startCounterLog(fileName))
        showCounterLogState();
}

bool WindowDiagnostics::startCounterLog(const QString &fileName)
{
    // The header takes the last full settings read and the active unit, so starting before any
    // read gives empty settings.
    const bool started = m_counterLog.start(fileName, counterLogHeader());
    showCounterLogState();
    if (!started)
        showMessage(tr("Не удалось начать запись счётчиков в %1\n%2")
                        .arg(QDir::toNativeSeparators(fileName), m_counterLog.error()));
    return started;
}

void WindowDiagnostics::stopCounterLog()
{
    m_counterLog.stop();
    showCounterLogState();
}

CounterLogHeader WindowDiagnostics::counterLogHeader() const
{
    CounterLogHeader header;
    header.toolVersion = QCoreApplication::applicationVersion();
    header.settings = m_lastSettings;
    header.unitLines = activeUnitDescription();
    return header;
}

QString WindowDiagnostics::statusStripText() const
{
    // The strip's group-box title is what the user sees; without that box, the unit list's own
    // status text.
    const auto *strip = m_window.findChild<QGroupBox *>(QStringLiteral("statusStrip"));
    return strip ? strip->title() : m_units.statusText();
}

QString WindowDiagnostics::supportReport() const
{
    SupportReportInput input;
    input.toolVersion = QCoreApplication::applicationVersion();
    input.platformName = QGuiApplication::platformName();
    input.modulePath = moduleFilePath(m_library);
    input.libusbVersion = loadedLibusbVersion();
    input.udevRules = installedUdevRules();
    input.units = m_units.units();
    input.statusText = statusStripText();
    // Only registers known as settings go into the report; counters and unknown keys from the last
    // read are left out.
    for (auto it = m_lastSettings.cbegin(); it != m_lastSettings.cend(); ++it) {
        if (const RegisterInfo *info = findRegister(it.key()); info && info->isSetting())
            input.settings.insert(it.key(), it.value());
    }
    input.settingsTime = m_lastSettingsTime;
    input.errors = m_errors->items();
    input.exchanges = m_exchanges->items();
    return supportReportText(input);
}

bool WindowDiagnostics::saveSupportReport(const QString &fileName)
{
    // An empty reason means the file was written.
    const QString reason = safefile::replaceFile(fileName, supportReport().toUtf8());
    if (reason.isEmpty())
        return true;
    showMessage(tr("Не удалось сохранить %1\n%2").arg(QDir::toNativeSeparators(fileName), reason));
    return false;
}

void WindowDiagnostics::chooseFileAndSaveSupportReport(QWidget *parent)
{
    const QString fileName = QFileDialog::getSaveFileName(
        parent, tr("Сохранить отчёт для поддержки"), defaultFileName(QStringLiteral("vk40r-report"), QStringLiteral("txt")),
        tr("Текст (*.txt);;Все файлы (*)"));
    // An empty name means the user cancelled; nothing is saved or shown.
    if (!fileName.isEmpty())
        saveSupportReport(fileName);
}
