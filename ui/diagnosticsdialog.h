// The diagnostics view: every exchange with a unit (time, request and answer
// in hex, duration, outcome), the failures the user was shown, and the
// counters' trend. Non-modal; refreshes itself only while it is on screen.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QElapsedTimer>
#include <QTableView>
#include <QTimer>
#include <memory>

#include "device/exchangelog.h"

class QTabWidget;
class QPlainTextEdit;
class TrendView;
class WindowDiagnostics;

// The exchange log's entries as rows, in the order they came.
class ExchangeTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The answer last: it is the longest, and may run past the edge.
    enum Column { Time, Request, Duration, Outcome, Repeats, Answer, ColumnCount };

    explicit ExchangeTableModel(int capacity, QObject *parent = nullptr);

    // Takes in what ExchangeLog::changesSince gave: rows whose entry changed
    // are replaced (one dataChanged each), rows folded away removed, new
    // entries appended in one insertion. Past the capacity the oldest go, a
    // tenth of the capacity at a time, so that the rows do not all move on
    // every append.
    void apply(const ExchangeLogChanges &changes);
    void clear();
    const QList<ExchangeEntry> &entries() const { return m_entries; }

    // A cell's text as shown.
    static QString cellText(const ExchangeEntry &entry, int column);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    int m_capacity;
    QList<ExchangeEntry> m_entries;  // serials contiguous, oldest first
};

// The exchange table as a view: it lays out again only when rows go or the
// model is reset. Rows appended at the end update the scroll range and
// repaint where they are (scrolling there blits the rest); a changed row
// repaints that row. With an ExchangeTableModel it paints the cells and the
// grid itself (diagnosticsdialog.cpp), from glyphs placed once a cell.
class ExchangeTableView : public QTableView {
    Q_OBJECT

public:
    explicit ExchangeTableView(QWidget *parent = nullptr);
    ~ExchangeTableView() override;
    void setModel(QAbstractItemModel *model) override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    class CellGlyphs;

    void rowsCounted(int oldCount, int newCount);

    ExchangeTableModel *m_exchanges = nullptr;
    std::unique_ptr<CellGlyphs> m_glyphs;
    bool m_appended = false;  // the rows being inserted go at the end
};

class DiagnosticsDialog : public QDialog {
    Q_OBJECT

public:
    // The view takes in what arrived at most this often: each refresh that
    // brings rows scrolls and repaints, and a poll brings two rows every
    // 500 ms. A result shown (WindowDiagnostics) refreshes at once when the
    // last refresh is that old; otherwise the timer does, that long after it.
    static constexpr int kRefreshMs = 1000;

    explicit DiagnosticsDialog(WindowDiagnostics &diagnostics, QWidget *parent = nullptr);

    // Takes in what arrived since the last refresh.
    void refresh();
    // A result was shown: its exchanges are in the log.
    void resultShown();
    // The selected rows as text, or every row when none is selected.
    QString selectedText() const;
    void copyToClipboard();
    bool saveExchanges(const QString &fileName);
    void clearExchanges();

    ExchangeTableModel *model() const { return m_model; }
    QTableView *table() const { return m_table; }
    TrendView *trend() const { return m_trend; }
    QTabWidget *tabs() const { return m_tabs; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void chooseFileAndSave();

    WindowDiagnostics &m_diagnostics;
    ExchangeTableModel *m_model;
    QTableView *m_table;
    QTabWidget *m_tabs;
    TrendView *m_trend;
    QPlainTextEdit *m_errors;
    QTimer m_refreshTimer;
    QElapsedTimer m_sinceRefresh;
    ExchangeLogMark m_seenExchanges;
    quint64 m_seenErrors = 0;
    quint64 m_seenSamples = 0;
};
