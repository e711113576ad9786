// The bounded records and the support report's text, without a window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <dlfcn.h>
#include <thread>

#include "device/driverlibrary.h"
#include "device/exchangelog.h"
#include "device/modbuscodec.h"
#include "device/supportreport.h"

namespace {

QList<int> range(int first, int last)
{
    QList<int> out;
    for (int i = first; i <= last; ++i)
        out << i;
    return out;
}

QByteArray bytes(std::initializer_list<int> values, int zeros = 0)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    out.append(zeros, '\0');
    return out;
}

} // namespace

// ---- bounded log ----

TEST(BoundedLog, KeepsTheNewestInOrderUpToItsCapacity)
{
    struct Case {
        int capacity;
        int pushed;
    };
    for (const Case c : {Case{1, 5}, Case{3, 2}, Case{3, 3}, Case{3, 4}, Case{5, 17}, Case{2000, 5003}}) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", pushed " << c.pushed);
        BoundedLog<int> log(c.capacity);
        for (int i = 1; i <= c.pushed; ++i)
            log.append(i);
        const int kept = std::min(c.capacity, c.pushed);
        EXPECT_EQ(log.size(), kept);
        EXPECT_EQ(log.total(), quint64(c.pushed));
        EXPECT_EQ(log.items(), range(c.pushed - kept + 1, c.pushed));
    }
}

TEST(BoundedLog, ReadersGetWhatIsNewSinceTheirMark)
{
    BoundedLog<int> log(4);
    quint64 seen = 0;
    EXPECT_TRUE(log.itemsSince(seen).isEmpty());
    log.append(1);
    log.append(2);
    EXPECT_EQ(log.itemsSince(seen), range(1, 2));
    EXPECT_TRUE(log.itemsSince(seen).isEmpty());
    for (int i = 3; i <= 5; ++i)
        log.append(i);
    EXPECT_EQ(log.itemsSince(seen), range(3, 5));  // across the ring's wrap
    // A reader far behind gets what the ring still holds, nothing twice.
    for (int i = 6; i <= 15; ++i)
        log.append(i);
    EXPECT_EQ(log.itemsSince(seen), range(12, 15));
    EXPECT_EQ(seen, 15u);
    // Cleared: the mark it returns skips exactly what was forgotten.
    log.append(16);
    seen = log.clear();
    EXPECT_EQ(log.size(), 0);
    log.append(17);
    EXPECT_EQ(log.itemsSince(seen), QList<int>{17});
    EXPECT_EQ(log.items(), QList<int>{17});
}

TEST(BoundedLog, ExchangeLogDropsTheOldestExchanges)
{
    ExchangeLog log(kExchangeLogCapacity);
    const int pushed = kExchangeLogCapacity * 2 + 7;
    for (int i = 1; i <= pushed; ++i) {
        ExchangeRecord record;
        record.durationUs = i;
        record.request = modbus::readRequest(30, 5);
        log.append(record);
    }
    const QList<ExchangeRecord> kept = log.items();
    ASSERT_EQ(kept.size(), kExchangeLogCapacity);
    for (int i = 0; i < kept.size(); ++i)
        ASSERT_EQ(kept[i].durationUs, pushed - kExchangeLogCapacity + 1 + i);
}

TEST(BoundedLog, TakesAppendsFromAnotherThreadWhileRead)
{
    BoundedLog<int> log(100);
    std::thread writer([&] {
        for (int i = 1; i <= 20000; ++i)
            log.append(i);
    });
    quint64 seen = 0;
    int last = 0;
    while (seen < 20000) {
        for (int value : log.itemsSince(seen)) {
            ASSERT_GT(value, last);  // never twice, never out of order
            last = value;
        }
    }
    writer.join();
    EXPECT_EQ(last, 20000);
}

// ---- exchanges as text ----

TEST(ExchangeText, BytesInHexAndAnswersWithoutTheirPadding)
{
    struct Case {
        const char *what;
        QByteArray answer;
        QString hex;
        qsizetype frame;
    };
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
    EXPECT_EQ(hexBytes(modbus::readRequest(30, 5)), QStringLiteral("03 00 1E 00 05"));
}

TEST(ExchangeText, LineHoldsTimeUnitBytesDurationAndOutcome)
{
    ExchangeRecord ok;
    ok.time = QDateTime(QDate(2026, 12, 12), QTime(20, 1, 2, 345));
    ok.unitId = 3;
    ok.request = modbus::readRequest(20, 3);
    ok.answer = bytes({0x03, 0x06, 0, 1, 0, 2, 0, 3}, 248);
    ok.durationUs = 812;
    ok.outcome = QStringLiteral("ok");
    EXPECT_EQ(exchangeLine(ok),
              QStringLiteral("2026-12-12 20:01:02.345\t3\t03 00 14 00 03\t03 06 00 01 00 02 00 03 +248×00\t812\tok"));

    ExchangeRecord late = ok;
    late.answer.clear();
    late.status = wdapi::kTimeout;
    late.outcome = QStringLiteral("time-out");
    late.durationUs = 500123;
    EXPECT_EQ(outcomeText(late), QStringLiteral("time-out (0x20000015)"));
    EXPECT_EQ(exchangesText({ok, late}),
              QStringLiteral("Время\tУстройство\tЗапрос\tОтвет\tмкс\tИтог\n") + exchangeLine(ok) + "\n"
                  + QStringLiteral("2026-12-12 20:01:02.345\t3\t03 00 14 00 03\t\t500123\ttime-out (0x20000015)\n"));
}

TEST(ExchangeText, ErrorsOnOneLineEach)
{
    const QDateTime time(QDate(2026, 1, 2), QTime(3, 4, 5, 6));
    EXPECT_EQ(errorsText({{time, QStringLiteral("Ошибка USB: Вышло время ожидания\nTimeout (0x20000015)")},
                          {time, QStringLiteral("Устройство не подключено")}}),
              QStringLiteral("2026-01-02 03:04:05.006\tОшибка USB: Вышло время ожидания / Timeout (0x20000015)\n"
                             "2026-01-02 03:04:05.006\tУстройство не подключено\n"));
}

// ---- support report ----

TEST(SupportReport, NamesVersionsModuleUnitsErrorsAndExchanges)
{
    SupportReportInput input;
    input.toolVersion = QStringLiteral("1.0.0");
    input.modulePath = QStringLiteral("/opt/vk/wdapi1010.dll");
    input.libusbVersion = QStringLiteral("1.0.26.11724");
    UnitInfo first{1, 0x03eb, 0x6127, 0, true};
    UnitInfo second{4, 0x03eb, 0x6127, 0, false};
    second.serial = QStringLiteral("VK40R-0004");
    second.busPath = QStringLiteral("1-4");
    input.units = {first, second};
    input.statusText = QStringLiteral("Устройство подключено");
    input.errors = {{QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), QStringLiteral("Ошибка USB: Вышло время ожидания")}};
    ExchangeRecord record;
    record.time = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
    record.unitId = 1;
    record.request = modbus::readRequest(30, 5);
    record.outcome = QStringLiteral("ok");
    input.exchanges = {record};

    const QString text = supportReportText(input);
    for (const QString &line : {QStringLiteral("Версия программы: 1.0.0\n"),
                                QStringLiteral("Версия Qt: %1").arg(QString::fromLatin1(qVersion())),
                                QStringLiteral("Модуль драйвера: /opt/vk/wdapi1010.dll\n"),
                                QStringLiteral("libusb: 1.0.26.11724\n"),
                                QStringLiteral("Строка состояния: Устройство подключено\n"),
                                QStringLiteral("Устройства: 2\n  #1 03eb:6127 интерфейс 0 (активное)\n"
                                               "  #4 03eb:6127 интерфейс 0, VK40R-0004, порт 1-4\n"),
                                QStringLiteral("Последние ошибки: 1\n") + errorsText(input.errors),
                                QStringLiteral("Последние обмены: 1\n") + exchangesText(input.exchanges)}) {
        EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\nnot in\n" << text.toStdString();
    }

    const QString empty = supportReportText({});
    EXPECT_TRUE(empty.contains(QStringLiteral("Модуль драйвера: —\n")));
    EXPECT_TRUE(empty.contains(QStringLiteral("libusb: не загружена\n")));
    EXPECT_TRUE(empty.contains(QStringLiteral("Устройства: 0\n")));
}

TEST(SupportReport, LibusbVersionOnlyWhenItIsLoaded)
{
    DriverLibrary unbound;
    EXPECT_TRUE(moduleFilePath(unbound).isEmpty());
    // Nothing in this test loads libusb: asking must not load it either.
    ASSERT_TRUE(loadedLibusbVersion().isEmpty());
    EXPECT_EQ(dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr);

    void *libusb = dlopen("libusb-1.0.so.0", RTLD_NOW);
    if (!libusb)
        GTEST_SKIP() << "libusb-1.0 is not installed";
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^1\\.\\d+\\.\\d+\\.\\d+")).match(loadedLibusbVersion()).hasMatch())
        << loadedLibusbVersion().toStdString();
    dlclose(libusb);
}
