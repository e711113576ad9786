// The virtual module's exports, bound with dlopen/dlsym as the tool binds them.
#pragma once

#include "usb/wdapi.h"
#include "virtual/vdcontrol.h"

#include <cstdint>
#include <string>
#include <vector>

// Lists, as X-macros, the names the tool looks up in the virtual module: fourteen required entry
// points, two optional ones, and the VD_ control functions that only tests call. VK_NAME turns a
// list into string literals for lookups by name. Module turns the same lists into one pointer per
// name, all null until a binder fills them and sets complete.
#define VK_ENTRY_POINTS(X)                                                                         \
    X(WDU_Init) X(WDU_Uninit) X(WDU_SetInterface) X(WDU_TransferBulk) X(OsEventCreate)             \
    X(OsEventClose) X(OsEventWait) X(OsEventSignal) X(OsEventReset) X(OsMutexCreate)               \
    X(OsMutexClose) X(OsMutexLock) X(OsMutexUnlock) X(Stat2Str)

// Looked up after the 14 when present; a module may lack them.
#define VK_OPTIONAL_ENTRY_POINTS(X) X(WDU_GetDeviceIdentity) X(WDU_GetUnopenedDevices)

// Each control field takes its pointer type from the declaration of the function of the same name
// through decltype, so the field follows any change to that signature.
#define VK_CONTROL(X)                                                                              \
    X(VD_Reset) X(VD_Plug) X(VD_Unplug) X(VD_PluggedDevices) X(VD_WaitIdle) X(VD_GetRegister)      \
    X(VD_SetRegister) X(VD_SetLive) X(VD_FailInit) X(VD_FailMutexCreate) X(VD_FailEventCreate)     \
    X(VD_FailSetInterface) X(VD_FailTransfer) X(VD_ShortAnswer) X(VD_DelayAnswer)                  \
    X(VD_UnplugAfterSend) X(VD_RequestCount) X(VD_Request) X(VD_ClearRequests) X(VD_AttachCalls)   \
    X(VD_DetachCalls) X(VD_LastHandlerOnModuleThread) X(VD_PlugIdentified) X(VD_SetIdentity)        \
    X(VD_AddUnopened) X(VD_RemoveUnopened) X(VD_ClearUnopened) X(VD_FailIdentity)                  \
    X(VD_RequestsKept) X(VD_UseRuntimeDir)

// The trailing comma lets a list expand straight into a braced initializer of strings.
#define VK_NAME(n) #n,
inline const std::vector<std::string> &EntryPointNames()
{
    static const std::vector<std::string> names{VK_ENTRY_POINTS(VK_NAME)};
    return names;
}

inline const std::vector<std::string> &OptionalEntryPointNames()
{
    static const std::vector<std::string> names{VK_OPTIONAL_ENTRY_POINTS(VK_NAME)};
    return names;
}
#undef VK_NAME

struct Module {
#define VK_FIELD(n) wdapi::n##_t n = nullptr;
    VK_ENTRY_POINTS(VK_FIELD)
    VK_OPTIONAL_ENTRY_POINTS(VK_FIELD)
#undef VK_FIELD
#define VK_FIELD(n) decltype(&::n) n = nullptr;
    VK_CONTROL(VK_FIELD)
#undef VK_FIELD
    bool complete = false;
};
