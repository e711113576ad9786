// Reference: the least a Qt Widgets program does to show a window and quit.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.show();
    // The same close path as the tool's launcher: one turn of the event loop.
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    return app.exec();
}
