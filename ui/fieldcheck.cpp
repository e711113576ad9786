/*
 * Checks a setting control's value against its register and marks a failing control with a painted
 * red frame and a tooltip that names the problem. The frame is a child widget, found again by its
 * object name. Two dynamic properties on the control hold the tooltip it had before it was marked
 * and whether it is marked. setFieldProblem saves that tooltip only on the first mark, so later
 * problems replace each other without losing it, and clearing the mark puts it back.
 */
#include "ui/fieldcheck.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>

#include "device/registermap.h"

namespace {

const char kInvalidProperty[] = "invalidValue";
const char kValidToolTipProperty[] = "validToolTip";
const char kFrameName[] = "invalidFrame";

// A frame over the field's own, following its size: a style sheet would
// change the field's size hint and with it the window's fixed layout.
class InvalidFrame : public QWidget {
public:
    // Ignores the mouse and takes no focus, so the field beneath still gets clicks and keys; it
    // starts at the field's size.
    explicit InvalidFrame(QWidget *field) : QWidget(field)
    {
        setObjectName(QLatin1String(kFrameName));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(field->rect());
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Follows each resize of the field; returning false leaves the event to the field.
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A red that stands out on a light window and on a dark one.
        const bool dark = palette().color(QPalette::Base).lightness() < 128;
        painter.setPen(QPen(dark ? QColor(0xff, 0x6b, 0x6b) : QColor(0xd3, 0x2f, 0x2f), 2));
        // Inset by 1 pixel so the 2-pixel pen is not clipped at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 2, 2);
    }
};

} // namespace

QString settingFieldProblem(const RegisterInfo &info, const QWidget *control)
{
    if (auto *list = qobject_cast<const QComboBox *>(control)) {
        const int index = list->currentIndex();
        // An index of -1 (nothing chosen) or one at or past the register's item count is a
        // problem.
        if (index >= 0 && index < info.items.size())
            return {};
        return QCoreApplication::translate("MainWindow", "«%1»: не выбрано значение (%2)")
            .arg(info.shownCaption(), info.shownRangeText());
    }
    if (auto *edit = qobject_cast<const QLineEdit *>(control))
        return parseSettingText(info, edit->text()).error;
    // A control that is neither a list nor a line edit is reported by the register number.
    return QCoreApplication::translate("MainWindow", "Элемент с тэгом %1 не найден.").arg(info.number);
}

void setFieldProblem(QWidget *control, const QString &problem)
{
    // By name: the frame has no meta-object of its own, and a list has other children.
    QWidget *frame = control->findChild<QWidget *>(QLatin1String(kFrameName), Qt::FindDirectChildrenOnly);
    if (problem.isEmpty()) {
        if (!frame)
            return;
        // Deleting the frame is what unmarks the control; with no frame there was no mark, so
        // nothing is restored.
        delete frame;
        control->setToolTip(control->property(kValidToolTipProperty).toString());
        control->setAccessibleDescription(QString());
        control->setProperty(kInvalidProperty, false);
        return;
    }
    if (!frame) {
        // Stored on the first mark only, so later calls keep the tooltip from before any problem.
        control->setProperty(kValidToolTipProperty, control->toolTip());
        (new InvalidFrame(control))->show();
        control->setProperty(kInvalidProperty, true);
    }
    const QString hint = control->property(kValidToolTipProperty).toString().trimmed();
    // The problem comes first and the earlier tooltip, if any, follows on the next line.
    control->setToolTip(hint.isEmpty() ? problem : problem + QLatin1Char('\n') + hint);
    control->setAccessibleDescription(problem);
}

bool fieldMarkedInvalid(const QWidget *control)
{
    return control->property(kInvalidProperty).toBool();
}
