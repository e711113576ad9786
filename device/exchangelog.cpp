/*
 * Keeps a bounded, folded log of Modbus exchanges and turns exchange entries and shown errors into
 * tab-separated text. append first checks whether the new record is the entry that the current
 * repeating cycle expects next. If so, it bumps that entry's count, duration range and revision.
 * Otherwise it pushes a new entry, dropping the oldest when the log is full, and checks whether
 * the last entries now repeat the ones before them; foldCycle collapses such a cycle. Entry
 * serials (m_end) and the revision counter (m_total) let changesSince hand a reader only the tail
 * that changed since its mark.
 */
#include "device/exchangelog.h"

#include <QStringList>

#include "device/modbuscodec.h"

QString hexBytes(QByteArrayView bytes)
{
    // An empty view must return early: the size below would otherwise be 3 * 0 - 1 = -1.
    if (bytes.isEmpty())
        return {};
    static const char digits[] = "0123456789ABCDEF";
    // Written in place: the diagnostics view formats a new row's bytes
    // about twice a second.
    QString out(bytes.size() * 3 - 1, Qt::Uninitialized);
    QChar *at = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (i)
            *at++ = QLatin1Char(' ');
        *at++ = QLatin1Char(digits[byte >> 4]);
        *at++ = QLatin1Char(digits[byte & 0xF]);
    }
    return out;
}

qsizetype answerFrameLength(QByteArrayView answer)
{
    // With fewer than two bytes neither the function code nor the byte count can be read, so the
    // whole answer counts as the frame.
    if (answer.size() < 2)
        return answer.size();
    const auto function = static_cast<std::uint8_t>(answer[0]);
    qsizetype length = answer.size();
    // A set high bit marks a Modbus exception answer.
    if (function & 0x80)
        length = 2;  // exception: function code and exception code
    else if (function == modbus::ReadHoldingRegisters)
        length = 2 + static_cast<std::uint8_t>(answer[1]);
    else if (function == modbus::WriteSingleRegister || function == modbus::WriteMultipleRegisters)
        length = 5;  // the echo of address and value or quantity
    // Clamped so a short answer never claims bytes it lacks; for example, byte count 0x04 on a
    // 3-byte answer gives 3, not 6. An unknown function code keeps the whole answer.
    return std::min(length, answer.size());
}

QString answerHex(QByteArrayView answer)
{
    const qsizetype frame = answerFrameLength(answer);
    // Everything past the frame; it is summed up only when every byte of it is zero.
    const QByteArrayView rest = answer.sliced(frame);
    if (rest.isEmpty())
        return hexBytes(answer);
    for (char c : rest) {
        if (c != 0)
            return hexBytes(answer);
    }
    // For example, a 6-byte read answer followed by 251 zero bytes becomes the six frame bytes,
    // then " +251×00".
    return hexBytes(answer.first(frame)) + QStringLiteral(" +") + QString::number(rest.size()) + QStringLiteral("×00");
}

QString outcomeText(const ExchangeRecord &record)
{
    if (record.status == 0)
        return record.outcome;
    // The status is printed as eight zero-padded hex digits.
    return QStringLiteral("%1 (0x%2)").arg(record.outcome).arg(record.status, 8, 16, QLatin1Char('0'));
}

QString repeatText(const ExchangeEntry &entry)
{
    if (entry.cycle > 1)
        return QStringLiteral("×%1 (цикл из %2)").arg(entry.count).arg(entry.cycle);
    return entry.count > 1 ? QStringLiteral("×%1").arg(entry.count) : QString();
}

QString exchangeLine(const ExchangeEntry &entry)
{
    const ExchangeRecord &record = entry.record;
    QString repeats = repeatText(entry);
    // Only repeated entries get the latest exchange's time and the min–max duration range; a
    // single exchange leaves the column as repeatText gave it.
    if (entry.count > 1)
        repeats += QStringLiteral(", по %1, %2–%3 мкс")
                       .arg(record.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")))
                       .arg(entry.minDurationUs)
                       .arg(entry.maxDurationUs);
    return QStringList{entry.firstTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
                       QString::number(record.unitId),
                       hexBytes(record.request),
                       answerHex(record.answer),
                       QString::number(record.durationUs),
                       outcomeText(record),
                       repeats}
        .join(QLatin1Char('\t'));
}

QString exchangesText(const QList<ExchangeEntry> &entries)
{
    QString out = QStringLiteral("Время\tУстройство\tЗапрос\tОтвет\tмкс\tИтог\tПовторы\n");
    for (const ExchangeEntry &entry : entries)
        out += exchangeLine(entry) + QLatin1Char('\n');
    return out;
}

bool sameExchange(const ExchangeRecord &a, const ExchangeRecord &b)
{
    // Time and duration are left out, so the same poll made again compares equal and folds.
    return a.unitId == b.unitId && a.status == b.status && a.request == b.request && a.answer == b.answer
        && a.outcome == b.outcome;
}

// A capacity below 1 becomes 1, so append's pop_front always leaves room for the new entry.
ExchangeLog::ExchangeLog(int capacity) : m_capacity(capacity > 0 ? capacity : 1) {}

void ExchangeLog::append(const ExchangeRecord &record)
{
    std::lock_guard lock(m_mutex);
    // Every exchange gets a new revision, folded ones included; changesSince relies on this to
    // spot entries that changed in place.
    const quint64 revision = ++m_total;
    // The cycle the last entries repeat goes on, or ends here.
    if (m_cycle > 0 && m_cycle <= int(m_entries.size())) {
        // The cycle's entries are the last m_cycle ones, and m_next picks among them. With cycle 2
        // ending in A B, m_next 0 expects A at size - 2, then m_next 1 expects B.
        ExchangeEntry &expected = m_entries[m_entries.size() - m_cycle + m_next];
        if (sameExchange(expected.record, record)) {
            expected.record = record;
            ++expected.count;
            expected.minDurationUs = std::min(expected.minDurationUs, record.durationUs);
            expected.maxDurationUs = std::max(expected.maxDurationUs, record.durationUs);
            expected.revision = revision;
            // Wraps around, so the cycle A B keeps expecting A, B, A, … for as long as it goes on.
            m_next = (m_next + 1) % m_cycle;
            return;
        }
    }
    // A mismatch ends the cycle; entries already folded keep their counts but are never matched
    // again.
    m_cycle = 0;
    if (int(m_entries.size()) == m_capacity)
        m_entries.pop_front();
    ExchangeEntry entry;
    entry.record = record;
    entry.firstTime = record.time;
    entry.minDurationUs = entry.maxDurationUs = record.durationUs;
    // Serials grow by one per new entry; foldCycle takes back the serials of the entries it drops.
    entry.serial = m_end++;
    entry.revision = revision;
    m_entries.push_back(std::move(entry));
    // A cycle folds once it has come twice in full: the last entries, none
    // of them part of a cycle yet, repeat the ones just before them.
    const int size = int(m_entries.size());
    // The shortest length is tried first. For X A B A B, length 1 compares the last A with B and
    // fails, while length 2 matches A=A and B=B and folds into X A B.
    for (int length = 1; length <= kMaxCycle && 2 * length <= size; ++length) {
        bool repeats = true;
        for (int k = size - 2 * length; k < size - length && repeats; ++k) {
            const ExchangeEntry &first = m_entries[k];
            const ExchangeEntry &again = m_entries[k + length];
            // Entries already in a cycle are never folded again, so an old cycle's entries cannot
            // be counted twice.
            repeats = first.cycle == 0 && again.cycle == 0 && sameExchange(first.record, again.record);
        }
        if (repeats) {
            foldCycle(length);
            return;
        }
    }
}

void ExchangeLog::foldCycle(int length)
{
    // Index of the first copy of the cycle; the second copy fills the last length entries.
    const int first = int(m_entries.size()) - 2 * length;
    for (int k = 0; k < length; ++k) {
        ExchangeEntry &entry = m_entries[first + k];
        const ExchangeEntry &again = m_entries[first + length + k];
        // Each first-copy entry takes the second copy's record, which is the latest time and
        // duration, while its firstTime stays that of the first copy.
        entry.record = again.record;
        entry.count = 2;
        entry.minDurationUs = std::min(entry.minDurationUs, again.record.durationUs);
        entry.maxDurationUs = std::max(entry.maxDurationUs, again.record.durationUs);
        entry.cycle = length;
        // m_total is the revision append has just given, so readers see these entries as changed.
        entry.revision = m_total;
    }
    // The second copy is dropped and its serials are taken back, so the next new entry reuses
    // them.
    m_entries.resize(m_entries.size() - length);
    m_end -= quint64(length);
    m_cycle = length;
    // The next exchange of the cycle is expected to repeat its first entry.
    m_next = 0;
}

QList<ExchangeEntry> ExchangeLog::items() const
{
    std::lock_guard lock(m_mutex);
    return QList<ExchangeEntry>(m_entries.cbegin(), m_entries.cend());
}

ExchangeLogChanges ExchangeLog::changesSince(ExchangeLogMark &mark) const
{
    std::lock_guard lock(m_mutex);
    // Serial of the oldest entry still held; entries dropped from the front are below it.
    const quint64 oldest = m_end - quint64(m_entries.size());
    // Entries are added at the end and taken from it; only the entries of a
    // cycle change once there, and a cycle reaches at most 2 * kMaxCycle
    // entries back from the end.
    quint64 from = std::max(std::min(mark.end, m_end), oldest);
    const quint64 window = 2 * quint64(kMaxCycle);
    // Only the last 2 * kMaxCycle serials before from are scanned for in-place changes. For
    // example, from 40 gives serials 24 to 39, and the first one with a revision newer than the
    // mark becomes the new from.
    const quint64 lowest = std::max(from > window ? from - window : 0, oldest);
    for (quint64 serial = lowest; serial < from; ++serial) {
        if (m_entries[serial - oldest].revision > mark.revision) {
            from = serial;
            break;
        }
    }
    ExchangeLogChanges changes;
    changes.from = from;
    // Every entry from from to the end; after a fold this can be fewer than the reader holds,
    // which tells it to drop the rest.
    changes.entries = QList<ExchangeEntry>(m_entries.cbegin() + qsizetype(from - oldest), m_entries.cend());
    mark = {m_end, m_total};
    return changes;
}

ExchangeLogMark ExchangeLog::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_cycle = 0;
    // m_end is kept, so serials go on counting and the returned mark skips exactly the forgotten
    // entries.
    return {m_end, m_total};
}

int ExchangeLog::size() const
{
    std::lock_guard lock(m_mutex);
    return int(m_entries.size());
}

quint64 ExchangeLog::total() const
{
    std::lock_guard lock(m_mutex);
    return m_total;
}

QString errorsText(const QList<ShownError> &errors)
{
    QString out;
    for (const ShownError &error : errors) {
        QString text = error.text;
        // Line breaks inside a message become " / ", so each error stays on one line of the
        // report.
        text.replace(QLatin1Char('\n'), QStringLiteral(" / "));
        out += error.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + QLatin1Char('\t') + text
            + QLatin1Char('\n');
    }
    return out;
}
