/*
 * Turns the --unit text into a selector, then waits up to a deadline for the unit it names to be
 * in the list. UnitEvents hooks two of the list's signals, stamps the time of each event under
 * m_mutex and wakes waiters. Its waits re-check a condition with the mutex held, in short slices,
 * so an interrupt is noticed. selectUnit takes the place-only path for a default selector and the
 * named path otherwise. On the named path, a serial number or bus path wins over a place, and a
 * name that matches several units is an error.
 */
#include "cli/unitselection.h"
#include "cli/clitext.h"

#include <algorithm>

namespace {

bool named(const UnitInfo &unit, const QString &name)
{
    // A name matches either field, so text equal to one unit's serial number and another's bus
    // path matches both, and selectNamedUnit reports that as ambiguous.
    return unit.serial == name || unit.busPath == name;
}

} // namespace

std::optional<UnitSelector> parseUnitSelector(const QString &text, QString &error)
{
    // Blank text is refused here, so every selector this returns has a non-empty name and goes
    // through selectNamedUnit.
    if (text.trimmed().isEmpty()) {
        error = CliText::tr("--unit: нужен номер, серийный номер или порт устройства (как в vk40rctl list)");
        return std::nullopt;
    }
    // A place is digits only ("1.0" or " 1" may be a serial number); a signed
    // number is a mistaken place.
    const auto allDigits = [](QStringView digits) {
        return !digits.isEmpty() && std::all_of(digits.cbegin(), digits.cend(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
    };
    // The nine-digit cap keeps toInt() within int range. For example, "12" is place 12; "0" is a
    // place with index 0 and is refused below; "1234567890" is no place and gets index 0, so it
    // can only match as a name.
    const bool place = allDigits(text) && text.size() <= 9;
    // "-1" or "+2" is refused as a mistyped place. A lone "-" is not a signed number, because
    // allDigits needs a non-empty rest, so it stays a name.
    const bool signedNumber = (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')))
        && allDigits(QStringView(text).mid(1));
    const int index = place ? text.toInt() : 0;
    if (signedNumber || (place && index < 1)) {
        error = CliText::tr("--unit: «%1» — места в списке считаются с 1 (vk40rctl list)").arg(text);
        return std::nullopt;
    }
    // The text is kept as the name even for a place, so "5" can still pick a unit whose serial
    // number is "5".
    return UnitSelector{index, text};
}

UnitEvents::UnitEvents(UnitList &units) : m_units(units)
{
    // Direct: these run on the module's thread, as the list emits them.
    m_attached = QObject::connect(&units, &UnitList::unitAttached, [this] { noteEvent(); });
    // The lambdas capture this, and they run on the module's thread while the waits run on another
    // thread; that is why noteEvent takes m_mutex.
    m_changed = QObject::connect(&units, &UnitList::activeUnitChanged, [this] { noteEvent(); });
}

UnitEvents::~UnitEvents()
{
    // Disconnecting first ensures that no lambda capturing this is called after the object is
    // gone.
    QObject::disconnect(m_attached);
    QObject::disconnect(m_changed);
}

void UnitEvents::noteEvent()
{
    {
        std::lock_guard lock(m_mutex);
        m_lastEvent = Clock::now();
    }
    // notify_all is called after the lock is released, so woken waiters do not block again on the
    // mutex.
    m_changedCondition.notify_all();
}

bool UnitEvents::waitFor(std::unique_lock<std::mutex> &lock, const std::function<bool()> &condition,
                         Clock::time_point deadline)
{
    // A signal cannot wake a condition variable: the stop flag is looked at
    // between slices of the wait.
    constexpr std::chrono::milliseconds kSlice{25};
    // Each wait ends at the earlier of the deadline and now + 25 ms, so a stop is seen within
    // about one slice even when no event comes. With a deadline one second away and no events,
    // that is about 40 slices.
    while (!condition()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline || stopRequested())
            return false;
        m_changedCondition.wait_until(lock, std::min(deadline, now + kSlice));
    }
    return true;
}

int UnitEvents::waitForUnits(int count, Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    // The result of waitFor is ignored: on a timeout, the count at that moment is returned, which
    // may be below count.
    waitFor(lock, [&] { return int(m_units.units().size()) >= count; }, deadline);
    return int(m_units.units().size());
}

bool UnitEvents::waitUntil(const std::function<bool()> &condition, Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    return waitFor(lock, condition, deadline);
}

void UnitEvents::waitQuiet(Clock::duration quiet, Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    // If the last event came at t and quiet is 100 ms, this holds from t + 100 ms. An event during
    // the wait moves that point later, and a slice wake-up notices it even though no signal comes.
    waitFor(lock, [&] { return Clock::now() >= m_lastEvent + quiet; }, deadline);
}

namespace {

SelectedUnit selectNamedUnit(UnitList &units, UnitEvents &events, const UnitSelector &selector,
                             UnitEvents::Clock::time_point deadline)
{
    SelectedUnit selected;
    const auto namedUnitThere = [&] {
        const QList<UnitInfo> list = units.units();
        return std::any_of(list.cbegin(), list.cend(), [&](const UnitInfo &unit) { return named(unit, selector.name); })
            || (selector.index >= 1 && list.size() >= selector.index);
    };
    events.waitUntil(namedUnitThere, deadline);
    // Another unit with the same serial number (or with the number as its
    // serial number) may still be on its way.
    events.waitQuiet(std::chrono::milliseconds(100), deadline);
    const QList<UnitInfo> list = units.units();
    QList<int> matches;
    for (int i = 0; i < list.size(); ++i)
        if (named(list[i], selector.name))
            matches.append(i);
    if (matches.size() > 1) {
        selected.error = CliText::tr("«%1» называет %2 устройства: укажите порт (vk40rctl list)")
                             .arg(selector.name)
                             .arg(matches.size());
        return selected;
    }
    // When no name matched, the place is used. A non-place selector has index 0, so at is -1:
    // "VK40R-0009" with no such unit attached gets the "нет" error.
    const int at = matches.isEmpty() ? selector.index - 1 : matches.first();
    // A place is shown bare ("3"), a name in quotes.
    const QString shown = selector.index >= 1 ? selector.name : CliText::tr("«%1»", "a unit named by the user").arg(selector.name);
    if (at < 0 || at >= list.size()) {
        selected.error = list.isEmpty()
            ? CliText::tr("устройство не подсоединено")
            : CliText::tr("устройства %1 нет: подсоединено %2").arg(shown).arg(list.size());
        return selected;
    }
    selected.info = list[at];
    // The index is the unit's place in the current list, counted from 1, even when the unit was
    // found by name.
    selected.index = at + 1;
    return selected;
}

} // namespace

SelectedUnit selectUnit(UnitList &units, UnitEvents &events, const UnitSelector &selector,
                        UnitEvents::Clock::time_point deadline)
{
    // The name is empty only for a default-constructed selector, whose index 1 means the first
    // unit.
    if (!selector.name.isEmpty())
        return selectNamedUnit(units, events, selector, deadline);
    SelectedUnit selected;
    const int attached = events.waitForUnits(selector.index, deadline);
    // Units may leave meanwhile: take the list as it is now.
    const QList<UnitInfo> list = units.units();
    if (selector.index > list.size()) {
        // Nothing attached after the wait, or an empty list now, reads as no unit at all.
        // Otherwise the current count is given: index 3 with two units yields "устройства 3 нет:
        // подсоединено 2".
        selected.error = attached == 0 || list.isEmpty()
            ? CliText::tr("устройство не подсоединено")
            : CliText::tr("устройства %1 нет: подсоединено %2").arg(selector.index).arg(list.size());
        return selected;
    }
    const UnitInfo &info = list.at(selector.index - 1);
    selected.info = info;
    selected.index = selector.index;
    return selected;
}
