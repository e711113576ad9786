// The USB link: registers with the driver module for the device, keeps the
// list of attached devices and the active one, and reports to the window.
//
// Thread rules:
// - Init, Uninit, ActiveHandle and IsActive run on the window's thread.
// - DeviceAttach, DeviceDetach and SelectActiveDevice run on the module's
//   thread. They touch the window only by posting to its thread, in order.
// - Mutex guards DeviceList, DeviceCount and ActiveDevice; DeviceActive is
//   true exactly while ActiveDevice is set.
// - Uninit stops the module's notifications before it frees anything, so no
//   handler ever sees freed state.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

#include "usb/wdapi.h"

class QObject;

// What the link needs of the window. Called only on the window's thread.
class TUsbLinkWindow {
public:
    virtual QObject *LinkContext() = 0;
    virtual void SetStatusText(const QString &text) = 0;
    virtual void SetPollTimer(bool enabled) = 0;
    virtual void ClearControls() = 0;
    virtual void ShowLinkMessage(const QString &text) = 0;

protected:
    ~TUsbLinkWindow() = default;
};

struct DeviceRecord {
    DeviceRecord *Next = nullptr;
    void *DeviceHandle = nullptr;
    std::uint32_t VendorId = 0;
    std::uint32_t ProductId = 0;
    std::uint32_t InterfaceNumber = 0;
    std::uint32_t AlternateSetting = 0;
};

struct TDeviceState {
    void *AttachEvent = nullptr;
    void *Mutex = nullptr;
    std::atomic<std::uint32_t> DeviceCount{0};
    DeviceRecord *DeviceList = nullptr;
    DeviceRecord *ActiveDevice = nullptr;
    void *DeviceFreeEvent = nullptr;
};

class T_WD_Usb {
public:
    std::uint16_t VendorId = 0;
    std::uint16_t ProductId = 0;
    void *DriverHandle = nullptr;
    TDeviceState DeviceState;
    wdapi::MatchEntry MatchTable{};
    wdapi::EventTable EventTable{};
    std::atomic<bool> DeviceActive{false};
    QString StatusText;

    void Init(TUsbLinkWindow *window);
    void Uninit();
    void SelectActiveDevice();

    // The active device's handle taken under the mutex, or null. A handle of a
    // device that has gone stays safe to pass to the module until Uninit.
    void *ActiveHandle();

    std::uint32_t DeviceCountNow() const { return DeviceState.DeviceCount.load(); }

private:
    friend std::int32_t DeviceAttach(void *device, const void *description, void *userData);
    friend void DeviceDetach(void *device, void *userData);
    void PostToWindow(std::function<void(TUsbLinkWindow &)> change);
    void SetStatus(const QString &text);

    TUsbLinkWindow *Window = nullptr;
};

std::int32_t DeviceAttach(void *device, const void *description, void *userData);
void DeviceDetach(void *device, void *userData);

extern T_WD_Usb UsbLink;
