// The live counters as a CSV file: comment lines naming the tool, the unit
// and its settings, a row of column keys, then one row per poll read. Each
// row is flushed as it is written, so a crash loses none of them.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <optional>

#include "device/registermap.h"
#include "device/unitlist.h"

// What the comment lines say.
struct CounterLogHeader {
    QString toolVersion;
    QStringList unitLines;   // unitDescription() of the unit, or "no unit"
    RegisterValues settings; // from the last full read; may be empty
};

// The unit as the log names it: vendor and product id. Serial number and bus
// path join these lines once the unit list knows them.
QStringList unitDescription(const UnitInfo &unit);

// "can.bus_errors", …, "modbus.exchange_status", "modbus.packet_count": the
// columns after the time, in the register map's order; the packet count's
// two registers make one 32-bit column.
QStringList counterLogKeys();

// The values of those columns, or nullopt when a live value is missing (a
// read that failed or was not a live one).
std::optional<QList<quint32>> counterValues(const RegisterValues &values);

// The comment lines and the row of keys, each line ending in '\n'.
QString counterLogHeaderText(const CounterLogHeader &header);

// The row for one read, '\n'-terminated; nullopt when a live value is missing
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
