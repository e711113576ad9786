// The driver module "wdapi1010.dll": looked up as the dynamic loader would
// (LD_LIBRARY_PATH, then the executable's RUNPATH), but never in the working
// directory, and bound entry point by entry point. Fixed once bound; read
// from any thread.
#pragma once

#include <QString>
#include <QStringList>

#include "usb/wdapi.h"

struct DriverLibrary {
    void *module = nullptr;
    wdapi::WDU_TransferBulk_t WDU_TransferBulk = nullptr;
    wdapi::WDU_Uninit_t WDU_Uninit = nullptr;
    wdapi::WDU_SetInterface_t WDU_SetInterface = nullptr;
    wdapi::OsEventCreate_t OsEventCreate = nullptr;
    wdapi::OsEventClose_t OsEventClose = nullptr;
    wdapi::OsEventWait_t OsEventWait = nullptr;
    wdapi::OsEventSignal_t OsEventSignal = nullptr;
    wdapi::OsEventReset_t OsEventReset = nullptr;
    wdapi::OsMutexCreate_t OsMutexCreate = nullptr;
    wdapi::OsMutexClose_t OsMutexClose = nullptr;
    wdapi::OsMutexLock_t OsMutexLock = nullptr;
    wdapi::OsMutexUnlock_t OsMutexUnlock = nullptr;
    wdapi::Stat2Str_t Stat2Str = nullptr;
    wdapi::WDU_Init_t WDU_Init = nullptr;
    // Optional: null when the module lacks them (units are then known by
    // their order only, and no access problem is reported).
    wdapi::WDU_GetDeviceIdentity_t WDU_GetDeviceIdentity = nullptr;
    wdapi::WDU_GetUnopenedDevices_t WDU_GetUnopenedDevices = nullptr;

    bool isBound() const { return WDU_Init != nullptr; }
    // The module's own description of a status, never empty.
    QString statusText(wdapi::Status status) const;
};

inline constexpr char kDriverLibraryFileName[] = "wdapi1010.dll";

struct BindResult {
    enum class Outcome { Bound, NotLoadable, EntryPointMissing };
    Outcome outcome = Outcome::NotLoadable;
    QString loaderError;      // the dynamic loader's reason, for NotLoadable
    QString missingEntryPoint; // the first name not found, for EntryPointMissing

    bool ok() const { return outcome == Outcome::Bound; }
    // What the failure means to the user, as both programs say it.
    QString failureText() const;
};

// The folders the module is looked for in, in order: the entries of
// libraryPath (LD_LIBRARY_PATH), then those of runPath (the program's RUNPATH)
// with $ORIGIN read as origin, the program's folder: beside the program in
// the build tree, its private folder when installed. The loader reads an
// empty entry as the working directory, where anyone may have left a file of
// that name; here empty entries, and relative ones of runPath, are skipped.
QStringList driverLibraryFolders(const QByteArray &libraryPath, const QByteArray &runPath, const QString &origin);

// Loads the module and binds the entry points in a fixed order; the first
// missing name is the one reported. A fileName with a slash is loaded as it
// is; a bare one is looked for in driverLibraryFolders() for this process,
// and the first regular file of that name is the one loaded. A failed bind keeps the module loaded.
// The optional entry points are looked up after the required ones and never
// fail the bind.
[[nodiscard]] BindResult bindDriverLibrary(DriverLibrary &library,
                                           const char *fileName = kDriverLibraryFileName);

// Unloads the module and forgets every entry point.
void unloadDriverLibrary(DriverLibrary &library);
