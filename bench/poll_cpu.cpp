// CPU the running tool spends polling a plugged virtual device: the real
// entry, its real 500 ms timer, counters moving as on a device. The time is
// cut into segments that alternate between the diagnostics view closed and
// open (on its exchange page), so both cases see the same machine load; each
// segment follows a settling second after the switch, which holds the view's
// opening paint.
//
//   vkbench_poll_cpu [SECONDS=60] [--segment S=5] [--quiet] [--units N=1] [--history H=1000]
//
// SECONDS is the measured time of both cases together. --quiet freezes the
// live counters, so no control changes and nothing repaints. --units plugs
// N units (one is polled, the others sit attached). --history logs that
// many exchanges before the view is first opened, as a tool that has been
// polling for a while holds them.
#include <QDialog>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <time.h>
#include <vector>

#include "app/application.h"
#include "pollhistory.h"
#include "ui/mainwindow.h"
#include "ui/messagebox.h"
#include "ui/windowdiagnostics.h"
#include "vdcontrol.h"

namespace {

// Wall time, and the CPU time of every thread of the process, ended ones
// included (the kernel's exact count, not a sampled one).
struct Usage {
    double wallS = 0;
    double cpuS = 0;
};

Usage Now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    timespec cpu;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return {double(ts.tv_sec) + ts.tv_nsec / 1e9, double(cpu.tv_sec) + cpu.tv_nsec / 1e9};
}

struct Segment {
    bool viewOpen;
    double wallS, cpuS;
    int ticks;
    double percent() const { return 100 * cpuS / wallS; }
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 60;
    double segmentS = 5;
    bool quiet = false;
    int units = 1;
    int history = 1000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quiet") == 0)
            quiet = true;
        else if (std::strcmp(argv[i], "--segment") == 0 && i + 1 < argc)
            segmentS = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--units") == 0 && i + 1 < argc)
            units = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--history") == 0 && i + 1 < argc)
            history = std::atoi(argv[++i]);
        else
            seconds = std::atof(argv[i]);
    }
    const int segments = int(seconds / segmentS + 0.5) / 2 * 2;
    if (segments < 2 || units < 1) {
        std::fprintf(stderr, "usage: %s [SECONDS >= 2 segments] [--segment S] [--quiet] [--units N] [--history H]\n",
                     argv[0]);
        return 2;
    }

    int boxes = 0;
    setMessageBoxHook([&boxes](const MessageBoxRequest &box) {
        ++boxes;
        std::fprintf(stderr, "box: %s\n", box.text.toUtf8().constData());
    });
    // Plugged before the tool starts: it finds them as on a real start.
    for (int i = 0; i < units; ++i) {
        const int id = VD_Plug();
        if (quiet)
            VD_SetLive(id, 0);
    }

    int ticks = 0;
    bool polling = false;
    std::vector<Segment> measured;
    char programName[] = "vkbench_poll_cpu";
    char *programArgv[] = {programName, nullptr};
    runApplication(1, programArgv, [&](MainWindow &window) {
        // The unit's poll timer exists only once the unit is active: a tick
        // is counted by the result it shows.
        QObject::connect(&window, &MainWindow::operationShown, &window, [&ticks] { ++ticks; });
        // Built once before measuring: its construction is not polling.
        logPolls(window.diagnostics().exchanges(), history);
        QDialog *view = window.diagnostics().showDiagnostics();
        view->hide();

        // The driving state lives in the window's own object tree, so every
        // lambda below sees it for as long as the window exists.
        auto *clock = new QTimer(&window);
        clock->setSingleShot(true);
        clock->setTimerType(Qt::PreciseTimer);
        struct State {
            bool settling = true;
            bool viewOpen = false;
            Usage start;
            int ticksAtStart = 0;
        };
        auto state = std::make_shared<State>();
        QObject::connect(clock, &QTimer::timeout, &window, [&, clock, state, view] {
            if (state->settling) {
                state->settling = false;
                state->start = Now();
                state->ticksAtStart = ticks;
                clock->start(int(segmentS * 1000));
                return;
            }
            const Usage end = Now();
            measured.push_back({state->viewOpen, end.wallS - state->start.wallS, end.cpuS - state->start.cpuS,
                                ticks - state->ticksAtStart});
            if (int(measured.size()) == segments) {
                polling = window.pollTimer().isActive();
                window.close();
                return;
            }
            state->viewOpen = !state->viewOpen;
            state->viewOpen ? (void)window.diagnostics().showDiagnostics() : view->hide();
            state->settling = true;
            clock->start(1000);
        });
        // The first second holds the start-up and the first full read.
        clock->start(1000);
    });

    std::printf("%d units, device %s, %d segments of %.1f s alternating, %d boxes\n", units,
                quiet ? "quiet" : "live", segments, segmentS, boxes);
    double perCase[2][2] = {};  // [open][min, median] in % of one core
    for (const bool open : {false, true}) {
        std::vector<double> percents;
        double cpu = 0, wall = 0;
        int caseTicks = 0;
        for (const Segment &s : measured) {
            if (s.viewOpen != open)
                continue;
            percents.push_back(s.percent());
            cpu += s.cpuS;
            wall += s.wallS;
            caseTicks += s.ticks;
        }
        if (percents.empty())
            continue;
        perCase[open][0] = *std::min_element(percents.begin(), percents.end());
        perCase[open][1] = Median(percents);
        std::printf("view %-6s  %5.1f s, %3d ticks: cpu %% of one core min %.4f median %.4f mean %.4f; %.3f ms per tick\n",
                    open ? "open" : "closed", wall, caseTicks, perCase[open][0], perCase[open][1],
                    100 * cpu / wall, caseTicks ? cpu * 1e3 / caseTicks : 0.0);
    }
    if (perCase[0][0] > 0 && perCase[0][1] > 0)
        std::printf("ratio open/closed: min %.3f median %.3f\n", perCase[1][0] / perCase[0][0],
                    perCase[1][1] / perCase[0][1]);
    // A run that stopped polling or raised boxes measured something else.
    const bool ok = polling && boxes == 0 && int(measured.size()) == segments && ticks > 0;
    if (!ok)
        std::fprintf(stderr, "vkbench_poll_cpu: the run did not poll throughout (polling %d, boxes %d, segments %zu)\n",
                     polling, boxes, measured.size());
    return ok ? 0 : 1;
}
