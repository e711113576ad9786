// The screenshot programs' common part: offscreen, Fusion, the design font,
// the module bound, and each shot taken in the light and then the dark
// palette. Not tests: they write PNGs into the folder given (docs/screenshots).
#pragma once

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPalette>
#include <QStyleFactory>
#include <functional>

#include "darkpalette.h"
#include "device/driverlibrary.h"
#include "ui/mainwindow.h"

namespace shots {

// Gives up after 10 s: a shot taken too early still shows what went wrong.
inline bool pumpUntil(const std::function<bool()> &condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// shoot(library, folder, scheme) is called with "<prefix>light", then
// "<prefix>dark" under the dark palette.
using Shoot = std::function<void(const DriverLibrary &, const QString &folder, const QString &scheme)>;

inline void inLightAndDark(const DriverLibrary &library, const QString &folder, const QString &prefix,
                           const Shoot &shoot)
{
    const QPalette light = QApplication::palette();
    shoot(library, folder, prefix + QStringLiteral("light"));
    QApplication::setPalette(darkPalette());
    shoot(library, folder, prefix + QStringLiteral("dark"));
    QApplication::setPalette(light);
}

// The program's main: all(library, folder) takes every shot.
inline int run(int argc, char **argv, const std::function<void(const DriverLibrary &, const QString &folder)> &all)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(MainWindow::designFont());
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    DriverLibrary library;
    if (!bindDriverLibrary(library).ok())
        return 1;
    all(library, folder);
    unloadDriverLibrary(library);
    return 0;
}

} // namespace shots
