/*
 * Loads wdapi1010.dll with dlopen and fills the shared DriverLibrary table with each entry point
 * the program calls. Binding stops at the first name the module lacks, so later slots stay null.
 * Every failure is shown through ShowMessage and makes BindDriverLibrary return false.
 */
#include <dlfcn.h>

#include "app/application.h"
#include "ui/messagebox.h"
#include "usb/driverlibrary.h"

namespace {

template <typename F>
bool Bind(void *module, const char *name, F &slot)
{
    // The result is cast to the slot's own function-pointer type, so one template serves every
    // entry point.
    slot = reinterpret_cast<F>(dlsym(module, name));
    if (slot)
        return true;
    ShowMessage(QStringLiteral("Не найден %1 в wdapi1010.dll").arg(QLatin1String(name)));
    return false;
}

} // namespace

bool BindDriverLibrary()
{
    auto &lib = DriverLibrary;
    // Resets every slot, so a failed bind leaves no pointer from an earlier attempt behind.
    lib = {};
    // RTLD_NOW resolves the module's own symbols at load, so an incomplete module fails here
    // rather than at a later call.
    lib.Module = dlopen("wdapi1010.dll", RTLD_NOW);
    if (!lib.Module) {
        ShowMessage(QStringLiteral("Не найден wdapi1010.dll"));
        return false;
    }
    void *m = lib.Module;
    // The order is fixed: the first name missing is the one reported.
    return Bind(m, "WDU_TransferBulk", lib.WDU_TransferBulk)
        && Bind(m, "WDU_Uninit", lib.WDU_Uninit)
        && Bind(m, "WDU_SetInterface", lib.WDU_SetInterface)
        && Bind(m, "OsEventCreate", lib.OsEventCreate)
        && Bind(m, "OsEventClose", lib.OsEventClose)
        && Bind(m, "OsEventWait", lib.OsEventWait)
        && Bind(m, "OsEventSignal", lib.OsEventSignal)
        && Bind(m, "OsEventReset", lib.OsEventReset)
        && Bind(m, "OsMutexCreate", lib.OsMutexCreate)
        && Bind(m, "OsMutexClose", lib.OsMutexClose)
        && Bind(m, "OsMutexLock", lib.OsMutexLock)
        && Bind(m, "OsMutexUnlock", lib.OsMutexUnlock)
        && Bind(m, "Stat2Str", lib.Stat2Str)
        && Bind(m, "WDU_Init", lib.WDU_Init);
}
