// Runs the window on a virtual unit, as a user sees it once the unit has been
// read, and saves each tab as a PNG:
//   LD_LIBRARY_PATH=<build>/virtual window_shots <folder>
#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTest>
#include <cstdio>

#include "app/application.h"
#include "darkpalette.h"
#include "device/driverlibrary.h"
#include "ui/mainwindow.h"
#include "vdcontrol.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_shots <folder>\n");
        return 2;
    }
    int qtArgc = 1;
    Application app(qtArgc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));

    DriverLibrary library;
    if (!bindDriverLibrary(library).ok()) {
        std::fprintf(stderr, "the virtual wdapi1010.dll is not in LD_LIBRARY_PATH\n");
        return 1;
    }
    // The unit the module starts with, its counters as a running bus has them.
    int unit = 0;
    VD_PluggedDevices(&unit, 1);
    VD_SetLive(unit, 0);
    const std::pair<std::uint16_t, std::uint16_t> live[] = {{30, 3}, {31, 0}, {34, 12}, {32, 1520}, {33, 1518},
                                                            {20, 1}, {21, 0x0001}, {22, 0x2345}};
    for (const auto &[reg, value] : live)
        VD_SetRegister(unit, reg, value);

    int status = 0;
    {
        MainWindow window(library);
        bool read = false;
        QObject::connect(&window, &MainWindow::operationShown, &window,
                         [&read](const OperationResult &result) { read = read || (result.ok() && result.values.contains(1)); });
        window.start();
        window.show();
        if (!QTest::qWaitForWindowExposed(&window) || !QTest::qWaitFor([&read] { return read; }, 10000)) {
            std::fprintf(stderr, "the window did not read the unit\n");
            status = 1;
        }
        auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabs"));
        const char *names[] = {"modbus", "can", "indication"};
        const QPalette light = QApplication::palette();
        for (const auto &[palette, suffix] : {std::pair{light, ""}, std::pair{darkPalette(), "-dark"}}) {
            QApplication::setPalette(palette);
            for (int i = 0; status == 0 && i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                QTest::qWait(50);
                const QString path = folder.filePath(QString::fromLatin1(names[i]) + QLatin1String(suffix) + ".png");
                if (!window.grab().save(path)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                    status = 1;
                }
            }
        }
        window.stop();
    }
    unloadDriverLibrary(library);
    return status;
}
