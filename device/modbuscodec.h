// Requests to a unit and strict decoding of its answers. Requests are Modbus
// protocol data units (function code and data, big-endian; no unit address,
// no checksum), each carried in one bulk transfer.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <cstdint>

namespace modbus {

enum Function : std::uint8_t {
    ReadHoldingRegisters = 0x03,
    WriteSingleRegister = 0x06,
    WriteMultipleRegisters = 0x10,
};

// The largest counts a request may carry.
inline constexpr int kMaxReadCount = 125;
inline constexpr int kMaxWriteCount = 123;

QByteArray readRequest(std::uint16_t first, std::uint16_t count);
QByteArray writeRequest(std::uint16_t first, const QList<std::uint16_t> &values);
QByteArray writeSingleRequest(std::uint16_t reg, std::uint16_t value);

struct Answer {
    enum class Kind {
        Values,     // the answer to this request (values for a read, the echo for a write)
        Exception,  // the unit refused this request; exceptionCode says why
        Foreign,    // not an answer to this request: a late answer to an earlier one
        Malformed,  // meant for this request but cut short or inconsistent
    };
    Kind kind = Kind::Malformed;
    std::uint8_t exceptionCode = 0;
    QList<std::uint16_t> values;  // a read's registers, in order
};

// Takes an answer only for the request it answers: the function code, the
// byte count of a read, and the echoed address and quantity (or value) of a
// write must all agree.
Answer decodeAnswer(QByteArrayView request, QByteArrayView answer);

// "2 (недопустимый адрес)": the code with its standard meaning.
QString exceptionText(std::uint8_t code);

} // namespace modbus
