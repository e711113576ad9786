#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <QCoreApplication>

#include "cli/cli.h"
#include "cli/output.h"
#include "device/uilanguage.h"

namespace {

std::atomic<int> g_signal{0};

void noteSignal(int signal)
{
    g_signal = signal;
}

} // namespace

int main(int argc, char **argv)
{
    // No event loop: the tool waits on the module's notifications and the
    // unit's answers, nothing else. The application object is there for the
    // translators: every message and --help in the locale's language.
    // It sees only the program's name, so that it takes no argument away.
    int applicationArgc = 1;
    QCoreApplication application(applicationArgc, argv);
    installTranslationsFromEnvironment();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // SIGINT and SIGTERM only note the signal: the tool looks at it between
    // exchanges and while it waits, ends a write it has begun, and lets the
    // module go in order. No SA_RESTART: a wait in a system call ends.
    struct sigaction action = {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed pipe is a failed write (EPIPE), which the tool answers itself.
    signal(SIGPIPE, SIG_IGN);

    FileDescriptorDevice standardOutput(STDOUT_FILENO);
    FileDescriptorDevice standardError(STDERR_FILENO);
    QTextStream out(&standardOutput);
    QTextStream err(&standardError);
    CliHooks hooks;
    hooks.pendingSignal = [] { return g_signal.load(); };
    return runCli(arguments, out, err, hooks);
}
