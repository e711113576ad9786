// Exported events, mutexes and status texts shared by every driver module.
// Thread rules: every function may be called from any thread; an event or
// mutex must not be used after it was closed.
#pragma once

#include <cstdint>

#define WDCORE_EXPORT __attribute__((visibility("default")))

extern "C" {
WDCORE_EXPORT std::uint32_t OsEventCreate(void **event);
WDCORE_EXPORT void OsEventClose(void *event);
WDCORE_EXPORT std::uint32_t OsEventWait(void *event, std::uint32_t timeoutMs);
WDCORE_EXPORT std::uint32_t OsEventSignal(void *event);
WDCORE_EXPORT std::uint32_t OsEventReset(void *event);
WDCORE_EXPORT std::uint32_t OsMutexCreate(void **mutex);
WDCORE_EXPORT void OsMutexClose(void *mutex);
WDCORE_EXPORT std::uint32_t OsMutexLock(void *mutex);
WDCORE_EXPORT std::uint32_t OsMutexUnlock(void *mutex);
WDCORE_EXPORT const char *Stat2Str(std::uint32_t status);
}

namespace wdcore {

enum class CreateKind { Event, Mutex };

// Decides whether a creation fails: returns 0 to let it succeed, otherwise the
// status to fail with. Lets a test module inject faults; a module that never
// sets it gets plain creation. Called on the creating thread.
using CreateFaultHook = std::uint32_t (*)(CreateKind kind);
void SetCreateFaultHook(CreateFaultHook hook);

} // namespace wdcore
