// Runs the program's entry and prints what it shows, one line each:
// "BOX <caption>|<text>", then "WINDOW <caption>|<application name>|<desktop
// file name>|<Apply's text>|<Qt's own Cancel>" once the window is up, then
// "EXIT <status>". The window is closed at once; with VK_PROBE_WAIT_LOADED
// set, only once the settings file the program was given is in it, after
// "LOADED <address>|<parity>|<Apply enabled>" (or "NOT LOADED" in 10 s).
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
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

// Closes the window once a file's settings are in it, or at the latest in 10 s.
void closeOnceLoaded(MainWindow &window)
{
    auto *address = window.findChild<QLineEdit *>(QStringLiteral("modbusAddressEdit"));
    auto *parity = window.findChild<QComboBox *>(QStringLiteral("parityCombo"));
    auto *apply = window.findChild<QPushButton *>(QStringLiteral("applyButton"));
    auto *poll = new QTimer(&window);
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    QObject::connect(poll, &QTimer::timeout, &window, [=, &window] {
        if (apply->isEnabled()) {
            poll->stop();
            print("LOADED", address->text(), parity->currentText() + QStringLiteral("|enabled"));
            window.close();
        } else if (waited->hasExpired(10000)) {
            poll->stop();
            std::printf("NOT LOADED\n");
            window.close();
        }
    });
    poll->start(20);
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
        const QStringList texts = {QApplication::applicationName(), QGuiApplication::desktopFileName(),
                                   window.findChild<QPushButton *>(QStringLiteral("applyButton"))->text(),
                                   QCoreApplication::translate("QPlatformTheme", "Cancel")};
        // The form's own title, after the active unit's name when one is shown.
        print("WINDOW", window.windowTitle().section(QStringLiteral(" — "), -1), texts.join(QLatin1Char('|')));
        if (qEnvironmentVariableIsSet("VK_PROBE_WAIT_LOADED"))
            closeOnceLoaded(window);
        else
            window.close();
    });
    std::printf("EXIT %d\n", status);
    return status;
}
