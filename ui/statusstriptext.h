// The status strip's text, a pixel smaller than the window's font. A font of
// a second size would cost another fontconfig match and a font engine of its
// own before the window's first frame; the strip's text is instead laid out
// with the window's font engine at the smaller size (QRawFont), which gives
// the same glyphs in the same places.
#pragma once

#include <QFont>
#include <QObject>
#include <QRawFont>

class QPainter;
class QRect;
class QWidget;

class StatusStripText : public QObject {
public:
    // At the window's design size; in proportion to a larger one.
    static constexpr int kPixelSize = 11;
    static constexpr int kDesignPixelSize = 12;

    // The strip's own, made on its first use and gone with the strip.
    static StatusStripText &of(QWidget *strip);

    // As QPainter::drawText(rect, Qt::AlignLeft | Qt::AlignVCenter |
    // Qt::TextSingleLine, text) with the font at kPixelSize; gives the
    // text's width, as width() does.
    int draw(QPainter &painter, const QRect &rect, const QString &text);
    // The text's width, as QFontMetrics::horizontalAdvance gives it.
    int width(const QString &text);
    // The height of its line, as QFontMetrics::height gives it.
    int height();

private:
    explicit StatusStripText(QWidget *strip);
    const QRawFont &font();

    QWidget *m_strip;
    QFont m_madeFrom;  // the strip's font the raw font was made from
    QRawFont m_font;
};
