// Not a test: the unit menu over the window, with two units on the virtual
// module, and the status strip of a unit without permission, in the light
// and the dark palette. Writes PNGs into the folder given (docs/screenshots).
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>

#include "device/driverlibrary.h"
#include "shots.h"
#include "modules/core/status.h"
#include "ui/mainwindow.h"
#include "ui/unitchooser.h"
#include "vdcontrol.h"

namespace {

using shots::pumpUntil;


void shoot(const DriverLibrary &library, const QString &folder, const QString &scheme)
{
    // The menu: two units, the second picked.
    VD_Reset();
    VD_SetLive(VD_PlugIdentified("VK40R-0001", "1-1"), 0);
    VD_SetLive(VD_PlugIdentified("VK40R-0002", "1-2"), 0);
    {
        MainWindow window(library);
        window.start();
        window.show();
        VD_WaitIdle();
        auto *address = qobject_cast<QLineEdit *>(window.controlForRegister(1));
        pumpUntil([&] { return window.units().units().size() == 2 && !address->text().isEmpty(); });
        auto *chooser = window.findChild<UnitChooser *>();
        chooser->choose(window.units().units().at(1).id);
        pumpUntil([&] { return window.unitSettingsShown(); });
        QCoreApplication::processEvents();

        QMenu *menu = chooser->menu();
        emit menu->aboutToShow();
        menu->ensurePolished();
        menu->adjustSize();
        QGroupBox *strip = window.statusStrip();
        const QPoint at(strip->x() + 8, strip->y() - menu->height());
        menu->popup(window.mapToGlobal(at));
        QCoreApplication::processEvents();
        QImage shot = window.grab().toImage();
        QPainter painter(&shot);
        painter.drawPixmap(at, menu->grab());
        painter.end();
        shot.save(QDir(folder).filePath(QStringLiteral("unit-menu-%1.png").arg(scheme)));
        menu->hide();
        window.stop();
    }
    // The strip with a unit the user may not open.
    VD_Reset();
    VD_AddUnopened(wdcore::kStatusAccessDenied, "1-1", "/dev/bus/usb/001/005");
    {
        MainWindow window(library);
        window.start();
        window.show();
        window.findChild<UnitChooser *>()->checkAccess();
        QCoreApplication::processEvents();
        const QRect strip = window.statusStrip()->geometry();
        window.grab(strip.adjusted(0, -60, 0, 0))
            .save(QDir(folder).filePath(QStringLiteral("no-access-%1.png").arg(scheme)));
        window.stop();
    }
    VD_Reset();
}

} // namespace

int main(int argc, char **argv)
{
    return shots::run(argc, argv, [](const DriverLibrary &library, const QString &folder) {
        shots::inLightAndDark(library, folder, {}, shoot);
    });
}
