// The bound entry points of the driver module, filled once at start-up.
#pragma once

#include "usb/wdapi.h"

struct TDriverLibrary {
    void *Module = nullptr;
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
};

extern TDriverLibrary DriverLibrary;

// Unloads the module and forgets every entry point.
void UnloadDriverLibrary();
