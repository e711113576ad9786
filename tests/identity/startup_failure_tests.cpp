// Start-up failures of the window program, as child processes (the loader
// reads LD_LIBRARY_PATH only when a process starts): each shows its boxes,
// the loader's own reason when the file is there but cannot be loaded, and
// ends the process with status 1.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct Outcome {
    QStringList lines;
    int exitCode = -1;
};

Outcome runProbe(const QString &libraryPath)
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryPath);
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(VK_STARTUP_PROBE), {});
    Outcome outcome;
    if (!probe.waitForFinished(60000))
        return outcome;
    outcome.lines = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    outcome.exitCode = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
    return outcome;
}

TEST(StartupFailure, EachFailureShowsItsBoxesAndEndsWithStatusOne)
{
    QTemporaryDir empty;
    QTemporaryDir broken;
    ASSERT_TRUE(empty.isValid() && broken.isValid());
    {
        // There, but no shared object: the loader says why.
        QFile file(QDir(broken.path()).filePath(QStringLiteral("wdapi1010.dll")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a module\n");
    }
    struct Case {
        const char *name;
        QString libraryPath;
        QString firstBox;  // the text starts with this
    };
    const Case cases[] = {
        {"missing", empty.path(), "BOX VK-40RConfig|Не найден wdapi1010.dll"},
        {"not loadable", broken.path(), "BOX VK-40RConfig|Не удалось загрузить wdapi1010.dll:\\n"},
        {"incomplete", QStringLiteral(VK_BINDTEST_DIR "/WDU_Init"), "BOX VK-40RConfig|Не найден WDU_Init в wdapi1010.dll"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = runProbe(c.libraryPath);
        ASSERT_EQ(outcome.lines.size(), 3) << outcome.lines.join('\n').toStdString();
        EXPECT_TRUE(outcome.lines[0].startsWith(c.firstBox)) << outcome.lines[0].toStdString();
        EXPECT_EQ(outcome.lines[1], "BOX VK-40RConfig|Ошибка загрузки DLL");
        EXPECT_EQ(outcome.lines[2], "EXIT 1");
        EXPECT_EQ(outcome.exitCode, 1);
    }
    // The loader's reason names the file and what is wrong with it.
    const Outcome outcome = runProbe(broken.path());
    ASSERT_FALSE(outcome.lines.isEmpty());
    EXPECT_TRUE(outcome.lines[0].contains("wdapi1010.dll:") && outcome.lines[0].contains(broken.path()))
        << outcome.lines[0].toStdString();
}

// A module without the optional entry points starts the window as any other.
TEST(StartupFailure, ModuleWithoutOptionalEntryPointsStarts)
{
    const Outcome outcome = runProbe(QStringLiteral(VK_NO_IDENTITY_DIR));
    EXPECT_EQ(outcome.lines, QStringList{"EXIT 0"});
    EXPECT_EQ(outcome.exitCode, 0);
}

} // namespace
