#include "device/exchangelog.h"

#include <QStringList>

#include "device/modbuscodec.h"

QString hexBytes(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size() * 3);
    static const char digits[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (i)
            out += QLatin1Char(' ');
        out += QLatin1Char(digits[byte >> 4]);
        out += QLatin1Char(digits[byte & 0xF]);
    }
    return out;
}

qsizetype answerFrameLength(QByteArrayView answer)
{
    if (answer.size() < 2)
        return answer.size();
    const auto function = static_cast<std::uint8_t>(answer[0]);
    qsizetype length = answer.size();
    if (function & 0x80)
        length = 2;  // exception: function code and exception code
    else if (function == modbus::ReadHoldingRegisters)
        length = 2 + static_cast<std::uint8_t>(answer[1]);
    else if (function == modbus::WriteSingleRegister || function == modbus::WriteMultipleRegisters)
        length = 5;  // the echo of address and value or quantity
    return std::min(length, answer.size());
}

QString answerHex(QByteArrayView answer)
{
    const qsizetype frame = answerFrameLength(answer);
    const QByteArrayView rest = answer.sliced(frame);
    if (rest.isEmpty())
        return hexBytes(answer);
    for (char c : rest) {
        if (c != 0)
            return hexBytes(answer);
    }
    return QStringLiteral("%1 +%2×00").arg(hexBytes(answer.first(frame))).arg(rest.size());
}

QString outcomeText(const ExchangeRecord &record)
{
    if (record.status == 0)
        return record.outcome;
    return QStringLiteral("%1 (0x%2)").arg(record.outcome).arg(record.status, 8, 16, QLatin1Char('0'));
}

QString exchangeLine(const ExchangeRecord &record)
{
    return QStringList{record.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
                       QString::number(record.unitId),
                       hexBytes(record.request),
                       answerHex(record.answer),
                       QString::number(record.durationUs),
                       outcomeText(record)}
        .join(QLatin1Char('\t'));
}

QString exchangesText(const QList<ExchangeRecord> &records)
{
    QString out = QStringLiteral("Время\tУстройство\tЗапрос\tОтвет\tмкс\tИтог\n");
    for (const ExchangeRecord &record : records)
        out += exchangeLine(record) + QLatin1Char('\n');
    return out;
}

QString errorsText(const QList<ShownError> &errors)
{
    QString out;
    for (const ShownError &error : errors) {
        QString text = error.text;
        text.replace(QLatin1Char('\n'), QStringLiteral(" / "));
        out += error.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + QLatin1Char('\t') + text
            + QLatin1Char('\n');
    }
    return out;
}
