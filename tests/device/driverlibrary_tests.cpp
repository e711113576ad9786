// Binding the driver module: every entry point, or the first one missing in
// the binding order, or the loader's reason.
#include <gtest/gtest.h>

#include <string>

#include "device/driverlibrary.h"
#include "printers.h"

namespace {

// The order the entry points are bound in.
const char *const kBindOrder[] = {
    "WDU_TransferBulk", "WDU_Uninit", "WDU_SetInterface", "OsEventCreate", "OsEventClose",
    "OsEventWait", "OsEventSignal", "OsEventReset", "OsMutexCreate", "OsMutexClose",
    "OsMutexLock", "OsMutexUnlock", "Stat2Str", "WDU_Init",
};

std::string modulePath(const std::string &folder)
{
    return folder + "/" + kDriverLibraryFileName;
}

TEST(DriverLibrary, BindsEveryEntryPointOfACompleteModule)
{
    DriverLibrary library;
    const BindResult result = bindDriverLibrary(library, modulePath(VK_VIRTUAL_DIR).c_str());
    ASSERT_TRUE(result.ok()) << result.loaderError.toStdString() << result.missingEntryPoint.toStdString();
    EXPECT_TRUE(library.isBound());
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
    EXPECT_EQ(library.statusText(wdapi::kSuccess), QStringLiteral("Success"));
    EXPECT_EQ(library.statusText(wdapi::kTimeout), QStringLiteral("Time-out"));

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
    std::vector<Case> cases;
    for (const char *name : kBindOrder)
        cases.push_back({name, name});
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
    const BindResult result = bindDriverLibrary(library, "/nonexistent/wdapi1010.dll");
    EXPECT_EQ(int(result.outcome), int(BindResult::Outcome::NotLoadable));
    EXPECT_TRUE(result.loaderError.contains(QLatin1String("/nonexistent/wdapi1010.dll"))) << result.loaderError.toStdString();
    EXPECT_FALSE(library.isBound());
    EXPECT_EQ(library.module, nullptr);
}

} // namespace
