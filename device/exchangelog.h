// Bounded records of what was said to units and of the failures the user was
// shown, for the diagnostics view and the support report. Appends come from
// the session's thread on every exchange, so they must stay cheap: a copy
// into a ring under a mutex, nothing else.
#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <mutex>
#include <vector>

#include "device/operation.h"

// The most recent items, oldest first; older ones are dropped once the ring
// is full. Every member may be called from any thread.
template <typename T>
class BoundedLog {
public:
    explicit BoundedLog(int capacity) : m_capacity(capacity > 0 ? capacity : 1) { m_items.reserve(m_capacity); }

    void append(const T &item)
    {
        std::lock_guard lock(m_mutex);
        if (int(m_items.size()) < m_capacity) {
            m_items.push_back(item);
        } else {
            m_items[m_head] = item;
            m_head = (m_head + 1) % m_capacity;
        }
        ++m_total;
    }

    QList<T> items() const
    {
        std::lock_guard lock(m_mutex);
        return lastLocked(m_items.size());
    }

    // The items appended since a reader had seen `seen` of them in all (the
    // ones that have already left the ring are gone); seen becomes the total.
    QList<T> itemsSince(quint64 &seen) const
    {
        std::lock_guard lock(m_mutex);
        const quint64 fresh = m_total > seen ? m_total - seen : 0;
        seen = m_total;
        return lastLocked(std::min<quint64>(fresh, m_items.size()));
    }

    // Forgets the items; the total keeps counting, so readers' marks hold.
    // Returns the total, a mark that skips exactly what was forgotten.
    quint64 clear()
    {
        std::lock_guard lock(m_mutex);
        m_items.clear();
        m_head = 0;
        return m_total;
    }

    int size() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_items.size());
    }
    int capacity() const { return m_capacity; }
    // Everything ever appended, dropped items included.
    quint64 total() const
    {
        std::lock_guard lock(m_mutex);
        return m_total;
    }

private:
    QList<T> lastLocked(std::size_t count) const
    {
        QList<T> out;
        out.reserve(qsizetype(count));
        const std::size_t size = m_items.size();
        for (std::size_t i = size - count; i < size; ++i)
            out.append(m_items[(m_head + i) % size]);
        return out;
    }

    const int m_capacity;
    mutable std::mutex m_mutex;
    std::vector<T> m_items;
    int m_head = 0;  // the oldest item once the ring is full
    quint64 m_total = 0;
};

// A failure as the user saw it.
struct ShownError {
    QDateTime time;
    QString text;
};

inline constexpr int kExchangeLogCapacity = 2000;
inline constexpr int kErrorLogCapacity = 200;

using ExchangeLog = BoundedLog<ExchangeRecord>;
using ErrorLog = BoundedLog<ShownError>;

// "03 00 1E 00 05".
QString hexBytes(QByteArrayView bytes);
// How many of an answer's bytes are the unit's frame (function code and
// data); transfers may come padded. All of them when the frame cannot be told.
qsizetype answerFrameLength(QByteArrayView answer);
// The frame in hex; padding that is all zero bytes is summed up ("+251×00"),
// anything else after the frame is shown as it came.
QString answerHex(QByteArrayView answer);
// "ok" or "time-out (0x20000015)": the outcome, with the module status when it failed.
QString outcomeText(const ExchangeRecord &record);
// One exchange as a tab-separated line, and a whole list with a heading line.
QString exchangeLine(const ExchangeRecord &record);
QString exchangesText(const QList<ExchangeRecord> &records);
// One failure per line: time and text, its own line breaks shown as " / ".
QString errorsText(const QList<ShownError> &errors);
