// Reference: the tool's .ui form alone, in the tool's own font, showing the
// values a unit holds: blank first, as the tool starts, and filled right
// after the first frame, as the tool reads the unit once it is attached. No link to the tool's libraries, no module, no
// unit, no thread, no checks.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "startupmarks.h"
#include "ui_mainwindow.h"

namespace {

// What the virtual unit holds, by register ("tag"): numbers for the fields,
// item indexes for the lists.
int unitValue(int reg)
{
    switch (reg) {
    case 1: return 1;
    case 2: return 3;
    case 4: return 2;
    case 5: return 0;
    case 6: return 200;
    case 23: return 1000;
    case 24: return 1;
    case 25: return 10;
    case 26: return 1;
    case 27: return 2;
    case 28: return 2000;
    case 29: return 3000;
    default: return reg % 4;  // the counters
    }
}

void blank(QWidget &form)
{
    for (QComboBox *list : form.findChildren<QComboBox *>())
        list->setCurrentIndex(-1);
    for (QLineEdit *edit : form.findChildren<QLineEdit *>())
        edit->clear();
}

void fill(QWidget &form)
{
    for (QComboBox *list : form.findChildren<QComboBox *>())
        list->setCurrentIndex(qMin(unitValue(list->property("tag").toInt()), list->count() - 1));
    for (QLineEdit *edit : form.findChildren<QLineEdit *>())
        edit->setText(QString::number(unitValue(edit->property("tag").toInt())));
    if (auto *packets = form.findChild<QLineEdit *>(QStringLiteral("packetCountEdit")))
        packets->setText(QStringLiteral("74565"));
    if (auto *status = form.findChild<QLabel *>(QStringLiteral("exchangeStatusValue")))
        status->setText(QStringLiteral("ON"));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The tool's font (MainWindow::designFont), the application's own before
    // any widget exists, as the tool sets it.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(12);
    QApplication::setFont(font);

    QWidget window;
    Ui::MainWindow ui;
    ui.setupUi(&window);
    window.setFixedSize(238, 458);
    blank(window);
    // The unit is there before the first frame, as the tool's attach is.
    ui.statusStrip->setTitle(QStringLiteral("USB: Active Device:3EB, ProductID: 6127,"));
    window.show();

    auto *marks = new StartupMarks(window);
    marks->firstFrame = [&window, marks] {
        // The tool reads the unit as soon as it is attached, not at its
        // first poll tick.
        QTimer::singleShot(0, &window, [&window, marks] {
            fill(window);
            marks->valuesSet();
        });
    };
    return app.exec();
}
