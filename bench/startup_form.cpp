// Reference: the tool's .ui form alone, with no link, no module, no skin.
// Built again with BENCH_FORM_FONT and/or BENCH_FORM_SKIN, it adds one of the
// window's own start-up steps, copied from its constructor, to tell what
// each costs.
#include <QApplication>
#include <QFile>
#include <QFont>
#include <QWidget>

#include "closeonpaint.h"
#include "ui_mainunit.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    Ui::TMainForm ui;
    ui.setupUi(&window);
#ifdef BENCH_FORM_FONT
    QFont::insertSubstitutions(QStringLiteral("Microsoft Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    QFont formFont(QStringLiteral("Microsoft Sans Serif"));
    formFont.setPixelSize(12);
    window.setFont(formFont);
    QFont statusFont = formFont;
    statusFont.setPixelSize(11);
    ui.StatusGroupBox->setFont(statusFont);
#endif
#ifdef BENCH_FORM_SKIN
    Q_INIT_RESOURCE(skin);
    QFile skin(QStringLiteral(":/skin/skin.qss"));
    if (skin.open(QIODevice::ReadOnly | QIODevice::Text))
        window.setStyleSheet(QString::fromUtf8(skin.readAll()));
#endif
    window.show();
    new CloseOnFirstPaint(window);
    return app.exec();
}
