// Diagnostic between the form and the tool: the real window class (fonts,
// skin, register binding) but no module bound and no FormCreate.
#include <QApplication>
#include <QTimer>

#include "ui/mainunit.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TMainForm window;
    window.show();
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    return app.exec();
}
