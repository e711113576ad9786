// The diagnostics view: every exchange with a unit (time, request and answer
// in hex, duration, outcome), the failures the user was shown, and the
// counters' trend. Non-modal; refreshes itself only while it is on screen.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QTimer>

#include "device/exchangelog.h"

class QTableView;
class QTabWidget;
class QPlainTextEdit;
class TrendView;
class WindowDiagnostics;

class ExchangeTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The answer last: it is the longest, and may run past the edge.
    enum Column { Time, Request, Duration, Outcome, Answer, ColumnCount };

    explicit ExchangeTableModel(int capacity, QObject *parent = nullptr);

    // Appends rows at the end, dropping the oldest beyond the capacity.
    void append(const QList<ExchangeRecord> &records);
    void clear();
    const QList<ExchangeRecord> &records() const { return m_records; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    int m_capacity;
    QList<ExchangeRecord> m_records;
};

class DiagnosticsDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 300;

    explicit DiagnosticsDialog(WindowDiagnostics &diagnostics, QWidget *parent = nullptr);

    // Takes in what arrived since the last refresh (the timer calls it).
    void refresh();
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
    quint64 m_seenExchanges = 0;
    quint64 m_seenErrors = 0;
    quint64 m_seenSamples = 0;
};
