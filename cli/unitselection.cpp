#include "cli/unitselection.h"

std::optional<UnitSelector> parseUnitSelector(const QString &text, QString &error)
{
    bool ok = false;
    const int index = text.toInt(&ok);
    if (!ok || index < 1) {
        error = QStringLiteral("--unit: «%1» — не номер устройства (1, 2, … как в vk40rctl list)").arg(text);
        return std::nullopt;
    }
    return UnitSelector{index};
}

UnitEvents::UnitEvents(UnitList &units) : m_units(units)
{
    // Direct: these run on the module's thread, as the list emits them.
    m_attached = QObject::connect(&units, &UnitList::unitAttached, [this] { noteEvent(); });
    m_changed = QObject::connect(&units, &UnitList::activeUnitChanged, [this] { noteEvent(); });
}

UnitEvents::~UnitEvents()
{
    QObject::disconnect(m_attached);
    QObject::disconnect(m_changed);
}

void UnitEvents::noteEvent()
{
    {
        std::lock_guard lock(m_mutex);
        m_lastEvent = Clock::now();
    }
    m_changedCondition.notify_all();
}

int UnitEvents::waitForUnits(int count, Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    int attached = 0;
    m_changedCondition.wait_until(lock, deadline, [&] {
        attached = int(m_units.units().size());
        return attached >= count;
    });
    return int(m_units.units().size());
}

void UnitEvents::waitQuiet(Clock::duration quiet, Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        const Clock::time_point until = std::min(m_lastEvent + quiet, deadline);
        if (Clock::now() >= until)
            return;
        m_changedCondition.wait_until(lock, until);
    }
}

SelectedUnit selectUnit(UnitList &units, UnitEvents &events, const UnitSelector &selector,
                        UnitEvents::Clock::time_point deadline)
{
    SelectedUnit selected;
    const int attached = events.waitForUnits(selector.index, deadline);
    // Units may leave meanwhile: take the list as it is now.
    const QList<UnitInfo> list = units.units();
    if (selector.index > list.size()) {
        selected.error = attached == 0 || list.isEmpty()
            ? QStringLiteral("устройство не подсоединено")
            : QStringLiteral("устройства %1 нет: подсоединено %2").arg(selector.index).arg(list.size());
        return selected;
    }
    const UnitInfo &info = list.at(selector.index - 1);
    if (!units.setActiveUnit(info.id)) {
        selected.error = QStringLiteral("устройство %1 отсоединено").arg(selector.index);
        return selected;
    }
    selected.info = info;
    selected.index = selector.index;
    return selected;
}
