// A driver module faked in place for the fuzz targets: the unit list
// registers with it, and the target calls the attach and detach handlers
// itself and scripts the transfers.
#pragma once

#include <cstdint>
#include <mutex>

#include "device/driverlibrary.h"

namespace fake {

// Holds the state the fake library's functions share with the target: the handlers the unit list
// registered, the scripted SetInterface result, the last interface selected and the scripted bulk
// transfer.
struct Module {
    wdapi::EventTable events{};
    wdapi::Status setInterfaceStatus = wdapi::kSuccess;
    // 0xFFFFFFFF marks that no SetInterface call has been made since the target last reset it.
    std::uint32_t selectedInterface = 0xFFFFFFFF;
    wdapi::WDU_TransferBulk_t transfer = nullptr;
};

// An inline variable, so every translation unit shares this one module.
inline Module module;

inline std::int32_t attach(void *device, const void *description)
{
    // Calls the attach handler the unit list gave WDU_Init, with its own UserData.
    return module.events.Attach(device, description, module.events.UserData);
}

inline void detach(void *device)
{
    module.events.Detach(device, module.events.UserData);
}

inline DriverLibrary library()
{
    DriverLibrary lib;
    // The lambdas capture nothing so they can convert to plain function pointers; they reach state
    // through the global module. WDU_Init copies the event table so attach and detach can call the
    // handlers later.
    lib.WDU_Init = [](void **driver, const wdapi::MatchEntry *, std::uint32_t, const wdapi::EventTable *events,
                      std::uint32_t) -> wdapi::Status {
        module.events = *events;
        *driver = &module;
        return wdapi::kSuccess;
    };
    lib.WDU_Uninit = [](void *) {};
    lib.WDU_SetInterface = [](void *, std::uint32_t number, std::uint32_t) -> wdapi::Status {
        module.selectedInterface = number;
        // Returns whatever status the target scripted, success by default.
        return module.setInterfaceStatus;
    };
    lib.WDU_TransferBulk = [](void *device, std::uint32_t pipe, std::uint32_t read, std::uint32_t options,
                              void *buffer, std::uint32_t length, std::uint32_t *transferred,
                              std::uint32_t timeoutMs) -> wdapi::Status {
        // Bulk transfers go to the function the target stores in module.transfer.
        return module.transfer(device, pipe, read, options, buffer, length, transferred, timeoutMs);
    };
    // Mutexes are real std::mutex objects so locking still works.
    lib.OsMutexCreate = [](void **m) -> wdapi::Status {
        *m = new std::mutex;
        return wdapi::kSuccess;
    };
    lib.OsMutexClose = [](void *m) { delete static_cast<std::mutex *>(m); };
    lib.OsMutexLock = [](void *m) -> wdapi::Status {
        static_cast<std::mutex *>(m)->lock();
        return wdapi::kSuccess;
    };
    lib.OsMutexUnlock = [](void *m) -> wdapi::Status {
        static_cast<std::mutex *>(m)->unlock();
        return wdapi::kSuccess;
    };
    // Events are dummy ints: wait, signal and reset do nothing and report success, so a wait never
    // blocks.
    lib.OsEventCreate = [](void **e) -> wdapi::Status {
        *e = new int(0);
        return wdapi::kSuccess;
    };
    lib.OsEventClose = [](void *e) { delete static_cast<int *>(e); };
    lib.OsEventWait = [](void *, std::uint32_t) -> wdapi::Status { return wdapi::kSuccess; };
    lib.OsEventSignal = [](void *) -> wdapi::Status { return wdapi::kSuccess; };
    lib.OsEventReset = [](void *) -> wdapi::Status { return wdapi::kSuccess; };
    lib.Stat2Str = [](wdapi::Status) { return "fake"; };
    return lib;
}

} // namespace fake
