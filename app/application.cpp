#include "app/application.h"

#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QSettings>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "device/driverlibrary.h"
#include "ui/mainwindow.h"
#include "ui/messagebox.h"

// Outside any namespace, as Q_INIT_RESOURCE requires.
static QIcon applicationIcon()
{
    // The icons live in a static library: their initialiser must be referenced.
    Q_INIT_RESOURCE(icons);
    // The title bar's size and the task switcher's; each is decoded now, so
    // no more than these, and named as PNG to spare probing the format.
    QIcon icon;
    for (int size : {16, 48}) {
        QImageReader reader(QStringLiteral(":/icons/vk40rconfig-%1.png").arg(size), "png");
        icon.addPixmap(QPixmap::fromImageReader(&reader));
    }
    return icon;
}

namespace {

const char kUsage[] =
    "Usage: vk40rconfig [--help] [--version]\n"
    "Sets up and watches USB CAN and Modbus units (03eb:6127) in a window.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "The driver module wdapi1010.dll is looked up in LD_LIBRARY_PATH first, then\n"
    "beside the program. Exit status: 0 success, 1 start-up failed (driver module\n"
    "missing, not loadable or incomplete), 2 usage error.\n";

} // namespace

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
    // QSettings (the last chosen unit) keeps to ~/.config/vk40rconfig/.
    setOrganizationName(QStringLiteral("vk40rconfig"));
    setApplicationName(kApplicationTitle);
    setApplicationVersion(QStringLiteral(VK_VERSION));
    setWindowIcon(applicationIcon());
    setFont(MainWindow::designFont());
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        showException(&e);
    } catch (...) {
        showException(nullptr);
    }
    return false;
}

int runApplication(int argc, char **argv, const std::function<void(MainWindow &)> &onShown)
{
    // Answered before Qt starts: they need no display.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return ExitSuccess;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("vk40rconfig %s\n", VK_VERSION);
            return ExitSuccess;
        }
    }
    Application app(argc, argv);
    // Qt took its own options (-platform, -style...); anything left is not ours.
    const QStringList rest = app.arguments().mid(1);
    if (!rest.isEmpty()) {
        std::fprintf(stderr, "vk40rconfig: unknown option '%s'\n%s", qPrintable(rest.first()), kUsage);
        return ExitUsage;
    }

    DriverLibrary library;
    int status = ExitSuccess;
    try {
        const BindResult bind = bindDriverLibrary(library);
        if (!bind.ok()) {
            showMessage(bind.failureText());
            showMessage(QStringLiteral("Ошибка загрузки DLL"));
            return ExitStartupFailed;
        }
        MainWindow window(library);
        window.setClosingEndsProcess(true);
        window.start();
        window.show();
        if (onShown)
            QTimer::singleShot(0, &window, [&window, &onShown] { onShown(window); });
        app.exec();
        if (!window.stopForExit()) {
            // A read still waits for its unit inside the module: the module
            // cannot be let go under it, and the answer is of no use now
            // (an Apply's writes have completed). The system closes the
            // device as the process ends.
            QSettings().sync();
            std::fflush(nullptr);
            std::quick_exit(status);
        }
    } catch (const std::exception &e) {
        showException(&e);
        status = ExitStartupFailed;
    } catch (...) {
        showException(nullptr);
        status = ExitStartupFailed;
    }
    unloadDriverLibrary(library);
    return status;
}
