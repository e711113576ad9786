/*
 * Backs the exported C event and mutex handles with heap objects passed out as void pointers, and
 * maps status codes to text. Each create first consults the optional fault hook, held atomically
 * so it may be set from any thread, and fails with the hook's status without allocating. Events
 * are manual-reset: a signal wakes all waiters, and the flag stays set until reset.
 */
#include "os.h"

#include "status.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace wdcore {
namespace {

std::atomic<CreateFaultHook> g_createHook{nullptr};

Status InjectedFault(CreateKind kind)
{
    CreateFaultHook hook = g_createHook.load();
    // A null hook means no fault, and a hook returning 0 lets creation go on.
    return hook ? hook(kind) : kStatusSuccess;
}

// Manual reset: a signalled event releases every waiter until reset.
struct Event {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
};

} // namespace

void SetCreateFaultHook(CreateFaultHook hook)
{
    g_createHook.store(hook);
}

} // namespace wdcore

using namespace wdcore;

extern "C" {

std::uint32_t OsEventCreate(void **event)
{
    if (!event)
        return kStatusInvalidParameter;
    *event = nullptr;
    // *event was already cleared, so an injected or allocation failure leaves the caller's pointer
    // null.
    if (Status fault = InjectedFault(CreateKind::Event))
        return fault;
    // nothrow new turns an allocation failure into kStatusNoMemory instead of an exception.
    auto *e = new (std::nothrow) Event;
    if (!e)
        return kStatusNoMemory;
    *event = e;
    return kStatusSuccess;
}

void OsEventClose(void *event)
{
    delete static_cast<Event *>(event);
}

std::uint32_t OsEventWait(void *event, std::uint32_t timeoutMs)
{
    if (!event)
        return kStatusInvalidHandle;
    auto *e = static_cast<Event *>(event);
    std::unique_lock lock(e->mutex);
    // All bits set means wait forever. Any other value is a relative time-out on the steady clock,
    // so changes to the wall clock do not shorten it.
    if (timeoutMs == 0xFFFFFFFF) {
        e->cv.wait(lock, [e] { return e->signalled; });
        return kStatusSuccess;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The predicate is checked first, so an event that is already signalled returns success even
    // with a zero time-out. With timeoutMs 0 on an unsignalled event, kStatusTimeout comes back at
    // once.
    return e->cv.wait_until(lock, deadline, [e] { return e->signalled; }) ? kStatusSuccess
                                                                          : kStatusTimeout;
}

std::uint32_t OsEventSignal(void *event)
{
    if (!event)
        return kStatusInvalidHandle;
    auto *e = static_cast<Event *>(event);
    {
        std::lock_guard lock(e->mutex);
        e->signalled = true;
    }
    // Every waiter wakes and finds the flag still set.
    e->cv.notify_all();
    return kStatusSuccess;
}

std::uint32_t OsEventReset(void *event)
{
    if (!event)
        return kStatusInvalidHandle;
    auto *e = static_cast<Event *>(event);
    std::lock_guard lock(e->mutex);
    // There is no notify, because waiters only wait for the flag to become true.
    e->signalled = false;
    return kStatusSuccess;
}

std::uint32_t OsMutexCreate(void **mutex)
{
    if (!mutex)
        return kStatusInvalidParameter;
    *mutex = nullptr;
    if (Status fault = InjectedFault(CreateKind::Mutex))
        return fault;
    auto *m = new (std::nothrow) std::mutex;
    if (!m)
        return kStatusNoMemory;
    *mutex = m;
    return kStatusSuccess;
}

void OsMutexClose(void *mutex)
{
    delete static_cast<std::mutex *>(mutex);
}

std::uint32_t OsMutexLock(void *mutex)
{
    if (!mutex)
        return kStatusInvalidHandle;
    static_cast<std::mutex *>(mutex)->lock();
    return kStatusSuccess;
}

std::uint32_t OsMutexUnlock(void *mutex)
{
    if (!mutex)
        return kStatusInvalidHandle;
    static_cast<std::mutex *>(mutex)->unlock();
    return kStatusSuccess;
}

const char *Stat2Str(std::uint32_t status)
{
    switch (status) {
    case kStatusSuccess: return "Success";
    case kStatusTimeout: return "Time-out";
    case kStatusInvalidParameter: return "Invalid parameter";
    case kStatusInvalidHandle: return "Invalid handle";
    case kStatusDeviceGone: return "Device is no longer connected";
    case kStatusNoMemory: return "Out of memory";
    case kStatusBusy: return "Resource busy";
    case kStatusIoError: return "Input/output error";
    case kStatusNotFound: return "Not found";
    case kStatusAccessDenied: return "Access denied";
    case kStatusNotSupported: return "Operation not supported";
    case kStatusFailed: return "Operation failed";
    case kStatusStall: return "Endpoint stalled";
    case kStatusOverflow: return "Device sent more data than requested";
    }
    return "Unknown status";
}

} // extern "C"
