// The real tool's start-up on the virtual module: marked at its first frame
// and at the first frame that shows the unit's values, then closed. The tool
// itself has no switch for this; the marks come from runApplication's hook.
#include "app/application.h"
#include "startupmarks.h"
#include "ui/mainwindow.h"

int main(int argc, char **argv)
{
    return runApplication(argc, argv, [](MainWindow &window) {
        auto *marks = new StartupMarks(window);
        QObject::connect(&window, &MainWindow::operationShown, marks, [marks](const OperationResult &result) {
            if (result.ok())
                marks->valuesSet();
        });
    });
}
