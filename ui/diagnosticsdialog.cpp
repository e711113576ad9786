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
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTabWidget>
#include <QTextLayout>
#include <QtMath>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "device/safefile.h"
#include "ui/messagebox.h"
#include "ui/trendview.h"
#include "ui/windowdiagnostics.h"

namespace {

// "hh:mm:ss.zzz", as QDateTime::toString gives it, for a fraction of its
// cost: a refresh brings a new row's time about twice a second.
QString clockText(const QDateTime &moment)
{
    if (!moment.isValid())
        return {};
    const QTime time = moment.time();
    QString text(12, Qt::Uninitialized);
    QChar *out = text.data();
    const auto put = [&out](int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            out[i] = QLatin1Char(char('0' + value % 10));
        out += digits;
    };
    put(time.hour(), 2);
    *out++ = QLatin1Char(':');
    put(time.minute(), 2);
    *out++ = QLatin1Char(':');
    put(time.second(), 2);
    *out++ = QLatin1Char('.');
    put(time.msec(), 3);
    return text;
}

// Glyphs of the table's font gathered from the cells painted, drawn in one
// run: one call to the painter for them all.
struct GlyphBatch {
    QList<quint32> indexes;
    QList<QPointF> positions;

    void draw(QPainter &painter, const QRawFont &font, const QColor &ink) const
    {
        if (indexes.isEmpty())
            return;
        QGlyphRun run;
        run.setRawFont(font);
        run.setGlyphIndexes(indexes);
        run.setPositions(positions);
        painter.setPen(ink);
        painter.drawGlyphRun(QPointF(0, 0), run);
    }
};

} // namespace

// The glyphs of each cell's text, placed once for its entry's revision and
// the cell's width: a repaint draws what was placed and does not lay the
// text out again. The table's font is fixed-pitch and the texts are hex
// bytes, digits, times and short words, so the glyphs come straight from the
// font's character map (each character's answer kept), without shaping; a
// text the font has no glyph for is laid out by QTextLayout, once.
class ExchangeTableView::CellGlyphs {
public:
    struct Glyph {
        quint32 index;
        int x;  // from the left end of the baseline
    };

    struct Placed {
        quint64 revision = 0;
        int room = 0;               // the width it was placed for
        // In the table's font, on whole pixels; spaces, which draw nothing,
        // left out.
        QList<Glyph> glyphs;
        QList<QGlyphRun> runs;      // laid out by QTextLayout, from the left end of the baseline
        qreal width = 0;
        qreal ascent = 0;
        qreal height = 0;
    };

    CellGlyphs() : m_cells(kCachedCells) {}

    // Placed glyphs belong to the font they were placed in.
    void setFont(const QFont &font)
    {
        if (m_font.isValid() && font == m_fontMadeFrom)
            return;
        m_fontMadeFrom = font;
        m_font = QRawFont::fromFont(font);
        m_cells.clear();
        m_map.fill({});
        const QList<quint32> dots = m_font.glyphIndexesForString(QStringLiteral("…"));
        m_dots = dots.value(0);
        m_dotsWidth = m_dots ? m_font.advancesForGlyphIndexes(dots).value(0).x() : 0;
        m_ascent = m_font.ascent();
        m_height = m_font.ascent() + m_font.descent();
    }

    const QRawFont &font() const { return m_font; }

    const Placed &placed(const ExchangeEntry &entry, int column, int room)
    {
        const quint64 key = entry.serial * ExchangeTableModel::ColumnCount + quint64(column);
        if (Placed *cached = m_cells.object(key); cached && cached->revision == entry.revision && cached->room == room)
            return *cached;
        auto *placed = new Placed(place(ExchangeTableModel::cellText(entry, column), room));
        placed->revision = entry.revision;
        placed->room = room;
        m_cells.insert(key, placed);
        return *placed;
    }

private:
    // About six screens of rows.
    static constexpr int kCachedCells = 6 * 50 * ExchangeTableModel::ColumnCount;
    // Characters up to the end of Cyrillic keep their glyph and advance.
    static constexpr char16_t kMapped = 0x500;

    struct CharGlyph {
        quint32 index = 0;  // 0: none in the font
        int advance = 0;    // whole pixels: every column of characters lines up
        bool known = false;
    };

    CharGlyph glyphFor(QChar character)
    {
        if (character.unicode() < kMapped && m_map[character.unicode()].known)
            return m_map[character.unicode()];
        return lookUp(character);
    }

    Q_DECL_COLD_FUNCTION CharGlyph lookUp(QChar character)
    {
        CharGlyph found;
        int count = 1;
        if (!m_font.glyphIndexesForChars(&character, 1, &found.index, &count) || count != 1)
            found.index = 0;
        QPointF advance;
        if (found.index && m_font.advancesForGlyphIndexes(&found.index, &advance, 1, QRawFont::SeparateAdvances))
            found.advance = qRound(advance.x());
        found.known = true;
        if (character.unicode() < kMapped)
            m_map[character.unicode()] = found;
        return found;
    }

    Placed place(const QString &text, int room)
    {
        Placed out;
        out.ascent = m_ascent;
        out.height = m_height;
        // Whole-pixel starts: each glyph is drawn from one cached image, not
        // one per fraction of a pixel it may start at.
        out.glyphs.reserve(text.size() + 1);
        int x = 0;
        // What fits before an ellipsis, should the text not fit whole.
        qsizetype keptGlyphs = 0;
        int keptWidth = 0;
        qsizetype mapped = 0;
        for (; mapped < text.size(); ++mapped) {
            const QChar character = text[mapped];
            const CharGlyph glyph = glyphFor(character);
            if (!glyph.index)
                break;
            if (character != QLatin1Char(' '))
                out.glyphs.append({glyph.index, x});
            x += glyph.advance;
            if (x + m_dotsWidth <= room) {
                keptGlyphs = out.glyphs.size();
                keptWidth = x;
            }
        }
        if (mapped == text.size()) {
            out.width = x;
            if (x > room) {  // cut, with an ellipsis where the font has one
                out.glyphs.resize(keptGlyphs);
                out.width = keptWidth;
                if (m_dots) {
                    out.glyphs.append({m_dots, keptWidth});
                    out.width += m_dotsWidth;
                }
            }
            return out;
        }
        out.glyphs = {};
        QString shown = text;
        if (QFontMetrics(m_fontMadeFrom).horizontalAdvance(text) > room)
            shown = QFontMetrics(m_fontMadeFrom).elidedText(text, Qt::ElideRight, room);
        QTextLayout layout(shown, m_fontMadeFrom);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        out.ascent = line.ascent();
        out.height = line.ascent() + line.descent();
        out.width = line.naturalTextWidth();
        out.runs = layout.glyphRuns();
        for (QGlyphRun &run : out.runs) {  // from the baseline, as the map's
            QList<QPointF> positions = run.positions();
            for (QPointF &position : positions)
                position.ry() -= line.ascent();
            run.setPositions(positions);
        }
        return out;
    }

    QCache<quint64, Placed> m_cells;
    QFont m_fontMadeFrom;
    QRawFont m_font;
    std::array<CharGlyph, kMapped> m_map;
    quint32 m_dots = 0;
    qreal m_dotsWidth = 0;
    qreal m_ascent = 0;
    qreal m_height = 0;
};

namespace {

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
        return clockText(entry.firstTime);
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

ExchangeTableView::ExchangeTableView(QWidget *parent) : QTableView(parent), m_glyphs(std::make_unique<CellGlyphs>())
{
    // The table would lay itself out again, and repaint every row, for any
    // change of the row count (should the connection not be found, it still
    // does: appending costs more, nothing else changes).
    disconnect(verticalHeader(), SIGNAL(sectionCountChanged(int,int)), this, SLOT(rowCountChanged(int,int)));
    connect(verticalHeader(), &QHeaderView::sectionCountChanged, this, &ExchangeTableView::rowsCounted);
}

ExchangeTableView::~ExchangeTableView() = default;

void ExchangeTableView::setModel(QAbstractItemModel *model)
{
    if (QAbstractItemModel *old = this->model())
        disconnect(old, &QAbstractItemModel::rowsAboutToBeInserted, this, nullptr);
    QTableView::setModel(model);
    m_exchanges = qobject_cast<ExchangeTableModel *>(model);
    // Told before the header hears of the rows and counts them again.
    if (model)
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex &parent, int start) {
                    m_appended = !parent.isValid() && start == this->model()->rowCount();
                });
}

void ExchangeTableView::paintEvent(QPaintEvent *event)
{
    if (!m_exchanges) {
        QTableView::paintEvent(event);
        return;
    }
    const QList<ExchangeEntry> &entries = m_exchanges->entries();
    const int rows = int(entries.size());
    if (rows == 0)
        return;
    m_glyphs->setFont(font());
    const QRawFont &font = m_glyphs->font();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
        : (option.state & QStyle::State_Active)                                ? QPalette::Normal
                                                                               : QPalette::Inactive;
    const QItemSelectionModel *selection = selectionModel();
    const bool anySelected = selection && selection->hasSelection();
    const QModelIndex current = currentIndex();
    const bool focused = current.isValid() && (hasFocus() || viewport()->hasFocus());
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    // A glyph's image may reach past its advance.
    const qreal reach = font.maxCharWidth();
    QPainter painter(viewport());

    // Each cell as a style would draw an item: the selection's fill, the
    // text (cut to the cell, centred on whole pixels by the line's height
    // rounded up; the duration to the right), the focus frame. The table's
    // own item painting is left out: about 3 k instructions a cell for a
    // style primitive that draws nothing here, an item option and a
    // delegate call.
    GlyphBatch plain, highlighted;
    QRect focusCell;
    bool focusSelected = false;
    for (const QRect &area : event->region()) {
        const int firstRow = rowAt(area.top());
        int firstColumn = columnAt(area.left());
        int lastColumn = columnAt(area.right());
        if (isRightToLeft())
            std::swap(firstColumn, lastColumn);
        if (firstRow < 0 || (firstColumn < 0 && lastColumn < 0))
            continue;  // below the rows or beside the columns
        firstColumn = std::max(firstColumn, 0);
        if (lastColumn < 0)
            lastColumn = ExchangeTableModel::ColumnCount - 1;
        int lastRow = rowAt(area.bottom());
        if (lastRow < 0)
            lastRow = rows - 1;
        for (int row = firstRow; row <= lastRow; ++row) {
            if (isRowHidden(row))
                continue;
            const ExchangeEntry &entry = entries.at(row);
            const int top = rowViewportPosition(row);
            const int height = rowHeight(row);
            for (int column = firstColumn; column <= lastColumn; ++column) {
                if (isColumnHidden(column))
                    continue;
                // Within its grid pixels along the right and the bottom,
                // drawn after the cells.
                const QRect cell(columnViewportPosition(column), top, columnWidth(column) - 1, height - 1);
                const bool selected = anySelected && selection->isSelected(m_exchanges->index(row, column));
                if (selected)
                    painter.fillRect(cell, option.palette.brush(group, QPalette::Highlight));
                if (focused && row == current.row() && column == current.column()) {
                    focusCell = cell;
                    focusSelected = selected;
                }
                const QRect textArea = cell.adjusted(margin, 0, -margin, 0);
                const CellGlyphs::Placed &text = m_glyphs->placed(entry, column, textArea.width());
                const qreal x = column == ExchangeTableModel::Duration ? textArea.right() + 1 - text.width
                                                                       : textArea.left();
                const qreal baseline = textArea.top() + (textArea.height() - qCeil(text.height)) / 2 + text.ascent;
                GlyphBatch &batch = selected ? highlighted : plain;
                for (const CellGlyphs::Glyph &glyph : text.glyphs) {
                    const qreal at = x + glyph.x;
                    if (at + reach >= area.left() && at - reach <= area.right() + 1) {
                        batch.indexes.append(glyph.index);
                        batch.positions.append(QPointF(at, baseline));
                    }
                }
                if (!text.runs.isEmpty()) {
                    painter.setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
                    for (const QGlyphRun &run : text.runs)
                        painter.drawGlyphRun(QPointF(x, baseline), run);
                }
            }
        }
    }
    plain.draw(painter, font, option.palette.color(group, QPalette::Text));
    highlighted.draw(painter, font, option.palette.color(group, QPalette::HighlightedText));
    if (focusCell.isValid()) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.state |= QStyle::State_HasFocus;
        if (focusSelected)
            focus.state |= QStyle::State_Selected;
        focus.rect = focusCell;
        focus.backgroundColor = option.palette.color(group, focusSelected ? QPalette::Highlight : QPalette::Window);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }

    // The grid, a line a column and a line a row across what was painted
    // (not two a cell); below the last row the column lines go on down, as
    // the table's own grid does.
    const QRect painted = event->rect();
    const QColor grid = QColor::fromRgba(QRgb(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    const int columns = ExchangeTableModel::ColumnCount;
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
