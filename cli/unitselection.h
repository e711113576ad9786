// Which unit a command talks to. Everything about naming a unit on the
// command line is here, so another way of naming one (serial number, bus
// path) changes this file only.
#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "device/unitlist.h"

// A unit as --unit names it: its serial number or bus path (as `vk40rctl
// list` shows them), or its place in the order the module reported the
// units, counted from 1. A number that is some unit's serial number names
// that unit.
struct UnitSelector {
    int index = 1;  // 0 when the text cannot be a place
    QString name;   // empty for the default (the first unit)
};

// The text of --unit; nullopt with the reason when it names no unit.
std::optional<UnitSelector> parseUnitSelector(const QString &text, QString &error);

// Follows a list's arrivals and departures, which the module reports on its
// own thread after start(): construct it before the list starts.
class UnitEvents {
public:
    using Clock = std::chrono::steady_clock;

    explicit UnitEvents(UnitList &units);
    ~UnitEvents();
    UnitEvents(const UnitEvents &) = delete;
    UnitEvents &operator=(const UnitEvents &) = delete;

    // Asked while waiting, every few tens of milliseconds: true ends the wait
    // early (the user interrupted the tool).
    void setStopCheck(std::function<bool()> stopRequested) { m_stopRequested = std::move(stopRequested); }
    bool stopRequested() const { return m_stopRequested && m_stopRequested(); }

    // Until at least count units are attached, or the deadline; returns how many are.
    int waitForUnits(int count, Clock::time_point deadline);
    // Until condition holds (asked after each arrival), or the deadline; returns it.
    bool waitUntil(const std::function<bool()> &condition, Clock::time_point deadline);
    // Until no unit came or went for quiet, or the deadline.
    void waitQuiet(Clock::duration quiet, Clock::time_point deadline);

private:
    void noteEvent();
    // Until condition holds, the deadline passes or a stop is asked for; with m_mutex held.
    bool waitFor(std::unique_lock<std::mutex> &lock, const std::function<bool()> &condition,
                 Clock::time_point deadline);

    UnitList &m_units;
    QMetaObject::Connection m_attached;
    QMetaObject::Connection m_changed;
    std::mutex m_mutex;
    std::condition_variable m_changedCondition;
    Clock::time_point m_lastEvent = Clock::now();
    std::function<bool()> m_stopRequested;
};

struct SelectedUnit {
    UnitInfo info;      // id 0 when none
    int index = 0;      // its place in the list, from 1
    QString error;      // why there is none
    explicit operator bool() const { return info.id != 0; }
};

// Waits (until the deadline at most) for the unit the selector names. Which
// unit is active does not matter: operations are bound to the unit's id.
SelectedUnit selectUnit(UnitList &units, UnitEvents &events, const UnitSelector &selector,
                        UnitEvents::Clock::time_point deadline);
