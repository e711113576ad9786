// How long the window's event loop is kept from running while it polls a
// unit that answers after DELAY ms: a 2 ms probe timer records the longest
// gap between its turns.
//
//   vkbench_event_loop [DELAY_MS=480] [SECONDS=10]
#include <QElapsedTimer>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/application.h"
#include "benchwindow.h"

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
    std::vector<double> gaps;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps.push_back(double(now - last) / 1e6 - kProbeMs);
        last = now;
    });
    probe.start();
    QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();

    std::sort(gaps.begin(), gaps.end());
    const double worst = gaps.empty() ? 0 : gaps.back();
    const double p99 = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
    const int polls = bench.results - resultsBefore;
    std::printf("answer delay %d ms, %.0f s: %d polls, %d failures, longest block %.2f ms, p99 %.2f ms\n",
                delayMs, seconds, polls, bench.failures, std::max(worst, 0.0), std::max(p99, 0.0));
    return polls > 0 && bench.failures == 0 && bench.boxes == 0 ? 0 : 1;
}
