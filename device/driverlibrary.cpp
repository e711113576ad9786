#include "device/driverlibrary.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>

namespace {

template <typename F>
bool bindEntryPoint(void *module, const char *name, F &slot, BindResult &result)
{
    slot = reinterpret_cast<F>(dlsym(module, name));
    if (slot)
        return true;
    result.outcome = BindResult::Outcome::EntryPointMissing;
    result.missingEntryPoint = QLatin1String(name);
    return false;
}

} // namespace

QString DriverLibrary::statusText(wdapi::Status status) const
{
    const char *text = Stat2Str ? Stat2Str(status) : nullptr;
    return text && *text ? QString::fromUtf8(text) : QStringLiteral("?");
}

QString BindResult::failureText() const
{
    if (outcome == Outcome::EntryPointMissing)
        return QStringLiteral("Не найден %1 в wdapi1010.dll").arg(missingEntryPoint);
    // The loader words its reason in the locale's language, ending in the
    // system's own text for the error.
    const QString noSuchFile = QString::fromLocal8Bit(std::strerror(ENOENT));
    if (loaderError.isEmpty() || loaderError.contains(noSuchFile) || loaderError.contains(QLatin1String("No such file")))
        return QStringLiteral("Не найден wdapi1010.dll");
    // The file is there but the loader refused it: say why.
    return QStringLiteral("Не удалось загрузить wdapi1010.dll:\n%1").arg(loaderError);
}

BindResult bindDriverLibrary(DriverLibrary &library, const char *fileName)
{
    library = {};
    BindResult result;
    library.module = dlopen(fileName, RTLD_NOW);
    if (!library.module) {
        const char *reason = dlerror();
        result.outcome = BindResult::Outcome::NotLoadable;
        result.loaderError = reason ? QString::fromLocal8Bit(reason) : QString();
        return result;
    }
    void *m = library.module;
    auto &lib = library;
    const bool bound = bindEntryPoint(m, "WDU_TransferBulk", lib.WDU_TransferBulk, result)
        && bindEntryPoint(m, "WDU_Uninit", lib.WDU_Uninit, result)
        && bindEntryPoint(m, "WDU_SetInterface", lib.WDU_SetInterface, result)
        && bindEntryPoint(m, "OsEventCreate", lib.OsEventCreate, result)
        && bindEntryPoint(m, "OsEventClose", lib.OsEventClose, result)
        && bindEntryPoint(m, "OsEventWait", lib.OsEventWait, result)
        && bindEntryPoint(m, "OsEventSignal", lib.OsEventSignal, result)
        && bindEntryPoint(m, "OsEventReset", lib.OsEventReset, result)
        && bindEntryPoint(m, "OsMutexCreate", lib.OsMutexCreate, result)
        && bindEntryPoint(m, "OsMutexClose", lib.OsMutexClose, result)
        && bindEntryPoint(m, "OsMutexLock", lib.OsMutexLock, result)
        && bindEntryPoint(m, "OsMutexUnlock", lib.OsMutexUnlock, result)
        && bindEntryPoint(m, "Stat2Str", lib.Stat2Str, result)
        && bindEntryPoint(m, "WDU_Init", lib.WDU_Init, result);
    if (!bound)
        return result;
    result.outcome = BindResult::Outcome::Bound;
    lib.WDU_GetDeviceIdentity =
        reinterpret_cast<wdapi::WDU_GetDeviceIdentity_t>(dlsym(m, "WDU_GetDeviceIdentity"));
    lib.WDU_GetUnopenedDevices =
        reinterpret_cast<wdapi::WDU_GetUnopenedDevices_t>(dlsym(m, "WDU_GetUnopenedDevices"));
    return result;
}

void unloadDriverLibrary(DriverLibrary &library)
{
    if (library.module)
        dlclose(library.module);
    library = {};
}
