#include "app/application.h"

#include <QScreen>
#include <QTimer>
#include <exception>

#include "ui/mainunit.h"
#include "ui/messagebox.h"

TMainForm *MainForm = nullptr;

namespace {
// The program reads no command line: Qt gets the program name only.
int gArgc = 1;
char gProgramName[] = "vk40rconfig";
char *gArgv[] = {gProgramName, nullptr};
} // namespace

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(ApplicationTitle);
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        ShowException(&e);
    } catch (...) {
        ShowException(nullptr);
    }
    return false;
}

int RunApplication(const std::function<void(TMainForm &)> &onShown)
{
    TApplication app(gArgc, gArgv);
    try {
        if (!BindDriverLibrary()) {
            ShowMessage(QStringLiteral("Ошибка загрузки DLL"));
            return 0;
        }
        TMainForm form;
        MainForm = &form;
        form.FormCreate();
        form.show();
        if (onShown)
            QTimer::singleShot(0, &form, [&form, &onShown] { onShown(form); });
        app.exec();
        form.FormClose();
        MainForm = nullptr;
    } catch (const std::exception &e) {
        MainForm = nullptr;
        ShowException(&e);
    } catch (...) {
        MainForm = nullptr;
        ShowException(nullptr);
    }
    return 0;
}
