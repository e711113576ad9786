// The real tool's start-up, closed once its window is shown and drawn; the
// tool itself has no switch for this, so the close comes from
// RunApplication's hook.
#include "app/application.h"
#include "closeonpaint.h"
#include "ui/mainwindow.h"

int main(int argc, char **argv)
{
    return runApplication(argc, argv, [](MainWindow &window) { new CloseOnFirstPaint(window); });
}
