// The program's entry with its boxes printed instead of shown, one line each:
// "BOX <caption>|<text>" (line feeds as \n), then "EXIT <status>".
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "app/application.h"
#include "ui/mainwindow.h"
#include "ui/messagebox.h"

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    setMessageBoxHook([](const MessageBoxRequest &box) {
        QString line = QStringLiteral("BOX %1|%2").arg(box.caption, box.text);
        std::printf("%s\n", line.replace(QLatin1Char('\n'), QLatin1String("\\n")).toUtf8().constData());
        std::fflush(stdout);
    });
    // A close while a read waits for the unit ends the process at once, after a normal run.
    std::at_quick_exit([] {
        std::printf("EXIT 0\n");
        std::fflush(stdout);
    });
    const int status = runApplication(argc, argv, [](MainWindow &window) { window.close(); });
    std::printf("EXIT %d\n", status);
    return status;
}
