/*
 * Draws the counter history as stacked horizontal strips, one per live column, each with its
 * caption and newest value on the left and its own min/max range in a gutter on the right. The
 * constructor collects the captions once, and setSamples replaces the samples and schedules a
 * repaint. paintEvent maps time to x so that the newest sample sits at the right edge and kSpanMs
 * earlier sits at the left. It then scales each strip to the lowest and highest value that row has
 * within that span.
 */
#include "ui/trendview.h"

#include <QPainter>
#include <QPainterPath>

#include "device/counterlog.h"

TrendView::TrendView(QWidget *parent) : QWidget(parent)
{
    // One caption per live column, in liveColumns() order, so row r in paintEvent matches
    // values[r] of every sample.
    for (const LiveColumn &column : liveColumns())
        m_captions << findRegister(column.reg)->shownCaption();
    setMinimumSize(360, 240);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}

void TrendView::setSamples(QList<CounterSample> samples)
{
    m_samples = std::move(samples);
    update();
}

void TrendView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPalette &pal = palette();
    const int rows = int(m_captions.size());
    const int labelWidth = 170;
    const int margin = 6;
    const int axis = fontMetrics().height() + 4;
    const QRect area = rect().adjusted(margin, margin, -margin, -margin - axis);
    // With no captions, rows is 0, the division is avoided and the row loop below draws nothing.
    const int rowHeight = rows ? area.height() / rows : area.height();
    // A gutter on the right for each strip's range, clear of its line.
    const int gutter = fontMetrics().horizontalAdvance(QStringLiteral("4294967295")) * 4 / 5 + 8;
    // The height is rowHeight * rows, so the remainder of the integer division is left unused at
    // the bottom.
    const QRect plotArea(area.left() + labelWidth, area.top(), area.width() - labelWidth - gutter, rowHeight * rows);

    // With no samples the span ends at 0; each row then shows "—" and draws no line.
    const qint64 endMs = m_samples.isEmpty() ? 0 : m_samples.last().timeMs;
    const qint64 startMs = endMs - kSpanMs;
    auto xOf = [&](qint64 t) {
        // Linear in time: for a plot 300 px wide, a sample 60 s before endMs lands at left +
        // 240000 * 300 / 300000 = left + 240.
        return plotArea.left() + double(t - startMs) * plotArea.width() / double(kSpanMs);
    };

    // Minute marks along the bottom, newest at the right edge.
    painter.setPen(pal.color(QPalette::Mid));
    // Six marks, 0 to 5 minutes back; as the span is five minutes, the last one falls on the left
    // edge. The pen alternates between Mid for the line and Text for the label.
    for (int minute = 0; minute <= 5; ++minute) {
        const double x = xOf(endMs - minute * 60000LL);
        painter.drawLine(QPointF(x, plotArea.top()), QPointF(x, plotArea.bottom()));
        painter.setPen(pal.color(QPalette::Text));
        const QString mark = minute ? tr("−%1 мин").arg(minute) : tr("сейчас");
        const int w = fontMetrics().horizontalAdvance(mark);
        // Each label is centred on its mark but clamped so that it never overhangs either end of
        // the plot.
        painter.drawText(QPointF(qBound<double>(plotArea.left(), x - w / 2.0, plotArea.right() - w),
                                 plotArea.bottom() + axis - 3),
                         mark);
        painter.setPen(pal.color(QPalette::Mid));
    }

    for (int row = 0; row < rows; ++row) {
        const QRect band(plotArea.left(), plotArea.top() + row * rowHeight, plotArea.width(), rowHeight);
        painter.setPen(pal.color(QPalette::Mid));
        painter.drawLine(area.left(), band.bottom(), area.right(), band.bottom());

        // Starting from the extremes lets the first value in the span set both bounds; any records
        // whether the row had a value at all.
        quint32 low = std::numeric_limits<quint32>::max();
        quint32 high = 0;
        bool any = false;
        for (const CounterSample &sample : std::as_const(m_samples)) {
            // Samples older than the span, and those with fewer values than rows, count for
            // neither the range nor the line.
            if (sample.timeMs < startMs || row >= sample.values.size())
                continue;
            low = std::min(low, sample.values[row]);
            high = std::max(high, sample.values[row]);
            any = true;
        }

        painter.setPen(pal.color(QPalette::Text));
        // The figure is the newest sample's, even when the range came from older ones; value()
        // gives 0 if that sample lacks the column.
        const QString last = any ? QString::number(m_samples.last().values.value(row)) : QStringLiteral("—");
        const QRect label(area.left(), band.top(), labelWidth - 8, rowHeight);
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, m_captions[row]);
        painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, last);
        if (!any)
            continue;

        // Each strip spans its own range, so a quiet counter still shows its steps.
        const QRectF plot = QRectF(band).adjusted(0, 4, 0, -4);
        const double span = high > low ? double(high - low) : 1.0;
        auto yOf = [&](quint32 v) {
            // A flat row sits at the middle of its band. Otherwise, with low 100, high 110 and a
            // 20-px plot, the value 105 lands at bottom - 5 * 20 / 10 = bottom - 10.
            return high > low ? plot.bottom() - double(v - low) * plot.height() / span : plot.center().y();
        };
        QPainterPath path;
        bool started = false;
        for (const CounterSample &sample : std::as_const(m_samples)) {
            if (sample.timeMs < startMs || row >= sample.values.size())
                continue;
            const QPointF point(xOf(sample.timeMs), yOf(sample.values[row]));
            // The first point in the span starts the path and the rest join it.
            started ? path.lineTo(point) : path.moveTo(point);
            started = true;
        }
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(pal.color(QPalette::Highlight), 1.5));
        painter.drawPath(path);
        // Antialiasing is turned off again so the next row's grid line is drawn without it.
        painter.setRenderHint(QPainter::Antialiasing, false);
        if (high > low) {
            painter.setPen(pal.color(QPalette::PlaceholderText));
            // The range labels use about 4/5 of the font, with a floor of 8 px when the size is
            // given in pixels: 12 px becomes 9. The widget font is restored afterwards.
            QFont small = font();
            if (small.pixelSize() > 0)
                small.setPixelSize(std::max(8, small.pixelSize() * 4 / 5));
            else
                small.setPointSizeF(small.pointSizeF() * 0.8);
            painter.setFont(small);
            const QRect range(plotArea.right() + 4, band.top() + 1, gutter - 4, band.height() - 2);
            painter.drawText(range, Qt::AlignLeft | Qt::AlignTop, QString::number(high));
            painter.drawText(range, Qt::AlignLeft | Qt::AlignBottom, QString::number(low));
            painter.setFont(font());
        }
    }
}
