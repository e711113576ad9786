// CPU the running tool spends polling a plugged virtual device: the real
// window and its real timer, measured over a window of wall time after a
// settling second.
//
//   vkbench_poll_cpu [SECONDS=60] [--quiet] [--units N]
//
// --quiet freezes the device's live counters, so no control changes and
// nothing repaints; by default they move as on a real device. --units N
// plugs N devices (default 1); the window polls the active one.
#include <QDir>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/resource.h>
#include <time.h>

#include "app/application.h"
#include "ui/mainwindow.h"
#include "ui/messagebox.h"
#include "vdcontrol.h"

namespace {

struct Usage {
    double wallS = 0, userS = 0, sysS = 0;
    long voluntary = 0, involuntary = 0;
    std::map<std::string, double> threadCpuS;  // "tid comm" -> utime + stime
};

double Seconds(const timeval &tv)
{
    return double(tv.tv_sec) + tv.tv_usec / 1e6;
}

// Per-thread CPU from /proc (schedstat: nanoseconds on the CPU), to tell the
// window's thread from the module's.
std::map<std::string, double> ThreadCpu()
{
    std::map<std::string, double> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!stat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
            continue;
        const std::string name = tid.toStdString() + " " + comm.readAll().trimmed().toStdString();
        out[name] = stat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return out;
}

Usage Now()
{
    Usage u;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    u.wallS = double(ts.tv_sec) + ts.tv_nsec / 1e9;
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    u.userS = Seconds(ru.ru_utime);
    u.sysS = Seconds(ru.ru_stime);
    u.voluntary = ru.ru_nvcsw;
    u.involuntary = ru.ru_nivcsw;
    u.threadCpuS = ThreadCpu();
    return u;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 60;
    bool quiet = false;
    int unitCount = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quiet") == 0)
            quiet = true;
        else if (std::strcmp(argv[i], "--units") == 0 && i + 1 < argc)
            unitCount = std::max(std::atoi(argv[++i]), 1);
        else
            seconds = std::atof(argv[i]);
    }
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [SECONDS] [--quiet]\n", argv[0]);
        return 2;
    }

    int boxes = 0;
    setMessageBoxHook([&boxes](const MessageBoxRequest &box) {
        ++boxes;
        std::fprintf(stderr, "box: %s\n", box.text.toUtf8().constData());
    });
    // Plugged before the tool starts: it finds the device as on a real start.
    for (int unit = 0; unit < unitCount; ++unit) {
        const int id = VD_Plug();
        if (quiet)
            VD_SetLive(id, 0);
    }

    int ticks = 0;
    bool polling = false;
    Usage start, end;
    char programName[] = "vkbench_poll_cpu";
    char *programArgv[] = {programName, nullptr};
    runApplication(1, programArgv, [&](MainWindow &form) {
        // The first second holds the start-up and the first full read; the
        // poll timer is the active unit's workflow's, there by then.
        QTimer::singleShot(1000, Qt::PreciseTimer, &form, [&, seconds] {
            QTimer *pollTimer = const_cast<QTimer *>(&form.pollTimer());
            QObject::connect(pollTimer, &QTimer::timeout, &form, [&ticks] { ++ticks; });
            start = Now();
            ticks = 0;
            QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &form, [&] {
                end = Now();
                polling = form.pollTimer().isActive();
                form.close();
            });
        });
    });

    const double wall = end.wallS - start.wallS;
    const double cpu = (end.userS - start.userS) + (end.sysS - start.sysS);
    std::printf("poll window     %.1f s, %d ticks, %d device%s %s, %d boxes\n", wall, ticks, unitCount,
                unitCount == 1 ? "" : "s", quiet ? "quiet" : "live", boxes);
    std::printf("process cpu     %.1f ms (user %.1f, sys %.1f) = %.4f %% of one core\n", cpu * 1e3,
                (end.userS - start.userS) * 1e3, (end.sysS - start.sysS) * 1e3, 100 * cpu / wall);
    std::printf("per tick        %.3f ms cpu\n", ticks ? cpu * 1e3 / ticks : 0.0);
    std::printf("context switch  %ld voluntary, %ld involuntary\n", end.voluntary - start.voluntary,
                end.involuntary - start.involuntary);
    // schedstat counts nanoseconds actually run; getrusage may be sampled.
    double threadsS = 0;
    for (const auto &[name, after] : end.threadCpuS) {
        const auto before = start.threadCpuS.find(name);
        const double used = after - (before == start.threadCpuS.end() ? 0 : before->second);
        threadsS += used;
        std::printf("  thread %-22s %9.2f ms\n", name.c_str(), used * 1e3);
    }
    std::printf("threads cpu     %.1f ms = %.4f %% of one core (schedstat)\n", threadsS * 1e3,
                100 * threadsS / wall);
    // A run that stopped polling or raised boxes measured something else.
    return polling && boxes == 0 && ticks > 0 ? 0 : 1;
}
