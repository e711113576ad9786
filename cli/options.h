// vk40rctl's command line: the commands and options it takes, read with
// QCommandLineParser, and the usage text made from the same tables.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "cli/unitselection.h"
#include "device/unitconnection.h"

enum class Command { List, Show, Get, Set, Save, Apply, Watch, History, Restore };

struct Options {
    Command command = Command::List;
    QString commandName;
    QStringList arguments;
    UnitSelector unit;
    bool unitGiven = false;  // --unit was given: a write may go to that unit among several
    bool json = false;
    std::uint32_t timeoutMs = UnitConnection::kDefaultTimeoutMs;
    int waitMs = 1500;
    bool dryRun = false;
    bool all = false;      // apply: to every attached unit
    bool eachNew = false;  // apply: to every unit that arrives (count: how many)
    int intervalMs = 500;
    qint64 count = 0;  // 0: until stopped
    bool csv = false;
    bool help = false;
    bool version = false;
    bool noJournal = false;  // set, apply, restore: write with no journal entry
    QDateTime since;         // history: entries from this moment on; invalid: all
    int last = 0;            // history: only the newest this many; 0: all

    // set and apply change a unit (apply --dry-run too is refused without a
    // unit among several: its diff is for one unit only).
    bool writesUnit() const
    {
        return command == Command::Set || (command == Command::Apply && !all && !eachNew) || command == Command::Restore;
    }
    // apply --all | --each-new
    bool writesManyUnits() const { return command == Command::Apply && (all || eachNew); }
};

struct ParsedOptions {
    Options options;
    QString error;  // a usage error; empty when the command line is good
};

// arguments without the program name.
ParsedOptions parseOptions(const QStringList &arguments);

// What --help prints.
QString usageText();

// The names completion offers: commands, and options as the user types them
// ("--unit", "-u").
QStringList commandNames();
QStringList optionNames();

// Text to a whole number within [minimum, maximum]: decimal digits only, as
// an option's value is typed; nullopt for anything else (a sign, a space, a
// fraction, an exponent).
std::optional<qint64> parseCount(const QString &text, qint64 minimum, qint64 maximum);
