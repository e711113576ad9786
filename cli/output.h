// What vk40rctl prints: results on stdout (text, or one JSON document),
// messages on stderr, and what became of the output itself. Text from files
// and from units reaches a terminal with its control characters escaped.
#pragma once

#include <QIODevice>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QTextStream>

#include "device/registermap.h"
#include "device/unitlist.h"

// A standard stream as a device: unbuffered writes to a file descriptor that
// keep the reason (errno) of the first failure. Writing to a pipe whose
// reader has gone fails with EPIPE once SIGPIPE is ignored.
class FileDescriptorDevice : public QIODevice {
public:
    explicit FileDescriptorDevice(int descriptor);
    bool isSequential() const override { return true; }
    // The reader of the pipe has gone.
    bool readerGone() const;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    int m_descriptor;
    int m_error = 0;
};

// Text from files and units as it reaches the terminal: every control
// character shown as an escape (escapeControlCharacters() of the device
// core), line breaks kept for messages of several lines.
QString printableLines(QStringView text);

class Output {
public:
    Output(QTextStream &out, QTextStream &err, bool json);

    bool json() const { return m_json; }
    QTextStream &out() { return m_out; }

    // A message on stderr, "vk40rctl: …".
    void say(const QString &message);
    // A message of several lines, as the fix of an access problem: as it is.
    void sayPlain(const QString &text);
    // Says message and records it in the JSON result as the error; returns code.
    int fail(int code, const QString &message);
    QJsonObject &result() { return m_result; }
    // Adds to the JSON result's error object (after fail()).
    void addToError(const QString &key, const QJsonValue &value);

    // Writes what stdout holds. False when stdout cannot take it; then
    // outputFailure() says why (empty when the reader of a pipe has gone).
    bool flush();
    bool readerGone() const;
    QString outputFailure() const;

    // Ends the run: the JSON document (unless streamed), and an output that
    // could not be written turned into a message and the file error status;
    // a stream whose reader has gone ends quietly.
    int finish(int code, bool streamed);

private:
    QTextStream &m_out;
    QTextStream &m_err;
    bool m_json;
    QJsonObject m_result;
};

// A setting or counter value as a person reads it, with its unit.
QString humanValue(const RegisterInfo &info, std::uint16_t value);
// "(3)": the register value after an item text that does not say it.
QString rawSuffix(const RegisterInfo &info, std::uint16_t value);
// A setting's value as the diff shows it: the item text for lists.
QString plainValue(const RegisterInfo &info, std::uint16_t value);
QJsonValue jsonSettingValue(const RegisterInfo &info, std::uint16_t value);
QString padded(const QString &text, int width);
// A module status as JSON gives it: "0x20000015".
QString statusHex(std::uint32_t status);

// "03eb:6127".
QString usbId(const UnitInfo &unit);
// The unit as JSON, and as the line that names it ("устройство 1:
// 03eb:6127, интерфейс 0, VK40R-0001, порт 1-1").
QJsonObject unitJson(const UnitInfo &unit, int position);
QString unitLine(const UnitInfo &unit, int position);
// How output names a unit it writes: "VK40R-0001, порт 1-1".
QString unitShownName(const UnitInfo &unit, int position);
