// The entry against modules that lack entry points, run as child processes:
// the dynamic loader reads LD_LIBRARY_PATH only when a process starts.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> RunProbe(const std::string &libraryPath)
{
    const std::string command = "LD_LIBRARY_PATH='" + libraryPath + "' '" VK_STARTUP_PROBE "'";
    std::vector<std::string> lines;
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
    lines.push_back("STATUS " + std::to_string(status));
    return lines;
}

std::vector<std::string> MissingEntryPoint(const std::string &name)
{
    return {"BOX VK-40RConfig|Не найден " + name + " в wdapi1010.dll",
            "BOX VK-40RConfig|Ошибка загрузки DLL", "EXIT 0", "STATUS 0"};
}

TEST(Startup, NoModuleGivesBothBoxesAndNoWindow)
{
    EXPECT_EQ(RunProbe(VK_EMPTY_DIR),
              (std::vector<std::string>{"BOX VK-40RConfig|Не найден wdapi1010.dll",
                                        "BOX VK-40RConfig|Ошибка загрузки DLL", "EXIT 0", "STATUS 0"}));
}

TEST(Startup, FirstMissingEntryPointInBindingOrderIsNamed)
{
    const char *names[] = {"WDU_TransferBulk", "WDU_Uninit",    "WDU_SetInterface", "OsEventCreate",
                           "OsEventClose",     "OsEventWait",   "OsEventSignal",    "OsEventReset",
                           "OsMutexCreate",    "OsMutexClose",  "OsMutexLock",      "OsMutexUnlock",
                           "Stat2Str",         "WDU_Init"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(RunProbe(std::string(VK_BINDTEST_DIR) + "/" + name), MissingEntryPoint(name));
    }
    // Names after the first missing one are never looked up.
    EXPECT_EQ(RunProbe(std::string(VK_BINDTEST_DIR) + "/WDU_Uninit+OsEventCreate"),
              MissingEntryPoint("WDU_Uninit"));
}

TEST(Startup, CompleteModuleOpensTheWindow)
{
    EXPECT_EQ(RunProbe(VK_VIRTUAL_DIR),
              (std::vector<std::string>{"WINDOW VK40RConfig|VK-40RConfig", "EXIT 0", "STATUS 0"}));
}

} // namespace
