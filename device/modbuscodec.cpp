/*
 * Builds the byte strings of the three Modbus requests the tool sends and checks each answer
 * against the request that produced it. Words go out big-endian through appendWord and come back
 * through wordAt. decodeAnswer needs the request bytes exactly as sent, because it reads the
 * function code, start address and count back out of them to judge the answer. exceptionText turns
 * a refusal code into text for messages.
 */
#include "device/modbuscodec.h"

#include <QCoreApplication>

namespace modbus {
namespace {

void appendWord(QByteArray &bytes, std::uint16_t word)
{
    // High byte first: 0x1234 goes out as 0x12 then 0x34, the order Modbus puts on the wire.
    bytes.append(static_cast<char>(word >> 8));
    bytes.append(static_cast<char>(word & 0xFF));
}

std::uint8_t byteAt(QByteArrayView bytes, qsizetype at)
{
    // Going through uint8_t makes a byte of 0x80 or above read as 128..255. Read as a plain char
    // it would be negative and spread its sign when shifted into a word.
    return static_cast<std::uint8_t>(bytes[at]);
}

std::uint16_t wordAt(QByteArrayView bytes, qsizetype at)
{
    return static_cast<std::uint16_t>(byteAt(bytes, at) << 8 | byteAt(bytes, at + 1));
}

} // namespace

QByteArray readRequest(std::uint16_t first, std::uint16_t count)
{
    // Callers keep count within 1..kMaxReadCount; the precondition is checked only where Q_ASSERT
    // is compiled in.
    Q_ASSERT(count >= 1 && count <= kMaxReadCount);
    QByteArray request;
    request.append(char(ReadHoldingRegisters));
    appendWord(request, first);
    appendWord(request, count);
    return request;
}

QByteArray writeRequest(std::uint16_t first, const QList<std::uint16_t> &values)
{
    Q_ASSERT(!values.isEmpty() && values.size() <= kMaxWriteCount);
    QByteArray request;
    request.append(char(WriteMultipleRegisters));
    appendWord(request, first);
    appendWord(request, static_cast<std::uint16_t>(values.size()));
    // The byte count follows the register count. Three values give quantity 3 and byte count 6, so
    // the request is 6 header bytes plus 6 data bytes, 12 in all.
    request.append(static_cast<char>(2 * values.size()));
    for (std::uint16_t value : values)
        appendWord(request, value);
    return request;
}

QByteArray writeSingleRequest(std::uint16_t reg, std::uint16_t value)
{
    QByteArray request;
    request.append(char(WriteSingleRegister));
    appendWord(request, reg);
    appendWord(request, value);
    return request;
}

Answer decodeAnswer(QByteArrayView request, QByteArrayView answer)
{
    Answer decoded;
    // Every request built above is at least 5 bytes (function, then address, then count or value),
    // so a shorter one cannot be judged.
    if (request.size() < 5 || answer.isEmpty())
        return decoded;  // Malformed: nothing to take
    const std::uint8_t function = byteAt(request, 0);
    const std::uint8_t answered = byteAt(answer, 0);
    // An exception answer carries the function code with its top bit set. A refused read answers
    // 0x83, with the exception code in the next byte.
    if (answered == (function | 0x80)) {
        if (answer.size() < 2)
            return decoded;
        decoded.kind = Answer::Kind::Exception;
        decoded.exceptionCode = byteAt(answer, 1);
        return decoded;
    }
    if (answered != function) {
        decoded.kind = Answer::Kind::Foreign;
        return decoded;
    }
    switch (function) {
    case ReadHoldingRegisters: {
        // The count is read back from the request's bytes 3 and 4. A read of 10 registers expects
        // byte count 20 and 22 bytes in all.
        const int count = wordAt(request, 3);
        if (answer.size() < 2)
            return decoded;
        if (byteAt(answer, 1) != 2 * count) {
            // A read of another length: the late answer to an earlier read.
            decoded.kind = Answer::Kind::Foreign;
            return decoded;
        }
        // The byte count is right but the body is shorter than it says, so the answer stays
        // Malformed.
        if (answer.size() < 2 + 2 * count)
            return decoded;
        for (int k = 0; k < count; ++k)
            decoded.values.append(wordAt(answer, 2 + 2 * k));
        decoded.kind = Answer::Kind::Values;
        return decoded;
    }
    case WriteSingleRegister:
    case WriteMultipleRegisters:
        if (answer.size() < 5)
            return decoded;
        // The echo names the address and the quantity (or the value written).
        decoded.kind = answer.sliced(1, 4) == request.sliced(1, 4) ? Answer::Kind::Values
                                                                   : Answer::Kind::Foreign;
        return decoded;
    default:
        return decoded;
    }
}

QString exceptionText(std::uint8_t code)
{
    const char *meaning = nullptr;
    switch (code) {
    case 1: meaning = QT_TRANSLATE_NOOP("Modbus", "недопустимая функция"); break;
    case 2: meaning = QT_TRANSLATE_NOOP("Modbus", "недопустимый адрес"); break;
    case 3: meaning = QT_TRANSLATE_NOOP("Modbus", "недопустимое значение"); break;
    case 4: meaning = QT_TRANSLATE_NOOP("Modbus", "сбой устройства"); break;
    case 6: meaning = QT_TRANSLATE_NOOP("Modbus", "устройство занято"); break;
    }
    // Known codes come out as the number with its translated meaning in parentheses; other codes,
    // such as 5, come out as just the number.
    return meaning ? QStringLiteral("%1 (%2)").arg(code).arg(QCoreApplication::translate("Modbus", meaning))
                   : QString::number(code);
}

} // namespace modbus
