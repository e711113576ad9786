// The real tool's start-up, closed once its window is shown and drawn; the
// tool itself has no switch for this, so the close comes from
// RunApplication's hook.
#include "app/application.h"
#include "closeonpaint.h"
#include "ui/mainunit.h"

int main()
{
    return RunApplication([](TMainForm &form) { new CloseOnFirstPaint(form); });
}
