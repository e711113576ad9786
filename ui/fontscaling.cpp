/*
 * Keeps a form's pixel sizes in proportion to its font. The constructor records each named
 * widget's minimum and maximum size and any font pixel size of its own, each named layout's
 * margins and spacing, and each spacer's size and policy, then scales once. The event filter
 * rescales on each font change of the form. scale() computes from the recorded values, not the
 * current ones, so repeated changes do not compound, and it reactivates the top-level layout so
 * the window takes the new size.
 */
#include "ui/fontscaling.h"

#include <QEvent>
#include <QFontInfo>
#include <QGridLayout>
#include <QLayout>
#include <QSpacerItem>
#include <QWidget>
#include <cmath>

namespace {

// The form's own parts: uic names every one; Qt's inner widgets (a tab
// widget's bar and stack, a list's view) are unnamed or named "qt_…".
bool isFormPart(const QObject *object)
{
    const QString name = object->objectName();
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

int scaled(int pixels, double ratio)
{
    // QWIDGETSIZE_MAX stands for an unbounded size and stays unbounded instead of becoming a large
    // finite limit.
    if (pixels >= QWIDGETSIZE_MAX)
        return pixels;
    // Rounded to the nearest pixel: 238 at ratio 1.25 gives 297.5, which becomes 298.
    return int(std::lround(pixels * ratio));
}

QSize scaled(QSize size, double ratio)
{
    return {scaled(size.width(), ratio), scaled(size.height(), ratio)};
}

} // namespace

FontScaling::FontScaling(QWidget &form, const QFont &designFont)
    : QObject(&form), m_form(form), m_designPixelSize(QFontInfo(designFont).pixelSize())
{
    const int formPixelSize = QFontInfo(form.font()).pixelSize();
    for (QWidget *widget : form.findChildren<QWidget *>()) {
        if (!isFormPart(widget))
            continue;
        WidgetDesign design{widget, widget->minimumSize(), widget->maximumSize()};
        // A font of its own in another size (the status strip's) scales with the rest.
        if (widget->testAttribute(Qt::WA_SetFont) && widget->font().pixelSize() > 0
            && widget->font().pixelSize() != formPixelSize)
            design.fontPixelSize = widget->font().pixelSize();
        m_widgets.append(design);
    }
    QList<QLayout *> layouts = form.findChildren<QLayout *>();
    for (QLayout *layout : std::as_const(layouts)) {
        if (!isFormPart(layout))
            continue;
        LayoutDesign design{layout, layout->contentsMargins(), layout->spacing()};
        if (auto *grid = qobject_cast<QGridLayout *>(layout)) {
            design.horizontalSpacing = grid->horizontalSpacing();
            design.verticalSpacing = grid->verticalSpacing();
        }
        m_layouts.append(design);
        // Spacers are no QObjects, so they are found through their layout's items.
        for (int i = 0; i < layout->count(); ++i)
            if (QSpacerItem *spacer = layout->itemAt(i)->spacerItem())
                m_spacers.append({layout, spacer, spacer->sizeHint(), spacer->sizePolicy()});
    }
    form.installEventFilter(this);
    scale();
    if (QLayout *layout = form.layout())
        layout->activate();  // the window has its size before it is first shown
}

bool FontScaling::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_form && event->type() == QEvent::FontChange)
        scale();
    return false;
}

void FontScaling::scale()
{
    // A form font of 15 pixels over a 12-pixel design font gives 1.25; a smaller font stays at 1.
    const double ratio = std::max(1.0, double(QFontInfo(m_form.font()).pixelSize()) / m_designPixelSize);
    // m_ratio starts at 1, so at the design font the first call changes nothing.
    if (ratio == m_ratio)
        return;
    m_ratio = ratio;
    for (const WidgetDesign &design : std::as_const(m_widgets)) {
        // A widget deleted since construction has a null QPointer and is skipped.
        if (!design.widget)
            continue;
        design.widget->setMinimumSize(scaled(design.minimum, ratio));
        design.widget->setMaximumSize(scaled(design.maximum, ratio));
        if (design.fontPixelSize) {
            QFont font = design.widget->font();
            font.setPixelSize(scaled(design.fontPixelSize, ratio));
            design.widget->setFont(font);
        }
    }
    for (const LayoutDesign &design : std::as_const(m_layouts)) {
        if (!design.layout)
            continue;
        const QMargins &m = design.margins;
        design.layout->setContentsMargins(scaled(m.left(), ratio), scaled(m.top(), ratio),
                                          scaled(m.right(), ratio), scaled(m.bottom(), ratio));
        // A grid's two spacings are set separately; setSpacing would give both one value.
        if (auto *grid = qobject_cast<QGridLayout *>(design.layout.data())) {
            grid->setHorizontalSpacing(scaled(design.horizontalSpacing, ratio));
            grid->setVerticalSpacing(scaled(design.verticalSpacing, ratio));
        } else {
            design.layout->setSpacing(scaled(design.spacing, ratio));
        }
    }
    for (const SpacerDesign &design : std::as_const(m_spacers)) {
        // The spacer pointer is used only while its layout still holds it.
        if (!design.layout || design.layout->indexOf(design.spacer) < 0)
            continue;
        const QSize size = scaled(design.size, ratio);
        design.spacer->changeSize(size.width(), size.height(), design.policy.horizontalPolicy(),
                                  design.policy.verticalPolicy());
        // changeSize alone does not tell the layout that its spacer's size changed.
        design.layout->invalidate();
    }
    if (QLayout *layout = m_form.layout())
        layout->activate();
}
