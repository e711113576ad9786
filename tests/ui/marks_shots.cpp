// Not a test: the window with a settings field marked invalid, and with the
// counter log's indicator on its status strip, in the light and the dark
// palette. Writes PNGs into the folder given (docs/screenshots).
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>

#include "device/driverlibrary.h"
#include "shots.h"
#include "ui/mainwindow.h"
#include "ui/windowdiagnostics.h"
#include "vdcontrol.h"

namespace {

using shots::pumpUntil;

void shoot(const DriverLibrary &library, const QString &folder, const QString &scheme)
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    VD_Reset();
    VD_SetLive(VD_PlugIdentified("VK40R-0001", "1-1"), 0);
    MainWindow window(library);
    window.start();
    window.show();
    pumpUntil([&] { return window.unitSettingsShown(); });

    // The unit's address typed out of its range (1…247).
    window.findChild<QTabWidget *>(QStringLiteral("tabs"))->setCurrentIndex(0);
    auto *address = qobject_cast<QLineEdit *>(window.controlForRegister(1));
    address->setText(QStringLiteral("300"));
    QCoreApplication::processEvents();
    window.grab().save(QDir(folder).filePath(QStringLiteral("field-invalid-%1.png").arg(scheme)));

    // The counter log running: its indicator at the strip's right end.
    window.findChild<QTabWidget *>(QStringLiteral("tabs"))->setCurrentIndex(2);
    window.diagnostics().startCounterLog(data.filePath(QStringLiteral("counters.csv")));
    QCoreApplication::processEvents();
    window.grab().save(QDir(folder).filePath(QStringLiteral("counter-log-%1.png").arg(scheme)));
    window.diagnostics().stopCounterLog();
    window.hide();
    window.stop();
    VD_Reset();
}

} // namespace

int main(int argc, char **argv)
{
    return shots::run(argc, argv, [](const DriverLibrary &library, const QString &folder) {
        shots::inLightAndDark(library, folder, {}, shoot);
    });
}
