// What the tool asks of a unit, as a list of requests, and what came of it.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "device/registermap.h"
#include "usb/wdapi.h"

struct Operation {
    struct Step {
        enum class Kind { Read, Write, WriteMarker };
        Kind kind = Kind::Read;
        RegisterRange range{0, 0};
    };
    QList<Step> steps;
    RegisterValues values;  // the settings a write sends

    bool writes() const;

    // Every setting (with the live counters that share their range).
    static Operation readSettings();
    static Operation readLiveValues();
    // The settings, then the live values, as one read.
    static Operation readSettingsAndLiveValues();
    // The registers named, and only those (each must be in the register
    // map), in the fewest requests: neighbouring registers share one.
    static Operation readRegisters(const QList<std::uint16_t> &registers);
    // The writable settings in three requests, then the apply marker that
    // makes the unit take them. values must hold every writable setting.
    static Operation writeSettings(const RegisterValues &values);
};

struct ExchangeFailure {
    enum class Kind {
        None,
        NoUnit,         // its unit is not attached (or left): nothing more was sent
        InvalidValues,  // a value is missing or out of range: nothing was sent
        Transfer,       // the module's transfer failed; status says how
        Refused,        // the unit answered with an exception; exceptionCode says why
        BadAnswer,      // the unit's answer did not fit the request
        Dropped,        // stopped on request before step: nothing more was sent
        UnitChanged = Dropped,  // the old name, until every caller says Dropped
    };
    Kind kind = Kind::None;
    wdapi::Status status = 0;
    std::uint8_t exceptionCode = 0;
    int step = -1;              // the operation step that failed
    RegisterRange range{0, 0};  // its registers
    QStringList problems;       // for InvalidValues
    bool unitLeft = false;      // a transfer failed because the unit had left

    bool timedOut() const { return kind == Kind::Transfer && status == wdapi::kTimeout; }
};

struct OperationResult {
    quint64 unitId = 0;     // the unit it was for
    RegisterValues values;  // what the reads delivered (all of them when ok)
    ExchangeFailure failure;
    int exchanges = 0;      // requests sent

    bool ok() const { return failure.kind == ExchangeFailure::Kind::None; }
};

// One request and its answer, for the diagnostics view and the logs.
struct ExchangeRecord {
    QDateTime time;
    quint64 unitId = 0;
    QByteArray request;
    QByteArray answer;
    qint64 durationUs = 0;
    wdapi::Status status = 0;  // of the transfer that ended the exchange
    QString outcome;           // "ok", or what went wrong
};

Q_DECLARE_METATYPE(OperationResult)
Q_DECLARE_METATYPE(ExchangeRecord)
