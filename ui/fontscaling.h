// A form laid out in pixels for one font, kept in proportion to the font it
// is shown in, so that a larger font (the application's, a style sheet's)
// grows the form instead of clipping its texts.
#pragma once

#include <QFont>
#include <QList>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QSizePolicy>

class QLayout;
class QSpacerItem;
class QWidget;

// Every fixed size, layout margin, spacing and spacer of the form, and the
// pixel size of a font a child sets for itself, scale by the ratio of the
// form's font to the design font (never below 1). At the design font nothing
// changes. The layouts then give any text that needs still more room its
// size, and the form's top-level layout sizes the window.
class FontScaling : public QObject {
public:
    // Takes the form's pixels as they are now as the design's (the form's
    // own widgets and layouts, those uic named), and scales them to the
    // form's font at once and whenever that font changes.
    FontScaling(QWidget &form, const QFont &designFont);

    double ratio() const { return m_ratio; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct WidgetDesign {
        QPointer<QWidget> widget;
        QSize minimum;
        QSize maximum;
        int fontPixelSize = 0;  // 0: the widget takes its parent's font
    };
    struct LayoutDesign {
        QPointer<QLayout> layout;
        QMargins margins;
        int spacing = 0;
        int horizontalSpacing = 0;  // a grid's
        int verticalSpacing = 0;
    };
    struct SpacerDesign {
        QPointer<QLayout> layout;  // its owner
        QSpacerItem *spacer = nullptr;
        QSize size;
        QSizePolicy policy;
    };

    void scale();

    QWidget &m_form;
    const int m_designPixelSize;
    double m_ratio = 1.0;
    QList<WidgetDesign> m_widgets;
    QList<LayoutDesign> m_layouts;
    QList<SpacerDesign> m_spacers;
};
