// Exchanges as a poll of a unit with moving counters logs them, ending now:
// its two reads in turn, no two answers alike, so that none fold. A view
// opened after them is the view of a tool that has been polling a while.
#pragma once

#include <QDateTime>

#include "device/exchangelog.h"
#include "device/modbuscodec.h"

inline void logPolls(ExchangeLog &log, int count)
{
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < count; ++i) {
        ExchangeRecord record;
        record.time = now.addMSecs(qint64(i - count) * 250);
        record.unitId = 1;
        const bool counters = i % 2 == 0;
        record.request = counters ? modbus::readRequest(30, 5) : modbus::readRequest(20, 3);
        record.answer = QByteArray(256, '\0');
        record.answer[0] = 0x03;
        record.answer[1] = char(counters ? 10 : 6);
        record.answer[3] = char(i >> 8);
        record.answer[4] = char(i);
        record.durationUs = 150 + i % 100;
        record.outcome = QStringLiteral("ok");
        log.append(record);
    }
}
