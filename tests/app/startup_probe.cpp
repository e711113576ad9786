// Runs the program's entry and prints what it shows, one line each:
// "BOX <caption>|<text>", then "WINDOW <caption>|<application name>|<Apply's
// text>|<Qt's own Cancel>" once the window is up (it is closed at once), then
// "EXIT <status>".
#include <QApplication>
#include <QPushButton>
#include <cstdio>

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
    const int status = runApplication(argc, argv, [](MainWindow &window) {
        const QStringList texts = {QApplication::applicationName(),
                                   window.findChild<QPushButton *>(QStringLiteral("applyButton"))->text(),
                                   QCoreApplication::translate("QPlatformTheme", "Cancel")};
        print("WINDOW", window.windowTitle(), texts.join(QLatin1Char('|')));
        window.close();
    });
    std::printf("EXIT %d\n", status);
    return status;
}
