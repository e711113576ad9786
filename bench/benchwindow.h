// The real window on the virtual module, in-process, for benchmarks: the
// module is linked in, so its control interface is at hand and the tool's own
// dlopen by name finds this same loaded copy.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "device/driverlibrary.h"
#include "ui/mainwindow.h"
#include "ui/messagebox.h"
#include "vdcontrol.h"

// Nanoseconds this thread has spent on a CPU, and runnable but waiting for one.
struct SchedStat {
    qint64 runNs = 0;
    qint64 waitNs = 0;
};
inline SchedStat schedStat()
{
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = stat.readAll().split(' ');
    return {fields.value(0).toLongLong(), fields.value(1).toLongLong()};
}

class BenchWindow {
public:
    // Plugs one unit, starts the window on the "Индикация" tab and waits for
    // its first full read. ok() is false when something went wrong.
    BenchWindow()
    {
        setMessageBoxHook([this](const MessageBoxRequest &box) {
            ++boxes;
            std::fprintf(stderr, "box: %s\n", box.text.toUtf8().constData());
        });
        VD_Reset();
        unit = VD_Plug();
        if (!bindDriverLibrary(library).ok())
            return;
        window = std::make_unique<MainWindow>(library);
        QObject::connect(window.get(), &MainWindow::operationShown, window.get(),
                         [this](const OperationResult &result) { result.ok() ? ++results : ++failures; });
        window->start();
        window->show();
        auto *tabs = window->findChild<QTabWidget *>(QStringLiteral("tabs"));
        tabs->setCurrentWidget(window->findChild<QWidget *>(QStringLiteral("indicationTab")));
        waitForResults(1, 30000);
    }
    ~BenchWindow()
    {
        window.reset();
        unloadDriverLibrary(library);
        setMessageBoxHook({});
    }

    bool ok() const { return window && results > 0 && boxes == 0; }
    const QTimer &pollTimer() const { return window->pollTimer(); }

    // Runs the event loop (idle between events, as the tool's) until count
    // results were shown or the time is up.
    void waitForResults(int count, int timeoutMs)
    {
        if (results + failures >= count)
            return;
        QEventLoop loop;
        QObject::connect(window.get(), &MainWindow::operationShown, &loop, [&] {
            if (results + failures >= count)
                loop.quit();
        });
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }

    DriverLibrary library;
    std::unique_ptr<MainWindow> window;
    int unit = 0;
    int results = 0;
    int failures = 0;
    int boxes = 0;
};
