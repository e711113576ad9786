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
#include <QSignalSpy>
#include <QSysInfo>
#include <QFile>
#include <QHeaderView>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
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
#include "testsupport.h"
#include "vdcontrol.h"

namespace {

// Runs the event loop until cond holds; the limit only ends a hung test.
QStringList readLines(const QString &fileName)
{
    // Reads the whole file as UTF-8 and splits it into lines, leaving out empty ones. If the file
    // cannot be opened, a non-fatal failure is recorded and the list is empty.
    QFile file(fileName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class DiagnosticsWindow : public testing::Test {
protected:
    void SetUp() override
    {
        // Message boxes are recorded, not shown, so a test can check what would have been said
        // without blocking.
        setMessageBoxHook([this](const MessageBoxRequest &box) { boxes.append(box); });
        // The module is reset and a unit plugged before binding, so the window's first poll finds
        // it.
        VD_Reset();
        unit = VD_Plug();
        ASSERT_TRUE(bindDriverLibrary(library).ok());
        window = std::make_unique<MainWindow>(library);
        // Keeps every operation result the window shows. Most tests wait on these, counting only
        // the ok ones.
        QObject::connect(window.get(), &MainWindow::operationShown, window.get(),
                         [this](const OperationResult &result) { shown.append(result); });
        window->start();
        window->show();
        // Every test starts once the window has shown at least one good read.
        ASSERT_TRUE(pumpUntil([this] { return okResults() > 0; }));
    }
    void TearDown() override
    {
        // The window goes first, so nothing uses the module after it is unbound. The hook is
        // cleared last.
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
    // With this policy the window's own actions make up its context menu, so listing them is
    // listing the menu.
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
    // A key shortcut reaches the window only once it is active.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_D, Qt::ControlModifier);
    ASSERT_NE(diagnostics().dialog(), nullptr);
    EXPECT_TRUE(diagnostics().dialog()->isVisible());
}

TEST_F(DiagnosticsWindow, EveryExchangeIsRecordedWithItsBytes)
{
    const int before = okResults();
    // Two more good reads, so the live poll's requests are in the record as well as the start's.
    ASSERT_TRUE(pumpUntil([&] { return okResults() >= before + 2; }));
    QList<ExchangeRecord> records;
    for (const ExchangeEntry &entry : diagnostics().exchanges().items())
        records << entry.record;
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
    // When opened, the view holds every entry the log has so far.
    EXPECT_EQ(rowsAtOpen, diagnostics().exchanges().size());

    // New exchanges arrive as rows at the end.
    const int before = okResults();
    // Waits until the rows grew as well as the results: the table fills from its refresh, not at
    // once.
    ASSERT_TRUE(pumpUntil([&] { return okResults() >= before + 3 && model->rowCount() > rowsAtOpen + 3; }));
    const QList<ExchangeEntry> entries = diagnostics().exchanges().items();
    dialog->refresh();
    ASSERT_EQ(model->rowCount(), entries.size());
    const int row = model->rowCount() - 1;
    const ExchangeRecord &last = entries.last().record;
    // The time column shows the entry's first time, to the millisecond.
    EXPECT_EQ(model->index(row, ExchangeTableModel::Time).data().toString(),
              entries.last().firstTime.toString(QStringLiteral("hh:mm:ss.zzz")));
    EXPECT_EQ(model->index(row, ExchangeTableModel::Request).data().toString(), hexBytes(last.request));
    EXPECT_EQ(model->index(row, ExchangeTableModel::Answer).data().toString(), answerHex(last.answer));
    EXPECT_EQ(model->index(row, ExchangeTableModel::Duration).data().toString(), QString::number(last.durationUs));
    EXPECT_EQ(model->index(row, ExchangeTableModel::Outcome).data().toString(), QStringLiteral("ok"));
    EXPECT_EQ(model->index(row, ExchangeTableModel::Repeats).data().toString(), repeatText(entries.last()));

    // Copy: every row when none is selected, the selected ones otherwise.
    dialog->copyToClipboard();
    const QString all = QApplication::clipboard()->text();
    EXPECT_TRUE(all.startsWith(QStringLiteral("Время\tУстройство\tЗапрос\tОтвет\tмкс\tИтог\tПовторы\n")));
    EXPECT_TRUE(all.contains(exchangeLine(entries.first())));
    dialog->table()->selectRow(1);
    // Row 1 selected: the selected text is that row's entry with the header.
    EXPECT_EQ(dialog->selectedText(), exchangesText({model->entries().at(1)}));

    // Save: the same text in a file.
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("exchanges.txt"));
    ASSERT_TRUE(dialog->saveExchanges(saved));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), exchangesText(model->entries()));

    // Clear empties the view and the record; later exchanges come in again.
    dialog->clearExchanges();
    EXPECT_EQ(model->rowCount(), 0);
    const int afterClear = okResults();
    ASSERT_TRUE(pumpUntil([&] { return okResults() > afterClear && model->rowCount() > 0; }));
    dialog->refresh();
    EXPECT_EQ(model->rowCount(), diagnostics().exchanges().size());

    // Closed, it leaves the poll alone: no refresh timer runs.
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
    // Closed, the dialog keeps no running timer, so it costs the poll nothing.
    for (QTimer *t : dialog->findChildren<QTimer *>())
        EXPECT_FALSE(t->isActive());
    const int rowsClosed = model->rowCount();
    const int whileClosed = okResults();
    ASSERT_TRUE(pumpUntil([&] { return okResults() >= whileClosed + 2; }));
    // The poll went on while the dialog was closed, but the model did not change.
    EXPECT_EQ(model->rowCount(), rowsClosed);
    // Opened again, it catches up.
    diagnostics().showDiagnostics();
    // Showing again reuses the same dialog, which fills in what came while it was closed.
    EXPECT_EQ(diagnostics().dialog(), dialog);
    EXPECT_EQ(model->rowCount(), diagnostics().exchanges().size());
}

// The time column is formatted by hand (a new row's time twice a second):
// it reads as QDateTime::toString writes it.
TEST(DiagnosticsTable, TimeReadsAsQtWritesIt)
{
    const QDate day(2026, 3, 4);
    // Cases: midnight, fields that need leading zeros, 80 ms (written "080"), the last millisecond
    // of the day, a UTC time and an invalid time. Each must equal toString's own output.
    for (const QDateTime &moment : {QDateTime(day, QTime(0, 0)), QDateTime(day, QTime(9, 5, 3, 7)),
                                    QDateTime(day, QTime(12, 34, 56, 80)), QDateTime(day, QTime(23, 59, 59, 999)),
                                    QDateTime(day, QTime(10, 0), Qt::UTC), QDateTime()}) {
        ExchangeEntry entry;
        entry.firstTime = moment;
        EXPECT_EQ(ExchangeTableModel::cellText(entry, ExchangeTableModel::Time),
                  moment.toString(QStringLiteral("hh:mm:ss.zzz")))
            << moment.toString(Qt::ISODateWithMs).toStdString();
    }
}

TEST_F(DiagnosticsWindow, TableFollowsTheLogAndKeepsAtMostItsCapacity)
{
    // A made-up entry: its serial, a revision that changes when the entry changes, and the serial
    // copied into the duration.
    const auto entry = [](quint64 serial, quint64 revision = 1) {
        ExchangeEntry made;
        made.serial = serial;
        made.revision = revision;
        made.record.durationUs = qint64(serial);
        return made;
    };
    const auto serials = [](const ExchangeTableModel &model) {
        QList<quint64> out;
        for (const ExchangeEntry &e : model.entries())
            out << e.serial;
        return out;
    };
    // A model that keeps at most 20 rows.
    ExchangeTableModel model(20);
    QList<ExchangeEntry> first;
    for (quint64 serial = 0; serial < 12; ++serial)
        first << entry(serial);
    model.apply({0, first});
    ASSERT_EQ(model.rowCount(), 12);

    // The last two changed (a cycle folded), the last one went.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // From serial 9 the log now holds 9 with the revision it had, and 10 with a new revision. Row
    // 11 is gone, only row 10 is reported changed, and row 11 is reported removed.
    model.apply({9, {entry(9), entry(10, 2)}});
    EXPECT_EQ(model.rowCount(), 11);
    ASSERT_EQ(changed.size(), 1);  // row 9 is as it was
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 10);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 11);

    // Past the capacity the oldest go, a tenth of it at once.
    QList<ExchangeEntry> more;
    // Serials 11..20 make 21 rows, one past the capacity. A tenth of 20, two rows, are dropped at
    // once, leaving 2..20 (19 rows).
    for (quint64 serial = 11; serial < 21; ++serial)
        more << entry(serial);
    model.apply({11, more});
    EXPECT_EQ(serials(model).first(), 2u);
    EXPECT_EQ(serials(model).last(), 20u);
    EXPECT_EQ(model.rowCount(), 19);

    // Entries the model never saw were dropped in between: it starts afresh.
    QList<ExchangeEntry> later;
    // The changes start at 40 while the model ends at 20, so the entries between were never seen.
    // The model starts over, and of 30 entries it keeps the newest 20, 50..69.
    for (quint64 serial = 40; serial < 70; ++serial)
        later << entry(serial);
    model.apply({40, later});
    EXPECT_EQ(serials(model).first(), 50u);
    EXPECT_EQ(model.rowCount(), 20);
}

TEST_F(DiagnosticsWindow, AQuietUnitsPollFoldsAndWhatBreaksItStaysInView)
{
    // A unit whose counters stay still answers every poll the same, so the poll folds.
    VD_SetLive(unit, 0);
    diagnostics().showDiagnostics();
    DiagnosticsDialog *dialog = diagnostics().dialog();
    ExchangeTableModel *model = dialog->model();
    // Refreshes, then gives the count of the last row's entry, or 0 when there is none.
    const auto lastCount = [&] {
        dialog->refresh();
        return model->entries().isEmpty() ? 0u : model->entries().last().count;
    };
    ASSERT_TRUE(pumpUntil([&] { return lastCount() >= 3; }));
    const int rows = model->rowCount();
    const int before = okResults();
    ASSERT_TRUE(pumpUntil([&] { return okResults() >= before + 4 && lastCount() >= 7; }));
    // Four more reads while the rows stayed the same: they only raised the counts of the folded
    // rows.
    EXPECT_EQ(model->rowCount(), rows);  // the poll's two reads, counted
    const int row = rows - 1;
    EXPECT_EQ(model->index(row, ExchangeTableModel::Repeats).data().toString(),
              QStringLiteral("×%1 (цикл из 2)").arg(model->entries().last().count));
    // The folded row's repeats cell also carries a tooltip.
    EXPECT_FALSE(model->index(row, ExchangeTableModel::Repeats).data(Qt::ToolTipRole).toString().isEmpty());

    // A full read breaks the cycle: its reads come in as rows of their own.
    const int beforeFullRead = int(shown.size());
    // The connect action starts a full read. The wait ends when a good result holds register 1.
    window->findChild<QAction *>(QStringLiteral("connectAction"))->trigger();
    ASSERT_TRUE(pumpUntil([&] {
        return std::any_of(shown.cbegin() + beforeFullRead, shown.cend(),
                           [](const OperationResult &r) { return r.ok() && r.values.contains(1); });
    }));
    dialog->refresh();
    QList<QByteArray> requests;
    // Only entries after the folded rows. Each settings range's read must be among them, in rows
    // of its own.
    for (auto it = model->entries().cbegin() + rows; it != model->entries().cend(); ++it)
        requests << it->record.request;
    for (const RegisterRange &range : kSettingsReadRanges)
        EXPECT_TRUE(requests.contains(modbus::readRequest(range.first, range.count))) << range.first;
}

// Rows appended while the table follows the end repaint those rows only:
// the rest is scrolled as it is, and the scroll bar (and the frame behind it)
// is not painted again for a handle that did not move.
TEST_F(DiagnosticsWindow, AppendedRowsRepaintOnlyThemselves)
{
    // Only the rows logged here come in: the poll stands still.
    window->findChild<QTimer *>(QStringLiteral("pollTimer"))->stop();
    QTest::qWait(100);
    ExchangeLog &log = diagnostics().exchanges();
    int serial = 0;
    const auto logDistinct = [&](int count) {
        for (int i = 0; i < count; ++i, ++serial) {
            ExchangeRecord record;
            record.time = QDateTime::currentDateTime();
            record.unitId = 99;  // not the unit's: no poll folds with them
            record.request = modbus::readRequest(30, 5);
            // Each answer differs, so no two rows fold.
            record.answer = QByteArray::number(serial);
            record.outcome = QStringLiteral("ok");
            log.append(record);
        }
    };
    // Enough rows that the table scrolls.
    logDistinct(400);
    DiagnosticsDialog *dialog = diagnostics().showDiagnostics();
    QTableView *table = dialog->table();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    dialog->refresh();
    table->scrollToBottom();
    // Delivers posted events and processes events several times over, so deferred layout,
    // scrolling and painting have all happened before anything is measured.
    const auto settle = [] {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    settle();

    // Collects the region of every paint event. Returning false lets each paint go through.
    struct PaintRecorder : QObject {
        QRegion painted;
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                painted += static_cast<QPaintEvent *>(event)->region();
                ++paints;
            }
            return false;
        }
    } viewport, scrollBar;
    table->viewport()->installEventFilter(&viewport);
    table->verticalScrollBar()->installEventFilter(&scrollBar);

    for (int round = 0; round < 3; ++round) {
        viewport.painted = {};
        logDistinct(2);
        dialog->refresh();
        settle();
        const int rowHeight = table->verticalHeader()->defaultSectionSize();
        const QRect painted = viewport.painted.boundingRect();
        EXPECT_GT(viewport.paints, 0);
        // The painted area's height may be at most two rows plus a 2-pixel margin: the new rows
        // only, not the whole viewport.
        EXPECT_LE(painted.height(), 2 * rowHeight + 2) << "round " << round << ": " << painted.top() << "+" << painted.height();
        // The painted rows are at the bottom of the view, and the view still follows the end.
        EXPECT_GE(painted.bottom(), table->viewport()->height() - rowHeight);
        EXPECT_EQ(table->verticalScrollBar()->value(), table->verticalScrollBar()->maximum());
    }
    // The scroll bar was never repainted in any of the three rounds.
    EXPECT_EQ(scrollBar.paints, 0);
    EXPECT_EQ(dialog->model()->rowCount(), diagnostics().exchanges().size());
}

// A cell's text lies within its cell: placed from the fixed-pitch font's
// map, laid out by QTextLayout when the font lacks a glyph, cut with an
// ellipsis when it is too long.
TEST_F(DiagnosticsWindow, CellsDrawTheirTextWithinThemselves)
{
    window->findChild<QTimer *>(QStringLiteral("pollTimer"))->stop();
    QTest::qWait(100);
    DiagnosticsDialog *dialog = diagnostics().showDiagnostics();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QTableView *table = dialog->table();
    // A plain outcome, one with characters the fixed-pitch font may lack, and one longer than its
    // column.
    for (const QString &outcome : {QStringLiteral("ok"), QStringLiteral("отказ 漢字 ✓"),
                                   QStringLiteral("an outcome far too long for its column, cut at its edge")}) {
        SCOPED_TRACE(outcome.toStdString());
        // Clearing first makes the new record row 0.
        dialog->clearExchanges();
        ExchangeRecord record;
        record.time = QDateTime::currentDateTime();
        record.unitId = 99;
        record.request = modbus::readRequest(20, 3);
        record.outcome = outcome;
        diagnostics().exchanges().append(record);
        dialog->refresh();
        const QImage image = table->viewport()->grab().toImage();
        const QRect cell = table->visualRect(dialog->model()->index(0, ExchangeTableModel::Outcome));
        // Text pixels (darker than the grid) in the outcome's column, anywhere in the view.
        QRect ink;
        // The whole height of the view is scanned, but only within the outcome column, so ink
        // drawn above or below the cell shows up too.
        for (int y = 0; y < image.height(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (qGray(image.pixel(x, y)) < 128)
                    ink |= QRect(x, y, 1, 1);
        EXPECT_FALSE(ink.isEmpty());
        EXPECT_TRUE(cell.contains(ink)) << ink.top() << ".." << ink.bottom() << " in " << cell.top() << ".."
                                        << cell.bottom();
    }
}

TEST_F(DiagnosticsWindow, FailuresShownAreKeptWithTheirExchange)
{
    // The virtual module fails a transfer with a time-out status, which the window reports in a
    // message box.
    VD_FailTransfer(1, 1, wdapi::kTimeout);
    ASSERT_TRUE(pumpUntil([&] { return !boxes.isEmpty(); }));
    const QList<ShownError> errors = diagnostics().errors().items();
    ASSERT_EQ(errors.size(), 1);
    // The error keeps the text the user saw, message and detail, with its line break.
    EXPECT_TRUE(errors[0].text.startsWith(QStringLiteral("Ошибка USB: Вышло время ожидания\n")))
        << errors[0].text.toStdString();
    EXPECT_TRUE(errors[0].time.isValid());
    bool timeoutRecorded = false;
    for (const ExchangeEntry &entry : diagnostics().exchanges().items())
        timeoutRecorded |= entry.record.status == wdapi::kTimeout && entry.record.outcome == QStringLiteral("time-out");
    EXPECT_TRUE(timeoutRecorded);

    diagnostics().showDiagnostics();
    auto *errorsText = diagnostics().dialog()->findChild<QPlainTextEdit *>(QStringLiteral("errorsText"));
    ASSERT_NE(errorsText, nullptr);
    // In the errors tab the line break becomes " / ".
    EXPECT_TRUE(errorsText->toPlainText().contains(QStringLiteral("Ошибка USB: Вышло время ожидания / ")));
}

TEST_F(DiagnosticsWindow, CounterLogWritesARowPerShownRead)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("counters.csv"));
    // Results before the log started are left out of the comparison.
    const int first = int(shown.size());
    QWidget *indicator = window->statusStrip()->findChild<QWidget *>(QStringLiteral("counterLogIndicator"));
    ASSERT_NE(indicator, nullptr);
    EXPECT_FALSE(indicator->isVisible());
    ASSERT_TRUE(diagnostics().startCounterLog(name));
    EXPECT_TRUE(diagnostics().counterLogAction()->isChecked());
    // On screen while it runs: at the strip's right end, naming the file.
    EXPECT_TRUE(indicator->isVisible());
    // While the log runs, the indicator sits at the strip's right edge, as high as the strip and
    // less than a quarter of its width.
    EXPECT_EQ(indicator->geometry().right(), window->statusStrip()->rect().right());
    EXPECT_EQ(indicator->height(), window->statusStrip()->height());
    EXPECT_LT(indicator->width(), window->statusStrip()->width() / 4);
    EXPECT_EQ(indicator->toolTip(), QStringLiteral("Счётчики записываются в ") + QDir::toNativeSeparators(name));
    // The counters move on their own; a step now and then from the test too.
    VD_SetRegister(unit, 30, 41);
    // Six more good reads, so there are at least six rows.
    ASSERT_TRUE(pumpUntil([&] { return okResults() >= first + 6; }));
    diagnostics().stopCounterLog();
    EXPECT_FALSE(diagnostics().counterLogAction()->isChecked());
    EXPECT_FALSE(indicator->isVisible());
    // Every result shown from the start of the log to its stop.
    const QList<OperationResult> logged = shown.mid(first);

    const QStringList lines = readLines(name);
    // Comment lines come first and the header right after them. The rows follow.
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
        // Builds each expected row with no time, for the results that give a row. Each starts with
        // the comma after the empty time, which matches how each file row is cut below.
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
    // Two more reads after the stop add no lines.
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

    // A second unit is plugged and the first unplugged, waiting for the module each time, so the
    // window moves to the new one.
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
    // The note must be followed by three unit lines and at least one row.
    ASSERT_LT(at + 4, lines.size());
    EXPECT_EQ(lines[at + 1], QStringLiteral("# unit: 03eb:6127 interface 0"));
    EXPECT_TRUE(lines[at + 2].startsWith(QStringLiteral("# unit serial: VK40R-"))) << lines[at + 2].toStdString();
    EXPECT_TRUE(lines[at + 3].startsWith(QStringLiteral("# unit bus path: 1-"))) << lines[at + 3].toStdString();
    // Rows come before and after the note, and the header is not written again.
    EXPECT_FALSE(lines[at - 1].startsWith(QLatin1Char('#')));  // rows of the first unit before it
    EXPECT_FALSE(lines[at + 4].startsWith(QLatin1Char('#')));  // and of the next one after it
    EXPECT_FALSE(lines[at + 4].startsWith(QStringLiteral("time,")));
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(DiagnosticsWindow, CounterLogThatCannotStartSaysSo)
{
    QTemporaryDir dir;
    // The folder does not exist, so the file cannot be created.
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
    EXPECT_TRUE(text.contains(QStringLiteral("Система: %1\n").arg(QSysInfo::prettyProductName())));
    EXPECT_TRUE(text.contains(QStringLiteral("Сеанс: ")));
    EXPECT_TRUE(text.contains(QStringLiteral(", Qt: offscreen\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Правило udev: ")));
    // The active unit's settings as its full read showed them.
    EXPECT_TRUE(text.contains(QStringLiteral("Настройки активного устройства (прочитаны ")));
    EXPECT_TRUE(text.contains(QStringLiteral("  R1 modbus.address (Адрес устройства): %1\n").arg(VD_GetRegister(unit, 1))))
        << text.toStdString();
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
    // A named pipe at a path the writers are given.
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
        // Each writer refuses the pipe without opening it and says so in one box, naming the path
        // and the reason. The pipe is left as it was.
        EXPECT_FALSE(writer.save(fifo));
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].text, writer.failure.arg(fifo, QStringLiteral("не обычный файл (именованный канал)")));
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        if (!writer.replaced)
            continue;

        // A real file with old contents at a path named after the writer.
        const QString path = dir.filePath(QString::fromLatin1(writer.name));
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old\n");
        old.close();
        boxes.clear();
        // Makes the write step fail as if the disk were full. It is reset right after, so later
        // saves are not affected.
        safefile::setFailureInjectionForTesting([](safefile::Step step) { return step == safefile::Step::Write ? ENOSPC : 0; });
        EXPECT_FALSE(writer.save(path));
        safefile::setFailureInjectionForTesting({});
        ASSERT_EQ(boxes.size(), 1);
        // The box gives the system's text for a full disk.
        EXPECT_EQ(boxes[0].text, writer.failure.arg(path, qt_error_string(ENOSPC)));
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        // The failed save left the old file as it was.
        EXPECT_EQ(old.readAll(), "old\n");
    }
    // No failed start left a counter log running.
    EXPECT_FALSE(diagnostics().counterLog().isActive());
}

// A unit's serial number and port reach the report and the counter log with
// their control characters escaped: no terminal escape, no forged CSV row.
TEST_F(DiagnosticsWindow, UnitTextsAreEscapedInTheReportAndTheLog)
{
    VD_Unplug(unit);
    // The serial holds an escape sequence, a newline and text shaped like a counter-log row. The
    // port holds another escape sequence ended by a bell character.
    unit = VD_PlugIdentified("VK\x1b[2J\n2026-01-01T00:00:00.000+00:00,0,0,0,0,0,0,0", "1-\x1b]0;x\x07");
    // What the window must show instead: each control character written as \x and two hex digits.
    const QString serial = QStringLiteral("VK\\x1b[2J\\x0a2026-01-01T00:00:00.000+00:00,0,0,0,0,0,0,0");
    const QString busPath = QStringLiteral("1-\\x1b]0;x\\x07");
    // Waits until the window's active unit carries the new, escaped texts.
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
    // No line of either file may hold an escape character, or begin as the forged row would.
    for (const QStringList &lines : {reportLines, logLines}) {
        for (const QString &line : lines) {
            EXPECT_FALSE(line.contains(QChar(0x1b))) << line.toStdString();
            EXPECT_FALSE(line.startsWith(QStringLiteral("2026-01-01"))) << line.toStdString();
        }
    }
}

int main(int argc, char **argv)
{
    // Set before QApplication exists, so the tests run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Gives the report a program version to name.
    QCoreApplication::setApplicationVersion(QStringLiteral("0.0-test"));
    return RUN_ALL_TESTS();
}
