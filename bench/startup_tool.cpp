// The real tool's start-up, closed as soon as its window is shown; the tool
// itself has no switch for this, so the close comes from RunApplication's hook.
#include "app/application.h"
#include "ui/mainunit.h"

int main()
{
    return RunApplication([](TMainForm &form) { form.close(); });
}
