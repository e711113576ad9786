// vk40rctl: the units from a terminal, on the same device core and driver
// module as the window. runCli is the whole program; main() only adds the
// standard streams and the interrupt signal.
#pragma once

#include <QStringList>
#include <QTextStream>
#include <functional>

#include "device/operation.h"

// Exit statuses, as --help and the manual page give them.
enum CliExit : int {
    CliSuccess = 0,
    CliStartupFailed = 1,   // driver module missing, not loadable or incomplete; USB set-up failed
    CliUsage = 2,           // unknown command or option, bad argument, unknown key, value out of range
    CliNoUnit = 3,          // no unit attached, no such unit, or it left
    CliExchangeFailed = 4,  // transfer failed, time-out, the unit refused or answered wrongly
    CliVerifyMismatch = 5,  // written, but the unit reads back other values
    CliFileError = 6,       // a file that cannot be read or written, or a settings file refused
};

struct CliHooks {
    // After every exchange with the unit.
    std::function<void(const ExchangeRecord &)> trace;
    // Asked while `watch` waits for its next read: true ends it (exit 0).
    std::function<bool()> stopRequested;
};

int runCli(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliHooks &hooks = {});
