#include "testsupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include "ui/mainunit.h"
#include "ui_mainunit.h"

TBoxRecorder::TBoxRecorder()
{
    SetMessageBoxHook([this](const TMessageBoxRequest &box) {
        Boxes.push_back(box);
        if (OnBox)
            OnBox(box);
    });
}

TBoxRecorder::~TBoxRecorder()
{
    SetMessageBoxHook({});
}

std::vector<QString> TBoxRecorder::Texts() const
{
    std::vector<QString> texts;
    for (const auto &box : Boxes)
        texts.push_back(box.Text);
    return texts;
}

bool PumpUntil(const std::function<bool()> &cond, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

void TypeRandomSettingsAndApply(TMainForm &form, std::mt19937 &rng)
{
    for (int reg : {1, 2, 4, 5, 6, 23, 24, 25, 26, 27, 28}) {
        QWidget *control = form.FindControlByTag(reg);
        if (auto *list = qobject_cast<QComboBox *>(control)) {
            const int index = int(rng() % unsigned(list->count()));
            list->setCurrentIndex(index);
            emit list->activated(index);
        } else if (auto *edit = qobject_cast<QLineEdit *>(control)) {
            edit->clear();
            QTest::keyClicks(edit, QString::number(rng() % 65536));
        }
    }
    QTest::mouseClick(form.ui->ApplyButton, Qt::LeftButton);
}
