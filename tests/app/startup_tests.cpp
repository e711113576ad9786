// The entry against modules that are missing, not loadable or lack entry
// points, and its options; each run is a child process.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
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

// The probe's diagnostics (and any sanitizer report) go to this test's own
// output. Its texts are Russian unless locale says otherwise.
Lines runProbe(const std::string &libraryPath, const std::string &arguments = {},
               const std::string &locale = "LANGUAGE=ru")
{
    return run("env " + locale + " LD_LIBRARY_PATH='" + libraryPath + "' '" VK_STARTUP_PROBE "' " + arguments);
}

const char kWindowShown[] = "WINDOW VK40RConfig|VK-40RConfig|io.github.vk40rconfig|&Применить|Отмена";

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
    EXPECT_EQ(runProbe(VK_VIRTUAL_DIR), (Lines{kWindowShown, "EXIT 0", "STATUS 0"}));
}

// Russian under a Russian locale and the C locale, English under any other;
// Qt's own texts (its dialogs' buttons) in the same language.
TEST(Startup, TheWindowSpeaksTheLanguageOfTheLocale)
{
    const std::string russian = "WINDOW VK40RConfig|VK-40RConfig|io.github.vk40rconfig|&Применить|Отмена";
    const std::string english = "WINDOW VK40RConfig|VK-40RConfig|io.github.vk40rconfig|&Apply|Cancel";
    const struct {
        const char *locale;
        const std::string &shown;
    } cases[] = {
        {"LANG=C", russian},
        {"LANG=C.UTF-8", russian},
        {"LANG=POSIX", russian},
        {"LANG=ru_RU.UTF-8", russian},
        {"LANG=en_US.UTF-8", english},
        {"LANG=de_DE.UTF-8", english},
        {"LANG=ru_RU.UTF-8 LC_MESSAGES=en_GB.UTF-8", english},
        {"LANG=en_US.UTF-8 LC_ALL=ru_RU.UTF-8", russian},
        {"LANG=ru_RU.UTF-8 LANGUAGE=en_US:ru", english},
        {"LANG=C LANGUAGE=en_US", russian},  // gettext too reads no LANGUAGE under C
        {"LANG=C.UTF-8 LANGUAGE=en_US", english},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(runProbe(VK_VIRTUAL_DIR, {}, std::string("-u LANGUAGE -u LC_ALL -u LC_MESSAGES ") + c.locale),
                  (Lines{c.shown, "EXIT 0", "STATUS 0"}));
    }
}

// The loader reads an empty entry of LD_LIBRARY_PATH as the working
// directory; the program never does. A complete module sits in the working
// directory here: were it loaded, the window would open.
TEST(Startup, AnEmptyLibraryPathEntryIsNotTheWorkingDirectory)
{
    const std::filesystem::path dir = VK_SCRATCH_DIR "/working";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(VK_VIRTUAL_DIR "/wdapi1010.dll", dir / "wdapi1010.dll",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string inDir = "cd '" + dir.string() + "' && ";
    for (const char *libraryPath : {":", "::", ":" VK_EMPTY_DIR ":"}) {
        SCOPED_TRACE(libraryPath);
        EXPECT_EQ(run(inDir + "LD_LIBRARY_PATH='" + std::string(libraryPath) + "' '" VK_STARTUP_PROBE "'"),
                  startupFailed("Не найден wdapi1010.dll"));
    }
    EXPECT_EQ(run(inDir + "LD_LIBRARY_PATH='::" VK_VIRTUAL_DIR ":' '" VK_STARTUP_PROBE "'"),
              (Lines{kWindowShown, "EXIT 0", "STATUS 0"}));
}

TEST(Startup, UnknownOptionIsAUsageError)
{
    EXPECT_EQ(runProbe(VK_VIRTUAL_DIR, "--frobnicate"), (Lines{"EXIT 2", "STATUS 2"}));
}

// Answered before the window's application exists: no display is needed
// (the xcb platform without a display would abort the program). The usage
// text is in the locale's language.
TEST(Startup, HelpAndVersionNeedNoDisplay)
{
    const std::string program = "env -u DISPLAY -u WAYLAND_DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES "
                                "QT_QPA_PLATFORM=xcb LD_LIBRARY_PATH='" VK_EMPTY_DIR "' ";
    for (const auto &[locale, usage] : {std::pair{"LANG=C", "Использование: vk40rconfig [--help] [--version] [ФАЙЛ]"},
                                        std::pair{"LANG=en_US.UTF-8", "Usage: vk40rconfig [--help] [--version] [FILE]"}}) {
        SCOPED_TRACE(locale);
        const Lines help = run(program + locale + " '" VK_PROGRAM "' --help 2>&1");
        ASSERT_GE(help.size(), 2u);
        EXPECT_EQ(help.front(), usage);
        EXPECT_EQ(help.back(), "STATUS 0");
        EXPECT_EQ(run(program + locale + " '" VK_PROGRAM "' --version 2>&1"), (Lines{"vk40rconfig " VK_VERSION, "STATUS 0"}));
    }
}

std::filesystem::path writeScratchFile(const std::string &name, const std::string &text)
{
    const std::filesystem::path dir = VK_SCRATCH_DIR "/files";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name) << text;
    return dir / name;
}

// vk40rconfig FILE: the file's values in the window once the unit's own are,
// for the user to review and apply.
TEST(Startup, ASettingsFileNamedOnTheCommandLineFillsTheWindow)
{
    const std::filesystem::path file = writeScratchFile("unit.vk40r.json", R"({
  "format": "vk40r-settings", "format_version": 1,
  "device": {"vendor_id": "03eb", "product_id": "6127"},
  "settings": {"modbus.address": 7, "modbus.parity": "нечет"}
})");
    for (const std::string &arguments : {"'" + file.string() + "'", "-- '" + file.string() + "'"}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(runProbe(VK_VIRTUAL_DIR, arguments, "LANGUAGE=ru VK_PROBE_WAIT_LOADED=1"),
                  (Lines{kWindowShown, "LOADED 7|нечет|enabled", "EXIT 0", "STATUS 0"}));
    }
}

// A file that cannot be loaded is said at once; the window still opens.
TEST(Startup, ASettingsFileThatCannotBeLoadedIsSaidAtOnce)
{
    const std::filesystem::path broken = writeScratchFile("broken.vk40r.json", "{\"format\": \"vk40r-settings\",,}");
    const std::string missing = VK_SCRATCH_DIR "/files/missing.vk40r.json";
    for (const std::string &path : {broken.string(), missing}) {
        SCOPED_TRACE(path);
        const Lines lines = runProbe(VK_VIRTUAL_DIR, "'" + path + "'");
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0].rfind("BOX Загрузка настроек|" + path + ": ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("\\nНастройки не загружены."), std::string::npos) << lines[0];
        EXPECT_EQ(Lines(lines.begin() + 1, lines.end()), (Lines{kWindowShown, "EXIT 0", "STATUS 0"}));
    }
}

TEST(Startup, OnlyOneSettingsFile)
{
    EXPECT_EQ(runProbe(VK_VIRTUAL_DIR, "a.vk40r.json b.vk40r.json"), (Lines{"EXIT 2", "STATUS 2"}));
}

// A read waiting for ever when the window closes: the process still ends,
// without waiting for it.
TEST(Closing, AReadInFlightDoesNotHoldTheProcess)
{
    EXPECT_EQ(run("LD_LIBRARY_PATH='" VK_VIRTUAL_DIR "' '" VK_CLOSE_PROBE "' 86400000 infinite"),
              (Lines{"CLOSE", "EXIT 0", "STATUS 0"}));
}

} // namespace
