// Diagnostic between the form and the tool: the real window class (fonts,
// skin, register binding) but no module bound and no start().
#include <QApplication>

#include "closeonpaint.h"
#include "device/driverlibrary.h"
#include "ui/mainwindow.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    DriverLibrary unbound;
    MainWindow window(unbound);
    window.show();
    new CloseOnFirstPaint(window);
    return app.exec();
}
