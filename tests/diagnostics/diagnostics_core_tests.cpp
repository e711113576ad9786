// The bounded records and the support report's text, without a window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <dlfcn.h>
#include <thread>

#include "device/accessadvice.h"
#include "device/driverlibrary.h"
#include "device/exchangelog.h"
#include "device/modbuscodec.h"
#include "device/supportreport.h"

namespace {

// Returns every integer from first to last inclusive, ascending; when first is greater than last
// the list is empty.
QList<int> range(int first, int last)
{
    QList<int> out;
    for (int i = first; i <= last; ++i)
        out << i;
    return out;
}

// Each value is cut to one char, so values above 0xFF lose their high bits. Then `zeros` zero
// bytes are appended, the padding a whole transfer carries: bytes({0x03, 0x02, 0x00, 0x05}, 252)
// is 256 bytes long.
QByteArray bytes(std::initializer_list<int> values, int zeros = 0)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    out.append(zeros, '\0');
    return out;
}

// One fixed UTC moment that every made-up exchange's time is offset from. A fixed zone keeps the
// expected text the same on any machine.
const QDateTime kTime(QDate(2026, 12, 12), QTime(20, 1, 2, 345), Qt::UTC);

} // namespace

// ---- bounded log ----

TEST(BoundedLog, KeepsTheNewestInOrderUpToItsCapacity)
{
    // One run: a log of `capacity` entries that gets the values 1..pushed appended.
    struct Case {
        int capacity;
        int pushed;
    };
    // The cases cover a capacity of one, fewer than the capacity, exactly the capacity, one more,
    // many wraps of a small ring, and a large ring wrapped more than twice.
    for (const Case c : {Case{1, 5}, Case{3, 2}, Case{3, 3}, Case{3, 4}, Case{5, 17}, Case{2000, 5003}}) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", pushed " << c.pushed);
        BoundedLog<int> log(c.capacity);
        for (int i = 1; i <= c.pushed; ++i)
            log.append(i);
        // For capacity 5 and 17 pushed, 5 are kept, and items() must be 13..17 in the order they
        // were appended.
        const int kept = std::min(c.capacity, c.pushed);
        EXPECT_EQ(log.size(), kept);
        // total() counts every append, including those the ring has since dropped.
        EXPECT_EQ(log.total(), quint64(c.pushed));
        EXPECT_EQ(log.items(), range(c.pushed - kept + 1, c.pushed));
    }
}

TEST(BoundedLog, ReadersGetWhatIsNewSinceTheirMark)
{
    BoundedLog<int> log(4);
    // `seen` is the reader's mark. itemsSince returns what came after it and moves it forward in
    // place, so a mark starting at 0 means "nothing read yet".
    quint64 seen = 0;
    EXPECT_TRUE(log.itemsSince(seen).isEmpty());
    log.append(1);
    log.append(2);
    EXPECT_EQ(log.itemsSince(seen), range(1, 2));
    // The mark moved to 2 on the call before, so asking again at once gives nothing.
    EXPECT_TRUE(log.itemsSince(seen).isEmpty());
    for (int i = 3; i <= 5; ++i)
        log.append(i);
    // Five appends into a ring of four have wrapped it; the three new ones must still come out
    // oldest first.
    EXPECT_EQ(log.itemsSince(seen), range(3, 5));  // across the ring's wrap
    // A reader far behind gets what the ring still holds, nothing twice.
    for (int i = 6; i <= 15; ++i)
        log.append(i);
    // After 15 appends the ring of four holds 12..15. Values 6..11 were overwritten before this
    // reader looked, so it gets only 12..15, and its mark still moves to the total.
    EXPECT_EQ(log.itemsSince(seen), range(12, 15));
    EXPECT_EQ(seen, 15u);
    // Cleared: the mark it returns skips exactly what was forgotten.
    log.append(16);
    // clear() returns a mark past value 16, the one it forgot, so the reader after it sees only
    // what is appended later.
    seen = log.clear();
    EXPECT_EQ(log.size(), 0);
    log.append(17);
    EXPECT_EQ(log.itemsSince(seen), QList<int>{17});
    EXPECT_EQ(log.items(), QList<int>{17});
}

TEST(BoundedLog, TakesAppendsFromAnotherThreadWhileRead)
{
    // The ring holds 100 while 20000 are written, so a slow reader may miss values. The test only
    // requires that what it does get is strictly rising.
    BoundedLog<int> log(100);
    std::thread writer([&] {
        for (int i = 1; i <= 20000; ++i)
            log.append(i);
    });
    quint64 seen = 0;
    int last = 0;
    // Busy-polls until the mark reaches the writer's total. The last read therefore includes 20000
    // itself, which the check after the join relies on.
    while (seen < 20000) {
        for (int value : log.itemsSince(seen)) {
            ASSERT_GT(value, last);  // never twice, never out of order
            last = value;
        }
    }
    writer.join();
    EXPECT_EQ(last, 20000);
}

// ---- exchange log: identical exchanges folded ----

namespace {

// An exchange named by one letter: its request and answer; a digit after
// the letter makes another answer to the same request.
ExchangeRecord exchange(const QString &name, int durationUs = 100, quint64 unitId = 1)
{
    // Builds one exchange the folding tests can tell apart. Only the first letter sets the
    // request, and the whole name is the answer, so "B1" and "B2" share a request but differ in
    // answer.
    ExchangeRecord record;
    // The time is shifted by durationUs milliseconds, so records with different durations also
    // differ in time.
    record.time = kTime.addMSecs(durationUs);
    record.unitId = unitId;
    // A read of one register whose address is the first letter's code.
    record.request = modbus::readRequest(std::uint16_t(name.at(0).unicode()), 1);
    record.answer = name.toLatin1();
    record.durationUs = durationUs;
    record.outcome = QStringLiteral("ok");
    return record;
}

// "A×3/2" for an entry of A seen three times in a cycle of two.
QString shape(const QList<ExchangeEntry> &entries)
{
    // Renders the log's entries as one line that a case can spell out, as in the example above.
    QStringList out;
    for (const ExchangeEntry &entry : entries) {
        QString item = QString::fromLatin1(entry.record.answer);
        // A count or cycle is written only when an entry was folded. A lone exchange stays just
        // its answer.
        if (entry.count > 1 || entry.cycle > 0)
            item += QStringLiteral("×%1/%2").arg(entry.count).arg(entry.cycle);
        out << item;
    }
    return out.join(QLatin1Char(' '));
}

// Splitting skips empty parts, so the trailing space the long sequences end with adds no exchange.
void appendAll(ExchangeLog &log, const QString &sequence)
{
    for (const QString &name : sequence.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        log.append(exchange(name));
}

} // namespace

TEST(ExchangeLog, FoldsWhatRepeatsOneAfterAnother)
{
    struct Case {
        const char *sequence;
        const char *entries;
    };
    // In "A B A B A" the cycle is A B. A has come three times and B twice, so the partial last
    // round shows as A×3/2 B×2/2.
    const Case cases[] = {
        {"A", "A"},
        {"A A A", "A×3/1"},
        {"A B", "A B"},
        // A poll of two reads on a quiet unit; a partial last round counts exactly.
        {"A B A B", "A×2/2 B×2/2"},
        {"A B A B A", "A×3/2 B×2/2"},
        {"A B A B A B", "A×3/2 B×3/2"},
        // Not folded until the cycle has come twice in full.
        {"A B A", "A B A"},
        {"A B A C", "A B A C"},
        // The counters moved: another answer, no fold.
        {"A B1 A B2 A B3", "A B1 A B2 A B3"},
        // What breaks a cycle stays in view, and a cycle starts again after it.
        {"A B A B W A B A B", "A×2/2 B×2/2 W A×2/2 B×2/2"},
        {"A A B B", "A×2/1 B×2/1"},
        // A full read of five, repeated.
        {"A B C D E A B C D E A", "A×3/5 B×2/5 C×2/5 D×2/5 E×2/5"},
        // Longer than the longest cycle folded.
        {"A B C D E F G H I A B C D E F G H I", "A B C D E F G H I A B C D E F G H I"},
        // A cycle is not joined to what was folded before it.
        {"A A B A A B", "A×2/1 B A×2/1 B"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sequence);
        // A fresh log for each case, with room for more entries than any case makes, so nothing is
        // dropped and only folding shapes the result.
        ExchangeLog log(100);
        appendAll(log, QString::fromLatin1(c.sequence));
        EXPECT_EQ(shape(log.items()), QString::fromUtf8(c.entries));
    }
}

TEST(ExchangeLog, ExchangesDifferInUnitAnswerOrOutcomeAreNotFolded)
{
    // Four records that are the same except for one field each: the unit, the status with its
    // outcome, or one extra zero byte at the end of the answer.
    ExchangeRecord base = exchange(QStringLiteral("A"));
    ExchangeRecord otherUnit = exchange(QStringLiteral("A"), 100, 2);
    ExchangeRecord failed = base;
    failed.status = wdapi::kTimeout;
    failed.outcome = QStringLiteral("time-out");
    ExchangeRecord padded = base;
    padded.answer.append('\0');
    // None of them may count as the same exchange, and appended after base each must stay a second
    // entry.
    for (const ExchangeRecord &other : {otherUnit, failed, padded}) {
        EXPECT_FALSE(sameExchange(base, other));
        ExchangeLog log(10);
        log.append(base);
        log.append(other);
        EXPECT_EQ(log.size(), 2);
    }
    // Time and duration are no difference.
    EXPECT_TRUE(sameExchange(base, exchange(QStringLiteral("A"), 900)));
}

TEST(ExchangeLog, AFoldedEntryKeepsTheFirstTimeTheLatestRecordAndTheDurations)
{
    ExchangeLog log(10);
    // Four identical exchanges that differ only in duration, and so in time.
    for (int us : {300, 100, 500, 200})
        log.append(exchange(QStringLiteral("A"), us));
    const QList<ExchangeEntry> entries = log.items();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].count, 4u);
    // The folded entry keeps the first record's time (+300), the latest record with its duration
    // (200), and the lowest and highest durations, 100 and 500.
    EXPECT_EQ(entries[0].firstTime, kTime.addMSecs(300));
    EXPECT_EQ(entries[0].record.time, kTime.addMSecs(200));
    EXPECT_EQ(entries[0].record.durationUs, 200);
    EXPECT_EQ(entries[0].minDurationUs, 100);
    EXPECT_EQ(entries[0].maxDurationUs, 500);
    EXPECT_EQ(log.total(), 4u);
}

TEST(ExchangeLog, ALongQuietPollKeepsAWriteInView)
{
    // 5000 rounds of the two-read poll on each side of W R would overflow 16 entries if kept one
    // by one. Folded, the whole run is six entries, so W and R survive.
    ExchangeLog log(16);
    QString sequence;
    for (int i = 0; i < 5000; ++i)
        sequence += QStringLiteral("A B ");
    sequence += QStringLiteral("W R ");
    for (int i = 0; i < 5000; ++i)
        sequence += QStringLiteral("A B ");
    appendAll(log, sequence);
    EXPECT_EQ(shape(log.items()), QStringLiteral("A×5000/2 B×5000/2 W R A×5000/2 B×5000/2"));
    // total() counts exchanges, not entries: 5000·2 + 2 + 5000·2 = 20002.
    EXPECT_EQ(log.total(), 20002u);
}

TEST(ExchangeLog, CapacityCountsEntriesAndDropsTheOldest)
{
    ExchangeLog log(kExchangeLogCapacity);
    const int pushed = kExchangeLogCapacity * 2 + 7;
    // Each name is a different answer, so nothing folds. The duration records the append order.
    for (int i = 1; i <= pushed; ++i)
        log.append(exchange(QStringLiteral("A%1").arg(i), i));
    const QList<ExchangeEntry> kept = log.items();
    ASSERT_EQ(kept.size(), kExchangeLogCapacity);
    for (int i = 0; i < kept.size(); ++i)
        ASSERT_EQ(kept[i].record.durationUs, pushed - kExchangeLogCapacity + 1 + i);
}

// A reader that applies what changesSince gives holds what the log holds,
// after every append: folds, entries folded away and the oldest dropped.
TEST(ExchangeLog, ReadersFollowTheLogThroughFoldsAndDrops)
{
    // A and B are listed twice, so the rare picks lean towards the poll's own reads.
    const char *const alphabet[] = {"A", "B", "C", "A", "B", "W"};
    ExchangeLog log(12);
    ExchangeLogMark mark;
    QList<ExchangeEntry> held;
    // A linear congruential generator with a fixed seed, so every run appends the same sequence.
    quint32 random = 12345;
    for (int i = 0; i < 3000; ++i) {
        random = random * 1103515245u + 12345u;
        // Mostly a poll of A and B, now and then something else.
        const int pick = (random >> 16) % 16;
        const QString name = pick < 12 ? QString::fromLatin1(i % 2 ? "B" : "A")
                                       : QString::fromLatin1(alphabet[pick % 6]);
        log.append(exchange(name));
        // About a third of the appends are not followed by a read, so one read must take in
        // several appends at once.
        if (random % 3 == 0)
            continue;  // readers do not look after every append
        // The changes say where they start (`from`, a serial) and give every entry from there on,
        // new or changed. The mark is moved past them.
        const ExchangeLogChanges changes = log.changesSince(mark);
        // Serial of the reader's first held entry. A reader holding nothing takes the changes'
        // start, so no entries are dropped.
        const quint64 first = held.isEmpty() ? changes.from : held.first().serial;
        ASSERT_GE(changes.from, first);
        // Keeps the held entries before `from` and drops the rest, which changesSince has just
        // resent. With serials 5..9 held and from = 8, three are kept and the new entries follow.
        held.resize(qsizetype(std::min<quint64>(changes.from - first, quint64(held.size()))));
        held.append(changes.entries);
        // What the log dropped, the reader may keep; compared is what both hold.
        while (held.size() > log.size())
            held.removeFirst();
        ASSERT_EQ(shape(held), shape(log.items())) << "after " << i;
        for (int k = 0; k < held.size(); ++k)
            ASSERT_EQ(held[k].serial, log.items()[k].serial);
    }
    // Nothing new: nothing to do.
    log.changesSince(mark);
    const ExchangeLogChanges none = log.changesSince(mark);
    // With nothing new, the start is the mark's end and no entries come.
    EXPECT_EQ(none.from, mark.end);
    EXPECT_TRUE(none.entries.isEmpty());
}

TEST(ExchangeLog, ClearForgetsTheEntriesAndLeavesReadersPastThem)
{
    ExchangeLog log(10);
    // Ends inside an A B cycle, so an append after the clear would extend it if the clear kept any
    // state.
    appendAll(log, QStringLiteral("A B A B A"));
    ExchangeLogMark mark = log.clear();
    EXPECT_EQ(log.size(), 0);
    // The A that follows starts a fresh entry with a count of 1. The changes begin at that entry's
    // serial, and nothing cleared is resent.
    log.append(exchange(QStringLiteral("A")));  // no cycle goes on after a clear
    const ExchangeLogChanges changes = log.changesSince(mark);
    ASSERT_EQ(changes.entries.size(), 1);
    EXPECT_EQ(changes.entries[0].count, 1u);
    EXPECT_EQ(changes.from, changes.entries[0].serial);
}

TEST(ExchangeLog, TakesAppendsFromAnotherThreadWhileRead)
{
    // Writes W on every third exchange and the A/B poll between, so entries fold and break while
    // the reader polls.
    ExchangeLog log(50);
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i)
            log.append(exchange(QString::fromLatin1(i % 3 == 0 ? "W" : (i % 2 ? "A" : "B"))));
    });
    ExchangeLogMark mark;
    quint64 reads = 0;
    // The reader keeps polling until the writer's total is reached. Each entry it receives must
    // carry a count of at least one.
    while (log.total() < 20000) {
        const ExchangeLogChanges changes = log.changesSince(mark);
        for (const ExchangeEntry &entry : changes.entries)
            ASSERT_GE(entry.count, 1u);
        ++reads;
    }
    writer.join();
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(log.total(), 20000u);
}

// ---- exchanges as text ----

TEST(ExchangeText, BytesInHexAndAnswersWithoutTheirPadding)
{
    // `hex` is what answerHex must write and `frame` is what answerFrameLength must return: how
    // many bytes the answer's own frame takes before any padding.
    struct Case {
        const char *what;
        QByteArray answer;
        QString hex;
        qsizetype frame;
    };
    // The frame length comes from the answer itself, for example a read's byte count or a fixed
    // size for exceptions and write echoes. Trailing zeros past the frame are summed up as
    // "+N×00". An answer cut short counts only what is there. A tail that is not all zeros is
    // shown byte by byte.
    const Case cases[] = {
        {"nothing", {}, QString(), 0},
        {"one byte", bytes({0x03}), "03", 1},
        {"a read", bytes({0x03, 0x04, 0x00, 0x01, 0xAB, 0xCD}), "03 04 00 01 AB CD", 6},
        {"a read padded with zeros", bytes({0x03, 0x02, 0x00, 0x05}, 252), "03 02 00 05 +252×00", 4},
        {"a read cut short", bytes({0x03, 0x06, 0x00, 0x05}), "03 06 00 05", 4},
        {"a read followed by more than zeros", bytes({0x03, 0x02, 0x00, 0x05, 0x00, 0x7F}),
         "03 02 00 05 00 7F", 4},
        {"an exception", bytes({0x83, 0x02}, 4), "83 02 +4×00", 2},
        {"a write echo", bytes({0x10, 0x00, 0x01, 0x00, 0x02}, 2), "10 00 01 00 02 +2×00", 5},
        {"a single write echo", bytes({0x06, 0x00, 0x13, 0xFF, 0xFF}), "06 00 13 FF FF", 5},
        {"an unknown function", bytes({0x41, 0x00, 0x00}), "41 00 00", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answerFrameLength(c.answer), c.frame);
        EXPECT_EQ(answerHex(c.answer), c.hex);
    }
    // A read request of 5 registers from 30 (0x1E): function 03, address 00 1E, count 00 05.
    EXPECT_EQ(hexBytes(modbus::readRequest(30, 5)), QStringLiteral("03 00 1E 00 05"));
}

TEST(ExchangeText, LineHoldsTimeUnitBytesDurationOutcomeAndRepeats)
{
    ExchangeRecord ok;
    ok.time = QDateTime(QDate(2026, 12, 12), QTime(20, 1, 2, 345));
    ok.unitId = 3;
    ok.request = modbus::readRequest(20, 3);
    ok.answer = bytes({0x03, 0x06, 0, 1, 0, 2, 0, 3}, 248);
    ok.durationUs = 812;
    ok.outcome = QStringLiteral("ok");
    // Fields are tab-separated: time, unit, request, answer, microseconds, outcome and an empty
    // repeats column. The answer's 248 zero bytes are summed up.
    EXPECT_EQ(exchangeLine({ok, ok.time}),
              QStringLiteral("2026-12-12 20:01:02.345\t3\t03 00 14 00 03\t03 06 00 01 00 02 00 03 +248×00\t812\tok\t"));

    ExchangeRecord late = ok;
    // An answer that timed out has no bytes, which leaves its column empty. The outcome text adds
    // the status in hex.
    late.answer.clear();
    late.status = wdapi::kTimeout;
    late.outcome = QStringLiteral("time-out");
    late.durationUs = 500123;
    EXPECT_EQ(outcomeText(late), QStringLiteral("time-out (0x20000015)"));
    EXPECT_EQ(exchangesText({{ok, ok.time}, {late, late.time}}),
              QStringLiteral("Время\tУстройство\tЗапрос\tОтвет\tмкс\tИтог\tПовторы\n") + exchangeLine({ok, ok.time})
                  + "\n" + QStringLiteral("2026-12-12 20:01:02.345\t3\t03 00 14 00 03\t\t500123\ttime-out (0x20000015)\t\n"));

    // Repeats: the first one's time, the latest one's duration, then when the
    // last came and the range of the durations.
    ExchangeEntry folded{ok, ok.time.addSecs(-60), 120, 700, 950, 2};
    EXPECT_EQ(repeatText(folded), QStringLiteral("×120 (цикл из 2)"));
    // The time column shows the first time. The repeats column adds the latest record's time and
    // the duration range, while the duration column keeps the latest record's own value (812).
    EXPECT_EQ(exchangeLine(folded),
              QStringLiteral("2026-12-12 20:00:02.345\t3\t03 00 14 00 03\t03 06 00 01 00 02 00 03 +248×00\t812\tok\t"
                             "×120 (цикл из 2), по 2026-12-12 20:01:02.345, 700–950 мкс"));
    // A cycle of one (the same exchange back to back) gives no cycle note.
    folded.cycle = 1;
    EXPECT_EQ(repeatText(folded), QStringLiteral("×120"));
}

TEST(ExchangeText, ErrorsOnOneLineEach)
{
    const QDateTime time(QDate(2026, 1, 2), QTime(3, 4, 5, 6));
    // A newline inside a message becomes " / ", so each error stays one line of the text.
    EXPECT_EQ(errorsText({{time, QStringLiteral("Ошибка USB: Вышло время ожидания\nTimeout (0x20000015)")},
                          {time, QStringLiteral("Устройство не подключено")}}),
              QStringLiteral("2026-01-02 03:04:05.006\tОшибка USB: Вышло время ожидания / Timeout (0x20000015)\n"
                             "2026-01-02 03:04:05.006\tУстройство не подключено\n"));
}

// ---- support report ----

TEST(SupportReport, NamesSystemVersionsModuleUnitsSettingsErrorsAndExchanges)
{
    // Sets the session variables the report reads, so its session line can be spelled out. DISPLAY
    // is removed so that no display is named besides Wayland's.
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    qunsetenv("DISPLAY");
    SupportReportInput input;
    input.toolVersion = QStringLiteral("1.0.0");
    input.platformName = QStringLiteral("wayland");
    input.modulePath = QStringLiteral("/opt/vk/wdapi1010.dll");
    input.libusbVersion = QStringLiteral("1.0.26.11724");
    input.udevRules = {QStringLiteral("/usr/lib/udev/rules.d/70-vk40rconfig.rules")};
    // The first unit is active and has no serial or port. The second adds both and is not active,
    // which the unit lines below tell apart.
    UnitInfo first{1, 0x03eb, 0x6127, 0, true};
    UnitInfo second{4, 0x03eb, 0x6127, 0, false};
    second.serial = QStringLiteral("VK40R-0004");
    second.busPath = QStringLiteral("1-4");
    input.units = {first, second};
    input.statusText = QStringLiteral("Устройство подключено");
    input.settings = {{1, 17}, {2, 3}, {27, 250}};
    input.settingsTime = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 0));
    input.errors = {{QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), QStringLiteral("Ошибка USB: Вышло время ожидания")}};
    ExchangeRecord record;
    record.time = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
    record.unitId = 1;
    record.request = modbus::readRequest(30, 5);
    record.outcome = QStringLiteral("ok");
    // A folded poll of 120 reads with a cycle of one, and one single exchange. The report counts 2
    // rows but 121 exchanges.
    ExchangeEntry poll{record, record.time.addSecs(-60), 120, 90, 140, 1};
    ExchangeEntry once{record, record.time};
    input.exchanges = {poll, once};

    const QString text = supportReportText(input);
    const RegisterInfo &address = *findRegister(1);
    const RegisterInfo &baudRate = *findRegister(2);
    // Each fragment must appear somewhere in the report, so the test does not fix the order of
    // sections.
    for (const QString &line :
         {QStringLiteral("Версия программы: 1.0.0\n"),
          QStringLiteral("Система: %1\n").arg(QSysInfo::prettyProductName()),
          QStringLiteral("Ядро: %1 %2, %3\n")
              .arg(QSysInfo::kernelType(), QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture()),
          QStringLiteral("Сеанс: wayland, GNOME, WAYLAND_DISPLAY=wayland-0, Qt: wayland\n"),
          QStringLiteral("Версия Qt: %1").arg(QString::fromLatin1(qVersion())),
          QStringLiteral("Модуль драйвера: /opt/vk/wdapi1010.dll\n"),
          QStringLiteral("libusb: 1.0.26.11724\n"),
          QStringLiteral("Правило udev: /usr/lib/udev/rules.d/70-vk40rconfig.rules\n"),
          QStringLiteral("Строка состояния: Устройство подключено\n"),
          QStringLiteral("Устройства: 2\n  #1 03eb:6127 интерфейс 0 (активное)\n"
                         "  #4 03eb:6127 интерфейс 0, VK40R-0004, порт 1-4\n"),
          QStringLiteral("Настройки активного устройства (прочитаны 2026-01-02 03:04:00.000):\n"
                         "  R1 modbus.address (%1): 17\n"
                         "  R2 modbus.baudrate (%2): %3 [3]\n")
              .arg(address.caption, baudRate.caption, baudRate.valueText(3)),
          QStringLiteral("Последние ошибки: 1\n") + errorsText(input.errors),
          QStringLiteral("Последние обмены: 2 строк, 121 обменов (одинаковые подряд свёрнуты)\n")
              + exchangesText(input.exchanges)}) {
        EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\nnot in\n" << text.toStdString();
    }
    // A cycle of one gives no cycle note in the repeats column.
    EXPECT_TRUE(text.contains(QStringLiteral("\t×120, по 2026-01-02 03:04:05.000, 90–140 мкс\n"))) << text.toStdString();

    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("WAYLAND_DISPLAY");
    // An empty input, with the session variables unset, must still give a report, with a
    // placeholder in each section.
    const QString empty = supportReportText({});
    EXPECT_TRUE(empty.contains(QStringLiteral("Сеанс: тип не указан\n")));
    EXPECT_TRUE(empty.contains(QStringLiteral("Модуль драйвера: —\n")));
    EXPECT_TRUE(empty.contains(QStringLiteral("libusb: не загружена\n")));
    EXPECT_TRUE(empty.contains(QStringLiteral("Правило udev: не установлено (нет 70-vk40rconfig.rules в /etc/udev/rules.d, ")));
    EXPECT_TRUE(empty.contains(QStringLiteral("Устройства: 0\n")));
    EXPECT_TRUE(empty.contains(QStringLiteral("Настройки активного устройства: не прочитаны\n")));
}

TEST(SupportReport, FindsTheUdevRulesThatOpenTheUnit)
{
    QTemporaryDir etc, lib;
    // ASSERT_TRUE inside the lambda returns only from the lambda, not from the test.
    const auto write = [](const QString &fileName, const QByteArray &text) {
        QFile file(fileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    // The tool's own rule file counts by its name alone, whatever it holds.
    write(lib.filePath(QLatin1String(kUdevRuleFileName)), "# the tool's own, whatever it holds\n");
    // Counts because it names the unit's vendor and product, here in upper case.
    write(etc.filePath(QStringLiteral("99-bench.rules")),
          "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"03EB\", ATTR{idProduct}==\"6127\", MODE=\"0666\"\n");
    // Not counted: it names another vendor. The .txt file below is not counted either, though its
    // text has both numbers, since it is not a rules file.
    write(etc.filePath(QStringLiteral("50-other.rules")), "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1234\"\n");
    write(etc.filePath(QStringLiteral("notes.txt")), "03eb 6127\n");
    // The folder list holds a duplicate and a missing folder. Each file is reported once, missing
    // folders are skipped, and files come in the order of the folders.
    const QStringList found = installedUdevRules({etc.path(), etc.path(), lib.path(), lib.filePath("missing")});
    EXPECT_EQ(found, (QStringList{etc.filePath(QStringLiteral("99-bench.rules")),
                                  lib.filePath(QLatin1String(kUdevRuleFileName))}));
    EXPECT_TRUE(installedUdevRules({etc.filePath("missing")}).isEmpty());
}

TEST(SupportReport, LibusbVersionOnlyWhenItIsLoaded)
{
    DriverLibrary unbound;
    // A library that was never bound has no module file path.
    EXPECT_TRUE(moduleFilePath(unbound).isEmpty());
    // Nothing in this test loads libusb: asking must not load it either.
    ASSERT_TRUE(loadedLibusbVersion().isEmpty());
    // RTLD_NOLOAD only returns a handle if the library is already in the process, so a null here
    // shows that asking for the version did not load it.
    EXPECT_EQ(dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr);

    void *libusb = dlopen("libusb-1.0.so.0", RTLD_NOW);
    if (!libusb)
        GTEST_SKIP() << "libusb-1.0 is not installed";
    // Once libusb is loaded, the version has four dot-separated numbers.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^1\\.\\d+\\.\\d+\\.\\d+")).match(loadedLibusbVersion()).hasMatch())
        << loadedLibusbVersion().toStdString();
    dlclose(libusb);
}
