#include <atomic>
#include <csignal>
#include <cstdio>

#include "cli/cli.h"

namespace {

std::atomic<bool> g_stop{false};

void requestStop(int)
{
    g_stop = true;
}

} // namespace

int main(int argc, char **argv)
{
    // No event loop and no QCoreApplication: the tool waits on the module's
    // notifications and the unit's answers, nothing else.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // An interrupted `watch` ends after the read in progress, and the module
    // is let go in order.
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    QTextStream out(stdout);
    QTextStream err(stderr);
    CliHooks hooks;
    hooks.stopRequested = [] { return g_stop.load(); };
    return runCli(arguments, out, err, hooks);
}
