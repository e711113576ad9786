// Fills the window as a live device would and saves each tab as a PNG:
//   window_shots <folder>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <cstdio>

#include "ui/mainunit.h"
#include "ui_mainunit.h"

// QApplication is built before anything else because widgets need it. A missing or extra argument
// exits 2.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_shots <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));

    // Controls are cleared and given their register hints before any values are filled in.
    TMainForm form;
    Ui::TMainForm &ui = *form.ui;
    form.ClearControls();
    form.SetRegisterHints();

    // Each value goes to the control with that tag. Combo boxes select the item with that text,
    // and line edits take the text as is.
    const struct {
        int tag;
        const char *value;
    } values[] = {
        {1, "1"}, {2, "9600"}, {4, "нет"}, {5, "1"}, {23, "1000"},
        {25, "10"}, {24, "1"}, {26, "1"}, {27, "250"}, {28, "2000"}, {29, "3000"}, {6, "200"},
        {30, "3"}, {31, "0"}, {34, "12"}, {32, "1520"}, {33, "1518"},
    };
    for (const auto &value : values) {
        QWidget *control = form.FindControlByTag(value.tag);
        if (auto *list = qobject_cast<QComboBox *>(control))
            list->setCurrentIndex(list->findText(QString::fromUtf8(value.value)));
        else if (auto *edit = qobject_cast<QLineEdit *>(control))
            edit->setText(QString::fromUtf8(value.value));
    }
    // Status fields are set by hand as they would read with a device attached, and Apply is
    // disabled.
    ui.LabelStatusExch->setText("ON");
    ui.EditModBusCount->setText("74565");
    ui.ApplyButton->setEnabled(false);
    form.SetStatusText("USB: Active Device:3EB, ProductID: 6127,");

    form.show();
    // Grabbing needs the window on screen; the program returns 1 if it never appears.
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    // names[i] is the file for tab i, in tab order.
    const char *names[] = {"modbus.png", "can.png", "indication.png"};
    for (int i = 0; i < ui.PageControl->count(); ++i) {
        ui.PageControl->setCurrentIndex(i);
        // The short wait lets the new tab paint before it is grabbed.
        QTest::qWait(50);
        const QString path = folder.filePath(QString::fromLatin1(names[i]));
        // grab() renders the whole form, and save() picks PNG from the suffix; a failed write
        // exits 1.
        if (!form.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
