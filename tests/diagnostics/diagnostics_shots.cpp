// The diagnostics view on the virtual module, in the default and a dark
// palette, saved as PNG:  diagnostics_shots <folder>
// (run with LD_LIBRARY_PATH=<build>/virtual and QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <cmath>
#include <cstdio>

#include "darkpalette.h"
#include "device/driverlibrary.h"
#include "device/uilanguage.h"
#include "ui/diagnosticsdialog.h"
#include "ui/mainwindow.h"
#include "ui/messagebox.h"
#include "ui/trendview.h"
#include "ui/windowdiagnostics.h"
#include "vdcontrol.h"

namespace {

// Runs the event loop for `ms` milliseconds, taking up to 10 ms per pass, so timers and queued
// device events get handled.
void pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}


// Five minutes of a unit at work: steady packets, a burst of bus errors.
QList<CounterSample> fiveMinutes(qint64 endMs)
{
    // 601 samples half a second apart, ending at endMs: 600·500 ms is five minutes. Each sample
    // holds seven counter values.
    QList<CounterSample> samples;
    quint32 packets = 74000, bus = 3, tx = 0, rx = 10, writes = 1500, reads = 1498;
    for (int i = 0; i <= 600; ++i) {
        packets += 2;
        // Bus and receive errors rise together on every sixth sample between 201 and 259, ten
        // times in all.
        if (i > 200 && i < 260 && i % 6 == 0)
            ++bus, ++rx;
        if (i == 380)
            ++tx;
        if (i % 40 == 0)
            ++writes, ++reads;
        // The sixth value is 1 except between samples 421 and 450, where it is 0.
        samples.append({endMs - (600 - i) * 500LL, {bus, tx, rx, writes, reads, i < 420 || i > 450 ? 1u : 0u, packets}});
    }
    return samples;
}

bool save(QWidget *widget, const QDir &folder, const QString &name)
{
    const QString path = folder.filePath(name);
    // grab() renders the widget off screen, so this works with the offscreen platform.
    if (widget->grab().save(path))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // QApplication has already taken its own arguments out of argv, so only the folder may remain.
    if (argc != 2) {
        std::fprintf(stderr, "usage: diagnostics_shots <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // Swallows every message box, so the time-out below cannot stop the run on a modal box.
    setMessageBoxHook([](const MessageBoxRequest &) {});

    // The virtual module starts clean with one unit plugged before it is bound, so the window
    // finds a unit at once.
    VD_Reset();
    const int unit = VD_Plug();
    DriverLibrary library;
    if (!bindDriverLibrary(library).ok())
        return 1;
    const QPalette light = QApplication::palette();
    int status = 0;
    // Russian as the files have always been named; English beside it ("-en-light").
    for (const auto &[language, tag] : {std::pair{UiLanguage::Russian, ""}, std::pair{UiLanguage::English, "en-"}}) {
        installTranslations(language);
        // A new window per language, so every text is built from the translations just installed.
        MainWindow window(library);
        window.start();
        window.show();
        pump(2500);
        VD_FailTransfer(1, 1, 0x20000015);  // one time-out, to show how it looks
        pump(1500);
        VD_SetLive(unit, 0);  // then a quiet unit: its poll folds into two rows
        pump(4000);

        WindowDiagnostics &diagnostics = window.diagnostics();
        DiagnosticsDialog *dialog = diagnostics.showDiagnostics();
        dialog->resize(900, 460);
        // Each palette gets the same four shots, named by language tag and scheme.
        for (const auto &[palette, scheme] : {std::pair{light, "light"}, std::pair{darkPalette(), "dark"}}) {
            QApplication::setPalette(palette);
            const QString suffix = QLatin1String(tag) + QLatin1String(scheme);
            // Tab 0 is the exchanges; the table is scrolled to the newest rows before the shot.
            dialog->tabs()->setCurrentIndex(0);
            pump(400);
            dialog->table()->scrollToBottom();
            pump(100);
            bool ok = save(dialog, folder, QStringLiteral("diagnostics-exchanges-%1.png").arg(suffix));
            dialog->tabs()->setCurrentWidget(dialog->trend());
            dialog->trend()->setSamples(fiveMinutes(QDateTime::currentMSecsSinceEpoch()));
            pump(100);
            ok &= save(dialog, folder, QStringLiteral("diagnostics-trend-%1.png").arg(suffix));
            // Tab 2 is the error list.
            dialog->tabs()->setCurrentIndex(2);
            pump(100);
            ok &= save(dialog, folder, QStringLiteral("diagnostics-errors-%1.png").arg(suffix));

            QMenu menu;
            menu.addActions(window.actions());
            menu.popup(window.mapToGlobal(QPoint(40, 120)));
            pump(100);
            ok &= save(&menu, folder, QStringLiteral("context-menu-%1.png").arg(suffix));
            menu.hide();
            // A failed save marks the run as failed, but the remaining shots are still taken.
            if (!ok)
                status = 1;
        }
        window.close();
    }
    // Unbinding happens only after every window is gone.
    unloadDriverLibrary(library);
    return status;
}
