// Diagnostic between the form and the tool: the real window class (fonts,
// skin, register binding) but no module bound and no FormCreate.
#include <QApplication>

#include "closeonpaint.h"
#include "ui/mainunit.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TMainForm window;
    window.show();
    new CloseOnFirstPaint(window);
    return app.exec();
}
