// The window's diagnostics on the virtual module: the exchanges it records
// and shows, the failures, the counter log and the support report.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <functional>
#include <sys/stat.h>

#include "device/counterlog.h"
#include "device/driverlibrary.h"
#include "device/modbuscodec.h"
#include "device/safefile.h"
#include "ui/diagnosticsdialog.h"
#include "ui/mainwindow.h"
#include "ui/messagebox.h"
#include "ui/trendview.h"
#include "ui/windowdiagnostics.h"
#include "vdcontrol.h"

namespace {

// Runs the event loop until cond holds; the limit only ends a hung test.
bool pumpUntil(const std::function<bool()> &cond, int limitMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QStringList readLines(const QString &fileName)
{
    QFile file(fileName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class DiagnosticsWindow : public testing::Test {
protected:
    void SetUp() override
    {
        setMessageBoxHook([this](const MessageBoxRequest &box) { boxes.append(box); });
        VD_Reset();
        unit = VD_Plug();
        ASSERT_TRUE(bindDriverLibrary(library).ok());
        window = std::make_unique<MainWindow>(library);
        QObject::connect(window.get(), &MainWindow::operationShown, window.get(),
                         [this](const OperationResult &result) { shown.append(result); });
        window->start();
        window->show();
        ASSERT_TRUE(pumpUntil([this] { return okResults() > 0; }));
    }
    void TearDown() override
    {
        window.reset();
        unloadDriverLibrary(library);
        setMessageBoxHook({});
    }

    int okResults() const
    {
        return int(std::count_if(shown.cbegin(), shown.cend(), [](const OperationResult &r) { return r.ok(); }));
    }
    WindowDiagnostics &diagnostics() { return window->diagnostics(); }

    DriverLibrary library;
    std::unique_ptr<MainWindow> window;
    int unit = 0;
    QList<OperationResult> shown;
    QList<MessageBoxRequest> boxes;
};

} // namespace

TEST_F(DiagnosticsWindow, ContextMenuOffersTheActionsWithTheirShortcuts)
{
    EXPECT_EQ(window->contextMenuPolicy(), Qt::ActionsContextMenu);
    const QList<QAction *> actions = window->actions();
    ASSERT_TRUE(actions.contains(diagnostics().diagnosticsAction()));
    ASSERT_TRUE(actions.contains(diagnostics().counterLogAction()));
    ASSERT_TRUE(actions.contains(diagnostics().supportReportAction()));
    EXPECT_EQ(diagnostics().diagnosticsAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+D")));
    EXPECT_EQ(diagnostics().counterLogAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
    EXPECT_TRUE(diagnostics().counterLogAction()->isCheckable());
    EXPECT_FALSE(diagnostics().counterLogAction()->isChecked());
}

TEST_F(DiagnosticsWindow, ShortcutOpensTheView)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_D, Qt::ControlModifier);
    ASSERT_NE(diagnostics().dialog(), nullptr);
    EXPECT_TRUE(diagnostics().dialog()->isVisible());
}

TEST_F(DiagnosticsWindow, EveryExchangeIsRecordedWithItsBytes)
{
    const int before = okResults();
    ASSERT_TRUE(pumpUntil([&] { return okResults() >= before + 2; }));
    const QList<ExchangeRecord> records = diagnostics().exchanges().items();
    ASSERT_FALSE(records.isEmpty());
    QStringList requests;
    for (const ExchangeRecord &record : records) {
        requests << hexBytes(record.request);
        EXPECT_TRUE(record.time.isValid());
        EXPECT_GE(record.durationUs, 0);
    }
    // The full read at start, then the live reads: only the request's own bytes.
    EXPECT_TRUE(requests.contains(QStringLiteral("03 00 01 00 02")));
    EXPECT_TRUE(requests.contains(QStringLiteral("03 00 1E 00 05")));
    EXPECT_TRUE(requests.contains(QStringLiteral("03 00 14 00 03")));
    const ExchangeRecord &last = records.last();
    EXPECT_EQ(last.outcome, QStringLiteral("ok"));
    EXPECT_EQ(last.unitId, shown.last().unitId);
    // Register 20's read answers 3 registers: function, byte count, 6 bytes.
    for (const ExchangeRecord &record : records) {
        if (record.request == modbus::readRequest(20, 3)) {
            EXPECT_EQ(answerFrameLength(record.answer), 8);
        }
    }
}

TEST_F(DiagnosticsWindow, ViewShowsTheExchangesLiveAndOnlyWhileOpen)
{
    diagnostics().diagnosticsAction()->trigger();
    DiagnosticsDialog *dialog = diagnostics().dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    ExchangeTableModel *model = dialog->model();
    const int rowsAtOpen = model->rowCount();
    EXPECT_EQ(rowsAtOpen, diagnostics().exchanges().size());

    // New exchanges arrive as rows at the end.
    const int before = okResults();
    ASSERT_TRUE(pumpUntil([&] { return okResults() >= before + 3 && model->rowCount() > rowsAtOpen + 3; }));
    const QList<ExchangeRecord> records = diagnostics().exchanges().items();
    dialog->refresh();
    ASSERT_EQ(model->rowCount(), records.size());
    const int row = model->rowCount() - 1;
    EXPECT_EQ(model->index(row, ExchangeTableModel::Time).data().toString(),
              records.last().time.toString(QStringLiteral("hh:mm:ss.zzz")));
    EXPECT_EQ(model->index(row, ExchangeTableModel::Request).data().toString(), hexBytes(records.last().request));
    EXPECT_EQ(model->index(row, ExchangeTableModel::Answer).data().toString(), answerHex(records.last().answer));
    EXPECT_EQ(model->index(row, ExchangeTableModel::Duration).data().toString(),
              QString::number(records.last().durationUs));
    EXPECT_EQ(model->index(row, ExchangeTableModel::Outcome).data().toString(), QStringLiteral("ok"));

    // Copy: every row when none is selected, the selected ones otherwise.
    dialog->copyToClipboard();
    const QString all = QApplication::clipboard()->text();
    EXPECT_TRUE(all.startsWith(QStringLiteral("Время\tУстройство\tЗапрос\tОтвет\tмкс\tИтог\n")));
    EXPECT_TRUE(all.contains(exchangeLine(records.first())));
    dialog->table()->selectRow(1);
    EXPECT_EQ(dialog->selectedText(), exchangesText({model->records().at(1)}));

    // Save: the same text in a file.
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("exchanges.txt"));
    ASSERT_TRUE(dialog->saveExchanges(saved));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), exchangesText(model->records()));

    // Clear empties the view and the record; later exchanges come in again.
    dialog->clearExchanges();
    EXPECT_EQ(model->rowCount(), 0);
    const int afterClear = okResults();
    ASSERT_TRUE(pumpUntil([&] { return okResults() > afterClear && model->rowCount() > 0; }));
    EXPECT_EQ(model->rowCount(), diagnostics().exchanges().size());

    // Closed, it leaves the poll alone: no refresh timer runs.
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
    for (QTimer *t : dialog->findChildren<QTimer *>())
        EXPECT_FALSE(t->isActive());
    const int rowsClosed = model->rowCount();
    const int whileClosed = okResults();
    ASSERT_TRUE(pumpUntil([&] { return okResults() >= whileClosed + 2; }));
    EXPECT_EQ(model->rowCount(), rowsClosed);
    // Opened again, it catches up.
    diagnostics().showDiagnostics();
    EXPECT_EQ(diagnostics().dialog(), dialog);
    EXPECT_EQ(model->rowCount(), diagnostics().exchanges().size());
}

TEST_F(DiagnosticsWindow, TableKeepsAtMostItsCapacity)
{
    ExchangeTableModel model(3);
    QList<ExchangeRecord> records;
    for (int i = 1; i <= 5; ++i) {
        ExchangeRecord record;
        record.durationUs = i;
        records << record;
    }
    model.append(records.mid(0, 2));
    model.append(records.mid(2, 2));
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.records().first().durationUs, 2);
    model.append(records);  // more than it holds at once
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.records().first().durationUs, 3);
    EXPECT_EQ(model.records().last().durationUs, 5);
}

TEST_F(DiagnosticsWindow, FailuresShownAreKeptWithTheirExchange)
{
    VD_FailTransfer(1, 1, wdapi::kTimeout);
    ASSERT_TRUE(pumpUntil([&] { return !boxes.isEmpty(); }));
    const QList<ShownError> errors = diagnostics().errors().items();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].text.startsWith(QStringLiteral("Ошибка USB: Вышло время ожидания\n")))
        << errors[0].text.toStdString();
    EXPECT_TRUE(errors[0].time.isValid());
    bool timeoutRecorded = false;
    for (const ExchangeRecord &record : diagnostics().exchanges().items())
        timeoutRecorded |= record.status == wdapi::kTimeout && record.outcome == QStringLiteral("time-out");
    EXPECT_TRUE(timeoutRecorded);

    diagnostics().showDiagnostics();
    auto *errorsText = diagnostics().dialog()->findChild<QPlainTextEdit *>(QStringLiteral("errorsText"));
    ASSERT_NE(errorsText, nullptr);
    EXPECT_TRUE(errorsText->toPlainText().contains(QStringLiteral("Ошибка USB: Вышло время ожидания / ")));
}

TEST_F(DiagnosticsWindow, CounterLogWritesARowPerShownRead)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("counters.csv"));
    const int first = int(shown.size());
    QWidget *indicator = window->statusStrip()->findChild<QWidget *>(QStringLiteral("counterLogIndicator"));
    ASSERT_NE(indicator, nullptr);
    EXPECT_FALSE(indicator->isVisible());
    ASSERT_TRUE(diagnostics().startCounterLog(name));
    EXPECT_TRUE(diagnostics().counterLogAction()->isChecked());
    // On screen while it runs: at the strip's right end, naming the file.
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_EQ(indicator->geometry().right(), window->statusStrip()->rect().right());
    EXPECT_EQ(indicator->height(), window->statusStrip()->height());
    EXPECT_LT(indicator->width(), window->statusStrip()->width() / 4);
    EXPECT_EQ(indicator->toolTip(), QStringLiteral("Счётчики записываются в ") + QDir::toNativeSeparators(name));
    // The counters move on their own; a step now and then from the test too.
    VD_SetRegister(unit, 30, 41);
    ASSERT_TRUE(pumpUntil([&] { return okResults() >= first + 6; }));
    diagnostics().stopCounterLog();
    EXPECT_FALSE(diagnostics().counterLogAction()->isChecked());
    EXPECT_FALSE(indicator->isVisible());
    const QList<OperationResult> logged = shown.mid(first);

    const QStringList lines = readLines(name);
    const int comments = int(std::count_if(lines.cbegin(), lines.cend(),
                                           [](const QString &l) { return l.startsWith(QLatin1Char('#')); }));
    ASSERT_GE(lines.size(), comments + 1);
    EXPECT_TRUE(lines.contains(QStringLiteral("# unit: 03eb:6127 interface 0")));
    EXPECT_TRUE(lines.contains(QStringLiteral("# modbus.address=%1").arg(VD_GetRegister(unit, 1))));
    EXPECT_TRUE(lines.contains(QStringLiteral("# can.speed=%1").arg(VD_GetRegister(unit, 27))));
    EXPECT_EQ(lines[comments], QStringLiteral("time,") + counterLogKeys().join(QLatin1Char(',')));

    // One row per read shown, with exactly the values shown.
    QStringList expected;
    for (const OperationResult &result : logged) {
        if (const auto row = counterLogRow(QDateTime(), result.values))
            expected << row->trimmed();
    }
    const QStringList rows = lines.mid(comments + 1);
    ASSERT_EQ(rows.size(), expected.size());
    ASSERT_GE(rows.size(), 6);
    for (int i = 0; i < rows.size(); ++i) {
        const QString time = rows[i].section(QLatin1Char(','), 0, 0);
        // Local time with its offset, to the millisecond.
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"))
                        .match(time)
                        .hasMatch())
            << time.toStdString();
        EXPECT_TRUE(QDateTime::fromString(time, Qt::ISODateWithMs).isValid()) << time.toStdString();
        EXPECT_EQ(QLatin1Char(',') + rows[i].section(QLatin1Char(','), 1), expected[i]);
    }
    EXPECT_TRUE(std::any_of(rows.cbegin(), rows.cend(),
                            [](const QString &r) { return r.section(QLatin1Char(','), 1, 1) == QLatin1String("41"); }));
    EXPECT_EQ(diagnostics().counterLog().rows(), rows.size());

    // Stopped: no more rows.
    const int afterStop = okResults();
    ASSERT_TRUE(pumpUntil([&] { return okResults() >= afterStop + 2; }));
    EXPECT_EQ(readLines(name).size(), lines.size());
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(DiagnosticsWindow, CounterLogNotesAnotherUnitTakingOver)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("counters.csv"));
    ASSERT_TRUE(diagnostics().startCounterLog(name));
    const int before = okResults();
    ASSERT_TRUE(pumpUntil([&] { return okResults() >= before + 2; }));
    const quint64 firstUnit = shown.last().unitId;

    VD_Plug();
    VD_WaitIdle();
    VD_Unplug(unit);
    VD_WaitIdle();
    ASSERT_TRUE(pumpUntil([&] {
        return std::count_if(shown.cbegin(), shown.cend(), [&](const OperationResult &r) {
                   return r.ok() && r.unitId != firstUnit;
               }) >= 2;
    }));
    diagnostics().stopCounterLog();

    const QStringList lines = readLines(name);
    const auto note = std::find_if(lines.cbegin(), lines.cend(),
                                   [](const QString &l) { return l.startsWith(QStringLiteral("# unit changed at ")); });
    ASSERT_NE(note, lines.cend());
    const qsizetype at = note - lines.cbegin();
    ASSERT_LT(at + 4, lines.size());
    EXPECT_EQ(lines[at + 1], QStringLiteral("# unit: 03eb:6127 interface 0"));
    EXPECT_TRUE(lines[at + 2].startsWith(QStringLiteral("# unit serial: VK40R-"))) << lines[at + 2].toStdString();
    EXPECT_TRUE(lines[at + 3].startsWith(QStringLiteral("# unit bus path: 1-"))) << lines[at + 3].toStdString();
    EXPECT_FALSE(lines[at - 1].startsWith(QLatin1Char('#')));  // rows of the first unit before it
    EXPECT_FALSE(lines[at + 4].startsWith(QLatin1Char('#')));  // and of the next one after it
    EXPECT_FALSE(lines[at + 4].startsWith(QStringLiteral("time,")));
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(DiagnosticsWindow, CounterLogThatCannotStartSaysSo)
{
    QTemporaryDir dir;
    EXPECT_FALSE(diagnostics().startCounterLog(dir.filePath(QStringLiteral("missing/counters.csv"))));
    EXPECT_FALSE(diagnostics().counterLogAction()->isChecked());
    EXPECT_FALSE(window->statusStrip()->findChild<QWidget *>(QStringLiteral("counterLogIndicator"))->isVisible());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Не удалось начать запись счётчиков в ")));
}

TEST_F(DiagnosticsWindow, TrendHoldsTheRecentCounters)
{
    const int before = okResults();
    ASSERT_TRUE(pumpUntil([&] { return okResults() >= before + 3; }));
    const QList<CounterSample> samples = diagnostics().history().items();
    ASSERT_GE(samples.size(), 3);
    EXPECT_EQ(samples.last().values, *counterValues(shown.last().values));
    diagnostics().showDiagnostics();
    DiagnosticsDialog *dialog = diagnostics().dialog();
    dialog->tabs()->setCurrentWidget(dialog->trend());
    EXPECT_EQ(dialog->trend()->samples().size(), diagnostics().history().size());
    EXPECT_FALSE(dialog->trend()->grab().isNull());
}

TEST_F(DiagnosticsWindow, SupportReportNamesModuleUnitsAndRecentTraffic)
{
    VD_FailTransfer(1, 1, wdapi::kTimeout);
    ASSERT_TRUE(pumpUntil([&] { return !boxes.isEmpty(); }));
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("report.txt"));
    ASSERT_TRUE(diagnostics().saveSupportReport(name));
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Версия Qt: %1").arg(QString::fromLatin1(qVersion()))));
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Модуль драйвера: /\\S*/wdapi1010\\.dll\n"))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("libusb: не загружена\n")));  // the virtual module has none
    EXPECT_TRUE(text.contains(QStringLiteral("Устройства: 1\n")));
    EXPECT_TRUE(text.contains(QRegularExpression(
        QStringLiteral(" 03eb:6127 интерфейс 0, VK40R-\\d+, порт 1-\\d+ \\(активное\\)\n"))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Строка состояния: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("Последние ошибки: 1\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\tОшибка USB: Вышло время ожидания / ")));
    EXPECT_TRUE(text.contains(QStringLiteral("\t03 00 1E 00 05\t")));
    EXPECT_TRUE(text.contains(QStringLiteral("time-out (0x20000015)")));
}

// The diagnostics' files: a named pipe is neither opened (the window would
// hang) nor replaced, and a disk that fills keeps the old file whole.
TEST_F(DiagnosticsWindow, SavesRefuseSpecialFilesAndKeepTheOldFileOnFailure)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    DiagnosticsDialog *dialog = diagnostics().showDiagnostics();
    const struct {
        const char *name;
        std::function<bool(const QString &)> save;
        QString failure;
        bool replaced;  // written whole through the safe writer
    } writers[] = {
        {"exchanges", [&](const QString &path) { return dialog->saveExchanges(path); },
         QStringLiteral("Не удалось сохранить %1\n%2"), true},
        {"support report", [&](const QString &path) { return diagnostics().saveSupportReport(path); },
         QStringLiteral("Не удалось сохранить %1\n%2"), true},
        {"counter log", [&](const QString &path) { return diagnostics().startCounterLog(path); },
         QStringLiteral("Не удалось начать запись счётчиков в %1\n%2"), false},
    };
    for (const auto &writer : writers) {
        SCOPED_TRACE(writer.name);
        boxes.clear();
        EXPECT_FALSE(writer.save(fifo));
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].text, writer.failure.arg(fifo, QStringLiteral("не обычный файл (именованный канал)")));
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        if (!writer.replaced)
            continue;

        const QString path = dir.filePath(QString::fromLatin1(writer.name));
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old\n");
        old.close();
        boxes.clear();
        safefile::setFailureInjectionForTesting([](safefile::Step step) { return step == safefile::Step::Write ? ENOSPC : 0; });
        EXPECT_FALSE(writer.save(path));
        safefile::setFailureInjectionForTesting({});
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].text, writer.failure.arg(path, qt_error_string(ENOSPC)));
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), "old\n");
    }
    EXPECT_FALSE(diagnostics().counterLog().isActive());
}

// A unit's serial number and port reach the report and the counter log with
// their control characters escaped: no terminal escape, no forged CSV row.
TEST_F(DiagnosticsWindow, UnitTextsAreEscapedInTheReportAndTheLog)
{
    VD_Unplug(unit);
    unit = VD_PlugIdentified("VK\x1b[2J\n2026-01-01T00:00:00.000+00:00,0,0,0,0,0,0,0", "1-\x1b]0;x\x07");
    const QString serial = QStringLiteral("VK\\x1b[2J\\x0a2026-01-01T00:00:00.000+00:00,0,0,0,0,0,0,0");
    const QString busPath = QStringLiteral("1-\\x1b]0;x\\x07");
    ASSERT_TRUE(pumpUntil([&] {
        const UnitInfo *active = nullptr;
        const QList<UnitInfo> units = window->units().units();
        for (const UnitInfo &info : units)
            active = info.active ? &info : active;
        return active && active->serial == serial && active->busPath == busPath;
    }));
    const int before = okResults();
    ASSERT_TRUE(pumpUntil([&] { return okResults() > before + 1; }));

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.txt"));
    ASSERT_TRUE(diagnostics().saveSupportReport(report));
    const QString log = dir.filePath(QStringLiteral("counters.csv"));
    ASSERT_TRUE(diagnostics().startCounterLog(log));
    const int logged = okResults();
    ASSERT_TRUE(pumpUntil([&] { return okResults() > logged + 1; }));
    diagnostics().stopCounterLog();

    const QStringList reportLines = readLines(report);
    EXPECT_TRUE(reportLines.join('\n').contains(serial + QStringLiteral(", порт ") + busPath)) << reportLines.join('\n').toStdString();
    const QStringList logLines = readLines(log);
    // Its commas escaped too: the comment line stays one CSV field.
    EXPECT_TRUE(logLines.contains(QStringLiteral("# unit serial: ") + QString(serial).replace(',', "\\x2c")))
        << logLines.join('\n').toStdString();
    EXPECT_TRUE(logLines.contains(QStringLiteral("# unit bus path: ") + busPath));
    for (const QStringList &lines : {reportLines, logLines}) {
        for (const QString &line : lines) {
            EXPECT_FALSE(line.contains(QChar(0x1b))) << line.toStdString();
            EXPECT_FALSE(line.startsWith(QStringLiteral("2026-01-01"))) << line.toStdString();
        }
    }
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("0.0-test"));
    return RUN_ALL_TESTS();
}
