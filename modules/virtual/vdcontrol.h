// Control interface of the virtual-device module, for tests only: the program
// never calls it. Exported from the virtual wdapi1010.dll beside the 14 entry
// points. Devices live in a simulated "bus" that exists whether or not
// WDU_Init has run; plugging while registered reaches the attach handler on
// the module's own thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The module starts with one device plugged in.
// Unplugs everything, clears every fault and log, and restores defaults.
// Call only while no WDU_Init is active.
void VD_Reset(void);

// Plugs a new device with the default register file; returns its id (> 0).
int VD_Plug(void);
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

// Faults; a status of 0 turns the fault off.
void VD_FailInit(std::uint32_t status);
void VD_FailMutexCreate(std::uint32_t status);
// The n-th OsEventCreate from now on (1 = the next one) returns status.
void VD_FailEventCreate(int n, std::uint32_t status);
void VD_FailSetInterface(std::uint32_t status);
// The n-th send (read = 0) or receive (read = 1) from now on returns status.
void VD_FailTransfer(int read, int n, std::uint32_t status);
// The next answers are cut to this many bytes (-1: whole answers again).
void VD_ShortAnswer(int bytes);
// The device answers this many milliseconds after the request (0: at once).
void VD_DelayAnswer(int ms);
// The device that takes the next send is unplugged right after it; the send
// returns only when the detach handler has returned.
void VD_UnplugAfterSend(void);

// Requests the device received, in order, each the whole buffer sent.
int VD_RequestCount(int id);
// Copies request index (0-based) into out; returns its length or -1.
int VD_Request(int id, int index, std::uint8_t *out, int max);
void VD_ClearRequests(int id);

// Number of times the attach / detach handlers were called, and on which
// thread the last call ran (non-zero when it was the module's own thread).
int VD_AttachCalls(void);
int VD_DetachCalls(void);
int VD_LastHandlerOnModuleThread(void);

}

#define VD_REGISTER_COUNT 64
