#include "testsupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include "ui/mainunit.h"
#include "ui_mainunit.h"
#include "usb/driverlibrary.h"
#include "usb/wdusbunit.h"

#include <gtest/gtest.h>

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

std::vector<void *> LinkHandles()
{
    std::vector<void *> handles;
    DriverLibrary.OsMutexLock(UsbLink.DeviceState.Mutex);
    for (DeviceRecord *r = UsbLink.DeviceState.DeviceList; r; r = r->Next)
        handles.push_back(r->DeviceHandle);
    DriverLibrary.OsMutexUnlock(UsbLink.DeviceState.Mutex);
    return handles;
}

void ExpectWindowAgreesWithLink(TMainForm &form, TBoxRecorder &boxes, bool anyPlugged,
                                const std::function<std::uint16_t(int reg)> &activeRegister)
{
    const std::vector<void *> handles = LinkHandles();
    EXPECT_EQ(UsbLink.DeviceCountNow(), handles.size());
    EXPECT_EQ(UsbLink.DeviceActive.load(), anyPlugged);
    EXPECT_EQ(UsbLink.ActiveHandle(), anyPlugged && !handles.empty() ? handles.front() : nullptr);
    EXPECT_EQ(form.ui->StatusGroupBox->title(),
              anyPlugged ? QStringLiteral("USB: Active Device:3EB, ProductID: 6127,")
                         : QStringLiteral("Устройство не подсоединено"));

    // A full read now shows the active device's settings, or zeros without one.
    form.ConnectionActionExecute();
    boxes.Boxes.clear();
    form.TimerTimer();
    EXPECT_TRUE(boxes.Boxes.empty());
    for (int reg : {1, 6, 23, 24, 25, 26, 28}) {
        const auto *edit = qobject_cast<QLineEdit *>(form.FindControlByTag(reg));
        EXPECT_EQ(edit->text(), anyPlugged ? QString::number(activeRegister(reg)) : "0") << reg;
    }
}
