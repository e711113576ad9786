// N poll ticks of the real window with the "Индикация" tab on screen and the
// unit's counters moving, as in use; run under callgrind twice with two
// values of N, the difference divided by the extra ticks is one tick's cost
// (bench/run.sh does that).
//
//   vkbench_tick_cost N [--grab FILE.png]   (FILE: what was on screen, to check)
#include <QPixmap>
#include <cstdlib>
#include <cstring>

#include "app/application.h"
#include "benchwindow.h"

int main(int argc, char **argv)
{
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 100;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    Application app(qtArgc, argv);

    BenchWindow bench;
    if (!bench.ok()) {
        std::fprintf(stderr, "the window did not read the unit\n");
        return 1;
    }
    QCoreApplication::processEvents();  // the first paint is start-up, not a tick
    // Ticks closer together than the tool's 500 ms: only their count matters.
    bench.pollTimer()->setInterval(20);
    const int before = bench.results;
    bench.waitForResults(bench.results + ticks, 600000);
    std::printf("%d ticks\n", bench.results - before);
    if (argc > 3 && std::strcmp(argv[2], "--grab") == 0)
        bench.window->grab().save(QString::fromLocal8Bit(argv[3]));
    return bench.results - before >= ticks && bench.failures == 0 ? 0 : 1;
}
