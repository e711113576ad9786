// One settings file to many virtual units that each answer late, in-process
// on the virtual module (its control interface linked in).
//
//   vkbench_many_units ratio  [ROUNDS=7] [UNITS=16] [DELAY_MS=20]
//       a file to one unit and to UNITS units, rounds alternating, through
//       BatchApply with the journal (the path vk40rctl apply --all takes):
//       wall time min and median of each, and their ratios.
//   vkbench_many_units window [ROUNDS=3] [UNITS=16] [DELAY_MS=20]
//       the same batch from the window's units view ("Файл во все…"): the
//       longest event-loop block meanwhile (a 2 ms probe timer; also without
//       the time the thread stood ready but got no CPU, as event_loop_block).
//   vkbench_many_units memory [UNITS=64]
//       RSS of the window with the units view open (every unit read, each
//       with its workflow and exchange thread) at 1 unit and at UNITS units:
//       the growth per attached unit.
//
// Exit status 1 when any unit was not written and verified, a box was
// raised, or the units were not all read: the figures would mean nothing.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/application.h"
#include "benchwindow.h"
#include "device/batchapply.h"
#include "device/journal.h"
#include "device/settingsfile.h"
#include "device/unitlist.h"
#include "device/unitworkflow.h"
#include "ui/unitsview.h"

namespace {

// Upper bound in milliseconds for every wait below. It is pumpUntil's default and the fallback
// quit of each batch loop in window mode, so a hung batch ends the run as a failure instead of
// blocking it.
constexpr int kWaitMs = 60000;

long rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmRSS:    12345 kB" is cut after its six-character prefix, trimmed, and its
    // first space-separated field parsed, giving 12345. Without the file or the line the result is
    // 0.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Runs events in slices of at most 5 ms until condition holds, and returns false once more than
// timeoutMs has passed. With a condition that is never true it just lets events run for timeoutMs,
// which the modes use to let the process settle.
bool pumpUntil(const std::function<bool()> &condition, int timeoutMs = kWaitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Takes a copy, so sorting leaves the caller's samples in order. For an even count it returns the
// upper middle value: {3, 1, 4, 2} sorts to {1, 2, 3, 4} and gives values[2] = 3. An empty vector
// gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Every writable setting, Modbus address 42.
RegisterValues benchValues()
{
    RegisterValues values;
    // Each writable register gets an in-range value: the first item of a list, otherwise its
    // minimum.
    for (const RegisterInfo &info : registerMap())
        if (info.writable)
            values.insert(info.number, info.isList() ? info.itemValue(0) : info.minimum);
    // Assigned after the loop, so register 1 ends at 42 whatever the loop gave it.
    values[1] = 42;
    return values;
}

void plugQuiet(int count)
{
    // Each newly plugged id goes straight to VD_SetLive with 0.
    for (int i = 0; i < count; ++i)
        VD_SetLive(VD_Plug(), 0);
}

int fail(const char *what)
{
    // Returns status 1, so each caller can write return fail(...) and exit the mode with the
    // reason on stderr.
    std::fprintf(stderr, "FAILED: %s\n", what);
    return 1;
}

int ratio(int rounds, int unitCount, int delayMs)
{
    // QCoreApplication keeps references to argc and argv, so both must outlive app; they live
    // until this function returns.
    int argc = 1;
    char name[] = "vkbench_many_units";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    VD_Reset();
    DriverLibrary library;
    if (!bindDriverLibrary(library).ok())
        return fail("the virtual module did not bind");
    UnitList units(library);
    // The list must be started before units are plugged. Attachment then arrives as events, hence
    // the pumping that follows.
    if (units.start() != UnitList::StartOutcome::Started)
        return fail("the unit list did not start");
    plugQuiet(unitCount);
    // Waits until exactly unitCount units are listed. The ids are then kept in list order, so
    // every one-unit batch uses the first of them.
    if (!pumpUntil([&] { return int(units.units().size()) == unitCount; }))
        return fail("the units did not attach");
    QList<quint64> ids;
    for (const UnitInfo &unit : units.units())
        ids << unit.id;

    // The journal file sits in a temporary directory that is deleted when data goes out of scope.
    // One Journal is shared by every batch through the shared_ptr.
    QTemporaryDir data;
    JournalSettings journalSettings;
    journalSettings.path = data.filePath(QStringLiteral("journal.jsonl"));
    auto journal = std::make_shared<const Journal>(journalSettings);
    UnitWorkflows workflows(library, units);
    const BatchPlan plan{benchValues(), QStringLiteral("bench.json"), QByteArray("{}")};
    // The answer delay is set only after all units are attached, so attachment itself is not
    // slowed. It is reset to 0 before teardown.
    VD_DelayAnswer(delayMs);

    std::vector<double> one, many;
    // Each round runs a one-unit batch, then a many-unit batch, so a drift in machine load touches
    // both series alike. With ROUNDS=7 each vector ends with 7 samples.
    for (int round = 0; round < rounds; ++round) {
        for (const int count : {1, unitCount}) {
            // A fresh BatchApply per batch. The finished flag is set by its signal and polled by
            // pumpUntil, so the batch must finish within kWaitMs.
            BatchApply batch(library, units, workflows);
            batch.setJournal(journal);
            bool finished = false;
            QObject::connect(&batch, &BatchApply::finished, [&] { finished = true; });
            QElapsedTimer clock;
            clock.start();
            batch.start(plan, ids.mid(0, count));
            if (!pumpUntil([&] { return finished; }))
                return fail("the batch did not finish");
            // Fractional milliseconds: 20 450 000 ns gives 20.45 ms.
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            // Before failing, every unit that fell short is printed with its name and reason. A
            // time taken over partly failed writes would not compare.
            if (batch.succeeded() != count) {
                for (const BatchUnitResult &result : batch.results())
                    if (!result.succeeded())
                        std::fprintf(stderr, "%s: %s\n", qPrintable(result.name), qPrintable(result.reason));
                return fail("a unit was not written and verified");
            }
            (count == 1 ? one : many).push_back(ms);
        }
    }
    VD_DelayAnswer(0);
    // Teardown runs in the reverse of setup: workflows, then the unit list, then the library.
    workflows.clear();
    units.stop();
    unloadDriverLibrary(library);

    // main clamps rounds to at least 1, so both vectors hold samples and dereferencing min_element
    // is defined.
    const double minOne = *std::min_element(one.begin(), one.end());
    const double minMany = *std::min_element(many.begin(), many.end());
    std::printf("apply, answers %d ms late, %d rounds: 1 unit min %.1f ms median %.1f ms; "
                "%d units min %.1f ms median %.1f ms\n",
                delayMs, rounds, minOne, median(one), unitCount, minMany, median(many));
    // Many over one: a 1-unit minimum of 25 ms and a 16-unit minimum of 50 ms print a min ratio of
    // 2.000.
    std::printf("ratio %d/1: min %.3f median %.3f\n", unitCount, minMany / minOne, median(many) / median(one));
    return 0;
}

int window(int rounds, int unitCount, int delayMs)
{
    int argc = 1;
    char name[] = "vkbench_many_units";
    char *argv[] = {name, nullptr};
    // Set before Application is built, because the platform plugin is chosen at construction. A
    // value already in the environment is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    Application app(argc, argv);
    QTemporaryDir home;
    // Set before BenchWindow is built, so anything that resolves data or config locations from
    // these variables afterwards lands in the temporary directory.
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    const QString file = home.filePath(QStringLiteral("bench.json"));
    // writeFile reports success with an empty result; anything else fails the run.
    if (!settingsfile::writeFile(file, settingsfile::format(benchValues(), QDateTime::currentDateTimeUtc(), "bench")).isEmpty())
        return fail("the settings file was not written");

    BenchWindow bench;
    if (!bench.ok())
        return fail("the window did not read the unit");
    // BenchWindow comes up with one unit already read, so only unitCount - 1 more are plugged.
    plugQuiet(unitCount - 1);
    auto *view = bench.window->findChild<UnitsView *>();
    if (!pumpUntil([&] { return int(bench.window->units().units().size()) == unitCount; }))
        return fail("the units did not attach");
    view->showView();
    // Read and drawn, as when the user opened it and went to choose a file.
    if (!pumpUntil([&] { return view->table()->rowCount() == unitCount && !view->table()->item(unitCount - 1, 4)->text().isEmpty(); }))
        return fail("the units view did not read every unit");
    // Runs 300 ms of events with no condition, so work left from the reads settles before the
    // delay and the probe begin.
    pumpUntil([] { return false; }, 300);
    VD_DelayAnswer(delayMs);

    constexpr int kProbeMs = 2;
    std::vector<double> gaps, ownGaps;
    QElapsedTimer clock;
    clock.start();
    // Baselines are taken before the timer starts, so the first tick has something to subtract
    // from.
    qint64 last = clock.nsecsElapsed();
    SchedStat lastStat = schedStat();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    bool measuring = false;
    // Each tick computes how late it fired: the time since the last tick minus 2 ms, so ticks 9 ms
    // apart give 7 ms. ownGaps also subtracts the growth in waitNs, the time spent ready but not
    // running; 3 ms of it leaves 4 ms. Baselines update on every tick, measuring or not, so no
    // measured gap spans the pauses between rounds.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const SchedStat stat = schedStat();
        if (measuring) {
            gaps.push_back(double(now - last) / 1e6 - kProbeMs);
            ownGaps.push_back(double(now - last - (stat.waitNs - lastStat.waitNs)) / 1e6 - kProbeMs);
        }
        last = now;
        lastStat = stat;
    });
    probe.start();
    std::vector<double> walls;
    for (int round = 0; round < rounds; ++round) {
        // Idle between events, as the tool is: the loop waits in exec().
        QEventLoop loop;
        // The loop quits on finished or after kWaitMs, whichever comes first. A timeout is caught
        // by the busy and succeeded check below.
        QObject::connect(&view->batch(), &BatchApply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        // Set before applyFile, so a block inside the call itself is caught by the next tick.
        measuring = true;
        QElapsedTimer wall;
        wall.start();
        if (!view->applyFile(file, true))
            return fail("the units view did not take the file");
        loop.exec();
        measuring = false;
        walls.push_back(double(wall.nsecsElapsed()) / 1e6);
        // Requires the batch to be idle and every unit written. This also rejects a loop that left
        // through the kWaitMs timer.
        if (view->isBusy() || view->batch().succeeded() != unitCount)
            return fail("a unit was not written and verified");
        // 200 ms of events between rounds, with measuring off.
        pumpUntil([] { return false; }, 200);
    }
    probe.stop();
    VD_DelayAnswer(0);
    if (bench.boxes)
        return fail("a box was raised");
    // A tick can fire slightly early and give a negative gap, so the printed maxima are clamped at
    // 0. Empty vectors give 0.
    const double worst = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    const double ownWorst = ownGaps.empty() ? 0 : *std::max_element(ownGaps.begin(), ownGaps.end());
    std::printf("window, %d units answering %d ms late, %d batches (median %.1f ms): longest block %.2f ms, "
                "without CPU waits %.2f ms\n",
                unitCount, delayMs, rounds, median(walls), std::max(worst, 0.0), std::max(ownWorst, 0.0));
    return 0;
}

int memory(int unitCount)
{
    int argc = 1;
    char name[] = "vkbench_many_units";
    char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    Application app(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());

    BenchWindow bench;
    if (!bench.ok())
        return fail("the window did not read the unit");
    auto *view = bench.window->findChild<UnitsView *>();
    view->showView();
    // A row counts as read once column 4 holds an item with text. The null check covers rows whose
    // items do not exist yet.
    const auto allRead = [&](int count) {
        QTableWidget *table = view->table();
        if (table->rowCount() != count)
            return false;
        for (int row = 0; row < count; ++row)
            if (!table->item(row, 4) || table->item(row, 4)->text().isEmpty())
                return false;
        return true;
    };
    if (!pumpUntil([&] { return allRead(1); }))
        return fail("the units view did not read the unit");
    // The one-unit figure is taken after 500 ms of settling; the many-unit figure gets the same.
    pumpUntil([] { return false; }, 500);
    const long one = rssKiB();
    plugQuiet(unitCount - 1);
    if (!pumpUntil([&] { return allRead(unitCount); }))
        return fail("the units view did not read every unit");
    pumpUntil([] { return false; }, 500);
    const long many = rssKiB();
    // The growth is spread over the added units: 120000 KiB at 1 unit and 126300 KiB at 64 units
    // give 6300 / 63 = 100.0 KiB. main keeps unitCount at 2 or more, so the divisor is never 0.
    std::printf("window with the units view: RSS %ld KiB at 1 unit, %ld KiB at %d units: %.1f KiB per unit\n", one,
                many, unitCount, double(many - one) / (unitCount - 1));
    return bench.boxes ? fail("a box was raised") : 0;
}

} // namespace

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    // atoi turns non-numeric text into 0. The clamps then raise rounds to 1 and units to 2, but
    // DELAY_MS is passed as is, so "x" means no delay.
    const auto number = [&](int index, int fallback) { return argc > index ? std::atoi(argv[index]) : fallback; };
    if (std::strcmp(mode, "ratio") == 0)
        return ratio(std::max(number(2, 7), 1), std::max(number(3, 16), 2), number(4, 20));
    if (std::strcmp(mode, "window") == 0)
        return window(std::max(number(2, 3), 1), std::max(number(3, 16), 2), number(4, 20));
    if (std::strcmp(mode, "memory") == 0)
        return memory(std::max(number(2, 64), 2));
    // A missing or unknown mode exits with 2, apart from a failed run's 1.
    std::fprintf(stderr, "usage: %s ratio [ROUNDS] [UNITS] [DELAY_MS] | window [ROUNDS] [UNITS] [DELAY_MS] | memory [UNITS]\n",
                 argv[0]);
    return 2;
}
