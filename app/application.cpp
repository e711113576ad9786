#include "app/application.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSettings>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "app/iconpixels.h"
#include "device/driverlibrary.h"
#include "device/uilanguage.h"
#include "ui/mainwindow.h"
#include "ui/messagebox.h"
#include "ui/settingsfileactions.h"

namespace {

QIcon applicationIcon()
{
    QIcon icon;
    for (const IconPixels &image : kWindowIconPixels)
        icon.addPixmap(QPixmap::fromImage(QImage(reinterpret_cast<const uchar *>(image.pixels), image.size,
                                                 image.size, QImage::Format_ARGB32_Premultiplied)));
    return icon;
}

// Russian, as all the program's texts; translations/ has it in English.
const char kUsage[] = QT_TRANSLATE_NOOP(
    "Application",
    "Использование: vk40rconfig [--help] [--version] [ФАЙЛ]\n"
    "Настраивает USB-устройства с интерфейсами CAN и Modbus (03eb:6127) и следит\n"
    "за ними в окне.\n"
    "\n"
    "  ФАЙЛ       файл настроек: его значения появятся в окне для просмотра, как\n"
    "             только настройки устройства будут прочитаны; «Применить»\n"
    "             запишет их\n"
    "  --help     показать этот текст и выйти\n"
    "  --version  показать версию и выйти\n"
    "\n"
    "Модуль драйвера wdapi1010.dll ищется сначала в непустых элементах\n"
    "LD_LIBRARY_PATH, затем рядом с программой; пустой элемент никогда не означает\n"
    "рабочую папку. Код завершения: 0 успех, 1 ошибка запуска (модуль драйвера не\n"
    "найден, не загружается или неполон), 2 ошибка в аргументах.\n");

QString translated(const char *text)
{
    return QCoreApplication::translate("Application", text);
}

void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
}

} // namespace

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
    // Before any window exists: its texts are translated as it is built.
    installTranslationsFromEnvironment();
    // QSettings (the last chosen unit) keeps to ~/.config/vk40rconfig/.
    setOrganizationName(QStringLiteral("vk40rconfig"));
    setApplicationName(kApplicationTitle);
    setApplicationVersion(QStringLiteral(VK_VERSION));
    setWindowIcon(applicationIcon());
    // Docks match the window to its menu entry by this (Wayland), or by the
    // class name, the application name (X11: StartupWMClass).
    setDesktopFileName(QStringLiteral("io.github.vk40rconfig"));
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
    // Answered before the window's application starts: they need no display.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--"); ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            QCoreApplication core(argc, argv);
            installTranslationsFromEnvironment();
            print(stdout, translated(kUsage));
            return ExitSuccess;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("vk40rconfig %s\n", VK_VERSION);
            return ExitSuccess;
        }
    }
    Application app(argc, argv);
    // Qt took its own options (-platform, -style...); what is left is at most
    // a settings file to open.
    QString settingsFile;
    bool optionsEnd = false;
    for (const QString &argument : app.arguments().mid(1)) {
        if (!optionsEnd && argument == QLatin1String("--")) {
            optionsEnd = true;
        } else if (!optionsEnd && argument.startsWith(QLatin1Char('-')) && argument != QLatin1String("-")) {
            print(stderr, translated(QT_TRANSLATE_NOOP("Application", "vk40rconfig: неизвестный параметр «%1»\n"))
                              .arg(argument) + translated(kUsage));
            return ExitUsage;
        } else if (!settingsFile.isEmpty()) {
            print(stderr, translated(QT_TRANSLATE_NOOP("Application", "vk40rconfig: открыть можно только один файл настроек\n"))
                              + translated(kUsage));
            return ExitUsage;
        } else {
            settingsFile = argument;
        }
    }

    DriverLibrary library;
    int status = ExitSuccess;
    try {
        const BindResult bind = bindDriverLibrary(library);
        if (!bind.ok()) {
            showMessage(bind.failureText());
            showMessage(translated(QT_TRANSLATE_NOOP("Application", "Ошибка загрузки DLL")));
            return ExitStartupFailed;
        }
        MainWindow window(library);
        window.setClosingEndsProcess(true);
        window.start();
        window.show();
        if (!settingsFile.isEmpty())
            window.findChild<SettingsFileActions *>()->loadOnceUnitRead(settingsFile);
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
