#include "ui/diagnosticsdialog.h"

#include <QApplication>
#include <QCache>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRawFont>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTabWidget>
#include <QTextLayout>
#include <QtMath>
#include <QVBoxLayout>
#include <algorithm>

#include "device/safefile.h"
#include "ui/messagebox.h"
#include "ui/trendview.h"
#include "ui/windowdiagnostics.h"

namespace {

// Paints a cell from glyphs placed once for its text and width: a repaint
// draws what it placed and does not lay the text out again. The table's font
// is fixed-pitch and the texts are hex bytes, digits, times and short words,
// so the glyphs are placed straight from the font's character map, without
// shaping; a text the font has no glyph for is laid out by QTextLayout, once.
// The view draws the grid as fills after the cells (the table's own grid
// lines cost more than the text of a new row); the delegate gives its colour.
class ExchangeCellDelegate : public QStyledItemDelegate {
public:
    explicit ExchangeCellDelegate(const ExchangeTableModel &model, QObject *parent)
        : QStyledItemDelegate(parent), m_model(model), m_cells(kCachedCells)
    {
    }

    static QColor gridColor(const QStyleOption &option, const QWidget *widget)
    {
        return QColor::fromRgba(QRgb(widget->style()->styleHint(QStyle::SH_Table_GridLineColor, &option, widget)));
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (index.row() >= m_model.entries().size())
            return;
        const ExchangeEntry &entry = m_model.entries().at(index.row());
        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (option.state & QStyle::State_Active)                                ? QPalette::Normal
                                                                                   : QPalette::Inactive;
        const bool selected = option.state & QStyle::State_Selected;
        // The cell within its grid pixels along the right and the bottom,
        // which the view draws (ExchangeTableView::paintEvent).
        const QRect cell = option.rect.adjusted(0, 0, -1, -1);
        if (selected)
            painter->fillRect(cell, option.palette.brush(group, QPalette::Highlight));

        const QStyle *style = option.widget->style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
        const QRect area = cell.adjusted(margin, 0, -margin, 0);
        const Glyphs &text = glyphs(entry, index.column(), area.width(), option.font);
        const qreal x = index.column() == ExchangeTableModel::Duration ? area.right() + 1 - text.width : area.left();
        // Centred as the style centres an item's text: on whole pixels, by the line's height rounded up.
        const qreal baseline = area.top() + (area.height() - qCeil(text.height)) / 2 + text.ascent;
        const QColor &ink = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
        if (painter->pen().color() != ink)  // the same for nearly every cell
            painter->setPen(ink);
        for (const QGlyphRun &run : text.runs)
            painter->drawGlyphRun(QPointF(x, baseline), run);
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(option);
            focus.rect = cell;
            focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Window);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
        }
    }

private:
    // About six screens of rows.
    static constexpr int kCachedCells = 6 * 50 * ExchangeTableModel::ColumnCount;

    struct Glyphs {
        quint64 revision = 0;
        int room = 0;             // the width it was placed for
        QList<QGlyphRun> runs;    // positions from the left end of the baseline
        qreal width = 0;
        qreal ascent = 0;
        qreal height = 0;
    };

    const Glyphs &glyphs(const ExchangeEntry &entry, int column, int room, const QFont &font) const
    {
        const quint64 key = entry.serial * ExchangeTableModel::ColumnCount + quint64(column);
        if (Glyphs *cached = m_cells.object(key); cached && cached->revision == entry.revision && cached->room == room)
            return *cached;
        auto *placed = new Glyphs(place(ExchangeTableModel::cellText(entry, column), room, font));
        placed->revision = entry.revision;
        placed->room = room;
        m_cells.insert(key, placed);
        return *placed;
    }

    Glyphs place(const QString &text, int room, const QFont &font) const
    {
        if (m_fontMadeFrom != font || !m_font.isValid()) {
            m_fontMadeFrom = font;
            m_font = QRawFont::fromFont(font);
        }
        Glyphs out;
        out.ascent = m_font.ascent();
        out.height = m_font.ascent() + m_font.descent();
        QList<quint32> indexes = m_font.glyphIndexesForString(text);
        if (indexes.size() == text.size() && !indexes.contains(0u)) {
            const QList<QPointF> advances = m_font.advancesForGlyphIndexes(indexes);
            QList<QPointF> positions;
            positions.reserve(indexes.size());
            qreal x = 0;
            // Whole-pixel advances: every column of characters lines up,
            // and each glyph is drawn from one cached image, not one per
            // fraction of a pixel it may start at.
            for (const QPointF &advance : advances) {
                positions.append(QPointF(x, 0));
                x += qRound(advance.x());
            }
            if (x > room) {  // cut, with an ellipsis where the font has one
                const QList<quint32> dots = m_font.glyphIndexesForString(QStringLiteral("…"));
                const qreal dotsWidth = dots.value(0) ? m_font.advancesForGlyphIndexes(dots).value(0).x() : 0;
                qsizetype kept = 0;
                x = 0;
                while (kept < advances.size() && x + qRound(advances[kept].x()) + dotsWidth <= room)
                    x += qRound(advances[kept++].x());
                indexes.resize(kept);
                positions.resize(kept);
                if (dotsWidth > 0) {
                    indexes.append(dots[0]);
                    positions.append(QPointF(x, 0));
                    x += dotsWidth;
                }
            }
            QGlyphRun run;
            run.setRawFont(m_font);
            run.setGlyphIndexes(indexes);
            run.setPositions(positions);
            out.runs = {run};
            out.width = x;
            return out;
        }
        QString shown = text;
        if (QFontMetrics(font).horizontalAdvance(text) > room)
            shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, room);
        QTextLayout layout(shown, font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        out.ascent = line.ascent();
        out.height = line.ascent() + line.descent();
        out.width = line.naturalTextWidth();
        out.runs = layout.glyphRuns();
        for (QGlyphRun &run : out.runs) {  // from the baseline, as the fast path's
            QList<QPointF> positions = run.positions();
            for (QPointF &position : positions)
                position.ry() -= line.ascent();
            run.setPositions(positions);
        }
        return out;
    }

    const ExchangeTableModel &m_model;
    mutable QCache<quint64, Glyphs> m_cells;
    mutable QFont m_fontMadeFrom;
    mutable QRawFont m_font;
};

// Repaints only when its look changes. Appending a row moves the range by a
// fraction of a pixel most of the time, and the style's scroll bar (with
// the frame behind it) costs more to paint than the rows appended. A range
// change and the scroll that follows it come one after the other: the look
// is compared once both are done.
class SteadyScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override
    {
        if (change == SliderOrientationChange) {
            QScrollBar::sliderChange(change);
            return;
        }
        if (m_checkQueued)
            return;
        m_checkQueued = true;
        QMetaObject::invokeMethod(this, [this] {
            m_checkQueued = false;
            if (look() != m_painted)
                QScrollBar::sliderChange(SliderValueChange);
        }, Qt::QueuedConnection);
    }

    void paintEvent(QPaintEvent *event) override
    {
        m_painted = look();
        QScrollBar::paintEvent(event);
    }

private:
    struct Look {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator!=(const Look &other) const
        {
            return handle != other.handle || atMinimum != other.atMinimum || atMaximum != other.atMaximum;
        }
    };

    Look look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum()};
    }

    Look m_painted;
    bool m_checkQueued = false;
};

} // namespace

ExchangeTableModel::ExchangeTableModel(int capacity, QObject *parent)
    : QAbstractTableModel(parent), m_capacity(capacity > 0 ? capacity : 1)
{
}

void ExchangeTableModel::apply(const ExchangeLogChanges &changes)
{
    const quint64 first = m_entries.isEmpty() ? changes.from : m_entries.first().serial;
    const quint64 end = first + quint64(m_entries.size());
    if (changes.from < first || changes.from > end) {
        // Entries this model never saw were dropped in between: start afresh.
        beginResetModel();
        m_entries = changes.entries.size() > m_capacity ? changes.entries.last(m_capacity) : changes.entries;
        endResetModel();
        return;
    }
    const int row = int(changes.from - first);
    const int kept = int(m_entries.size()) - row;  // rows the changes replace
    const int common = std::min<int>(kept, int(changes.entries.size()));
    for (int i = 0; i < common; ++i) {
        ExchangeEntry &entry = m_entries[row + i];
        const ExchangeEntry &changed = changes.entries.at(i);
        if (entry.serial == changed.serial && entry.revision == changed.revision)
            continue;
        entry = changed;
        emit dataChanged(index(row + i, 0), index(row + i, ColumnCount - 1));
    }
    if (kept > common) {
        beginRemoveRows({}, row + common, int(m_entries.size()) - 1);
        m_entries.resize(row + common);
        endRemoveRows();
        return;
    }
    QList<ExchangeEntry> added = changes.entries.mid(common);
    if (added.isEmpty())
        return;
    if (added.size() > m_capacity)
        added = added.last(m_capacity);
    const qsizetype overflow = m_entries.size() + added.size() - m_capacity;
    if (overflow > 0) {
        const int dropped = int(std::min<qsizetype>(m_entries.size(), std::max<qsizetype>(overflow, m_capacity / 10)));
        beginRemoveRows({}, 0, dropped - 1);
        m_entries.remove(0, dropped);
        endRemoveRows();
    }
    beginInsertRows({}, int(m_entries.size()), int(m_entries.size() + added.size()) - 1);
    m_entries.append(added);
    endInsertRows();
}

void ExchangeTableModel::clear()
{
    beginResetModel();
    m_entries.clear();
    endResetModel();
}

QString ExchangeTableModel::cellText(const ExchangeEntry &entry, int column)
{
    const ExchangeRecord &record = entry.record;
    switch (column) {
    case Time:
        return entry.firstTime.toString(QStringLiteral("hh:mm:ss.zzz"));
    case Request:
        return hexBytes(record.request);
    case Answer:
        return answerHex(record.answer);
    case Duration:
        return QString::number(record.durationUs);
    case Outcome:
        return outcomeText(record);
    case Repeats:
        return repeatText(entry);
    default:
        return {};
    }
}

int ExchangeTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

int ExchangeTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ExchangeTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const ExchangeEntry &entry = m_entries[index.row()];
    const ExchangeRecord &record = entry.record;
    if (role == Qt::DisplayRole) {
        return cellText(entry, index.column());
    } else if (role == Qt::TextAlignmentRole && index.column() == Duration) {
        return int(Qt::AlignRight | Qt::AlignVCenter);
    } else if (role == Qt::ToolTipRole && (index.column() == Request || index.column() == Answer)) {
        return cellText(entry, index.column());  // the whole of a long one
    } else if (role == Qt::ToolTipRole && index.column() == Time) {
        return tr("%1, устройство %2")
            .arg(entry.firstTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")))
            .arg(record.unitId);
    } else if (role == Qt::ToolTipRole && (index.column() == Repeats || index.column() == Duration) && entry.count > 1) {
        // The duration shown is the latest one's.
        return tr("%1 раз с %2 по %3, %4–%5 мкс")
            .arg(entry.count)
            .arg(entry.firstTime.toString(QStringLiteral("hh:mm:ss.zzz")),
                 record.time.toString(QStringLiteral("hh:mm:ss.zzz")))
            .arg(entry.minDurationUs)
            .arg(entry.maxDurationUs);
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
    case Repeats:
        return tr("Повторы");
    default:
        return {};
    }
}

ExchangeTableView::ExchangeTableView(QWidget *parent) : QTableView(parent)
{
    // The table would lay itself out again, and repaint every row, for any
    // change of the row count (should the connection not be found, it still
    // does: appending costs more, nothing else changes).
    disconnect(verticalHeader(), SIGNAL(sectionCountChanged(int,int)), this, SLOT(rowCountChanged(int,int)));
    connect(verticalHeader(), &QHeaderView::sectionCountChanged, this, &ExchangeTableView::rowsCounted);
}

void ExchangeTableView::setModel(QAbstractItemModel *model)
{
    if (QAbstractItemModel *old = this->model())
        disconnect(old, &QAbstractItemModel::rowsAboutToBeInserted, this, nullptr);
    QTableView::setModel(model);
    // Told before the header hears of the rows and counts them again.
    if (model)
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex &parent, int start) {
                    m_appended = !parent.isValid() && start == this->model()->rowCount();
                });
}

void ExchangeTableView::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    // The grid, a line a column and a line a row across what was painted
    // (not two a cell); below the last row the column lines go on down, as
    // the table's own grid does.
    const int rows = model() ? model()->rowCount() : 0;
    const int columns = model() ? model()->columnCount() : 0;
    if (rows == 0 || columns == 0)
        return;
    const QRect painted = event->rect();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QPainter painter(viewport());
    const QColor grid = ExchangeCellDelegate::gridColor(option, this);
    const int right = columnViewportPosition(columns - 1) + columnWidth(columns - 1);
    for (int column = 0; column < columns; ++column)
        painter.fillRect(QRect(columnViewportPosition(column) + columnWidth(column) - 1, painted.top(), 1,
                               painted.height()),
                         grid);
    const int firstRow = rowAt(painted.top());
    int lastRow = rowAt(painted.bottom());
    if (lastRow < 0)
        lastRow = rows - 1;
    for (int row = std::max(firstRow, 0); firstRow >= 0 && row <= lastRow; ++row)
        painter.fillRect(QRect(painted.left(), rowViewportPosition(row) + rowHeight(row) - 1,
                               std::min(right, painted.right() + 1) - painted.left(), 1),
                         grid);
}

void ExchangeTableView::rowsCounted(int oldCount, int newCount)
{
    QScrollBar *bar = verticalScrollBar();
    const bool appended = m_appended && newCount > oldCount && oldCount > 0;
    m_appended = false;
    // Rows appended to a table that already scrolls: the scroll range grows
    // by their height and nothing else moves. The scroll area would lay out
    // its scroll bars again on a range change, and raising them repaints
    // both, with the frame behind them; they stay as they are. Anything else
    // lays the table out afresh (and shows or hides the scroll bar).
    if (!appended || !bar->isVisible() || bar->maximum() == 0) {
        rowCountChanged(oldCount, newCount);
        return;
    }
    const int step = verticalScrollMode() == ScrollPerItem ? 1 : verticalHeader()->defaultSectionSize();
    {
        const QSignalBlocker quiet(bar);
        bar->setMaximum(bar->maximum() + (newCount - oldCount) * step);
    }
    const int top = rowViewportPosition(oldCount);
    if (top < viewport()->height())
        viewport()->update(0, top, viewport()->width(), viewport()->height() - top);
}

DiagnosticsDialog::DiagnosticsDialog(WindowDiagnostics &diagnostics, QWidget *parent)
    : QDialog(parent), m_diagnostics(diagnostics),
      m_model(new ExchangeTableModel(diagnostics.exchanges().capacity(), this)), m_table(new ExchangeTableView),
      m_tabs(new QTabWidget), m_trend(new TrendView), m_errors(new QPlainTextEdit)
{
    setObjectName(QStringLiteral("diagnosticsDialog"));
    setWindowTitle(tr("Диагностика обмена"));
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose, false);

    m_table->setObjectName(QStringLiteral("exchangeTable"));
    m_table->setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical));
    m_table->setModel(m_model);
    m_table->setItemDelegate(new ExchangeCellDelegate(*m_model, m_table));
    m_table->setShowGrid(false);  // the view draws it, cheaper
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    // Fixed row heights: appending rows never measures their text.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Hex bytes and digits read as well in plain pixels, which a tick of
    // appended rows draws for a fraction of what blended glyphs cost.
    mono.setStyleStrategy(QFont::NoAntialias);
    m_table->setFont(mono);
    const QFontMetrics metrics(mono);
    m_table->setColumnWidth(ExchangeTableModel::Time, metrics.horizontalAdvance(QStringLiteral("00:00:00.000__")));
    m_table->setColumnWidth(ExchangeTableModel::Request, metrics.horizontalAdvance(QStringLiteral("00 ")) * 9);
    m_table->setColumnWidth(ExchangeTableModel::Duration, metrics.horizontalAdvance(QStringLiteral("0000000_")));
    m_table->setColumnWidth(ExchangeTableModel::Outcome, metrics.horizontalAdvance(QStringLiteral("time-out (0x20000015)_")));
    m_table->setColumnWidth(ExchangeTableModel::Repeats, metrics.horizontalAdvance(QStringLiteral("×000000 (цикл из 8)_")));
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
    // The repeats' column added to the width the view had without it.
    resize(900 + m_table->columnWidth(ExchangeTableModel::Repeats), 460);

    m_refreshTimer.setInterval(kRefreshMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &DiagnosticsDialog::refresh);
}

void DiagnosticsDialog::resultShown()
{
    if (!m_sinceRefresh.isValid() || m_sinceRefresh.elapsed() >= kRefreshMs)
        refresh();
}

void DiagnosticsDialog::refresh()
{
    m_sinceRefresh.start();
    if (m_refreshTimer.isActive())
        m_refreshTimer.start();  // counts from this refresh
    const quint64 seenEnd = m_seenExchanges.end;
    const ExchangeLogChanges changes = m_diagnostics.exchanges().changesSince(m_seenExchanges);
    if (changes.from != seenEnd || !changes.entries.isEmpty()) {
        QScrollBar *bar = m_table->verticalScrollBar();
        const bool atEnd = bar->value() == bar->maximum();
        m_model->apply(changes);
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
        return exchangesText(m_model->entries());
    std::sort(rows.begin(), rows.end());
    QList<ExchangeEntry> chosen;
    for (int row : std::as_const(rows))
        chosen << m_model->entries().at(row);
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
    const QString reason = safefile::replaceFile(fileName, exchangesText(m_model->entries()).toUtf8());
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
