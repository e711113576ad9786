// The process entry and the objects it shares with the rest of the program.
#pragma once

#include <QApplication>
#include <functional>

class TMainForm;

// The one window, set while it exists.
extern TMainForm *MainForm;

// Loads "wdapi1010.dll" with the loader's default search and binds its entry
// points in a fixed order; names the first thing missing in a message box.
bool BindDriverLibrary();

// Shows what escaped an event handler, captioned with the application title.
class TApplication : public QApplication {
public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The whole program: binds the module, runs the window until it closes.
// onShown, when given, runs once the window is shown (tests and tools use it).
int RunApplication(const std::function<void(TMainForm &)> &onShown = {});
