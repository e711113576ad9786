/*
 * Draws and measures the status strip's text on a single line, using a raw font made from the
 * strip's font and scaled up along with it. Each strip's helper is found by object name among its
 * direct children, or is made and parented to the strip. The raw font is cached and remade only
 * when the strip's font changes, so draw, width and height all measure with the same font.
 */
#include "ui/statusstriptext.h"

#include <QPainter>
#include <QTextLayout>
#include <QWidget>
#include <QFontInfo>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

QTextLine layOut(QTextLayout &layout, const QRawFont &font)
{
    layout.setRawFont(font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // A width that no text reaches keeps the whole string on one line, without wrapping.
    line.setLineWidth(std::numeric_limits<int>::max() / 4);
    layout.endLayout();
    return line;
}

} // namespace

StatusStripText::StatusStripText(QWidget *strip) : QObject(strip), m_strip(strip)
{
    setObjectName(QStringLiteral("statusStripText"));
}

StatusStripText &StatusStripText::of(QWidget *strip)
{
    if (auto *text = strip->findChild<StatusStripText *>(QStringLiteral("statusStripText"), Qt::FindDirectChildrenOnly))
        return *text;
    return *new StatusStripText(strip);
}

const QRawFont &StatusStripText::font()
{
    const QFont current = m_strip->font();
    if (!m_font.isValid() || current != m_madeFrom) {
        m_madeFrom = current;
        m_font = QRawFont::fromFont(current);
        // Grows with the window's font as the rest of the form does.
        const double ratio = std::max(1.0, double(QFontInfo(current).pixelSize()) / kDesignPixelSize);
        m_font.setPixelSize(int(std::lround(kPixelSize * ratio)));
    }
    return m_font;
}

int StatusStripText::draw(QPainter &painter, const QRect &rect, const QString &text)
{
    QTextLayout layout(text);
    const QTextLine line = layOut(layout, font());
    // Placed as QPainter::drawText places one line: centred on the line's
    // exact height, clipped only when it does not fit.
    const qreal top = rect.y() + (rect.height() - (line.ascent() + line.descent())) / 2;
    const bool clip = line.naturalTextWidth() > rect.width();
    if (clip) {
        painter.save();
        painter.setClipRect(rect, Qt::IntersectClip);
    }
    layout.draw(&painter, QPointF(rect.x(), top));
    if (clip)
        painter.restore();
    // Returns the full advance, not the clipped width, so callers see how much room the text
    // needed.
    return qRound(line.horizontalAdvance());
}

int StatusStripText::width(const QString &text)
{
    QTextLayout layout(text);
    return qRound(layOut(layout, font()).horizontalAdvance());
}

int StatusStripText::height()
{
    const QRawFont &raw = font();
    return qRound(raw.ascent()) + qRound(raw.descent());
}
