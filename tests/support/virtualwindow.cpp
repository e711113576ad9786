/*
 * Puts a tap between the window's bulk transfers and the virtual module, and gives the fixture its
 * setup, teardown and request checks. SetUp binds the library, then swaps its WDU_TransferBulk for
 * tappedTransfer, which reads one shared Tap under its mutex. Each matcher that is set (refuse,
 * delay, fail, hold) is cleared once it fires, and the rest of the transfer goes to the saved
 * module entry outside the lock. The fixture's static setters only set that state; TearDown clears
 * the hold and releases any waiting request before it stops the window and unloads the library.
 */
#include "virtualwindow.h"

#include <QCoreApplication>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "device/registermap.h"

namespace {

// Between the window and the module, on the session's thread.
struct Tap {
    // Guards every field: the session's thread reads them in tappedTransfer while the test thread
    // sets them.
    std::mutex mutex;
    // The module's own transfer entry, saved by SetUp before the tap replaces it; every transfer
    // the tap does not answer itself goes here.
    wdapi::WDU_TransferBulk_t module = nullptr;
    RequestMatch refuse;
    std::uint8_t refuseCode = 0;
    RequestMatch delay;
    int delayMs = 0;
    RequestMatch fail;
    wdapi::Status failStatus = 0;
    // Unlike the matchers, mute stays set until it is cleared.
    bool mute = false;
    // After the next apply command: this unit puts this register back.
    int keepUnit = 0;
    std::uint16_t keepRegister = 0;
    std::uint16_t keepValue = 0;
    // A refusal waiting for the receive: the function code it answers.
    int owedRefusal = -1;
    RequestMatch hold;
    bool holding = false;  // a request waits before the unit until released
    std::condition_variable released;
};

// A function-local static, so that tappedTransfer, a plain function pointer with no fixture,
// reaches the same state as the test.
Tap &tap()
{
    static Tap instance;
    return instance;
}

// read is zero for a send and non-zero for a receive. Sends are checked against the matchers; a
// receive is answered by the tap itself only when muted or when a refusal is owed.
wdapi::Status tappedTransfer(void *device, std::uint32_t pipe, std::uint32_t read, std::uint32_t options,
                             void *buffer, std::uint32_t length, std::uint32_t *transferred,
                             std::uint32_t timeoutMs)
{
    Tap &t = tap();
    auto *bytes = static_cast<std::uint8_t *>(buffer);
    bool delayThis = false;
    int delayMs = 0;
    wdapi::Status failReceive = 0;
    int keepUnit = 0;
    std::uint16_t keepRegister = 0;
    std::uint16_t keepValue = 0;
    {
        std::unique_lock lock(t.mutex);
        if (!read) {
            const QByteArrayView request(reinterpret_cast<const char *>(bytes), length);
            if (t.hold && t.hold(request)) {
                t.hold = {};
                t.holding = true;
                // The wait drops the mutex, so release() on the test thread can clear holding; the
                // matcher was cleared first, so the same request is not held twice.
                t.released.wait(lock, [&t] { return !t.holding; });
            }
            // A muted or refused send is reported as fully sent but never forwarded, so the unit
            // neither sees it nor changes.
            if (t.mute || (t.refuse && t.refuse(request))) {
                // Muting owes no refusal, so the following receive times out instead.
                if (!t.mute) {
                    t.owedRefusal = bytes[0];
                    t.refuse = {};
                }
                if (transferred)
                    *transferred = length;
                return wdapi::kSuccess;
            }
            if (t.delay && t.delay(request)) {
                delayThis = true;
                delayMs = t.delayMs;
                t.delay = {};
            }
            if (t.fail && t.fail(request)) {
                failReceive = t.failStatus;
                t.fail = {};
            }
            // Only the apply marker's single-register write sets off the restore; the values are
            // copied out so that it can run after the module answers, outside the lock.
            if (t.keepUnit && requestFor(0x06, kApplyMarkerRegister)(request)) {
                keepUnit = std::exchange(t.keepUnit, 0);
                keepRegister = t.keepRegister;
                keepValue = t.keepValue;
            }
        } else if (t.mute) {
            if (transferred)
                *transferred = 0;
            return wdapi::kTimeout;
        } else if (t.owedRefusal >= 0) {
            // The refusal answer is two bytes: the owed function code with its top bit set, then
            // the exception code.
            bytes[0] = static_cast<std::uint8_t>(t.owedRefusal | 0x80);
            bytes[1] = t.refuseCode;
            t.owedRefusal = -1;
            if (transferred)
                *transferred = 2;
            return wdapi::kSuccess;
        }
    }
    // The module is called outside the lock, so a late answer does not block the test thread's
    // setters.
    if (delayThis)
        VD_DelayAnswer(delayMs);
    if (failReceive)
        VD_FailTransfer(1, 1, failReceive);  // this request's own receive comes next
    const wdapi::Status status = t.module(device, pipe, read, options, buffer, length, transferred, timeoutMs);
    // Set back at once, so only this request's answer comes late.
    if (delayThis)
        VD_DelayAnswer(0);
    // Done after the module handled the marker: the unit has confirmed the write, but a read-back
    // shows the old value.
    if (keepUnit)
        VD_SetRegister(keepUnit, keepRegister, keepValue);
    return status;
}

// Recorded requests are whole padded transfers. This cuts a read or a single write to 5 bytes, and
// a multiple write to its 6-byte header plus the byte count in r[5]: "10 0001 0002 04 0005 0007"
// gives 6 + 4 = 10. Any other code keeps its full length.
int meaningfulLength(const std::uint8_t *r, int length)
{
    switch (r[0]) {
    case 0x03:
    case 0x06:
        return std::min(length, 5);
    case 0x10:
        return std::min(length, 6 + r[5]);
    default:
        return length;
    }
}

} // namespace

// Compares the first byte and the big-endian register in bytes 1 and 2; a request shorter than 3
// bytes never matches.
RequestMatch requestFor(std::uint8_t function, std::uint16_t first)
{
    return [function, first](QByteArrayView r) {
        return r.size() >= 3 && std::uint8_t(r[0]) == function
            && (std::uint8_t(r[1]) << 8 | std::uint8_t(r[2])) == first;
    };
}

QByteArray hex(const char *text)
{
    // Spaces are removed before decoding.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

void VirtualWindowTest::SetUp()
{
    // Both the virtual module and the tap outlive each test, so both are reset here before the
    // next bind.
    VD_Reset();
    {
        std::lock_guard lock(tap().mutex);
        Tap &t = tap();
        t.refuse = {};
        t.delay = {};
        t.fail = {};
        t.mute = false;
        t.keepUnit = 0;
        t.owedRefusal = -1;
        t.hold = {};
    }
    const BindResult bind = bindDriverLibrary(library);
    // On failure the ASSERT ends SetUp before the tap is installed.
    ASSERT_TRUE(bind.ok()) << bind.loaderError.toStdString() << bind.missingEntryPoint.toStdString();
    tap().module = library.WDU_TransferBulk;
    // Installed after the bind, so every transfer the window makes through library passes the tap.
    library.WDU_TransferBulk = &tappedTransfer;
}

void VirtualWindowTest::TearDown()
{
    {
        // Cleared first, so no later send can be held once release() has run.
        std::lock_guard lock(tap().mutex);
        tap().hold = {};
    }
    release();  // the session's thread must not wait on a test that has ended
    stopWindow();
    unloadDriverLibrary(library);
    VD_Reset();
}

int VirtualWindowTest::plugQuiet()
{
    const int id = VD_Plug();
    VD_SetLive(id, 0);
    return id;
}

void VirtualWindowTest::settle()
{
    // Waits for the virtual module to go idle, then delivers the events it posted to the window.
    VD_WaitIdle();
    QCoreApplication::sendPostedEvents();
}

void VirtualWindowTest::startWindow()
{
    window = std::make_unique<MainWindow>(library);
    driver = std::make_unique<WindowDriver>(*window);
    window->start();
    settle();
}

void VirtualWindowTest::stopWindow()
{
    // The driver holds a reference to the window, so it is dropped first.
    if (window)
        window->stop();
    driver.reset();
    window.reset();
}

void VirtualWindowTest::refuseNext(RequestMatch which, std::uint8_t code)
{
    std::lock_guard lock(tap().mutex);
    tap().refuse = std::move(which);
    tap().refuseCode = code;
}

void VirtualWindowTest::delayNext(RequestMatch which, int ms)
{
    std::lock_guard lock(tap().mutex);
    tap().delay = std::move(which);
    tap().delayMs = ms;
}

void VirtualWindowTest::holdNext(RequestMatch which)
{
    std::lock_guard lock(tap().mutex);
    tap().hold = std::move(which);
}

bool VirtualWindowTest::holding()
{
    std::lock_guard lock(tap().mutex);
    return tap().holding;
}

void VirtualWindowTest::release()
{
    {
        std::lock_guard lock(tap().mutex);
        // Cleared under the lock before notifying, so the waiting predicate sees it.
        tap().holding = false;
    }
    tap().released.notify_all();
}

void VirtualWindowTest::failNext(RequestMatch which, wdapi::Status status)
{
    std::lock_guard lock(tap().mutex);
    tap().fail = std::move(which);
    tap().failStatus = status;
}

void VirtualWindowTest::keepAfterApply(int unit, std::uint16_t reg, std::uint16_t value)
{
    std::lock_guard lock(tap().mutex);
    tap().keepUnit = unit;
    tap().keepRegister = reg;
    tap().keepValue = value;
}

void VirtualWindowTest::setMute(bool mute)
{
    std::lock_guard lock(tap().mutex);
    tap().mute = mute;
}

std::vector<QByteArray> VirtualWindowTest::requests(int unit)
{
    std::vector<QByteArray> all;
    for (int i = 0; i < VD_RequestCount(unit); ++i) {
        std::uint8_t r[256];
        // A count of zero or less is kept as an empty entry, so each entry's position still
        // matches its index in VD_Request.
        const int n = VD_Request(unit, i, r, 256);
        all.push_back(n > 0 ? QByteArray(reinterpret_cast<const char *>(r), meaningfulLength(r, n)) : QByteArray());
    }
    return all;
}

std::vector<QByteArray> VirtualWindowTest::writes(int unit)
{
    std::vector<QByteArray> found;
    // Every request that is not a read counts as a write; empty entries are skipped.
    for (const QByteArray &r : requests(unit))
        if (!r.isEmpty() && r[0] != 0x03)
            found.push_back(r);
    return found;
}

QStringList VirtualWindowTest::unitSettingTexts(int unit)
{
    return settingTextsFor([unit](std::uint16_t reg) { return VD_GetRegister(unit, reg); });
}

void VirtualWindowTest::expectOnlyValidWrites(int unit)
{
    for (const QByteArray &w : writes(unit)) {
        const auto *r = reinterpret_cast<const std::uint8_t *>(w.constData());
        // A single-register write is accepted only as the exact apply marker.
        if (r[0] == 0x06) {
            EXPECT_EQ(w, hex("06 0013 FFFF"));
            continue;
        }
        // Any other write must be a multiple write; ASSERT ends the check at the first one that is
        // not.
        ASSERT_EQ(r[0], 0x10) << w.toHex().toStdString();
        const int first = r[1] << 8 | r[2];
        // r[4] is the low byte of the register count; each value is two big-endian bytes from
        // offset 6 on, checked against the register map.
        for (int k = 0; k < r[4]; ++k) {
            const RegisterInfo *info = findRegister(static_cast<std::uint16_t>(first + k));
            ASSERT_NE(info, nullptr) << "R" << first + k;
            EXPECT_TRUE(info->writable) << "R" << first + k;
            EXPECT_TRUE(info->accepts(static_cast<std::uint16_t>(r[6 + 2 * k] << 8 | r[7 + 2 * k])))
                << "R" << first + k;
        }
    }
}
