#include "device/counterlog.h"

#include "device/safefile.h"

namespace {

// A comment line may hold text the unit reported: a line break in it would
// start a line that is neither comment nor row.
QString commentLine(QString text)
{
    for (QChar &c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    }
    return QStringLiteral("# ") + text + QLatin1Char('\n');
}

} // namespace

QStringList unitDescription(const UnitInfo &unit)
{
    QStringList lines{QStringLiteral("unit: %1:%2 interface %3")
                          .arg(unit.vendorId, 4, 16, QLatin1Char('0'))
                          .arg(unit.productId, 4, 16, QLatin1Char('0'))
                          .arg(unit.interfaceNumber)};
    if (unit.hasIdentity())
        lines << QStringLiteral("unit serial: %1").arg(unit.serial) << QStringLiteral("unit bus path: %1").arg(unit.busPath);
    return lines;
}

QStringList counterLogKeys()
{
    QStringList keys;
    for (const RegisterInfo &info : registerMap()) {
        if (info.kind == RegisterKind::Counter || info.kind == RegisterKind::ExchangeStatus)
            keys << info.key;
        else if (info.kind == RegisterKind::PacketCountHigh)
            keys << QStringLiteral("modbus.packet_count");
    }
    return keys;
}

QString counterLogHeaderText(const CounterLogHeader &header)
{
    QString out = commentLine(QStringLiteral("VK-40RConfig counter log, version %1").arg(header.toolVersion));
    for (const QString &line : header.unitLines)
        out += commentLine(line);
    if (header.settings.isEmpty())
        out += commentLine(QStringLiteral("settings: not read yet"));
    else
        out += commentLine(QStringLiteral("settings:"));
    for (const RegisterInfo &info : registerMap()) {
        if (info.isSetting() && header.settings.contains(info.number))
            out += commentLine(QStringLiteral("%1=%2").arg(info.key).arg(header.settings.value(info.number)));
    }
    out += QStringLiteral("time,") + counterLogKeys().join(QLatin1Char(',')) + QLatin1Char('\n');
    return out;
}

std::optional<QList<quint32>> counterValues(const RegisterValues &values)
{
    QList<quint32> out;
    out.reserve(7);
    std::optional<std::uint16_t> high;
    for (const RegisterInfo &info : registerMap()) {
        const auto it = values.constFind(info.number);
        switch (info.kind) {
        case RegisterKind::Counter:
        case RegisterKind::ExchangeStatus:
            if (it == values.cend())
                return std::nullopt;
            out.append(*it);
            break;
        case RegisterKind::PacketCountHigh:
            if (it == values.cend())
                return std::nullopt;
            high = *it;
            break;
        case RegisterKind::PacketCountLow:
            if (it == values.cend() || !high)
                return std::nullopt;
            out.append(packetCount(*high, *it));
            break;
        default:
            break;
        }
    }
    return out;
}

std::optional<QString> counterLogRow(const QDateTime &time, const RegisterValues &values)
{
    const std::optional<QList<quint32>> counters = counterValues(values);
    if (!counters)
        return std::nullopt;
    QString row = time.toString(Qt::ISODateWithMs);
    for (quint32 value : *counters)
        row += QLatin1Char(',') + QString::number(value);
    return row + QLatin1Char('\n');
}

bool CounterLogFile::start(const QString &fileName, const CounterLogHeader &header)
{
    stop();
    m_rows = 0;
    m_error.clear();
    m_file.setFileName(fileName);
    // A named pipe would block the opening thread; a device is no log.
    if (const QString problem = safefile::specialFileProblem(fileName); !problem.isEmpty()) {
        m_error = problem;
        return false;
    }
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = m_file.errorString();
        return false;
    }
    return write(counterLogHeaderText(header));
}

bool CounterLogFile::append(const QDateTime &time, const RegisterValues &values)
{
    if (!m_file.isOpen())
        return false;
    const std::optional<QString> row = counterLogRow(time, values);
    if (!row)
        return true;
    if (!write(*row))
        return false;
    ++m_rows;
    return true;
}

bool CounterLogFile::note(const QStringList &lines)
{
    if (!m_file.isOpen())
        return false;
    QString text;
    for (const QString &line : lines)
        text += commentLine(line);
    return write(text);
}

void CounterLogFile::stop()
{
    if (m_file.isOpen())
        m_file.close();
}

bool CounterLogFile::write(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        m_error = m_file.errorString();
        m_file.close();
        return false;
    }
    return true;
}
