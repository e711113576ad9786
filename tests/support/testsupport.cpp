#include "testsupport.h"

#include <QThread>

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

void Pump(int ms)
{
    QElapsedTimer clock;
    clock.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    } while (clock.elapsed() < ms);
}
