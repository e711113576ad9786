/*
 * Checks that the modbus request builders produce the exact protocol bytes, that decodeAnswer
 * judges each answer against the request it answers, and how exceptionText formats exception
 * codes. Each test walks a table of cases under SCOPED_TRACE, so a failure names the case that
 * broke.
 */
#include <gtest/gtest.h>

#include "device/modbuscodec.h"

namespace {

using Kind = modbus::Answer::Kind;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));  // spaces are skipped
}

// Compares bytes as spaced upper-case hex strings, so a mismatch prints readable bytes rather than
// raw data.
std::string spaced(const QByteArray &bytes)
{
    return bytes.toHex(' ').toUpper().toStdString();
}

struct RequestCase {
    const char *name;
    QByteArray request;
    const char *bytes;
};

TEST(ModbusCodec, RequestsAreTheProtocolBytes)
{
    // Example: writeRequest(23, six values) gives function 10, address 00 17, count 00 06, byte
    // count 0C (twelve bytes), then each value big-endian, so 1000 becomes 03 E8.
    const RequestCase cases[] = {
        {"read settings 1", modbus::readRequest(1, 2), "03 00 01 00 02"},
        {"read settings 2", modbus::readRequest(4, 3), "03 00 04 00 03"},
        {"read settings 3", modbus::readRequest(23, 12), "03 00 17 00 0C"},
        {"read live counters", modbus::readRequest(30, 5), "03 00 1E 00 05"},
        {"read exchange status", modbus::readRequest(20, 3), "03 00 14 00 03"},
        {"read high address, most registers", modbus::readRequest(0xABCD, 125), "03 AB CD 00 7D"},
        {"apply 1", modbus::writeRequest(1, {1, 3}), "10 00 01 00 02 04 00 01 00 03"},
        {"apply 2", modbus::writeRequest(4, {2, 0, 200}), "10 00 04 00 03 06 00 02 00 00 00 C8"},
        {"apply 3", modbus::writeRequest(23, {1000, 1, 10, 1, 250, 2000}),
         "10 00 17 00 06 0C 03 E8 00 01 00 0A 00 01 00 FA 07 D0"},
        {"apply marker", modbus::writeSingleRequest(19, 0xFFFF), "06 00 13 FF FF"},
        {"write one word", modbus::writeRequest(0x1234, {0xABCD}), "10 12 34 00 01 02 AB CD"},
    };
    for (const RequestCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spaced(c.request), spaced(hex(c.bytes)));
    }
}

struct AnswerCase {
    const char *name;
    const char *request;
    const char *answer;
    Kind kind;
    // With these defaults, a case that gives only a kind expects an empty value list and exception
    // code 0.
    QList<std::uint16_t> values = {};
    std::uint8_t exceptionCode = 0;
};

const char kRead[] = "03 00 04 00 03";
const char kWrite[] = "10 00 01 00 02 04 00 01 00 03";
const char kMarker[] = "06 00 13 FF FF";

// A read answer whose byte count matches the request is Values, even with extra bytes after it,
// while a different byte count is Foreign. A refusal is the request's function code plus 0x80 (03
// becomes 83) followed by its code, so 90 after a read is Foreign. An exact write or marker echo
// is Values with no values. An answer or request too short to check is Malformed.
const AnswerCase kAnswers[] = {
    {"good read", kRead, "03 06 00 02 00 00 00 C8", Kind::Values, {2, 0, 200}},
    {"good read, zero padding after it", kRead, "03 06 FF FF 80 00 00 01 00 00", Kind::Values, {0xFFFF, 0x8000, 1}},
    {"read refused", kRead, "83 02", Kind::Exception, {}, 2},
    {"write refused", kWrite, "90 03", Kind::Exception, {}, 3},
    {"marker refused", kMarker, "86 04", Kind::Exception, {}, 4},
    {"refusal of another function", kRead, "90 02", Kind::Foreign},
    {"refusal without its code", kRead, "83", Kind::Malformed},
    {"answer to a write, for a read", kRead, "10 00 01 00 02", Kind::Foreign},
    {"answer to a read, for a write", kWrite, "03 04 00 01 00 03", Kind::Foreign},
    {"unknown function code", kRead, "04 06 00 02 00 00 00 C8", Kind::Foreign},
    {"read of another length", kRead, "03 04 00 01 00 03", Kind::Foreign},
    {"read of another length, longer", kRead, "03 08 00 01 00 02 00 03 00 04", Kind::Foreign},
    {"read cut short", kRead, "03 06 00 02 00", Kind::Malformed},
    {"read, function code only", kRead, "03", Kind::Malformed},
    {"empty answer to a read", kRead, "", Kind::Malformed},
    {"write echo", kWrite, "10 00 01 00 02", Kind::Values},
    {"write echo of another address", kWrite, "10 00 04 00 02", Kind::Foreign},
    {"write echo of another quantity", kWrite, "10 00 01 00 03", Kind::Foreign},
    {"write echo cut short", kWrite, "10 00 01 00", Kind::Malformed},
    {"empty answer to a write", kWrite, "", Kind::Malformed},
    {"marker echo", kMarker, "06 00 13 FF FF", Kind::Values},
    {"marker echo of another value", kMarker, "06 00 13 00 00", Kind::Foreign},
    {"marker echo of another register", kMarker, "06 00 14 FF FF", Kind::Foreign},
    {"request too short to answer", "03 00 04 00", "03 02 00 01", Kind::Malformed},
};

TEST(ModbusCodec, AnswerIsTakenOnlyForItsRequest)
{
    for (const AnswerCase &c : kAnswers) {
        SCOPED_TRACE(c.name);
        const modbus::Answer answer = modbus::decodeAnswer(hex(c.request), hex(c.answer));
        // Compares the kinds as int so that a failure prints plain numbers.
        EXPECT_EQ(int(answer.kind), int(c.kind));
        EXPECT_EQ(answer.values, c.values);
        EXPECT_EQ(answer.exceptionCode, c.exceptionCode);
    }
}

TEST(ModbusCodec, ExceptionTextNamesTheCode)
{
    // Codes that have a known meaning get it in parentheses, while others, such as 5 and 255,
    // print only their decimal number.
    const std::pair<std::uint8_t, QString> cases[] = {
        {1, QStringLiteral("1 (недопустимая функция)")},
        {2, QStringLiteral("2 (недопустимый адрес)")},
        {3, QStringLiteral("3 (недопустимое значение)")},
        {4, QStringLiteral("4 (сбой устройства)")},
        {6, QStringLiteral("6 (устройство занято)")},
        {5, QStringLiteral("5")},
        {0xFF, QStringLiteral("255")},
    };
    for (const auto &[code, text] : cases)
        EXPECT_EQ(modbus::exceptionText(code), text);
}

} // namespace
