// Reference: the tool's .ui form alone, with no link, no module, no skin.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "ui_mainunit.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    Ui::TMainForm ui;
    ui.setupUi(&window);
    window.show();
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    return app.exec();
}
