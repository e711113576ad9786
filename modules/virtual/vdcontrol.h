// Control interface of the virtual-device module, for tests only: the program
// never calls it. Exported from the virtual wdapi1010.dll beside the 14 entry
// points and the two optional ones. Devices live in a simulated "bus" that
// exists whether or not WDU_Init has run; plugging while registered reaches
// the attach handler on the module's own thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The module starts with VK_VIRTUAL_UNITS devices plugged in (one by
// default: id 1, "VK40R-0001" at "1-1"). Outside tests it keeps their
// registers between runs in $XDG_RUNTIME_DIR/vk40rconfig-virtual and opens a
// control socket there while WDU_Init is active (README, "Virtual units");
// VK_VIRTUAL_ISOLATED=1 turns both off, as CTest does for every test.

// Unplugs everything, clears every fault, log and unopened entry, and
// restores defaults. The devices become the process's own from then on: no
// state file and no control socket (see VD_UseRuntimeDir).
// Call only while no WDU_Init is active.
void VD_Reset(void);
// Keeps registers in, and opens the control socket (at the next WDU_Init)
// under, runtimeDir/vk40rconfig-virtual, as $XDG_RUNTIME_DIR would be; a null
// text turns both off. Devices plugged from then on take the registers
// stored for their serial numbers. False when the folder cannot be used.
bool VD_UseRuntimeDir(const char *runtimeDir);

// Plugs a new device with the default register file; returns its id (> 0).
// Its identity is serial "VK40R-%04d" and bus path "1-%d" of the id.
int VD_Plug(void);
// VD_Plug with the identity the attach handler already sees; a null text
// keeps that field's default.
int VD_PlugIdentified(const char *serial, const char *busPath);
// Unplugs a device; false when no such device is plugged.
bool VD_Unplug(int id);
// Ids of the plugged devices in plug order; returns how many there are.
int VD_PluggedDevices(int *ids, int max);
// Waits until every event so far has reached its handler and the handler returned.
void VD_WaitIdle(void);

// Register file of a device (id), 0..VD_REGISTER_COUNT-1.
std::uint16_t VD_GetRegister(int id, std::uint16_t reg);
void VD_SetRegister(int id, std::uint16_t reg, std::uint16_t value);
// Stops (0) or restarts (1) the live counters moving on their own. While live
// (the default) the packet count (21 high, 22 low) grows with every request
// served and the CAN error and test counters (30 to 34) step now and then;
// stopped, all of them keep their values.
void VD_SetLive(int id, int live);

// What WDU_GetDeviceIdentity reports for a device (id); a null text leaves
// that field as it is, "" is a unit without a serial number. Texts longer
// than the fields (127 and 63 bytes) are cut. False when there is no such
// device.
bool VD_SetIdentity(int id, const char *serial, const char *busPath);

// Entries of WDU_GetUnopenedDevices, independent of the plugged devices (no
// device is plugged or unplugged by these). Add returns how many there are;
// Remove takes out the first entry with that bus path (false: none).
int VD_AddUnopened(std::uint32_t status, const char *busPath, const char *devNode);
bool VD_RemoveUnopened(const char *busPath);
void VD_ClearUnopened(void);

// Faults; a status of 0 turns the fault off.
void VD_FailInit(std::uint32_t status);
void VD_FailMutexCreate(std::uint32_t status);
// The n-th OsEventCreate from now on (1 = the next one) returns status.
void VD_FailEventCreate(int n, std::uint32_t status);
void VD_FailSetInterface(std::uint32_t status);
// WDU_GetDeviceIdentity on a valid handle returns status.
void VD_FailIdentity(std::uint32_t status);
// The n-th send (read = 0) or receive (read = 1) from now on returns status.
void VD_FailTransfer(int read, int n, std::uint32_t status);
// The next answers are cut to this many bytes (-1: whole answers again).
void VD_ShortAnswer(int bytes);
// The device answers this many milliseconds after the request (0: at once).
void VD_DelayAnswer(int ms);
// Every write request is refused with this exception code, nothing taken
// (0: writes are served again).
void VD_RefuseWrites(int exceptionCode);
// The device that takes the next send is unplugged right after it; the send
// returns only when the detach handler has returned.
void VD_UnplugAfterSend(void);

// Faults of one device (id), for setting up many units at once: each write
// request (functions 6 and 16) is refused with this exception code, and
// nothing is written (0: served again); the device is unplugged right after
// its n-th send from now (0: not). False when there is no such device.
bool VD_RefuseWritesOf(int id, int exceptionCode);
bool VD_UnplugAfterSends(int id, int n);

// Requests the device received, in order, each the whole buffer sent. Only
// the most recent VD_REQUEST_LOG_MAX are kept per device, so that a long run
// stays bounded in memory.
// How many requests arrived since the last clear (kept or not).
int VD_RequestCount(int id);
// Copies request index (0-based, counted since the last clear) into out;
// returns its length, or -1 when there was no such request or it was
// dropped from the log (index < VD_RequestCount - VD_REQUEST_LOG_MAX).
int VD_Request(int id, int index, std::uint8_t *out, int max);
// How many requests the log holds now (at most VD_REQUEST_LOG_MAX).
int VD_RequestsKept(int id);
void VD_ClearRequests(int id);

// Number of times the attach / detach handlers were called, and on which
// thread the last call ran (non-zero when it was the module's own thread).
int VD_AttachCalls(void);
int VD_DetachCalls(void);
int VD_LastHandlerOnModuleThread(void);

}

#define VD_REGISTER_COUNT 64
#define VD_REQUEST_LOG_MAX 1024
