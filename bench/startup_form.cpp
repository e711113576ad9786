// Reference: the tool's .ui form alone, with no link, no module, and
// Qt's default font and look.
#include <QApplication>
#include <QWidget>

#include "closeonpaint.h"
#include "ui_mainwindow.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    Ui::MainWindow ui;
    ui.setupUi(&window);
    window.show();
    new CloseOnFirstPaint(window);
    return app.exec();
}
