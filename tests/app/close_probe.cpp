// Runs the program's entry on the virtual module and closes the window while
// a read waits for the unit's answer. Prints "CLOSE" as it closes and "EXIT
// <status>" as the process ends, by either way out.
//   close_probe <answer delay ms> [infinite]
// "infinite": the read waits for ever, so only an exit that does not wait
// for it ends the process. With VK_PROBE_TIMES set, both lines carry the
// monotonic time in microseconds.
#include <QCoreApplication>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/application.h"
#include "ui/mainwindow.h"
#include "vdcontrol.h"

namespace {

long long nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void print(const char *what, int status = -1)
{
    if (std::getenv("VK_PROBE_TIMES"))
        std::printf("%s %lld\n", what, nowUs());
    else if (status >= 0)
        std::printf("%s %d\n", what, status);
    else
        std::printf("%s\n", what);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int delayMs = argc > 1 ? std::atoi(argv[1]) : 480;
    const bool waitsForever = argc > 2;
    int qtArgc = 1;
    std::at_quick_exit([] { print("EXIT", 0); });
    VD_SetLive(1, 0);
    const int status = runApplication(qtArgc, argv, [delayMs, waitsForever](MainWindow &window) {
        if (waitsForever)
            window.workflows().setTimeout(0xFFFFFFFF);
        // One read after the new time-out: the next one uses it.
        QObject::connect(&window, &MainWindow::operationShown, &window, [&window, delayMs] {
            QObject::disconnect(&window, &MainWindow::operationShown, &window, nullptr);
            const int before = VD_RequestCount(1);
            VD_DelayAnswer(delayMs);
            window.findChild<QPushButton *>(QStringLiteral("connectButton"))->click();
            while (VD_RequestCount(1) == before)
                QCoreApplication::processEvents();
            print("CLOSE");
            window.close();
        });
    });
    print("EXIT", status);
    return status;
}
