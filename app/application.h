// The process entry: options, binding of the driver module, the window.
#pragma once

#include <QApplication>
#include <functional>

class MainWindow;

// Exit statuses of the window program.
enum ExitStatus : int {
    ExitSuccess = 0,
    ExitStartupFailed = 1,  // the driver module is missing, not loadable or incomplete
    ExitUsage = 2,          // an unknown option
};

// Shows what escaped an event handler, captioned with the application title:
// Qt does not carry exceptions through its event delivery.
class Application : public QApplication {
public:
    Application(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The whole program: reads the options, binds the module, runs the window
// until it closes. onShown, when given, runs once the window is shown.
int runApplication(int argc, char **argv, const std::function<void(MainWindow &)> &onShown = {});
