// Ends a start-up measurement once the window has really been drawn: show()
// alone paints nothing until the event loop turns, and the first paint is
// where a style sheet costs most.
#pragma once

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

class CloseOnFirstPaint : public QObject {
public:
    // A window never painted ends the process with exit code 3, so a broken
    // measurement cannot hang the driver or pass for a fast start (the tool's
    // entry ignores the event loop's result, hence no QCoreApplication::exit).
    explicit CloseOnFirstPaint(QWidget &window) : QObject(&window), Window(window)
    {
        window.installEventFilter(this);
        QTimer::singleShot(5000, this, [] { std::_Exit(3); });
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !Closing) {
            Closing = true;
            // After the paint has finished and reached the backing store.
            QTimer::singleShot(0, &Window, [this] { Window.close(); });
        }
        return false;
    }

private:
    QWidget &Window;
    bool Closing = false;
};
