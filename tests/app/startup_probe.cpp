// Runs the program's entry and prints what it shows, one line each:
// "BOX <caption>|<text>", then "WINDOW <caption>|<application name>" once the
// window is up (it is closed at once), then "EXIT <status>".
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/application.h"
#include "ui/mainwindow.h"
#include "ui/messagebox.h"

namespace {
void print(const char *kind, const QString &a, const QString &b)
{
    QString line = QStringLiteral("%1 %2|%3").arg(QLatin1String(kind), a, b);
    std::printf("%s\n", line.replace(QLatin1Char('\n'), QLatin1String("\\n")).toUtf8().constData());
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    setMessageBoxHook([](const MessageBoxRequest &box) { print("BOX", box.caption, box.text); });
    // A close while a read waits for the unit ends the process at once, after a normal run.
    std::at_quick_exit([] {
        std::printf("EXIT 0\n");
        std::fflush(stdout);
    });
    const int status = runApplication(argc, argv, [](MainWindow &window) {
        print("WINDOW", window.windowTitle(), QApplication::applicationName());
        window.close();
    });
    std::printf("EXIT %d\n", status);
    return status;
}
