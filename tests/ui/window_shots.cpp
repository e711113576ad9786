// Runs the window on a virtual unit, as a user sees it once the unit has been
// read, and saves PNGs in a folder:
//   LD_LIBRARY_PATH=<build>/virtual window_shots <folder>
// - each tab, light and dark: modbus.png, can.png, indication.png, *-dark.png;
// - the three tabs side by side in each language, at the design font and at
//   1.5× of it, light and dark: window-<ru|en>-<100|150>-<light|dark>.png.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTabWidget>
#include <QTest>
#include <cstdio>
#include <functional>

#include "app/application.h"
#include "darkpalette.h"
#include "device/driverlibrary.h"
#include "device/uilanguage.h"
#include "ui/mainwindow.h"
#include "vdcontrol.h"

namespace {

// A window on the unit, read; then shot(window), then closed. False when the
// window did not read the unit.
bool withReadWindow(const DriverLibrary &library, const std::function<bool(MainWindow &)> &shot)
{
    MainWindow window(library);
    bool read = false;
    QObject::connect(&window, &MainWindow::operationShown, &window,
                     [&read](const OperationResult &result) { read = read || (result.ok() && result.values.contains(1)); });
    window.start();
    window.show();
    const bool ok = QTest::qWaitForWindowExposed(&window) && QTest::qWaitFor([&read] { return read; }, 10000);
    if (!ok)
        std::fprintf(stderr, "the window did not read the unit\n");
    const bool saved = ok && shot(window);
    window.stop();
    return saved;
}

bool save(const QImage &image, const QString &path)
{
    if (image.save(path))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

// The tabs one beside the other, as the window shows each.
QImage tabsSideBySide(MainWindow &window)
{
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabs"));
    QList<QImage> shots;
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QTest::qWait(50);
        shots << window.grab().toImage();
    }
    const int gap = 12;
    const QSize one = shots.first().size() / shots.first().devicePixelRatio();
    QImage sheet(QSize(one.width() * int(shots.size()) + gap * int(shots.size() - 1), one.height())
                     * shots.first().devicePixelRatio(),
                 QImage::Format_ARGB32);
    sheet.setDevicePixelRatio(shots.first().devicePixelRatio());
    sheet.fill(Qt::transparent);
    QPainter painter(&sheet);
    for (int i = 0; i < shots.size(); ++i)
        painter.drawImage(QPoint(i * (one.width() + gap), 0), shots[i]);
    return sheet;
}

} // namespace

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

    const QPalette light = QApplication::palette();
    const std::pair<QPalette, const char *> palettes[] = {{light, "light"}, {darkPalette(), "dark"}};
    installTranslations(UiLanguage::Russian);
    bool ok = withReadWindow(library, [&](MainWindow &window) {
        auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabs"));
        const char *names[] = {"modbus", "can", "indication"};
        for (const auto &[palette, name] : palettes) {
            QApplication::setPalette(palette);
            for (int i = 0; i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                QTest::qWait(50);
                const QString suffix = palette == light ? QString() : QStringLiteral("-dark");
                if (!save(window.grab().toImage(), folder.filePath(QLatin1String(names[i]) + suffix + ".png")))
                    return false;
            }
        }
        return true;
    });

    const std::pair<UiLanguage, const char *> languages[] = {{UiLanguage::Russian, "ru"}, {UiLanguage::English, "en"}};
    for (const auto &[language, code] : languages) {
        installTranslations(language);
        for (const int percent : {100, 150}) {
            ok = ok && withReadWindow(library, [&](MainWindow &window) {
                // The font grows under the window, as a desktop's does.
                QApplication::setFont(MainWindow::designFont(12 * percent / 100));
                for (const auto &[palette, name] : palettes) {
                    QApplication::setPalette(palette);
                    const QString file = QStringLiteral("window-%1-%2-%3.png").arg(QLatin1String(code)).arg(percent).arg(QLatin1String(name));
                    if (!save(tabsSideBySide(window), folder.filePath(file)))
                        return false;
                }
                QApplication::setFont(MainWindow::designFont());
                QApplication::setPalette(light);
                return true;
            });
        }
    }
    unloadDriverLibrary(library);
    return ok ? 0 : 1;
}
