// How long the window's event loop is kept from running while it polls a
// unit that answers after DELAY ms: a 2 ms probe timer records the longest
// gap between its turns. On a shared machine a gap also holds time the
// thread stood ready but got no CPU; the kernel counts that time
// (schedstat), so the gap without it is reported too: what the tool itself
// blocked.
//
//   vkbench_event_loop [DELAY_MS=480] [SECONDS=10]
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/application.h"
#include "benchwindow.h"

namespace {

double longest(std::vector<double> &gaps, double *p99)
{
    std::sort(gaps.begin(), gaps.end());
    *p99 = gaps.empty() ? 0 : std::max(gaps[gaps.size() * 99 / 100], 0.0);
    return gaps.empty() ? 0 : std::max(gaps.back(), 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    const int delayMs = argc > 1 ? std::atoi(argv[1]) : 480;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10;
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    int qtArgc = 1;
    Application app(qtArgc, argv);

    BenchWindow bench;
    if (!bench.ok()) {
        std::fprintf(stderr, "the window did not read the unit\n");
        return 1;
    }
    VD_DelayAnswer(delayMs);
    const int resultsBefore = bench.results;

    constexpr int kProbeMs = 2;
    std::vector<double> gaps, ownGaps;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    SchedStat lastStat = schedStat();
    double ownWorstRunMs = 0, ownWorstMs = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const SchedStat stat = schedStat();
        gaps.push_back(double(now - last) / 1e6 - kProbeMs);
        const double own = double(now - last - (stat.waitNs - lastStat.waitNs)) / 1e6 - kProbeMs;
        ownGaps.push_back(own);
        if (own > ownWorstMs) {
            ownWorstMs = own;
            ownWorstRunMs = double(stat.runNs - lastStat.runNs) / 1e6;
        }
        last = now;
        lastStat = stat;
    });
    probe.start();
    // Closing the window waits for the exchange in flight: not polling.
    QTimer::singleShot(int(seconds * 1000), &app, [&] {
        probe.stop();
        QCoreApplication::quit();
    });
    app.exec();

    double p99 = 0, ownP99 = 0;
    const double worst = longest(gaps, &p99);
    const double ownWorst = longest(ownGaps, &ownP99);
    const int polls = bench.results - resultsBefore;
    std::printf("answer delay %d ms, %.0f s: %d polls, %d failures, longest block %.2f ms (p99 %.2f), "
                "without CPU waits %.2f ms (p99 %.2f; %.2f ms of it on a CPU)\n",
                delayMs, seconds, polls, bench.failures, worst, p99, ownWorst, ownP99, ownWorstRunMs);
    return polls > 0 && bench.failures == 0 && bench.boxes == 0 ? 0 : 1;
}
