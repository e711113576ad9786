/*
 * Turns polled register values into a CSV counter log. liveColumns() fixes the columns once from
 * the register map; counterLogHeaderText() writes the comment lines and the key row, and
 * counterLogRow() writes one read as a row in that same column order. CounterLogFile writes these
 * through one QFile, with start() called first; each write is UTF-8 and flushed at once. The first
 * failed write closes the file, so later append() and note() calls return false until start() is
 * called again.
 */
#include "device/counterlog.h"

#include <cstdlib>

#include "device/outcometext.h"
#include "device/safefile.h"

namespace {

// A comment line is one CSV field, so that a parser that does not know
// comments still reads it as a line of one column. It may hold text the
// unit reported: a line break in it would start a line that is neither
// comment nor row, a comma or a double quote would split or open a field.
// Those two are escaped as the control characters are ("\x2c", "\x22").
QString commentLine(const QString &text)
{
    QString line = QStringLiteral("# ");
    line.reserve(text.size() + 3);
    for (const QChar c : text) {
        // A line break becomes a space, so multi-line text the unit reported stays one comment
        // line, e.g. "a\nb" gives "# a b".
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            line += QLatin1Char(' ');
        else if (c == QLatin1Char(','))
            line += QLatin1String("\\x2c");
        else if (c == QLatin1Char('"'))
            line += QLatin1String("\\x22");
        else
            line += c;
    }
    return line + QLatin1Char('\n');
}

} // namespace

QStringList unitDescription(const UnitInfo &unit)
{
    // Vendor and product ids are written as four lowercase hexadecimal digits, e.g. 0xab gives
    // "00ab".
    QStringList lines{QStringLiteral("unit: %1:%2 interface %3")
                          .arg(unit.vendorId, 4, 16, QLatin1Char('0'))
                          .arg(unit.productId, 4, 16, QLatin1Char('0'))
                          .arg(unit.interfaceNumber)};
    if (unit.hasIdentity())
        lines << QStringLiteral("unit serial: %1").arg(unit.serial) << QStringLiteral("unit bus path: %1").arg(unit.busPath);
    return lines;
}

const QList<LiveColumn> &liveColumns()
{
    // Built on the first call, in the register map's order; C++ runs this initialiser once even
    // when two threads call at the same moment.
    static const QList<LiveColumn> columns = [] {
        QList<LiveColumn> list;
        for (const RegisterInfo &info : registerMap()) {
            // The packet count's low half gets no column of its own: only the high register does,
            // under the combined key, and counterValues() reads the low half from the next
            // register.
            if (info.kind == RegisterKind::Counter || info.kind == RegisterKind::ExchangeStatus)
                list.append({info.key, info.caption, info.number, info.kind});
            else if (info.kind == RegisterKind::PacketCountHigh)
                list.append({QStringLiteral("modbus.packet_count"), info.caption, info.number, info.kind});
        }
        return list;
    }();
    return columns;
}

QString LiveColumn::text(quint32 value) const
{
    if (kind == RegisterKind::ExchangeStatus)
        return value ? QStringLiteral("ON") : QStringLiteral("OFF");
    return QString::number(value);
}

QStringList counterLogKeys()
{
    QStringList keys;
    for (const LiveColumn &column : liveColumns())
        keys << column.key;
    return keys;
}

QString counterLogTime(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    // Qt writes "Z" for UTC; the offset is written out the same way for every zone.
    const int offset = time.offsetFromUtc();
    // Shifting to the time's own offset keeps its wall-clock digits while the format string drops
    // the zone, so the offset is appended by hand: 10800 s gives 180 min, "+03:00"; -12600 s gives
    // 210 min, "-03:30".
    const QDateTime local = time.toOffsetFromUtc(offset);
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
        + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString counterLogHeaderText(const CounterLogHeader &header)
{
    QString first = QStringLiteral("%1 counter log version %2").arg(header.program, header.toolVersion);
    if (header.started.isValid())
        first += QStringLiteral(" started %1").arg(counterLogTime(header.started));
    QString out = commentLine(first);
    for (const QString &line : header.unitLines)
        out += commentLine(line);
    if (header.settings.isEmpty())
        out += commentLine(QStringLiteral("settings: not read yet"));
    else
        out += commentLine(QStringLiteral("settings:"));
    // Settings are listed in register-map order, not in the order of header.settings, and only
    // registers that are settings and were actually read appear.
    for (const RegisterInfo &info : registerMap()) {
        if (info.isSetting() && header.settings.contains(info.number))
            out += commentLine(QStringLiteral("%1=%2").arg(info.key, settingValueText(info.number, header.settings.value(info.number))));
    }
    // The key row has the same order as every data row, because both come from liveColumns().
    out += QStringLiteral("time,") + counterLogKeys().join(QLatin1Char(',')) + QLatin1Char('\n');
    return out;
}

std::optional<QList<quint32>> counterValues(const RegisterValues &values)
{
    QList<quint32> out;
    out.reserve(liveColumns().size());
    for (const LiveColumn &column : liveColumns()) {
        const auto it = values.constFind(column.reg);
        // One missing register drops the whole row; a partial row is never built.
        if (it == values.cend())
            return std::nullopt;
        if (column.kind != RegisterKind::PacketCountHigh) {
            out.append(*it);
            continue;
        }
        const auto low = values.constFind(static_cast<std::uint16_t>(column.reg + 1));
        if (low == values.cend())
            return std::nullopt;
        out.append(packetCount(*it, *low));
    }
    return out;
}

std::optional<QString> counterLogRow(const QDateTime &time, const RegisterValues &values)
{
    const std::optional<QList<quint32>> counters = counterValues(values);
    if (!counters)
        return std::nullopt;
    QString row = counterLogTime(time);
    for (quint32 value : *counters)
        row += QLatin1Char(',') + QString::number(value);
    return row + QLatin1Char('\n');
}

bool CounterLogFile::start(const QString &fileName, const CounterLogHeader &header)
{
    // A log that is already open is closed first. The name is set before the checks, so fileName()
    // names the file that failed.
    stop();
    m_rows = 0;
    m_error.clear();
    m_file.setFileName(fileName);
    // A named pipe would block the opening thread; a device is no log.
    if (const QString problem = safefile::specialFileProblem(fileName); !problem.isEmpty()) {
        m_error = problem;
        return false;
    }
    // Truncate means an existing file of that name is overwritten, not appended to.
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
    // A read without the live counters is not an error: no row is written, rows() stays as it was,
    // and true keeps the log running.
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
    // Either a short write or a failed flush records the file's error text and closes the file,
    // which also turns isActive() false.
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        m_error = m_file.errorString();
        m_file.close();
        return false;
    }
    return true;
}
