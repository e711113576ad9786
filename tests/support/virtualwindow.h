// The real window on the virtual module, as a test fixture. The fixture owns
// the bound module. Its transfers pass through a tap that can also play a
// unit that refuses a request, answers one late or answers none, or hold a
// request back until the test lets it go: the virtual unit itself takes
// every request the window can send.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QByteArrayView>
#include <functional>
#include <memory>
#include <vector>

#include "device/driverlibrary.h"
#include "testsupport.h"
#include "ui/mainwindow.h"
#include "vdcontrol.h"

using RequestMatch = std::function<bool(QByteArrayView request)>;
// A request by its function code and first register.
RequestMatch requestFor(std::uint8_t function, std::uint16_t first);

class VirtualWindowTest : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // A unit whose counters move only when the test moves them.
    static int plugQuiet();
    // Waits until every unit event so far has reached the window.
    static void settle();

    void startWindow();
    void stopWindow();

    // The unit refuses the next matching request with this exception code:
    // the request changes nothing, and the refusal is its answer.
    static void refuseNext(RequestMatch which, std::uint8_t code);
    // The answer to the next matching request comes this late.
    static void delayNext(RequestMatch which, int ms);
    // The next matching request waits, before it reaches the unit, until
    // release(): whatever the session runs next waits behind it.
    static void holdNext(RequestMatch which);
    static bool holding();  // a request is waiting
    static void release();
    // The receive of the next matching request fails with status (its
    // answer stays queued, as a lost transfer leaves it).
    static void failNext(RequestMatch which, wdapi::Status status);
    // After the next apply command reaches it, the unit puts reg back to
    // value: it confirmed the write and kept its old setting.
    static void keepAfterApply(int unit, std::uint16_t reg, std::uint16_t value);
    // The unit takes requests but answers none: receives time out at once.
    static void setMute(bool mute);

    // Each request a unit received, cut to its meaningful length.
    static std::vector<QByteArray> requests(int unit);
    // Only the writes among them.
    static std::vector<QByteArray> writes(int unit);
    // Every write that reached the unit carried only values the register map
    // accepts for registers Apply writes, and the apply marker as it is.
    static void expectOnlyValidWrites(int unit);
    // What the unit holds, as the window would show it.
    static QStringList unitSettingTexts(int unit);

    DriverLibrary library;
    BoxRecorder boxes;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowDriver> driver;
};

// Bytes from hex text: "10 00 01" → {0x10, 0x00, 0x01}.
QByteArray hex(const char *text);
