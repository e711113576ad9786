// The live counters as a CSV file: comment lines naming the tool, the unit
// and its settings (each "# " and one CSV field: no comma, no double quote),
// a row of column keys, then one row per poll read. Each
// row is flushed as it is written, so a crash loses none of them.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <optional>

#include "device/registermap.h"
#include "device/unitlist.h"

// One column of the live counters. The window's fields, its trend strips,
// the counter log and `vk40rctl watch` all take their columns from here.
struct LiveColumn {
    QString key;          // "can.bus_errors", …, "modbus.exchange_status", "modbus.packet_count"
    QString caption;      // how the window names it: "Ошибки шины", …, "Счетчик посылок"
    std::uint16_t reg;    // its register; for the packet count the high half (the low one follows it)
    RegisterKind kind;    // Counter, ExchangeStatus, or PacketCountHigh for the 32-bit packet count
    // The value as the user reads it: "ON"/"OFF" for the exchange status, the number otherwise.
    QString text(quint32 value) const;
};
// In the register map's order: the five CAN counters, the exchange status,
// the packet count.
const QList<LiveColumn> &liveColumns();

// The time of a row or of the header: ISO 8601 with milliseconds and the
// UTC offset, e.g. "2026-12-12T23:01:02.345+03:00" (also "+00:00" for UTC);
// empty for an invalid time.
QString counterLogTime(const QDateTime &time);

// What the comment lines say.
struct CounterLogHeader {
    QString toolVersion;
    QStringList unitLines;   // unitDescription() of the unit, or "no unit"
    RegisterValues settings; // from the last full read; may be empty
    QString program = QStringLiteral("VK-40RConfig");  // who writes the log ("vk40rctl watch")
    QDateTime started{};     // when the log began; left out when not valid
};

// The unit as the log names it: vendor and product id. Serial number and bus
// path join these lines once the unit list knows them.
QStringList unitDescription(const UnitInfo &unit);

// The keys of liveColumns(): the columns after the time.
QStringList counterLogKeys();

// The values of liveColumns(), or nullopt when a live value is missing (a
// read that failed or was not a live one).
std::optional<QList<quint32>> counterValues(const RegisterValues &values);

// The comment lines and the row of keys, each line ending in '\n'. The
// settings are named by their keys and given by their texts
// ("modbus.parity=нечет", "modbus.baudrate=9600").
QString counterLogHeaderText(const CounterLogHeader &header);

// The row for one read, '\n'-terminated, its time as counterLogTime(); nullopt when a live value is missing
// (a read that failed or was not a live one).
std::optional<QString> counterLogRow(const QDateTime &time, const RegisterValues &values);

class CounterLogFile {
public:
    // Creates (or truncates) the file and writes the header. False with
    // error() set when it cannot.
    bool start(const QString &fileName, const CounterLogHeader &header);
    // Appends the row for values when they hold the live counters; false
    // when writing failed (the log is then stopped, error() says why).
    bool append(const QDateTime &time, const RegisterValues &values);
    // Comment lines between rows, e.g. when another unit became active.
    bool note(const QStringList &lines);
    void stop();

    bool isActive() const { return m_file.isOpen(); }
    QString fileName() const { return m_file.fileName(); }
    qint64 rows() const { return m_rows; }
    QString error() const { return m_error; }

private:
    bool write(const QString &text);

    QFile m_file;
    qint64 m_rows = 0;
    QString m_error;
};
