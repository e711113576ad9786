// Binding the driver module: every entry point, or the first one missing in
// the binding order, or the loader's reason.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "device/driverlibrary.h"
#include "printers.h"

namespace {

// The order the entry points are bound in.
const char *const kBindOrder[] = {
    "WDU_TransferBulk", "WDU_Uninit", "WDU_SetInterface", "OsEventCreate", "OsEventClose",
    "OsEventWait", "OsEventSignal", "OsEventReset", "OsMutexCreate", "OsMutexClose",
    "OsMutexLock", "OsMutexUnlock", "Stat2Str", "WDU_Init",
};

// The module's file name inside the given folder. VK_VIRTUAL_DIR holds a complete module, and
// VK_BINDTEST_DIR holds one folder per test module.
std::string modulePath(const std::string &folder)
{
    return folder + "/" + kDriverLibraryFileName;
}

TEST(DriverLibrary, BindsEveryEntryPointOfACompleteModule)
{
    DriverLibrary library;
    // Binding a complete module must set every entry point, and isBound.
    const BindResult result = bindDriverLibrary(library, modulePath(VK_VIRTUAL_DIR).c_str());
    ASSERT_TRUE(result.ok()) << result.loaderError.toStdString() << result.missingEntryPoint.toStdString();
    EXPECT_TRUE(library.isBound());
    // One pointer per entry point, listed in kBindOrder's order; none may be null.
    const void *entries[] = {
        reinterpret_cast<void *>(library.WDU_TransferBulk), reinterpret_cast<void *>(library.WDU_Uninit),
        reinterpret_cast<void *>(library.WDU_SetInterface), reinterpret_cast<void *>(library.OsEventCreate),
        reinterpret_cast<void *>(library.OsEventClose), reinterpret_cast<void *>(library.OsEventWait),
        reinterpret_cast<void *>(library.OsEventSignal), reinterpret_cast<void *>(library.OsEventReset),
        reinterpret_cast<void *>(library.OsMutexCreate), reinterpret_cast<void *>(library.OsMutexClose),
        reinterpret_cast<void *>(library.OsMutexLock), reinterpret_cast<void *>(library.OsMutexUnlock),
        reinterpret_cast<void *>(library.Stat2Str), reinterpret_cast<void *>(library.WDU_Init),
    };
    for (const void *entry : entries)
        EXPECT_NE(entry, nullptr);
    // statusText is answered through Stat2Str while the module is bound.
    EXPECT_EQ(library.statusText(wdapi::kSuccess), QStringLiteral("Success"));
    EXPECT_EQ(library.statusText(wdapi::kTimeout), QStringLiteral("Time-out"));

    // After unloading, the module handle is null and isBound is false. statusText still answers,
    // with "?".
    unloadDriverLibrary(library);
    EXPECT_FALSE(library.isBound());
    EXPECT_EQ(library.module, nullptr);
    EXPECT_EQ(library.statusText(wdapi::kSuccess), QStringLiteral("?"));  // never empty
}

TEST(DriverLibrary, ReportsTheFirstMissingEntryPoint)
{
    struct Case {
        std::string folder;
        const char *missing;
    };
    // Each folder is named after one entry point and is expected to lack just that one, so binding
    // stops there and names it.
    std::vector<Case> cases;
    for (const char *name : kBindOrder)
        cases.push_back({name, name});
    // A folder lacking two entry points reports only the first of them in binding order.
    cases.push_back({"WDU_Uninit+OsEventCreate", "WDU_Uninit"});  // names after it are never looked up
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        DriverLibrary library;
        const BindResult result = bindDriverLibrary(library, modulePath(VK_BINDTEST_DIR "/" + c.folder).c_str());
        EXPECT_EQ(int(result.outcome), int(BindResult::Outcome::EntryPointMissing));
        EXPECT_EQ(result.missingEntryPoint, QLatin1String(c.missing));
        EXPECT_FALSE(library.isBound());
        EXPECT_NE(library.module, nullptr);  // loaded, and left loaded
        unloadDriverLibrary(library);
    }
}

TEST(DriverLibrary, ModuleThatCannotBeLoaded)
{
    DriverLibrary library;
    // The loader's message must contain the path that was tried.
    const BindResult result = bindDriverLibrary(library, "/nonexistent/wdapi1010.dll");
    EXPECT_EQ(int(result.outcome), int(BindResult::Outcome::NotLoadable));
    EXPECT_TRUE(result.loaderError.contains(QLatin1String("/nonexistent/wdapi1010.dll"))) << result.loaderError.toStdString();
    EXPECT_FALSE(library.isBound());
    EXPECT_EQ(library.module, nullptr);
}

// The loader reads an empty entry as the working directory; the module is
// never looked for there.
TEST(DriverLibrary, SearchFoldersSkipEmptyEntries)
{
    // driverLibraryFolders yields LD_LIBRARY_PATH entries, then RUNPATH entries. A relative
    // LD_LIBRARY_PATH entry is kept. A RUNPATH entry is kept only when $ORIGIN or ${ORIGIN}
    // expansion leaves an absolute path. Entries holding other loader tokens are dropped.
    const QString origin = QStringLiteral("/opt/vk/bin");
    const struct {
        const char *name;
        QByteArray libraryPath;
        QByteArray runPath;
        QStringList folders;
    } cases[] = {
        {"nothing", "", "", {}},
        {"empty entries only", "::", ":", {}},
        {"empty entries around others", ":/a::/b:", "", {"/a", "/b"}},
        {"relative entry given by the user", "build/virtual", "", {"build/virtual"}},
        {"build tree: beside the program", "", "$ORIGIN", {"/opt/vk/bin"}},
        {"installed: its private folder", "/v", "$ORIGIN/../lib/vk40rconfig", {"/v", "/opt/vk/bin/../lib/vk40rconfig"}},
        {"braced origin", "", "${ORIGIN}/m", {"/opt/vk/bin/m"}},
        {"empty and relative RUNPATH entries", "", ":$ORIGIN::lib:.", {"/opt/vk/bin"}},
        {"other loader tokens", "", "/usr/$LIB/x:/ok", {"/ok"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(driverLibraryFolders(c.libraryPath, c.runPath, origin), c.folders);
    }
    // Where the program's folder is not known, $ORIGIN means nothing.
    EXPECT_EQ(driverLibraryFolders("", "$ORIGIN:/ok", QString()), QStringList{"/ok"});
}

// The bare name as the programs bind it, against a working directory that
// holds a file of the module's name: with only empty entries nothing is
// found; a named pipe of that name is passed over, never opened.
TEST(DriverLibrary, BareNameIsNeverLookedForInTheWorkingDirectory)
{
    // A file of the module's name in the folder that becomes the working directory, and a named
    // pipe of that name in another folder.
    QTemporaryDir folder;
    QFile planted(folder.filePath(kDriverLibraryFileName));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write("planted in the working directory\n");
    planted.close();
    QTemporaryDir fifoFolder;
    // Opening a named pipe for reading blocks until some process writes to it. The test therefore
    // shows the bind passes it over.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoFolder.filePath(kDriverLibraryFileName)).constData(), 0600), 0);

    // The environment and the working directory are saved here and restored at the end, so later
    // tests see them unchanged.
    const QByteArray savedPath = qgetenv("LD_LIBRARY_PATH");
    const QString savedFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    const struct {
        const char *name;
        QByteArray libraryPath;
        bool bound;
    } cases[] = {
        {"empty entries", ":", false},
        {"unset", {}, false},
        {"empty entries and a named pipe", "::" + QFile::encodeName(fifoFolder.path()) + ":", false},
        {"empty entries around the module's folder", ":" VK_VIRTUAL_DIR ":", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A null QByteArray ({}) means unset, which differs from an empty but set value.
        if (c.libraryPath.isNull())
            qunsetenv("LD_LIBRARY_PATH");
        else
            qputenv("LD_LIBRARY_PATH", c.libraryPath);
        DriverLibrary library;
        // With no path given, bindDriverLibrary looks for the module by its bare name.
        const BindResult result = bindDriverLibrary(library);
        EXPECT_EQ(result.ok(), c.bound) << result.loaderError.toStdString();
        if (!c.bound) {
            // A module not found anywhere gives this failure text, which names the module file.
            EXPECT_EQ(result.failureText(), QStringLiteral("Не найден wdapi1010.dll"));
        }
        unloadDriverLibrary(library);
    }
    QDir::setCurrent(savedFolder);
    if (savedPath.isNull())
        qunsetenv("LD_LIBRARY_PATH");
    else
        qputenv("LD_LIBRARY_PATH", savedPath);
}

} // namespace
