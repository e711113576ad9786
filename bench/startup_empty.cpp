// Reference: the least a Qt Widgets program does to show a window and quit.
#include <QApplication>
#include <QWidget>

#include "closeonpaint.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.show();
    new CloseOnFirstPaint(window);
    return app.exec();
}
