// CPU time of one poll tick of the real window on the virtual module with a
// plugged device, in-process.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "app/application.h"
#include "ui/mainunit.h"
#include "ui/messagebox.h"
#include "vdcontrol.h"

namespace {

TMainForm *Form = nullptr;
int Device = 0;
int Boxes = 0;
std::int64_t Requests = 0;

// The module logs every request; clearing it now and then keeps the log
// from growing with the iteration count.
void ClearLogEvery(benchmark::State &state, std::int64_t &n)
{
    if (++n % 4096 == 0) {
        state.PauseTiming();
        Requests += VD_RequestCount(Device);
        VD_ClearRequests(Device);
        state.ResumeTiming();
    }
}

void Finish(benchmark::State &state)
{
    if (Boxes)
        state.SkipWithError("the window raised message boxes");
    // Requests per tick: a check that each tick did the exchanges it should.
    Requests += VD_RequestCount(Device);
    VD_ClearRequests(Device);
    state.counters["requests"] =
        benchmark::Counter(double(Requests), benchmark::Counter::kAvgIterations);
    Requests = 0;
}

void SetLive(int live)
{
    VD_SetLive(Device, live);
}

// Counters frozen: the every-tick reads find the same values, so no control
// changes.
void BM_PlainTick(benchmark::State &state)
{
    SetLive(0);
    std::int64_t n = 0;
    for (auto _ : state) {
        Form->TimerTimer();
        ClearLogEvery(state, n);
    }
    Finish(state);
}
BENCHMARK(BM_PlainTick);

void BM_FullReadTick(benchmark::State &state)
{
    SetLive(0);
    std::int64_t n = 0;
    for (auto _ : state) {
        Form->FullReadPending = true;
        Form->TimerTimer();
        ClearLogEvery(state, n);
    }
    Finish(state);
}
BENCHMARK(BM_FullReadTick);

// Counters moving as on a real device: the packet count's text changes
// every tick (the window is hidden, so nothing paints).
void BM_PlainTickLive(benchmark::State &state)
{
    SetLive(1);
    std::int64_t n = 0;
    for (auto _ : state) {
        Form->TimerTimer();
        ClearLogEvery(state, n);
    }
    SetLive(0);
    Finish(state);
}
BENCHMARK(BM_PlainTickLive);

// As the running tool does it: window shown, counters moving, then the
// event loop's turn that repaints what the tick changed.
void BM_PlainTickLivePainted(benchmark::State &state)
{
    SetLive(1);
    Form->show();
    QCoreApplication::processEvents();
    std::int64_t n = 0;
    for (auto _ : state) {
        Form->TimerTimer();
        QCoreApplication::processEvents();
        ClearLogEvery(state, n);
    }
    Form->hide();
    QCoreApplication::processEvents();
    SetLive(0);
    Finish(state);
}
BENCHMARK(BM_PlainTickLivePainted);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    int qtArgc = 1;
    TApplication app(qtArgc, argv);
    SetMessageBoxHook([](const TMessageBoxRequest &box) {
        ++Boxes;
        std::fprintf(stderr, "box: %s\n", box.Text.toUtf8().constData());
    });
    VD_Reset();
    if (!BindDriverLibrary())
        return 1;
    Device = VD_Plug();
    VD_SetLive(Device, 0);

    TMainForm form;
    Form = &form;
    form.FormCreate();
    VD_WaitIdle();
    QCoreApplication::sendPostedEvents();
    if (!form.Timer->isActive()) {
        std::fprintf(stderr, "the device did not become active\n");
        return 1;
    }
    // Ticks come from the benchmark loop only.
    form.Timer->stop();
    form.TimerTimer();
    VD_ClearRequests(Device);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    form.FormClose();
    Form = nullptr;
    return Boxes ? 1 : 0;
}
