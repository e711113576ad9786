// What the user reads about a unit that is there but cannot be used (no
// permission, claimed by another program), and how to fix it. The window's
// status strip and vk40rctl say it with these same texts.
#pragma once

#include <QString>
#include <QStringList>

#include "device/driverlibrary.h"
#include "device/unitlist.h"

inline constexpr char kUdevRuleFileName[] = "70-vk40rconfig.rules";

struct AccessAdvice {
    QString problem;  // one line, e.g. "Нет доступа к устройству 1-1 (/dev/bus/usb/001/005)"
    QString brief;    // the same without the device node, for where that does not fit
    QString fix;      // what to do, possibly with a command line of its own
    QString text() const { return problem + QLatin1Char('\n') + fix; }
};

// Who follows the fix: the window opens the unit by itself once it can; a
// command is run again.
enum class AdviceFor { Window, CommandLine };

// ruleCommand is the command that installs the udev rule (udevRuleCommand()).
AccessAdvice accessAdvice(const UnopenedUnit &unit, const DriverLibrary &library, const QString &ruleCommand,
                          AdviceFor audience = AdviceFor::Window);

// The folders udev reads rules from that a package installs into.
QStringList systemUdevRuleDirs();

// The command that gives the user access, for a program in programDir:
// installed with its rule where udev reads it, the rules only need loading;
// otherwise the rule (the installed copy, the one beside the program, or
// sourceRule) is copied to /etc/udev/rules.d first.
QString udevRuleCommand(const QString &programDir, const QString &sourceRule,
                        const QStringList &udevRuleDirs = systemUdevRuleDirs());
// The same for this process, with the rule of the source tree it was built from.
QString udevRuleCommand();
