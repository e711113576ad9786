// Bounded records of what was said to units and of the failures the user was
// shown, for the diagnostics view and the support report. Appends come from
// the session's thread on every exchange, so they must stay cheap: a few
// comparisons and a copy into a ring under a mutex, nothing else.
#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <deque>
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

using ErrorLog = BoundedLog<ShownError>;

// One exchange, or identical exchanges that came one after another folded
// into one entry with their count. Identical means the same unit, request,
// answer and outcome. A poll repeats a cycle of a few exchanges (its two
// reads); once such a cycle has come twice in full it is folded too, each of
// its entries counting its own repeats: "A ×3, B ×2, cycle of 2" stands for
// A B A B A, exactly.
struct ExchangeEntry {
    ExchangeRecord record;  // the latest of them: its time and duration
    QDateTime firstTime;    // when the first of them happened
    quint64 count = 1;
    qint64 minDurationUs = 0;
    qint64 maxDurationUs = 0;
    int cycle = 0;          // entries in the repeating cycle this one is part of; 0: none
    // Where the entry stands in the log (the last ones' serials are given
    // again when a cycle folds them away), and a number that changes every
    // time the entry does: readers cache what they draw by these.
    quint64 serial = 0;
    quint64 revision = 0;
};

// Where a reader of an ExchangeLog stands.
struct ExchangeLogMark {
    quint64 end = 0;       // serial after the last entry it holds
    quint64 revision = 0;  // the log's revision when it last read
};

// What a reader lacks: its entries from serial `from` on are to be replaced
// by `entries` (the log's entries from there to its end; fewer or none when
// a cycle folded entries away).
struct ExchangeLogChanges {
    quint64 from = 0;
    QList<ExchangeEntry> entries;
};

// The exchanges, folded, the most recent kept (capacity counts entries, so
// a long quiet poll takes a row or two and what the user did stays in view).
// Every member may be called from any thread.
class ExchangeLog {
public:
    // The longest cycle that is folded: a full read is five exchanges.
    static constexpr int kMaxCycle = 8;

    explicit ExchangeLog(int capacity);

    void append(const ExchangeRecord &record);
    // Oldest first.
    QList<ExchangeEntry> items() const;
    // What changed since mark; mark moves to now. Nothing changed when
    // `from` is the mark's end and there are no entries.
    ExchangeLogChanges changesSince(ExchangeLogMark &mark) const;
    // Forgets the entries; returns a mark past everything forgotten.
    ExchangeLogMark clear();

    int size() const;
    int capacity() const { return m_capacity; }
    // Exchanges appended in all, folded and dropped ones included.
    quint64 total() const;

private:
    void foldCycle(int length);

    const int m_capacity;
    mutable std::mutex m_mutex;
    std::deque<ExchangeEntry> m_entries;
    quint64 m_end = 0;    // serial of the next new entry
    quint64 m_total = 0;  // exchanges appended; also the log's revision
    int m_cycle = 0;      // length of the cycle the last entries repeat; 0: none
    int m_next = 0;       // which of those entries the next exchange would repeat
};

// True when two exchanges differ in nothing but their time and duration.
bool sameExchange(const ExchangeRecord &a, const ExchangeRecord &b);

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
// "×120", or "×120 (цикл из 2)" for an entry of a repeating cycle; empty
// for an exchange that came once.
QString repeatText(const ExchangeEntry &entry);
// One entry as a tab-separated line: the first one's time, the latest one's
// duration, and for repeats when the last came and the durations' range;
// and a whole list with a heading line.
QString exchangeLine(const ExchangeEntry &entry);
QString exchangesText(const QList<ExchangeEntry> &entries);
// One failure per line: time and text, its own line breaks shown as " / ".
QString errorsText(const QList<ShownError> &errors);
