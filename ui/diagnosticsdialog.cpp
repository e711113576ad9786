#include "ui/diagnosticsdialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "device/safefile.h"
#include "ui/messagebox.h"
#include "ui/trendview.h"
#include "ui/windowdiagnostics.h"

ExchangeTableModel::ExchangeTableModel(int capacity, QObject *parent)
    : QAbstractTableModel(parent), m_capacity(capacity > 0 ? capacity : 1)
{
}

void ExchangeTableModel::append(const QList<ExchangeRecord> &records)
{
    if (records.isEmpty())
        return;
    const QList<ExchangeRecord> fresh = records.size() > m_capacity ? records.last(m_capacity) : records;
    const qsizetype overflow = m_records.size() + fresh.size() - m_capacity;
    if (overflow > 0) {
        beginRemoveRows({}, 0, int(overflow) - 1);
        m_records.remove(0, overflow);
        endRemoveRows();
    }
    beginInsertRows({}, int(m_records.size()), int(m_records.size() + fresh.size()) - 1);
    m_records.append(fresh);
    endInsertRows();
}

void ExchangeTableModel::clear()
{
    beginResetModel();
    m_records.clear();
    endResetModel();
}

int ExchangeTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_records.size());
}

int ExchangeTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ExchangeTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_records.size())
        return {};
    const ExchangeRecord &record = m_records[index.row()];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case Time:
            return record.time.toString(QStringLiteral("hh:mm:ss.zzz"));
        case Request:
            return hexBytes(record.request);
        case Answer:
            return answerHex(record.answer);
        case Duration:
            return QString::number(record.durationUs);
        case Outcome:
            return outcomeText(record);
        default:
            break;
        }
    } else if (role == Qt::TextAlignmentRole && index.column() == Duration) {
        return int(Qt::AlignRight | Qt::AlignVCenter);
    } else if (role == Qt::ToolTipRole && (index.column() == Request || index.column() == Answer)) {
        return data(index, Qt::DisplayRole);  // the whole of a long one
    } else if (role == Qt::ToolTipRole && index.column() == Time) {
        return tr("%1, устройство %2")
            .arg(record.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")))
            .arg(record.unitId);
    }
    return {};
}

QVariant ExchangeTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Time:
        return tr("Время");
    case Request:
        return tr("Запрос");
    case Answer:
        return tr("Ответ");
    case Duration:
        return tr("мкс");
    case Outcome:
        return tr("Итог");
    default:
        return {};
    }
}

DiagnosticsDialog::DiagnosticsDialog(WindowDiagnostics &diagnostics, QWidget *parent)
    : QDialog(parent), m_diagnostics(diagnostics),
      m_model(new ExchangeTableModel(diagnostics.exchanges().capacity(), this)), m_table(new QTableView),
      m_tabs(new QTabWidget), m_trend(new TrendView), m_errors(new QPlainTextEdit)
{
    setObjectName(QStringLiteral("diagnosticsDialog"));
    setWindowTitle(tr("Диагностика обмена"));
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose, false);

    m_table->setObjectName(QStringLiteral("exchangeTable"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    // Fixed row heights: appending rows never measures their text.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_table->setFont(mono);
    const QFontMetrics metrics(mono);
    m_table->setColumnWidth(ExchangeTableModel::Time, metrics.horizontalAdvance(QStringLiteral("00:00:00.000__")));
    m_table->setColumnWidth(ExchangeTableModel::Request, metrics.horizontalAdvance(QStringLiteral("00 ")) * 9);
    m_table->setColumnWidth(ExchangeTableModel::Duration, metrics.horizontalAdvance(QStringLiteral("0000000_")));
    m_table->setColumnWidth(ExchangeTableModel::Outcome, metrics.horizontalAdvance(QStringLiteral("time-out (0x20000015)_")));
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Wide enough for the longest answer the tool asks for (twelve registers).
    m_table->setColumnWidth(ExchangeTableModel::Answer, metrics.horizontalAdvance(QStringLiteral("00 ")) * 27);

    auto *copyButton = new QPushButton(tr("Копировать"));
    auto *saveButton = new QPushButton(tr("Сохранить…"));
    auto *clearButton = new QPushButton(tr("Очистить"));
    auto *reportButton = new QPushButton(tr("Отчёт для поддержки…"));
    copyButton->setObjectName(QStringLiteral("copyButton"));
    saveButton->setObjectName(QStringLiteral("saveButton"));
    clearButton->setObjectName(QStringLiteral("clearButton"));
    reportButton->setObjectName(QStringLiteral("reportButton"));
    connect(copyButton, &QPushButton::clicked, this, &DiagnosticsDialog::copyToClipboard);
    connect(saveButton, &QPushButton::clicked, this, &DiagnosticsDialog::chooseFileAndSave);
    connect(clearButton, &QPushButton::clicked, this, &DiagnosticsDialog::clearExchanges);
    connect(reportButton, &QPushButton::clicked, this,
            [this] { m_diagnostics.chooseFileAndSaveSupportReport(this); });

    auto *exchangePage = new QWidget;
    auto *exchangeLayout = new QVBoxLayout(exchangePage);
    exchangeLayout->addWidget(m_table);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(copyButton);
    buttons->addWidget(saveButton);
    buttons->addWidget(clearButton);
    buttons->addStretch();
    buttons->addWidget(reportButton);
    exchangeLayout->addLayout(buttons);

    m_errors->setObjectName(QStringLiteral("errorsText"));
    m_errors->setReadOnly(true);
    m_errors->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_errors->setMaximumBlockCount(kErrorLogCapacity);
    m_trend->setObjectName(QStringLiteral("trendView"));

    m_tabs->addTab(exchangePage, tr("Обмен"));
    m_tabs->addTab(m_trend, tr("Счётчики"));
    m_tabs->addTab(m_errors, tr("Ошибки"));
    connect(m_tabs, &QTabWidget::currentChanged, this, &DiagnosticsDialog::refresh);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    resize(900, 460);

    m_refreshTimer.setInterval(kRefreshMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &DiagnosticsDialog::refresh);
}

void DiagnosticsDialog::refresh()
{
    const QList<ExchangeRecord> fresh = m_diagnostics.exchanges().itemsSince(m_seenExchanges);
    if (!fresh.isEmpty()) {
        QScrollBar *bar = m_table->verticalScrollBar();
        const bool atEnd = bar->value() == bar->maximum();
        m_model->append(fresh);
        if (atEnd)
            m_table->scrollToBottom();  // follows the traffic unless the user scrolled back
    }
    for (const ShownError &error : m_diagnostics.errors().itemsSince(m_seenErrors))
        m_errors->appendPlainText(errorsText({error}).trimmed());
    // The trend is copied only while it is the page on screen.
    if (m_tabs->currentWidget() == m_trend) {
        const quint64 total = m_diagnostics.history().total();
        if (total != m_seenSamples) {
            m_seenSamples = total;
            m_trend->setSamples(m_diagnostics.history().items());
        }
    }
}

QString DiagnosticsDialog::selectedText() const
{
    QList<int> rows;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        rows << index.row();
    if (rows.isEmpty())
        return exchangesText(m_model->records());
    std::sort(rows.begin(), rows.end());
    QList<ExchangeRecord> chosen;
    for (int row : std::as_const(rows))
        chosen << m_model->records().at(row);
    return exchangesText(chosen);
}

void DiagnosticsDialog::copyToClipboard()
{
    refresh();
    QApplication::clipboard()->setText(selectedText());
}

bool DiagnosticsDialog::saveExchanges(const QString &fileName)
{
    refresh();
    const QString reason = safefile::replaceFile(fileName, exchangesText(m_model->records()).toUtf8());
    if (reason.isEmpty())
        return true;
    showMessage(tr("Не удалось сохранить %1\n%2").arg(QDir::toNativeSeparators(fileName), reason));
    return false;
}

void DiagnosticsDialog::chooseFileAndSave()
{
    const QString fileName = QFileDialog::getSaveFileName(
        this, tr("Сохранить обмен"),
        QDir::home().filePath(QStringLiteral("vk40r-exchanges-%1.txt")
                                  .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")))),
        tr("Текст (*.txt);;Все файлы (*)"));
    if (!fileName.isEmpty())
        saveExchanges(fileName);
}

void DiagnosticsDialog::clearExchanges()
{
    m_seenExchanges = m_diagnostics.exchanges().clear();
    m_model->clear();
}

void DiagnosticsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    refresh();
    m_refreshTimer.start();
}

void DiagnosticsDialog::hideEvent(QHideEvent *event)
{
    m_refreshTimer.stop();
    QDialog::hideEvent(event);
}
