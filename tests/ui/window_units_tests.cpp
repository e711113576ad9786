// The units view and the leave notice, in the real window on virtual units:
// rows follow hot-plug, a chosen row becomes the active unit, the notice
// names both units, and a batch shows each unit's own result.
#include <QApplication>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTest>
#include <QTimer>

#include "device/settingsfile.h"
#include "device/unitlabels.h"
#include "ui/unitsview.h"
#include "virtualwindow.h"

namespace {

constexpr int kWaitMs = 10000;
enum Column { Label, Serial, Port, State, ModbusAddress, LastWrite = 8 };

class UnitsViewWindow : public VirtualWindowTest {
protected:
    void SetUp() override
    {
        VirtualWindowTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        // The journal and the labels of this test alone.
        qputenv("XDG_DATA_HOME", folder.filePath("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", folder.filePath("config").toUtf8());
    }
    void TearDown() override
    {
        VirtualWindowTest::TearDown();
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CONFIG_HOME");
    }

    void openView()
    {
        view = window->findChild<UnitsView *>();
        ASSERT_NE(view, nullptr);
        view->showView();
    }
    QTableWidget &table() const { return *view->table(); }
    // The table row of a serial number, -1 when there is none.
    int rowOf(const QString &serial) const
    {
        for (int row = 0; row < table().rowCount(); ++row)
            if (table().item(row, Serial) && table().item(row, Serial)->text() == serial)
                return row;
        return -1;
    }
    QString cell(const QString &serial, int column) const
    {
        const int row = rowOf(serial);
        return row < 0 ? QStringLiteral("(no row)") : table().item(row, column)->text();
    }
    static QString serialOf(int device) { return QString::asprintf("VK40R-%04d", device); }
    QMessageBox *notice() const { return window->findChild<QMessageBox *>(QStringLiteral("unitLeftNotice")); }

    QTemporaryDir folder;
    UnitsView *view = nullptr;
};

TEST_F(UnitsViewWindow, RowsFollowHotPlugWithEachUnitsKeySettings)
{
    const int a = plugQuiet();
    VD_SetRegister(a, 1, 17);
    startWindow();
    ASSERT_TRUE(driver->waitForFullRead(0));
    openView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(serialOf(a), ModbusAddress) == "17"; }, kWaitMs));
    EXPECT_EQ(cell(serialOf(a), State), "готово");

    const int b = plugQuiet();
    VD_SetRegister(b, 1, 23);
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(serialOf(b), ModbusAddress) == "23"; }, kWaitMs));
    EXPECT_EQ(table().rowCount(), 2);

    VD_Unplug(a);
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table().rowCount() == 1; }, kWaitMs));
    EXPECT_EQ(rowOf(serialOf(a)), -1);
    EXPECT_EQ(cell(serialOf(b), ModbusAddress), "23");
}

TEST_F(UnitsViewWindow, ChoosingARowMakesItsUnitTheActiveOne)
{
    plugQuiet();
    const int b = plugQuiet();
    startWindow();
    ASSERT_TRUE(driver->waitForFullRead(0));
    openView();
    settle();
    const std::size_t from = driver->mark();
    const int row = rowOf(serialOf(b));
    ASSERT_GE(row, 0);
    emit table().cellDoubleClicked(row, Serial);
    EXPECT_EQ(window->units().activeUnit().id, table().item(row, Label)->data(Qt::UserRole).toULongLong());
    // The window reads and shows the chosen unit, and names it on the strip
    // and in the title bar, before the form's own title.
    ASSERT_TRUE(driver->waitForFullRead(from));
    EXPECT_EQ(driver->shown.back().unitId, window->units().activeUnit().id);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return window->statusStrip()->property("unitName").toString().contains(serialOf(b));
    }, kWaitMs));
    EXPECT_TRUE(window->windowTitle().startsWith(window->statusStrip()->property("unitName").toString()));
    EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral(" — VK40RConfig")));
}

// What Qt shows of a tooltip: rich text when it looks like markup.
QString shownText(const QString &toolTip)
{
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

TEST_F(UnitsViewWindow, ALabelOrSerialNumberThatLooksLikeMarkupIsShownAsItStands)
{
    // Markup on the tooltip's first line (the serial number, the unit's
    // text) and further down (the label, the user's).
    const QString serial = QStringLiteral("<b>VK</b>-7");
    const QString label = QStringLiteral("<i>Стенд 3</i> & слева");
    const int unit = VD_PlugIdentified(serial.toUtf8().constData(), "1-7");
    VD_SetLive(unit, 0);
    UnitLabels labels;
    ASSERT_TRUE(labels.setLabel(serial, label));
    ASSERT_TRUE(labels.save());
    startWindow();
    ASSERT_TRUE(driver->waitForFullRead(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->statusStrip()->toolTip().contains("Стенд"); }, kWaitMs));
    const QString shown = shownText(window->statusStrip()->toolTip());
    EXPECT_TRUE(shown.contains(serial)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(label)) << shown.toStdString();
    // Painted as text beside the strip's own, and in the table as text.
    EXPECT_EQ(window->statusStrip()->property("unitName").toString(), label);
    openView();
    EXPECT_EQ(table().item(0, Label)->text(), label);
}

// A label given in the window names the unit everywhere at once: the title
// bar, the strip's tooltip and the table, and it is kept for the next run.
TEST_F(UnitsViewWindow, ALabelGivenInTheWindowNamesTheUnitAtOnce)
{
    const int unit = plugQuiet();
    startWindow();
    ASSERT_TRUE(driver->waitForFullRead(0));
    openView();
    QTimer::singleShot(0, [] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->setTextValue(QStringLiteral("Стенд 5"));
        dialog->accept();
    });
    view->renameUnit(window->units().activeUnit().id);
    EXPECT_TRUE(window->windowTitle().startsWith("Стенд 5 — ")) << window->windowTitle().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->statusStrip()->toolTip().contains("Стенд 5"); }, kWaitMs))
        << window->statusStrip()->toolTip().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(serialOf(unit), Label) == "Стенд 5"; }, kWaitMs));
    UnitLabels stored;
    ASSERT_TRUE(stored.load());
    EXPECT_EQ(stored.label(serialOf(unit)), "Стенд 5");
}

TEST_F(UnitsViewWindow, LeaveNoticeNamesBothUnitsAndSaysWhetherEditsWereLost)
{
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited" : "not edited");
        const int a = plugQuiet();
        const int b = plugQuiet();
        startWindow();
        ASSERT_TRUE(driver->waitForFullRead(0));
        if (edited)
            driver->type(23, "901");
        VD_Unplug(a);
        settle();
        ASSERT_TRUE(QTest::qWaitFor([&] { return notice() != nullptr; }, kWaitMs));
        const QString text = notice()->text();
        EXPECT_TRUE(text.contains(QStringLiteral("«%1, порт 1-%2» отсоединено").arg(serialOf(a)).arg(a)))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Теперь активно: «%1").arg(serialOf(b)))) << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("Изменённые настройки не были записаны.")), edited) << text.toStdString();
        EXPECT_FALSE(notice()->isModal());
        EXPECT_TRUE(boxes.boxes.empty());
        stopWindow();
        VD_Reset();
    }
}

// Active units leaving one after another (a tray unplugged) share one
// notice: it counts them and names the last ones, and the unit now active.
TEST_F(UnitsViewWindow, UnitsLeavingOneAfterAnotherShareOneNotice)
{
    QList<int> units;
    for (int k = 0; k < 8; ++k)
        units << plugQuiet();
    startWindow();
    ASSERT_TRUE(driver->waitForFullRead(0));
    const auto activeSerial = [this] {
        for (const UnitInfo &unit : window->units().units())
            if (unit.active)
                return unit.serial;
        return QString();
    };
    const auto activeDevice = [&] { return activeSerial().mid(QStringLiteral("VK40R-").size()).toInt(); };
    QStringList left;
    for (int k = 0; k < 7; ++k) {
        const int unit = activeDevice();
        left << serialOf(unit);
        VD_Unplug(unit);
        settle();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return notice() && notice()->text().contains(QStringLiteral("«%1, порт").arg(serialOf(unit)));
        }, kWaitMs)) << k;
    }
    EXPECT_EQ(window->findChildren<QMessageBox *>(QStringLiteral("unitLeftNotice")).size(), 1);
    const QString text = notice()->text();
    EXPECT_TRUE(text.startsWith("Отсоединено устройств: 7, последние:\n")) << text.toStdString();
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(text.contains(QStringLiteral("«%1, порт").arg(left[k])), k >= 2) << k << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nТеперь активно: «%1, порт").arg(activeSerial())))
        << text.toStdString();

    // Closed, the next unit that leaves has a notice of its own.
    notice()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice() == nullptr; }, kWaitMs));
    const int last = activeDevice();
    VD_Unplug(last);
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice() != nullptr; }, kWaitMs));
    EXPECT_EQ(notice()->text(), QStringLiteral("Устройство «%1, порт 1-%2» отсоединено.\nДругих устройств нет.")
                                    .arg(serialOf(last)).arg(last));
}

TEST_F(UnitsViewWindow, BatchWithMixedResultsShowsEachUnitsOwn)
{
    QList<int> units;
    for (int k = 0; k < 4; ++k)
        units << plugQuiet();
    const int refusing = units[1];
    const int leaving = units[2];
    VD_RefuseWritesOf(refusing, 3);
    startWindow();
    ASSERT_TRUE(driver->waitForFullRead(0));
    openView();
    // Once the view has read every unit.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (int unit : units)
            if (cell(serialOf(unit), ModbusAddress).isEmpty())
                return false;
        return true;
    }, kWaitMs));
    VD_UnplugAfterSends(leaving, 5);  // the read before (3), then two writes

    RegisterValues values;
    for (const RegisterInfo &info : registerMap())
        if (info.writable)
            values.insert(info.number, info.isList() ? info.itemValue(0) : info.minimum);
    values[1] = 42;
    const QString file = folder.filePath("bench.json");
    ASSERT_TRUE(settingsfile::writeFile(file, settingsfile::format(values, QDateTime::currentDateTimeUtc(), "t")).isEmpty());
    ASSERT_TRUE(view->applyFile(file, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isBusy(); }, kWaitMs));
    // The table is laid out once the events at hand are done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !table().findItems("запись…", Qt::MatchExactly).size(); }, kWaitMs));

    for (int unit : {units[0], units[3]}) {
        EXPECT_EQ(cell(serialOf(unit), LastWrite), "записано и проверено");
        EXPECT_EQ(VD_GetRegister(unit, 1), 42);
    }
    EXPECT_TRUE(cell(serialOf(refusing), LastWrite).startsWith("отклонено: «")) << cell(serialOf(refusing), LastWrite).toStdString();
    EXPECT_TRUE(cell(serialOf(refusing), LastWrite).endsWith(", код 3"));
    EXPECT_NE(VD_GetRegister(refusing, 1), 42);
    // The unit that left keeps its row, with its result, until the next run.
    EXPECT_EQ(cell(serialOf(leaving), State), "отсоединено");
    EXPECT_EQ(cell(serialOf(leaving), LastWrite), "отсоединено");
    EXPECT_EQ(view->findChild<QLabel *>("batchProgress")->text(), "Записано и проверено: 2, не удалось: 2, всего: 4");
    // The user's unit stays the one shown, and nothing was asked.
    EXPECT_EQ(driver->statusText(), QStringLiteral("USB: Active Device:3EB, ProductID: 6127,"));
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.texts().join(" | ").toStdString();
}

} // namespace
