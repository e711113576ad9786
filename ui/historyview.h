// The journal of writes for one unit, newest first, with the differences
// each write made; "Восстановить" writes an entry's "before" values back to
// its unit through the window's Apply (same checks, read-back and journal).
#pragma once

#include <QDialog>
#include <QList>

#include "device/journal.h"

class MainWindow;
class QLineEdit;
class QPushButton;
class QTreeWidget;

class HistoryView : public QDialog {
    Q_OBJECT

public:
    // For the window's active unit (any serial number can be typed in).
    explicit HistoryView(MainWindow &window);

    QString serial() const;
    void setSerial(const QString &serial);
    // Reads the journal again, off the GUI thread; loaded() when shown.
    void reload();
    const QList<JournalEntry> &entries() const { return m_entries; }
    // The entry selected, or null.
    const JournalEntry *selectedEntry() const;
    // Asks, then restores the selected entry; false when refused or declined.
    bool restoreSelected();

signals:
    void loaded();

private:
    void showEntries(const JournalReadResult &read, quint64 generation);

    MainWindow &m_window;
    QLineEdit *m_serialEdit;
    QTreeWidget *m_list;
    QPushButton *m_restoreButton;
    QList<JournalEntry> m_entries;
    quint64 m_generation = 0;  // the latest read asked for: older answers are not shown
};
