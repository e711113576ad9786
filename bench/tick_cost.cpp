// Poll ticks of the real window at its real 500 ms interval, with the
// "Индикация" tab on screen and the unit's counters moving, as in use;
// optionally with the diagnostics view open on its exchange page, opened
// after HISTORY exchanges were logged as a poll logs them (the view of a
// tool that has been polling for a while). After the
// warm-up ticks, each tick's end (the result shown) calls
// vkbench_tick_mark(), so that callgrind, run with
// --dump-after=vkbench_tick_mark, writes one dump per tick: everything the
// process did from one result shown to the next (bench/run.sh does that).
//
//   vkbench_tick_cost [--ticks N=20] [--warmup W=3] [--diagnostics [--history HISTORY=1000]]
//                     [--grab FILE.png]
//
// FILE: the window (and the view, as FILE-diagnostics.png) as they were, to check.
#include <QDialog>
#include <QPixmap>
#include <QTest>
#include <cstdlib>
#include <cstring>

#include "app/application.h"
#include "benchwindow.h"
#include "pollhistory.h"
#include "ui/windowdiagnostics.h"

extern "C" [[gnu::noinline]] void vkbench_tick_mark()
{
    asm volatile("");
}


int main(int argc, char **argv)
{
    int ticks = 20;
    int warmup = 3;
    int history = 1000;
    bool diagnostics = false;
    QString grab;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--ticks") && i + 1 < argc)
            ticks = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--warmup") && i + 1 < argc)
            warmup = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--diagnostics"))
            diagnostics = true;
        else if (!std::strcmp(argv[i], "--history") && i + 1 < argc)
            history = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--grab") && i + 1 < argc)
            grab = QString::fromLocal8Bit(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--ticks N] [--warmup W] [--diagnostics [--history N]] [--grab FILE.png]\n",
                         argv[0]);
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    Application app(qtArgc, argv);

    BenchWindow bench;
    if (!bench.ok()) {
        std::fprintf(stderr, "the window did not read the unit\n");
        return 1;
    }
    QDialog *view = nullptr;
    if (diagnostics) {
        logPolls(bench.window->diagnostics().exchanges(), history);
        view = bench.window->diagnostics().showDiagnostics();
        // Its opening paint, and the repaint of both windows as it takes the
        // focus, belong to the opening, not to a tick.
        if (!QTest::qWaitForWindowExposed(view) || !QTest::qWaitForWindowActive(view)) {
            std::fprintf(stderr, "the diagnostics view did not open\n");
            return 1;
        }
    }
    // Opening the view and its first refresh are not ticks.
    bench.waitForResults(bench.results + warmup, 60000);

    const int start = bench.results;
    QObject::connect(bench.window.get(), &MainWindow::operationShown, bench.window.get(),
                     [] { vkbench_tick_mark(); });
    vkbench_tick_mark();
    bench.waitForResults(start + ticks, ticks * 5000 + 60000);
    const int done = bench.results - start;
    std::printf("%d ticks at %d ms%s\n", done, bench.pollTimer().interval(),
                diagnostics ? ", diagnostics view open" : "");
    if (!grab.isEmpty()) {
        bench.window->grab().save(grab);
        if (view)
            view->grab().save(QString(grab).replace(QStringLiteral(".png"), QStringLiteral("-diagnostics.png")));
    }
    const bool ok = done >= ticks && bench.failures == 0 && bench.boxes == 0;
    if (!ok)
        std::fprintf(stderr, "vkbench_tick_cost: %d of %d ticks, %d failures, %d boxes\n", done, ticks, bench.failures,
                     bench.boxes);
    return ok ? 0 : 1;
}
