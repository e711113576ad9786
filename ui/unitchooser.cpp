#include "ui/unitchooser.h"

#include <QAction>
#include <QActionGroup>
#include <QGroupBox>
#include <QMenu>
#include <QMouseEvent>
#include <QSettings>
#include <QTimer>

#include "device/accessadvice.h"
#include "ui/mainwindow.h"
#include "ui/messagebox.h"
#include "ui/statusstriptext.h"

#include "device/unitlabels.h"

namespace {

const char *const kNoUnit = QT_TRANSLATE_NOOP("UnitChooser", "Устройство не подключено");

} // namespace

UnitChooser::UnitChooser(MainWindow &window)
    : QObject(&window), m_window(window), m_units(window.units()), m_strip(window.statusStrip()),
      m_menu(new QMenu(tr("Устройство"), &window)), m_accessTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("unitChooser"));
    m_menu->setObjectName(QStringLiteral("unitMenu"));
    m_menu->menuAction()->setObjectName(QStringLiteral("unitMenuAction"));
    connect(m_menu, &QMenu::aboutToShow, this, &UnitChooser::fillMenu);
    window.addAction(m_menu->menuAction());
    window.setContextMenuPolicy(Qt::ActionsContextMenu);
    m_strip->installEventFilter(this);
    m_strip->setCursor(Qt::PointingHandCursor);

    // Set before the list starts: the first arrivals already count.
    m_units.preferSerial(QSettings().value(QLatin1String(kSerialKey)).toString());

    // Only while no unit is active: then nothing else runs, and one call a
    // second costs the module a lock and a copy.
    m_accessTimer->setObjectName(QStringLiteral("accessTimer"));
    m_accessTimer->setInterval(kAccessCheckIntervalMs);
    connect(m_accessTimer, &QTimer::timeout, this, &UnitChooser::checkAccess);
    m_accessTimer->start();

    // Queued, also when a choice here emits them on this thread: they run
    // after the window's own handlers, with the list's change complete.
    connect(&m_units, &UnitList::activeUnitChanged, this, &UnitChooser::activeUnitChanged, Qt::QueuedConnection);
    connect(&m_units, &UnitList::statusTextChanged, this, &UnitChooser::updateToolTip, Qt::QueuedConnection);
}

bool UnitChooser::choose(quint64 unitId)
{
    QString serial;
    bool found = false;
    for (const UnitInfo &unit : m_units.units()) {
        if (unit.id == unitId) {
            serial = unit.serial;
            found = true;
        }
    }
    if (!found)
        return false;
    // The user's choice outranks the one remembered from the last run.
    m_units.preferSerial({});
    if (!m_units.setActiveUnit(unitId))
        return false;
    QSettings settings;
    if (serial.isEmpty())
        settings.remove(QLatin1String(kSerialKey));
    else
        settings.setValue(QLatin1String(kSerialKey), serial);
    return true;
}

void UnitChooser::fillMenu()
{
    m_menu->clear();
    // One unit is active: the items are marked as alternatives.
    delete m_group;
    m_group = new QActionGroup(this);
    const QList<UnitInfo> units = m_units.units();
    UnitLabels labels;
    (void)labels.load();
    for (int i = 0; i < units.size(); ++i) {
        const UnitInfo &unit = units.at(i);
        // A label or serial number is text, not a mnemonic.
        QAction *item = m_menu->addAction(unitDisplayName(unit, i + 1, labels).replace(QLatin1Char('&'), QStringLiteral("&&")));
        item->setCheckable(true);
        m_group->addAction(item);
        item->setChecked(unit.active);
        const quint64 id = unit.id;
        connect(item, &QAction::triggered, this, [this, id] { choose(id); });
    }
    const QList<UnopenedUnit> unopened = m_units.unopenedUnits();
    if (units.isEmpty() && unopened.isEmpty())
        m_menu->addAction(tr("Устройство не подсоединено"))->setEnabled(false);
    if (!unopened.isEmpty()) {
        if (!units.isEmpty())
            m_menu->addSeparator();
        const QString command = udevRuleCommand();
        for (const UnopenedUnit &unit : unopened) {
            const AccessAdvice advice = accessAdvice(unit, m_window.library(), command);
            QAction *item = m_menu->addAction(advice.problem);
            connect(item, &QAction::triggered, this,
                    [advice] { showCaptionedMessage(advice.text(), kApplicationTitle, true); });
        }
    }
}

bool UnitChooser::eventFilter(QObject *watched, QEvent *event)
{
    // Only the pointer is compared: while the window goes, the strip still
    // sends events here after the window's own parts are gone.
    if (watched == m_strip && event->type() == QEvent::MouseButtonRelease) {
        auto *click = static_cast<QMouseEvent *>(event);
        if (click->button() == Qt::LeftButton) {
            m_menu->popup(click->globalPosition().toPoint());
            return true;
        }
    }
    return false;
}

void UnitChooser::activeUnitChanged(quint64 unitId)
{
    m_activeUnit = unitId;
    m_unopened.clear();
    updateToolTip();
    if (unitId) {
        m_accessTimer->stop();
    } else {
        m_accessTimer->start();
        checkAccess();
    }
}

void UnitChooser::checkAccess()
{
    if (m_activeUnit)
        return;
    const QList<UnopenedUnit> unopened = m_units.unopenedUnits();
    if (unopened == m_unopened)
        return;
    m_unopened = unopened;
    QGroupBox *strip = m_strip;
    if (unopened.isEmpty()) {
        const QString text = m_units.statusText();
        strip->setTitle(text.isEmpty() ? tr(kNoUnit) : text);
        updateToolTip();
        return;
    }
    const QString command = udevRuleCommand();
    QStringList texts;
    for (const UnopenedUnit &unit : unopened)
        texts << accessAdvice(unit, m_window.library(), command).text();
    // The whole line when the strip has room for it.
    const AccessAdvice first = accessAdvice(unopened.first(), m_window.library(), command);
    const bool fits = StatusStripText::of(strip).width(first.problem) <= strip->width() - 8;
    strip->setTitle(fits ? first.problem : first.brief);
    strip->setToolTip(asPlainText(texts.join(QStringLiteral("\n\n"))));
}

void UnitChooser::updateToolTip()
{
    if (!m_activeUnit && !m_unopened.isEmpty())
        return;  // the access advice stays
    QStringList lines;
    const QList<UnitInfo> units = m_units.units();
    for (int i = 0; i < units.size(); ++i) {
        if (!units.at(i).active)
            continue;
        const QString identity = unitIdentityText(units.at(i));
        if (!identity.isEmpty())
            lines << identity;
        if (!units.at(i).serial.isEmpty()) {
            UnitLabels labels;
            (void)labels.load();
            if (const QString label = labels.label(units.at(i).serial); !label.isEmpty())
                lines << tr("Имя: %1").arg(label);
        }
        if (units.size() > 1)
            lines << tr("Устройство %1 из %2; щелчок — выбрать другое").arg(i + 1).arg(units.size());
    }
    // The user's label and the unit's serial number as they stand, never as markup.
    m_strip->setToolTip(asPlainText(lines.join(QLatin1Char('\n'))));
}
