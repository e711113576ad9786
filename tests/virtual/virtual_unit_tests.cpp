// The virtual units as a person trying the tool meets them: vk40rctl runs on
// the virtual module, and the virtual-unit command plugs and unplugs units in
// running ones. Each test has a runtime folder of its own.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Result of one finished child process. exitCode stays -1 when the process timed out or crashed,
// so a test that expects 0 fails rather than passing on a default.
struct Outcome {
    int exitCode = -1;
    QString out, err;
};

// Lets gtest print a whole Outcome after a failed EXPECT, so the message shows the exit code,
// stdout and stderr together.
std::ostream &operator<<(std::ostream &stream, const Outcome &run)
{
    return stream << "exit " << run.exitCode << "\nstdout:\n"
                  << run.out.toStdString() << "stderr:\n"
                  << run.err.toStdString();
}

// Each test gets a fresh QTemporaryDir that serves as XDG_RUNTIME_DIR, so stored settings and
// sockets from one test never reach another.
class VirtualUnits : public testing::Test {
protected:
    // Created with the fixture and deleted with it, which takes the settings folder and any
    // sockets inside it along.
    QTemporaryDir runtimeDir;

    // The folder the tools keep their state and sockets in, under the runtime dir; tests check for
    // it and for the sockets inside it.
    QString Folder() const { return runtimeDir.path() + QStringLiteral("/vk40rconfig-virtual"); }
    QString SocketOf(const QProcess &process) const
    {
        // A running tool's control socket is named after its pid; for example, pid 4242 gives
        // <runtime>/vk40rconfig-virtual/4242.socket.
        return Folder() + QStringLiteral("/%1.socket").arg(process.processId());
    }

    QProcessEnvironment Environment(const QStringList &extra = {}) const
    {
        // Starts from the runner's environment, so everything else the tools need is still set.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("VK_VIRTUAL_ISOLATED")); // CTest's
        // Removed so the default unit count applies unless a test sets its own.
        environment.remove(QStringLiteral("VK_VIRTUAL_UNITS"));
        // Points the dynamic loader at VK_VIRTUAL_DIR, so the library the tools load comes from
        // there.
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(VK_VIRTUAL_DIR));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
        // Each extra entry is split at its first '=', so "A=b=c" sets A to "b=c". Entries override
        // the defaults above, and later entries override earlier ones.
        for (const QString &entry : extra)
            environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        return environment;
    }

    // Runs a program to completion with the test environment plus the extra entries, then collects
    // its output.
    Outcome Execute(const QString &program, const QStringList &arguments, const QStringList &environment = {}) const
    {
        QProcess process;
        process.setProcessEnvironment(Environment(environment));
        process.start(program, arguments);
        Outcome run;
        // There is a 60-second limit. On timeout the child is killed and reaped, and the Outcome
        // keeps exitCode -1 with "did not finish" as its stderr.
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            run.err = QStringLiteral("did not finish");
            return run;
        }
        // A crash counts as exit -1, because exitCode() carries no meaning after an abnormal exit.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    Outcome Cli(const QStringList &arguments, const QStringList &environment = {}) const
    {
        return Execute(QStringLiteral(VK_CLI), arguments, environment);
    }

    // The virtual-unit command always runs with the plain test environment; no extra variables can
    // be passed.
    Outcome VirtualUnit(const QStringList &arguments) const
    {
        return Execute(QStringLiteral(VK_VIRTUAL_UNIT), arguments);
    }

    // `vk40rctl watch` on a unit, running until stopped; returned once it has
    // read the unit (so it chose it) and its control socket is there.
    std::unique_ptr<QProcess> StartWatch(const QString &unit, const QStringList &environment = {}) const
    {
        // Owned through unique_ptr; if a test ends without Stop, the QProcess destructor kills the
        // watch.
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(Environment(environment));
        process->start(QStringLiteral(VK_CLI),
                       {QStringLiteral("watch"), QStringLiteral("--unit"), unit, QStringLiteral("--interval"),
                        QStringLiteral("200")});
        EXPECT_TRUE(process->waitForStarted());
        // Bounded so that a broken build fails rather than hangs.
        while (!process->canReadLine() && process->waitForReadyRead(30000)) {
        }
        // A first line on stdout shows the watch has read its unit. Stderr is printed if that line
        // never came. EXPECT is used instead of ASSERT so the process is still returned and can be
        // cleaned up.
        EXPECT_TRUE(process->canReadLine()) << process->readAllStandardError().toStdString();
        // Once the socket exists, the virtual-unit command can find this tool.
        EXPECT_TRUE(QFileInfo::exists(SocketOf(*process)));
        return process;
    }

    // Ends a watch and collects what it wrote. It is static because it uses no fixture state.
    static Outcome Stop(QProcess &process)
    {
        process.terminate(); // SIGTERM: vk40rctl ends its watch and lets the module go
        Outcome run;
        // Falls back to kill after 30 seconds, and the exit code then reads -1.
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // Reads one setting with `get`. On success it returns stdout with whitespace collapsed, such
    // as "modbus.address 1"; otherwise it returns "failed: " plus stderr, so a failed comparison
    // shows why.
    QString Get(const QString &key, const QStringList &environment = {}) const
    {
        const Outcome run = Cli({QStringLiteral("get"), key}, environment);
        return run.exitCode == 0 ? run.out.simplified() : QStringLiteral("failed: ") + run.err;
    }
};

// Valid counts give that many units. Text, 128, negatives and trailing junk fall back to one unit
// and print a warning. "0" is accepted with no units and no warning. The 03eb:6127 id is printed
// once per listed unit, so counting it gives the unit count.
TEST_F(VirtualUnits, VkVirtualUnitsSetsHowManyUnitsThereAre)
{
    struct Case {
        const char *value;
        int units;
        bool warned;
    } const cases[] = {{"3", 3, false}, {"0", 0, false}, {"abc", 1, true}, {"128", 1, true},
                       {"-1", 1, true},  {"2x", 1, true}};
    // Whether stderr holds this prefix is compared with Case::warned for each value.
    const QString warning = QStringLiteral("wdapi1010.dll (virtual): VK_VIRTUAL_UNITS=");
    for (const Case &c : cases) {
        const Outcome run = Cli({QStringLiteral("list")}, {QStringLiteral("VK_VIRTUAL_UNITS=") + c.value});
        EXPECT_EQ(run.exitCode, 0) << c.value << '\n' << run;
        EXPECT_EQ(run.out.count(QStringLiteral("03eb:6127")), c.units) << c.value << '\n' << run;
        EXPECT_EQ(run.err.contains(warning), c.warned) << c.value << '\n' << run;
        // Only the three-unit case checks naming: the third unit is VK40R-0003 on port 1-3.
        if (c.units == 3) {
            EXPECT_TRUE(run.out.contains(QStringLiteral("VK40R-0003, порт 1-3"))) << run;
        }
    }
}

// The README's session: what one run writes, the next one reads.
TEST_F(VirtualUnits, SettingsOutliveEachRunUntilReset)
{
    // The runtime dir is fresh, so the stored address starts at 1.
    EXPECT_EQ(Get(QStringLiteral("modbus.address")), QStringLiteral("modbus.address 1"));
    const Outcome set = Cli({QStringLiteral("set"), QStringLiteral("modbus.address=7")});
    ASSERT_EQ(set.exitCode, 0) << set;
    EXPECT_EQ(Get(QStringLiteral("modbus.address")), QStringLiteral("modbus.address 7"));
    // The second unit still reads 1 after the first was set to 7, so settings are stored per unit
    // and not shared.
    const QStringList twoUnits{QStringLiteral("VK_VIRTUAL_UNITS=2")};
    const Outcome second = Cli({QStringLiteral("get"), QStringLiteral("modbus.address"), QStringLiteral("--unit"),
                            QStringLiteral("VK40R-0002")},
                           twoUnits);
    EXPECT_EQ(second.out.simplified(), QStringLiteral("modbus.address 1")) << "kept by serial number\n" << second;

    // reset drops the stored settings, so the next run reads 1 again.
    const Outcome reset = VirtualUnit({QStringLiteral("reset")});
    EXPECT_EQ(reset.exitCode, 0) << reset;
    EXPECT_EQ(Get(QStringLiteral("modbus.address")), QStringLiteral("modbus.address 1"));
}

TEST_F(VirtualUnits, IsolatedRunsKeepNothing)
{
    // With VK_VIRTUAL_ISOLATED set, a written address is not seen by the next run, and no state
    // folder is created.
    const QStringList isolated{QStringLiteral("VK_VIRTUAL_ISOLATED=1")};
    ASSERT_EQ(Cli({QStringLiteral("set"), QStringLiteral("modbus.address=7")}, isolated).exitCode, 0);
    EXPECT_EQ(Get(QStringLiteral("modbus.address"), isolated), QStringLiteral("modbus.address 1"));
    EXPECT_FALSE(QFileInfo::exists(Folder()));
}

TEST_F(VirtualUnits, UnitsArePluggedAndUnpluggedInARunningWatch)
{
    // The watch is on the second of two units, so unplugging that unit ends it.
    std::unique_ptr<QProcess> watch = StartWatch(QStringLiteral("VK40R-0002"), {QStringLiteral("VK_VIRTUAL_UNITS=2")});
    // How the virtual-unit command names a running tool in its output.
    const QString tool = QStringLiteral("vk40rctl (pid %1)").arg(watch->processId());

    // plug with no unit named adds the next serial and port after the existing ones: 0003 at 1-3
    // here.
    Outcome run = VirtualUnit({QStringLiteral("plug")});
    EXPECT_EQ(run.out, QStringLiteral("plugged VK40R-0003 at port 1-3 into %1\n").arg(tool)) << run;
    run = VirtualUnit({QStringLiteral("list")});
    EXPECT_EQ(run.out, tool + QStringLiteral(": 3 units\n"
                                             "  VK40R-0001       port 1-1\n"
                                             "  VK40R-0002       port 1-2\n"
                                             "  VK40R-0003       port 1-3\n"))
        << run;
    run = VirtualUnit({QStringLiteral("unplug"), QStringLiteral("VK40R-0002")});
    EXPECT_EQ(run.exitCode, 0) << run;

    // The watched unit left: the watch says so and ends as for a missing unit.
    ASSERT_TRUE(watch->waitForFinished(30000));
    const QString watchErrors = QString::fromUtf8(watch->readAllStandardError());
    EXPECT_EQ(watch->exitCode(), 3) << watchErrors.toStdString();
    EXPECT_TRUE(watchErrors.contains(QStringLiteral("отсоединено"))) << watchErrors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(SocketOf(*watch))) << "the socket goes with the session";
    // With no tool left running, list exits 3.
    EXPECT_EQ(VirtualUnit({QStringLiteral("list")}).exitCode, 3);
}

TEST_F(VirtualUnits, SeveralRunningToolsAreToldApartByPid)
{
    // Two watches on unit "1", each with the default single unit.
    std::unique_ptr<QProcess> first = StartWatch(QStringLiteral("1"));
    std::unique_ptr<QProcess> second = StartWatch(QStringLiteral("1"));
    const QString firstPid = QString::number(first->processId());

    const Outcome list = VirtualUnit({QStringLiteral("list")});
    EXPECT_EQ(list.out.count(QStringLiteral(": 1 unit\n")), 2) << list;
    // Without --pid, plug cannot choose between the two running tools, so it exits 2.
    const Outcome ambiguous = VirtualUnit({QStringLiteral("plug")});
    EXPECT_EQ(ambiguous.exitCode, 2) << ambiguous;
    EXPECT_TRUE(ambiguous.err.contains(QStringLiteral("choose one with --pid"))) << ambiguous;
    // --pid, given before the subcommand, targets only the first watch, which gains VK40R-0002 at
    // port 1-2.
    const Outcome chosen = VirtualUnit({QStringLiteral("--pid"), firstPid, QStringLiteral("plug")});
    EXPECT_EQ(chosen.out, QStringLiteral("plugged VK40R-0002 at port 1-2 into vk40rctl (pid %1)\n").arg(firstPid))
        << chosen;
    const Outcome after = VirtualUnit({QStringLiteral("list")});
    EXPECT_TRUE(after.out.contains(QStringLiteral("vk40rctl (pid %1): 2 units").arg(firstPid))) << after;

    // Both watches exit 0 on SIGTERM, unlike the unplugged watch, which exited 3.
    EXPECT_EQ(Stop(*first).exitCode, 0);
    EXPECT_EQ(Stop(*second).exitCode, 0);
}

// A tool that ran through another's write stores only what it changed itself.
TEST_F(VirtualUnits, ARunDoesNotUndoAnotherRunsSettings)
{
    // A watch is running on unit 1 while a separate run writes address 5.
    std::unique_ptr<QProcess> watch = StartWatch(QStringLiteral("1"));
    const Outcome set = Cli({QStringLiteral("set"), QStringLiteral("modbus.address=5")});
    ASSERT_EQ(set.exitCode, 0) << set;
    const Outcome stopped = Stop(*watch); // stores the counters it moved
    EXPECT_EQ(stopped.exitCode, 0) << stopped;
    // The watch stopped after the set, yet the address is still 5, so its stop did not write back
    // an older address.
    EXPECT_EQ(Get(QStringLiteral("modbus.address")), QStringLiteral("modbus.address 5"));
}

} // namespace
