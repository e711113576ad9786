// Runs the program's entry and prints what it shows, one line each:
// "BOX <caption>|<text>", then "WINDOW <caption>|<application title>" once the window is up.
#include <QApplication>
#include <cstdio>

#include "app/application.h"
#include "ui/mainunit.h"
#include "ui/messagebox.h"

namespace {
void Print(const char *kind, const QString &a, const QString &b)
{
    QString line = QStringLiteral("%1 %2|%3").arg(QLatin1String(kind), a, b);
    std::printf("%s\n", line.replace(QLatin1Char('\n'), QLatin1String("\\n")).toUtf8().constData());
    std::fflush(stdout);
}
} // namespace

int main()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SetMessageBoxHook([](const TMessageBoxRequest &box) { Print("BOX", box.Caption, box.Text); });
    const int status = RunApplication([](TMainForm &form) {
        Print("WINDOW", form.windowTitle(), QApplication::applicationName());
        form.close();
    });
    std::printf("EXIT %d\n", status);
    return status;
}
