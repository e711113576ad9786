// Not a test: the units view (a tray of labelled units), the notice when the
// active unit leaves, a batch with mixed results (one refused, one left, the
// rest verified) and each-new mode's large result, in the light and the dark
// palette. Writes PNGs into the folder given (docs/screenshots).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QTableWidget>
#include <QTemporaryDir>

#include "device/driverlibrary.h"
#include "shots.h"
#include "device/registermap.h"
#include "device/settingsfile.h"
#include "device/unitlabels.h"
#include "ui/mainwindow.h"
#include "ui/unitsview.h"
#include "vdcontrol.h"

namespace {

using shots::pumpUntil;

void pumpFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

int plug(int number, std::uint16_t modbusAddress)
{
    const int id = VD_PlugIdentified(qPrintable(QString::asprintf("VK40R-%04d", number)),
                                     qPrintable(QStringLiteral("1-%1").arg(number)));
    VD_SetLive(id, 0);
    VD_SetRegister(id, 1, modbusAddress);
    return id;
}

QString writeBenchFile(const QString &folder)
{
    RegisterValues values;
    for (const RegisterInfo &info : registerMap())
        if (info.writable)
            values.insert(info.number, info.isList() ? info.itemValue(0) : info.minimum);
    values[1] = 42;
    const QString path = QDir(folder).filePath(QStringLiteral("tray-a.json"));
    (void)settingsfile::writeFile(path, settingsfile::format(values, QDateTime::currentDateTimeUtc(), "shots"));
    return path;
}

bool allRead(UnitsView &view)
{
    QTableWidget *table = view.table();
    for (int row = 0; row < table->rowCount(); ++row)
        if (!table->item(row, 4) || table->item(row, 4)->text().isEmpty())
            return false;
    return table->rowCount() > 0;
}

void save(const QImage &image, const QString &folder, const QString &name, const QString &scheme)
{
    image.save(QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(name, scheme)));
}

void shoot(const DriverLibrary &library, const QString &folder, const QString &scheme)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    UnitLabels labels;
    (void)labels.setLabel(QStringLiteral("VK40R-0001"), QStringLiteral("Стенд 3, слева"));
    (void)labels.setLabel(QStringLiteral("VK40R-0002"), QStringLiteral("Стенд 3, справа"));
    (void)labels.save();
    const QString file = writeBenchFile(home.path());

    // The tray: four units, two of them labelled.
    VD_Reset();
    const int first = plug(1, 1);
    plug(2, 2);
    const int refusing = plug(3, 3);
    const int leaving = plug(4, 4);
    {
        MainWindow window(library);
        window.start();
        window.show();
        pumpUntil([&] { return window.unitSettingsShown(); });
        auto *view = window.findChild<UnitsView *>();
        view->showView();
        pumpUntil([&] { return allRead(*view); });
        view->table()->selectRow(1);
        pumpFor(100);
        save(view->grab().toImage(), folder, QStringLiteral("units-view"), scheme);

        // A file to all of them: one refuses, one leaves during its write.
        VD_RefuseWritesOf(refusing, 3);
        VD_UnplugAfterSends(leaving, 5);
        view->table()->clearSelection();
        view->applyFile(file, true);
        pumpUntil([&] { return !view->isBusy(); });
        pumpFor(100);
        save(view->grab().toImage(), folder, QStringLiteral("units-batch"), scheme);
        view->hide();

        // The active unit leaves with an edit not applied: the notice over the window.
        auto *edit = qobject_cast<QLineEdit *>(window.controlForRegister(23));
        edit->setText(QStringLiteral("901"));
        emit edit->textEdited(edit->text());
        pumpFor(50);
        VD_Unplug(first);
        QMessageBox *notice = nullptr;
        pumpUntil([&] { return (notice = window.findChild<QMessageBox *>(QStringLiteral("unitLeftNotice"))) != nullptr; });
        pumpFor(200);
        const QImage shown = window.grab().toImage();
        QImage image = shown;
        if (notice) {
            // The notice beside the window, overlapping it as a desktop shows it.
            const QImage box = notice->grab().toImage();
            const QPoint at(shown.width() - 40, (shown.height() - box.height()) / 2);
            image = QImage(at.x() + box.width() + 12, shown.height(), QImage::Format_ARGB32);
            image.fill(QApplication::palette().color(QPalette::Mid));
            QPainter painter(&image);
            painter.drawImage(0, 0, shown);
            painter.fillRect(QRect(at, box.size()).adjusted(-1, -1, 1, 1), QApplication::palette().color(QPalette::Dark));
            painter.drawImage(at, box);
            notice->close();
        }
        save(image, folder, QStringLiteral("unit-left-notice"), scheme);
        window.stop();
    }

    // Each-new at a bench: the large result of the last unit plugged in.
    VD_Reset();
    {
        MainWindow window(library);
        window.start();
        pumpFor(200);
        auto *view = window.findChild<UnitsView *>();
        view->showView();
        view->startEachNew(file);
        pumpFor(100);
        plug(7, 9);
        pumpUntil([&] { return view->batch().succeeded() == 1; });
        pumpFor(200);
        save(view->grab().toImage(), folder, QStringLiteral("units-each-new"), scheme);
        view->batch().stop();
        pumpUntil([&] { return !view->isBusy(); });
        view->hide();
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
