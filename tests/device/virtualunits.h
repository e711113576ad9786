// Shared by the tests that run the device core on the virtual module.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>

#include "device/driverlibrary.h"
#include "device/unitlist.h"
#include "modules/core/status.h"
#include "printers.h"
#include "vdcontrol.h"

inline const QString kActiveStatus = QStringLiteral("USB: Active Device:3EB, ProductID: 6127,");
inline const QString kNoUnitStatus = QStringLiteral("Устройство не подсоединено");

// "03 00 01" -> bytes; spaces are skipped.
QByteArray hex(const char *text);
std::string spaced(const QByteArray &bytes);

// The requests a virtual unit received from index `from` on, each checked
// to be one whole 256-byte transfer of the request and zero padding, and
// returned without the padding as far as `expected` says. Adds a failure per
// mismatch.
void expectRequests(int device, int from, const QList<QByteArray> &expected);

// Signals as a receiver on the main thread gets them (queued, in order),
// written as "name arg"; and on which threads they were emitted.
class SignalLog : public QObject {
public:
    template <typename Sender, typename... Args>
    void watch(const Sender *sender, void (Sender::*signal)(Args...), const QString &name)
    {
        connect(sender, signal, this, [this, name](Args... args) {
            if (QThread::currentThread() != thread())
                ++receivedElsewhere;
            QString line = name;
            ((line += QLatin1Char(' ') + text(args)), ...);
            events << line;
        }, Qt::QueuedConnection);
        connect(sender, signal, this, [this](Args...) {
            if (QThread::currentThread() == thread())
                ++emittedOnMainThread;
            else
                ++emittedElsewhere;
        }, Qt::DirectConnection);
    }
    QStringList take() { return std::exchange(events, {}); }

    QStringList events;
    int receivedElsewhere = 0;  // main thread only
    std::atomic<int> emittedOnMainThread{0};
    std::atomic<int> emittedElsewhere{0};

private:
    static QString text(quint64 value) { return QString::number(value); }
    static QString text(const QString &value) { return value; }
};

// The virtual module bound, with no unit plugged, and a unit list not yet
// started.
class VirtualUnitsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Every module event so far handled, and what it queued delivered.
    void settle();
    // Plugs a unit and waits until the list took it.
    int plug();

    DriverLibrary library;
    std::unique_ptr<UnitList> units;
};
