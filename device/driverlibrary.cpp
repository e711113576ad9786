/*
 * Finds, loads and binds the driver module at run time. programRunPath() reads the running
 * program's RUNPATH or RPATH from its dynamic section. driverLibraryFolders() turns that path and
 * LD_LIBRARY_PATH into absolute folders, and findDriverLibrary() takes the first regular file of
 * the name found in them. bindDriverLibrary() then opens the module with dlopen and looks up each
 * entry point with dlsym, stopping at the first one that is missing.
 */
#include "device/driverlibrary.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include "device/controlcharacters.h"

#include <QCoreApplication>

namespace {

// Its texts for Qt Linguist, in Russian (docs/translations.md).
struct DriverLibraryText {
    Q_DECLARE_TR_FUNCTIONS(DriverLibrary)
};

// The program's own RUNPATH (or its older RPATH), as linked.
QByteArray programRunPath()
{
    QByteArray runPath;
    // Returning 1 from the callback ends dl_iterate_phdr after the first object it reports, so the
    // paths of shared libraries are never read.
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) -> int {
            // The first object reported is the program itself: look at it alone.
            const ElfW(Dyn) *dynamic = nullptr;
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
                    dynamic = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            }
            if (!dynamic)
                return 1;
            ElfW(Addr) strings = 0;
            const ElfW(Dyn) *runPathEntry = nullptr;
            const ElfW(Dyn) *rPathEntry = nullptr;
            // The dynamic section ends with a DT_NULL entry; if both path tags are present,
            // DT_RUNPATH is chosen over DT_RPATH.
            for (const ElfW(Dyn) *entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
                if (entry->d_tag == DT_STRTAB)
                    strings = entry->d_un.d_ptr;
                else if (entry->d_tag == DT_RUNPATH)
                    runPathEntry = entry;
                else if (entry->d_tag == DT_RPATH)
                    rPathEntry = entry;
            }
            // The chosen entry holds an offset into the string table found under DT_STRTAB, and
            // the path text is read from there.
            const ElfW(Dyn) *chosen = runPathEntry ? runPathEntry : rPathEntry;
            if (!chosen || !strings)
                return 1;
            // The loader relocates this address in place on most targets, not on all.
            if (strings < info->dlpi_addr)
                strings += info->dlpi_addr;
            *static_cast<QByteArray *>(data) = reinterpret_cast<const char *>(strings + chosen->d_un.d_val);
            return 1;
        },
        &runPath);
    return runPath;
}

// The module's file in the search folders, or empty.
QString findDriverLibrary(const char *fileName)
{
    // The canonical folder of the running executable is what $ORIGIN stands for.
    const QString origin = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QStringList folders = driverLibraryFolders(qgetenv("LD_LIBRARY_PATH"), programRunPath(), origin);
    for (const QString &folder : folders) {
        // Folders are tried in order and the first regular file wins, so a copy in an
        // LD_LIBRARY_PATH folder is taken before one beside the program.
        const QString candidate = folder + QLatin1Char('/') + QString::fromLocal8Bit(fileName);
        struct stat info {};
        // Only a regular file: opening a named pipe of that name would block.
        if (::stat(QFile::encodeName(candidate).constData(), &info) == 0 && S_ISREG(info.st_mode))
            return candidate;
    }
    return {};
}

template <typename F>
bool bindEntryPoint(void *module, const char *name, F &slot, BindResult &result)
{
    // A null dlsym result records this name as missing and returns false, which ends the && chain
    // in bindDriverLibrary() at that name.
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
    // Stat2Str is null before a bind, and the module may also return a null or empty text; each of
    // these gives "?".
    const char *text = Stat2Str ? Stat2Str(status) : nullptr;
    // The module's own text reaches terminals and reports as it is.
    return text && *text ? escapeControlCharacters(QString::fromUtf8(text)) : QStringLiteral("?");
}

QStringList driverLibraryFolders(const QByteArray &libraryPath, const QByteArray &runPath, const QString &origin)
{
    QStringList folders;
    for (const QByteArray &entry : libraryPath.split(':')) {
        if (!entry.isEmpty())
            folders << QFile::decodeName(entry);
    }
    for (const QByteArray &entry : runPath.split(':')) {
        QString folder = QFile::decodeName(entry);
        // Example: with origin "/opt/t/bin", the RUNPATH "$ORIGIN/../lib:lib" gives
        // "/opt/t/bin/../lib", and "lib" is dropped as relative.
        folder.replace(QLatin1String("${ORIGIN}"), origin).replace(QLatin1String("$ORIGIN"), origin);
        // Other loader tokens ($LIB, $PLATFORM) are not ours to guess.
        if (!folder.isEmpty() && folder.startsWith(QLatin1Char('/')) && !folder.contains(QLatin1Char('$')))
            folders << folder;
    }
    return folders;
}

QString BindResult::failureText() const
{
    if (outcome == Outcome::EntryPointMissing)
        return DriverLibraryText::tr("Не найден %1 в wdapi1010.dll").arg(missingEntryPoint);
    // The loader words its reason in the locale's language, ending in the
    // system's own text for the error.
    const QString noSuchFile = QString::fromLocal8Bit(std::strerror(ENOENT));
    // An empty loaderError comes from a search that found no file. Otherwise the reason is matched
    // against both the localised ENOENT text and the English one.
    if (loaderError.isEmpty() || loaderError.contains(noSuchFile) || loaderError.contains(QLatin1String("No such file")))
        return DriverLibraryText::tr("Не найден wdapi1010.dll");
    // The file is there but the loader refused it: say why.
    return DriverLibraryText::tr("Не удалось загрузить wdapi1010.dll:\n%1").arg(escapeControlCharacters(loaderError));
}

BindResult bindDriverLibrary(DriverLibrary &library, const char *fileName)
{
    // Every pointer is cleared first, so entry points from an earlier bind never survive a failed
    // one.
    library = {};
    BindResult result;
    // A name with a slash skips the search and goes to dlopen as given. An empty path means the
    // search found nothing, and it is reported with no loaderError.
    const bool givenPath = std::strchr(fileName, '/') != nullptr;
    const QByteArray path = givenPath ? QByteArray(fileName) : QFile::encodeName(findDriverLibrary(fileName));
    if (path.isEmpty()) {
        result.outcome = BindResult::Outcome::NotLoadable;  // no reason: not found
        return result;
    }
    // RTLD_NOW resolves all of the module's symbols at load, so a missing dependency fails here,
    // with the loader's reason, rather than at a later call.
    library.module = dlopen(path.constData(), RTLD_NOW);
    if (!library.module) {
        const char *reason = dlerror();
        result.outcome = BindResult::Outcome::NotLoadable;
        result.loaderError = reason ? QString::fromLocal8Bit(reason) : QString();
        return result;
    }
    void *m = library.module;
    auto &lib = library;
    // WDU_Init is bound last, so isBound() holds only when every required entry point before it
    // was found as well.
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
    // The optional entry points are looked up after Bound is set; a null result leaves them null
    // and does not change the outcome.
    result.outcome = BindResult::Outcome::Bound;
    lib.WDU_GetDeviceIdentity =
        reinterpret_cast<wdapi::WDU_GetDeviceIdentity_t>(dlsym(m, "WDU_GetDeviceIdentity"));
    lib.WDU_GetUnopenedDevices =
        reinterpret_cast<wdapi::WDU_GetUnopenedDevices_t>(dlsym(m, "WDU_GetUnopenedDevices"));
    return result;
}

void unloadDriverLibrary(DriverLibrary &library)
{
    // dlclose is skipped when no module was loaded. The reset that follows makes isBound() false
    // in either case.
    if (library.module)
        dlclose(library.module);
    library = {};
}
