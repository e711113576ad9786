// The entry against modules that are missing, not loadable or lack entry
// points, and its options; each run is a child process.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Runs a command; its standard output lines, then "STATUS <exit status>".
Lines run(const std::string &command)
{
    Lines lines;
    FILE *out = popen(command.c_str(), "r");
    if (!out)
        return lines;
    std::array<char, 4096> buffer;
    while (std::fgets(buffer.data(), buffer.size(), out)) {
        std::string line = buffer.data();
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
    }
    const int status = pclose(out);
    lines.push_back("STATUS " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    return lines;
}

// The probe's diagnostics (and any sanitizer report) go to this test's own output.
Lines runProbe(const std::string &libraryPath, const std::string &arguments = {})
{
    return run("LD_LIBRARY_PATH='" + libraryPath + "' '" VK_STARTUP_PROBE "' " + arguments);
}

Lines startupFailed(const std::string &firstBox)
{
    return {"BOX VK-40RConfig|" + firstBox, "BOX VK-40RConfig|Ошибка загрузки DLL", "EXIT 1", "STATUS 1"};
}

TEST(Startup, NoModuleGivesBothBoxesAndExitsWithOne)
{
    EXPECT_EQ(runProbe(VK_EMPTY_DIR), startupFailed("Не найден wdapi1010.dll"));
}

TEST(Startup, AModuleTheLoaderRefusesIsNamedWithTheReason)
{
    const std::filesystem::path dir = VK_SCRATCH_DIR "/unloadable";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "wdapi1010.dll") << "not a shared object\n";
    const Lines lines = runProbe(dir.string());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("BOX VK-40RConfig|Не удалось загрузить wdapi1010.dll:\\n", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("wdapi1010.dll:\\n" VK_SCRATCH_DIR), std::string::npos) << "the loader's reason";
    const Lines rest = startupFailed("");
    EXPECT_EQ(Lines(lines.begin() + 1, lines.end()), Lines(rest.begin() + 1, rest.end()));
}

TEST(Startup, FirstMissingEntryPointInBindingOrderIsNamed)
{
    const char *names[] = {"WDU_TransferBulk", "WDU_Uninit",    "WDU_SetInterface", "OsEventCreate",
                           "OsEventClose",     "OsEventWait",   "OsEventSignal",    "OsEventReset",
                           "OsMutexCreate",    "OsMutexClose",  "OsMutexLock",      "OsMutexUnlock",
                           "Stat2Str",         "WDU_Init"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(runProbe(std::string(VK_BINDTEST_DIR) + "/" + name),
                  startupFailed(std::string("Не найден ") + name + " в wdapi1010.dll"));
    }
    // Names after the first missing one are never looked up.
    EXPECT_EQ(runProbe(std::string(VK_BINDTEST_DIR) + "/WDU_Uninit+OsEventCreate"),
              startupFailed("Не найден WDU_Uninit в wdapi1010.dll"));
}

TEST(Startup, CompleteModuleOpensTheWindow)
{
    EXPECT_EQ(runProbe(VK_VIRTUAL_DIR), (Lines{"WINDOW VK40RConfig|VK-40RConfig", "EXIT 0", "STATUS 0"}));
}

TEST(Startup, UnknownOptionIsAUsageError)
{
    EXPECT_EQ(runProbe(VK_VIRTUAL_DIR, "--frobnicate"), (Lines{"EXIT 2", "STATUS 2"}));
}

// Answered before the application object exists: no display is needed (the
// xcb platform without a display would abort the program).
TEST(Startup, HelpAndVersionNeedNoDisplay)
{
    const std::string program = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb LD_LIBRARY_PATH='" VK_EMPTY_DIR
                                "' '" VK_PROGRAM "' ";
    const Lines help = run(program + "--help 2>&1");
    ASSERT_GE(help.size(), 2u);
    EXPECT_EQ(help.front().rfind("Usage: vk40rconfig", 0), 0u) << help.front();
    EXPECT_EQ(help.back(), "STATUS 0");
    EXPECT_EQ(run(program + "--version 2>&1"), (Lines{"vk40rconfig " VK_VERSION, "STATUS 0"}));
}

// A read waiting for ever when the window closes: the process still ends,
// without waiting for it.
TEST(Closing, AReadInFlightDoesNotHoldTheProcess)
{
    EXPECT_EQ(run("LD_LIBRARY_PATH='" VK_VIRTUAL_DIR "' '" VK_CLOSE_PROBE "' 86400000 infinite"),
              (Lines{"CLOSE", "EXIT 0", "STATUS 0"}));
}

} // namespace
