// The counter log: its columns (the live columns every front end shows),
// the time of a row, the header and the file.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <optional>

#include "device/counterlog.h"

namespace {

// A fixed UTC instant with milliseconds, so every time text checked below has known digits.
const QDateTime kTime(QDate(2026, 12, 12), QTime(20, 1, 2, 345), Qt::UTC);

// Every live register, as a read of the unit delivers them.
RegisterValues liveValues(std::uint16_t bus, std::uint16_t tx, std::uint16_t rx, std::uint16_t writeTest,
                          std::uint16_t readTest, std::uint16_t status, std::uint16_t high, std::uint16_t low)
{
    // Registers in column order, not number order: 30, 31, 34, 32 and 33 are the CAN counters, and
    // 20 is the exchange status. 21 and 22 are the high and low halves of the packet count, so
    // high 1 and low 2 give 65538.
    return {{30, bus}, {31, tx}, {34, rx}, {32, writeTest}, {33, readTest}, {20, status}, {21, high}, {22, low}};
}

QString readAll(const QString &fileName)
{
    // EXPECT rather than ASSERT, since gtest's ASSERT needs a void function. A file that does not
    // open gives empty text, and the comparison that follows fails.
    QFile file(fileName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

// The fields of one CSV line as RFC 4180 reads them; nullopt when the line
// is no valid CSV (a quote inside an unquoted field, an unclosed quote).
std::optional<QStringList> csvFields(const QString &line)
{
    // Starts with one empty field, so an empty line gives one empty field. Inside quotes, a
    // doubled quote adds one quote, and a lone quote closes the field's quoting.
    QStringList fields{QString()};
    bool quoted = false;
    bool fieldStart = true;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c != QLatin1Char('"'))
                fields.last() += c;
            else if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"'))
                fields.last() += line.at(++i);
            else
                quoted = false;
        } else if (c == QLatin1Char(',')) {
            fields << QString();
            fieldStart = true;
            continue;
        } else if (c == QLatin1Char('"')) {
            // A quote is only allowed as a field's first character; "a"b" is refused.
            if (!fieldStart)
                return std::nullopt;
            quoted = true;
        } else {
            fields.last() += c;
        }
        // Any character other than a comma ends the field's start. The comma branch skips this
        // line with continue, so the next field starts fresh.
        fieldStart = false;
    }
    if (quoted)
        return std::nullopt;
    return fields;
}

} // namespace

// Captions and registers pair by position. The status column shows 0 as "OFF" and 3 as "ON". The
// packet-count column shows its 32-bit value whole in decimal.
TEST(LiveColumns, CaptionsRegistersAndTexts)
{
    QStringList captions;
    QList<int> registers;
    for (const LiveColumn &column : liveColumns()) {
        captions << column.caption;
        registers << column.reg;
    }
    EXPECT_EQ(captions, QStringList({"Ошибки шины", "Ошибки передачи", "Ошибки приема", "Тест записи", "Тест чтения",
                                     "Статус обмена", "Счетчик посылок"}));
    EXPECT_EQ(registers, QList<int>({30, 31, 34, 32, 33, 20, 21}));
    EXPECT_EQ(liveColumns()[5].text(0), "OFF");
    EXPECT_EQ(liveColumns()[5].text(3), "ON");
    EXPECT_EQ(liveColumns()[6].text(65538), "65538");
}

// Times are ISO 8601 with milliseconds and an explicit offset: UTC as +00:00, a half-hour offset
// as -09:30. A named zone gives its offset at that moment.
TEST(CounterLog, TimesCarryTheirOffset)
{
    struct Case {
        QDateTime time;
        const char *text;
    };
    const Case cases[] = {
        {kTime, "2026-12-12T20:01:02.345+00:00"},
        {kTime.toOffsetFromUtc(3 * 3600), "2026-12-12T23:01:02.345+03:00"},
        {kTime.toOffsetFromUtc(-(9 * 3600 + 30 * 60)), "2026-12-12T10:31:02.345-09:30"},
        {kTime.toTimeZone(QTimeZone("Europe/Moscow")), "2026-12-12T23:01:02.345+03:00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(counterLogTime(c.time), QString::fromLatin1(c.text));
}

// Settings are shown by key, list items by their text (register 4 value 1). A value outside its
// list is marked as such. The last line is the CSV row of keys.
TEST(CounterLog, HeaderNamesWhoWroteItAndWhen)
{
    CounterLogHeader header{QStringLiteral("1.0.0"), {QStringLiteral("unit: x")}, {{4, 1}, {27, 7}}};
    header.program = QStringLiteral("vk40rctl watch");
    header.started = kTime;
    EXPECT_EQ(counterLogHeaderText(header),
              QStringLiteral("# vk40rctl watch counter log version 1.0.0 started 2026-12-12T20:01:02.345+00:00\n"
                             "# unit: x\n"
                             "# settings:\n"
                             "# modbus.parity=нечет\n"
                             "# can.speed=7 (нет в списке)\n"
                             "time,can.bus_errors,can.tx_errors,can.rx_errors,can.write_test,can.read_test,"
                             "modbus.exchange_status,modbus.packet_count\n"));
}

// Seven columns: the packet count is one column, although it is built from two registers.
TEST(CounterLog, ColumnsAreTheLiveCountersWithOnePacketCount)
{
    EXPECT_EQ(counterLogKeys(), QStringList({"can.bus_errors", "can.tx_errors", "can.rx_errors", "can.write_test",
                                             "can.read_test", "modbus.exchange_status", "modbus.packet_count"}));
}

// A row holds the time, then the seven values, with the packet count as high×65536+low: 65535 and
// 65535 give 4294967295. Registers beyond the counters are ignored. A row needs every counter
// register, both halves included, or there is none.
TEST(CounterLog, RowPerRead)
{
    struct Case {
        const char *what;
        QDateTime time;
        RegisterValues values;
        std::optional<QString> row;
    };
    // Registers 1 and 27 are settings; their presence must leave the row as it is.
    RegisterValues withSettings = liveValues(1, 2, 3, 4, 5, 1, 0, 7);
    withSettings.insert(1, 17);
    withSettings.insert(27, 250);
    RegisterValues missingCounter = liveValues(1, 2, 3, 4, 5, 1, 0, 7);
    missingCounter.remove(34);
    RegisterValues missingLow = liveValues(1, 2, 3, 4, 5, 1, 0, 7);
    missingLow.remove(22);
    const Case cases[] = {
        {"in UTC", kTime, liveValues(1, 2, 3, 4, 5, 1, 0, 7), "2026-12-12T20:01:02.345+00:00,1,2,3,4,5,1,7\n"},
        {"with an offset", kTime.toOffsetFromUtc(3 * 3600), liveValues(0, 0, 0, 0, 0, 0, 0, 0),
         "2026-12-12T23:01:02.345+03:00,0,0,0,0,0,0,0\n"},
        {"packet count over 16 bits", kTime, liveValues(9, 8, 7, 6, 5, 0, 1, 2),
         "2026-12-12T20:01:02.345+00:00,9,8,7,6,5,0,65538\n"},
        {"largest values", kTime, liveValues(65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535),
         "2026-12-12T20:01:02.345+00:00,65535,65535,65535,65535,65535,65535,4294967295\n"},
        {"settings beside the counters are left out", kTime, withSettings,
         "2026-12-12T20:01:02.345+00:00,1,2,3,4,5,1,7\n"},
        {"a counter missing", kTime, missingCounter, std::nullopt},
        {"half the packet count missing", kTime, missingLow, std::nullopt},
        {"no values (a failed read)", kTime, {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(counterLogRow(c.time, c.values), c.row);
    }
}

// A CSV parser that knows no comments reads each comment line as one field,
// whatever the unit reported, and the row of keys as the columns.
TEST(CounterLog, CommentLinesAreOneCsvFieldEach)
{
    // A serial with a comma, quotes and a line break, and a bus path with a comma. Each header
    // line must still read as a single CSV field.
    CounterLogHeader header{QStringLiteral("1.0.0"),
                            {QStringLiteral("unit: 03eb:6127 interface 0"), QStringLiteral("unit serial: A,B \"C\"\nD"),
                             QStringLiteral("unit bus path: 1-1,2")},
                            {{1, 17}, {4, 1}, {27, 7}}};
    header.started = kTime;
    const QStringList lines = counterLogHeaderText(header).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Nine lines: version, three unit lines, "settings:", three settings, and the row of keys.
    ASSERT_EQ(lines.size(), 9);
    // Every line but the last, which is the row of keys, not a comment.
    for (const QString &line : lines.mid(0, lines.size() - 1)) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_TRUE(line.startsWith(QStringLiteral("# ")));
        EXPECT_EQ(csvFields(line), QStringList{line});
    }
    // No program is set, so the default name appears. started is set, so the time appears; in the
    // next test it is not set, and the line ends after the version.
    EXPECT_EQ(lines[0], QStringLiteral("# VK-40RConfig counter log version 1.0.0 started 2026-12-12T20:01:02.345+00:00"));
    // In comment lines, a comma becomes \x2c, a quote \x22 and a line break a space. No CSV reader
    // can then split or join such a line.
    EXPECT_EQ(lines[2], QStringLiteral("# unit serial: A\\x2cB \\x22C\\x22 D"));
    EXPECT_EQ(csvFields(lines.last()), QStringList{"time"} + counterLogKeys());
}

TEST(CounterLog, HeaderNamesToolUnitAndSettings)
{
    UnitInfo unit;
    unit.vendorId = 0x03eb;
    unit.productId = 0x6127;
    // The unit line shows vendor and product as four lowercase hex digits. Registers 30 and 21 are
    // live counters, so they are left out of the settings. Baud-rate index 3 is shown as 9600.
    CounterLogHeader header{QStringLiteral("1.0.0"), unitDescription(unit),
                            {{1, 17}, {2, 3}, {27, 250}, {29, 40}, {30, 9}, {21, 1}}};
    EXPECT_EQ(counterLogHeaderText(header),
              QStringLiteral("# VK-40RConfig counter log version 1.0.0\n"
                             "# unit: 03eb:6127 interface 0\n"
                             "# settings:\n"
                             "# modbus.address=17\n"
                             "# modbus.baudrate=9600\n"
                             "# can.speed=250\n"
                             "# can.connect_sts_time=40\n"
                             "time,can.bus_errors,can.tx_errors,can.rx_errors,can.write_test,can.read_test,"
                             "modbus.exchange_status,modbus.packet_count\n"));
    // A unit the module names: its serial number and port follow.
    unit.serial = QStringLiteral("VK40R-0001");
    unit.busPath = QStringLiteral("1-1");
    // Serial and bus path lines follow only when the unit has them.
    EXPECT_EQ(unitDescription(unit), QStringList({"unit: 03eb:6127 interface 0", "unit serial: VK40R-0001",
                                                  "unit bus path: 1-1"}));

    // Before any full read; and a unit line with a line break in it (text a
    // unit reports) stays one comment line.
    const CounterLogHeader bare{QStringLiteral("1.0.0"), {QStringLiteral("unit: serial A\nB\r\n")}, {}};
    // Empty settings read "not read yet". Each of \n and \r becomes a space, so "A\nB\r\n" gives
    // "A B  ".
    EXPECT_EQ(counterLogHeaderText(bare),
              QStringLiteral("# VK-40RConfig counter log version 1.0.0\n"
                             "# unit: serial A B  \n"
                             "# settings: not read yet\n"
                             "time,can.bus_errors,can.tx_errors,can.rx_errors,can.write_test,can.read_test,"
                             "modbus.exchange_status,modbus.packet_count\n"));
}

TEST(CounterLog, FileHoldsEveryRowAsSoonAsItIsWritten)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("counters.csv"));
    const CounterLogHeader header{QStringLiteral("1.0.0"), {QStringLiteral("unit: none active")}, {}};
    {
        QFile old(name);  // a file that was there is replaced
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old content that is longer than nothing\n");
    }
    // start() replaces any existing file and writes the header before returning, as the readAll
    // below shows.
    CounterLogFile log;
    ASSERT_TRUE(log.start(name, header)) << log.error().toStdString();
    EXPECT_TRUE(log.isActive());
    EXPECT_EQ(readAll(name), counterLogHeaderText(header));

    ASSERT_TRUE(log.append(kTime, liveValues(1, 2, 3, 4, 5, 1, 0, 7)));
    ASSERT_TRUE(log.append(kTime, {}));  // nothing to log: no row, no failure
    ASSERT_TRUE(log.append(kTime.addMSecs(500), liveValues(1, 2, 3, 4, 6, 1, 0, 9)));
    // rows() counts only rows actually written; the empty append does not count.
    EXPECT_EQ(log.rows(), 2);
    // Read while the log is still open: nothing waits in a buffer.
    EXPECT_EQ(readAll(name), counterLogHeaderText(header)
                                 + "2026-12-12T20:01:02.345+00:00,1,2,3,4,5,1,7\n"
                                   "2026-12-12T20:01:02.845+00:00,1,2,3,4,6,1,9\n");
    // Notes between rows are comment lines, one line each.
    ASSERT_TRUE(log.note({QStringLiteral("unit changed"), QStringLiteral("unit: a\nb")}));
    EXPECT_TRUE(readAll(name).endsWith(QStringLiteral(",1,2,3,4,6,1,9\n# unit changed\n# unit: a b\n")));
    // After stop(), note and append both fail, and the row count stays at 2.
    log.stop();
    EXPECT_FALSE(log.isActive());
    EXPECT_FALSE(log.note({QStringLiteral("after the end")}));
    EXPECT_FALSE(log.append(kTime, liveValues(1, 2, 3, 4, 5, 1, 0, 7)));
    EXPECT_EQ(log.rows(), 2);
}

TEST(CounterLog, FileThatCannotBeCreatedSaysWhy)
{
    QTemporaryDir dir;
    CounterLogFile log;
    // start() does not create a missing folder; it fails and sets an error text.
    EXPECT_FALSE(log.start(dir.filePath(QStringLiteral("no such folder/counters.csv")), {}));
    EXPECT_FALSE(log.isActive());
    EXPECT_FALSE(log.error().isEmpty());
}

TEST(CounterLog, WriteFailureStopsTheLog)
{
    // On Linux every write to /dev/full fails with ENOSPC. start() flushes the header, so the
    // failure shows at start.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    CounterLogFile log;
    EXPECT_FALSE(log.start(QStringLiteral("/dev/full"), {}));  // the header cannot be flushed
    EXPECT_FALSE(log.isActive());
    EXPECT_FALSE(log.error().isEmpty());
}

