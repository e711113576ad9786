/*
 * A dialog that lists the journal entries of the unit whose serial number is typed in, and
 * restores one of them. reload() reads the journal on the global thread pool with a copy of the
 * journal settings and a query by serial, then posts the result back to the application's thread,
 * where showEntries fills the list. Each reload raises a generation number, and a result whose
 * number is no longer the latest is dropped; a QPointer drops results arriving after the dialog is
 * deleted. restoreSelected checks and confirms an entry, then hands it to the window, whose
 * applyReported signal reloads the list.
 */
#include "ui/historyview.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/mainwindow.h"
#include "ui/messagebox.h"

namespace {

QString sourceText(const JournalSource &source)
{
    switch (source.kind) {
    case JournalSource::Kind::Typed:
        return HistoryView::tr("введено");
    case JournalSource::Kind::File:
        return HistoryView::tr("файл %1").arg(source.fileName);
    case JournalSource::Kind::Restore:
        return HistoryView::tr("восстановление записи %1").arg(source.restoredEntry);
    }
    // Reached only for a kind outside the enumerators; the cell is then empty.
    return {};
}

QString resultText(const JournalResult &result)
{
    switch (result.kind) {
    case JournalResult::Kind::Verified:
        return HistoryView::tr("записано и проверено");
    case JournalResult::Kind::Refused:
        return HistoryView::tr("отказ, код %1").arg(result.exceptionCode);
    case JournalResult::Kind::Failed:
        return HistoryView::tr("ошибка");
    case JournalResult::Kind::Left:
        return HistoryView::tr("устройство отключено");
    }
    return {};
}

} // namespace

HistoryView::HistoryView(MainWindow &window)
    : QDialog(&window), m_window(window), m_serialEdit(new QLineEdit(this)), m_list(new QTreeWidget(this)),
      m_restoreButton(new QPushButton(tr("Восстановить"), this))
{
    setObjectName(QStringLiteral("historyView"));
    setWindowTitle(tr("История записей"));
    m_serialEdit->setObjectName(QStringLiteral("serialEdit"));
    m_list->setObjectName(QStringLiteral("historyList"));
    m_restoreButton->setObjectName(QStringLiteral("restoreButton"));
    // Five columns; the last stretches, and the first four are sized to their contents after each
    // load.
    m_list->setHeaderLabels({tr("№"), tr("Время"), tr("Источник"), tr("Результат"), tr("Изменения")});
    m_list->setRootIsDecorated(false);
    m_list->setAlternatingRowColors(true);
    m_list->header()->setStretchLastSection(true);

    auto *form = new QFormLayout;
    form->addRow(tr("Серийный номер:"), m_serialEdit);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // ActionRole places the restore button beside Close without making it close the dialog.
    buttons->addButton(m_restoreButton, QDialogButtonBox::ActionRole);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);
    resize(720, 360);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_serialEdit, &QLineEdit::editingFinished, this, &HistoryView::reload);
    connect(m_restoreButton, &QPushButton::clicked, this, &HistoryView::restoreSelected);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_restoreButton->setEnabled(selectedEntry() != nullptr); });
    m_restoreButton->setEnabled(false);
    // A restore (or any Apply) ended: its entry is there to see.
    connect(&window, &MainWindow::applyReported, this, &HistoryView::reload);

    // The field starts with the active unit's serial; with no matching unit it stays empty and the
    // list shows nothing.
    for (const UnitInfo &unit : m_window.units().units())
        if (unit.id == m_window.units().activeUnit().id)
            m_serialEdit->setText(unit.serial);
    reload();
}

QString HistoryView::serial() const
{
    return m_serialEdit->text().trimmed();
}

void HistoryView::setSerial(const QString &serial)
{
    m_serialEdit->setText(serial);
    reload();
}

void HistoryView::reload()
{
    // Raised before the read starts, so any answer still in flight carries an older number.
    const quint64 generation = ++m_generation;
    JournalQuery query;
    query.unit = serial();
    // The journal fsyncs and locks: never on the GUI thread.
    QThreadPool::globalInstance()->start(
        [settings = m_window.journal().settings(), query, view = QPointer<HistoryView>(this), generation] {
            const JournalReadResult read = Journal(settings).read(query);
            // Queued to the application object, so showEntries runs on its thread, not on the
            // pool's.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [view, read, generation] {
                    if (view)
                        view->showEntries(read, generation);
                },
                Qt::QueuedConnection);
        });
}

void HistoryView::showEntries(const JournalReadResult &read, quint64 generation)
{
    if (generation != m_generation)
        return;
    // An empty serial shows no entries, whatever the read returned.
    m_entries = serial().isEmpty() ? QList<JournalEntry>() : read.entries;
    m_list->clear();
    for (const JournalEntry &entry : std::as_const(m_entries)) {
        auto *item = new QTreeWidgetItem(m_list);
        item->setText(0, QString::number(entry.id));
        item->setText(1, QLocale().toString(entry.time.toLocalTime(), QLocale::ShortFormat));
        item->setText(2, sourceText(entry.source));
        item->setText(3, resultText(entry.result));
        item->setText(4, entry.differenceLines().join(QLatin1Char('\n')));
        // The result's reason, which its column does not show, becomes the cell's tooltip.
        item->setToolTip(3, entry.result.reason);
    }
    for (int column = 0; column < 4; ++column)
        m_list->resizeColumnToContents(column);
    // The rows that were read are shown before the error, and loaded() is emitted either way.
    if (!read.ok())
        showCaptionedMessage(read.error, windowTitle(), true);
    emit loaded();
}

const JournalEntry *HistoryView::selectedEntry() const
{
    const QList<QTreeWidgetItem *> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    const int row = m_list->indexOfTopLevelItem(selected.first());
    // Row indices match m_entries because the items were added in its order.
    return row >= 0 && row < m_entries.size() ? &m_entries[row] : nullptr;
}

bool HistoryView::restoreSelected()
{
    const JournalEntry *entry = selectedEntry();
    if (!entry)
        return false;
    const JournalRestore restore = journalRestore(*entry);
    // journalRestore decides whether the entry can be restored; its problems are listed when it
    // cannot.
    if (!restore.ok()) {
        showCaptionedMessage(tr("Запись %1 не восстановить:\n%2").arg(entry->id).arg(restore.problems.join(QLatin1Char('\n'))),
                             windowTitle(), true);
        return false;
    }
    QStringList lines;
    for (const JournalChange &change : entry->differences())
        lines << QStringLiteral("%1: %2 → %3").arg(change.key, change.after, change.before.value_or(QStringLiteral("?")));
    if (!askYesNo(tr("Устройство %1: вернуть значения до записи %2?\n%3")
                      .arg(restore.unit.serial)
                      .arg(entry->id)
                      .arg(lines.join(QLatin1Char('\n')))))
        return false;
    QString refusal;
    // The window reports a refusal through refusal, and it is shown here.
    if (!m_window.restoreSettings(restore, &refusal)) {
        showCaptionedMessage(refusal, windowTitle(), true);
        return false;
    }
    return true;
}
