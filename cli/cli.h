// vk40rctl: the units from a terminal, on the same device core and driver
// module as the window. runCli is the whole program; main() only adds the
// standard streams and the signals.
#pragma once

#include <QStringList>
#include <QTextStream>
#include <functional>

#include "device/operation.h"

// Exit statuses, as --help and the manual page give them.
enum CliExit : int {
    CliSuccess = 0,
    CliStartupFailed = 1,   // driver module missing, not loadable or incomplete; USB set-up failed
    CliUsage = 2,           // unknown command or option, bad argument, unknown key, value out of range;
                            // a write that names no unit among several
    CliNoUnit = 3,          // no unit attached, no such unit, or it left
    CliExchangeFailed = 4,  // transfer failed, time-out, the unit refused or answered wrongly
    CliVerifyMismatch = 5,  // written, but the unit reads back other values
    CliFileError = 6,       // a file (or stdout) that cannot be read or written, or a settings file refused
    CliNoAccess = 7,        // the unit is there but cannot be opened: no permission, or another program holds it
    CliInterrupted = 128,   // plus the signal's number: 130 for SIGINT, 143 for SIGTERM
};

struct CliHooks {
    // After every exchange with the unit.
    std::function<void(const ExchangeRecord &)> trace;
    // The signal that asks the tool to stop (SIGINT, SIGTERM), or 0. Asked
    // between exchanges and while the tool waits; a write already begun is
    // completed first.
    std::function<int()> pendingSignal;
};

int runCli(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliHooks &hooks = {});
