// The window's side of unit identity, on the virtual module linked in: the
// status strip's tooltip, choosing the unit from the menu and its memory
// across starts, and what the strip says of a unit that cannot be opened.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>

#include "device/accessadvice.h"
#include "device/driverlibrary.h"
#include "modules/core/status.h"
#include "ui/mainwindow.h"
#include "ui/messagebox.h"
#include "ui/unitchooser.h"
#include "testsupport.h"
#include "vdcontrol.h"

namespace {

const QString kActiveText = QStringLiteral("USB: Active Device:3EB, ProductID: 6127,");

class WindowUnits : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        QSettings().clear();
        VD_Reset();
        ASSERT_TRUE(bindDriverLibrary(m_library).ok());
        setMessageBoxHook([this](const MessageBoxRequest &box) { m_boxes.append(box); });
    }

    void TearDown() override
    {
        m_window.reset();
        setMessageBoxHook({});
        unloadDriverLibrary(m_library);
        VD_Reset();
    }

    void startWindow()
    {
        m_window = std::make_unique<MainWindow>(m_library);
        m_chooser = m_window->findChild<UnitChooser *>();
        ASSERT_NE(m_chooser, nullptr);
        m_window->start();
        VD_WaitIdle();
    }

    static int plug(const char *serial, const char *busPath, std::uint16_t modbusAddress)
    {
        const int id = VD_PlugIdentified(serial, busPath);
        VD_SetLive(id, 0);
        VD_SetRegister(id, 1, modbusAddress);
        return id;
    }

    QGroupBox *strip() const { return m_window->statusStrip(); }
    QString shownAddress() const
    {
        return qobject_cast<QLineEdit *>(m_window->controlForRegister(1))->text();
    }
    bool showsAddress(int address) const { return shownAddress() == QString::number(address); }

    // The unit menu as the user opens it: its items' texts, checked ones marked "✓ ".
    QStringList menuItems() const
    {
        QMenu *menu = m_chooser->menu();
        emit menu->aboutToShow();
        QStringList texts;
        for (QAction *item : menu->actions())
            if (!item->isSeparator())
                texts << (item->isChecked() ? QStringLiteral("✓ ") : QString()) + item->text();
        return texts;
    }
    void pick(int index)
    {
        QMenu *menu = m_chooser->menu();
        emit menu->aboutToShow();
        menu->actions().at(index)->trigger();
    }

    QTemporaryDir m_settingsDir;
    DriverLibrary m_library;
    QList<MessageBoxRequest> m_boxes;
    std::unique_ptr<MainWindow> m_window;
    UnitChooser *m_chooser = nullptr;
};

TEST_F(WindowUnits, StripKeepsItsTextAndNamesTheUnitInItsTooltip)
{
    plug("VK40R-0001", "1-1", 5);
    startWindow();
    ASSERT_TRUE(pumpUntil([&] { return showsAddress(5); }));
    EXPECT_EQ(strip()->title(), kActiveText);
    EXPECT_EQ(strip()->toolTip(), QStringLiteral("Серийный номер: VK40R-0001\nПорт USB: 1-1"));
    EXPECT_TRUE(m_window->actions().contains(m_chooser->menu()->menuAction()));
    EXPECT_EQ(m_chooser->menu()->title(), QStringLiteral("Устройство"));
    EXPECT_EQ(m_window->contextMenuPolicy(), Qt::ActionsContextMenu);

    plug("", "1-2", 6);
    VD_WaitIdle();
    ASSERT_TRUE(pumpUntil([&] { return m_window->units().units().size() == 2 && strip()->toolTip().contains("из 2"); }));
    EXPECT_EQ(strip()->toolTip(), QStringLiteral("Серийный номер: VK40R-0001\nПорт USB: 1-1\n"
                                                 "Устройство 1 из 2; щелчок — выбрать другое"));
    EXPECT_EQ(menuItems(), QStringList({"✓ VK40R-0001, порт 1-1", "без серийного номера, порт 1-2"}));
    EXPECT_TRUE(m_boxes.isEmpty());
}

// The user's pick: the window blanks, reads the picked unit, keeps it when
// another arrives, and the serial number is remembered.
TEST_F(WindowUnits, PickedUnitIsReadKeptAndRemembered)
{
    plug("VK40R-0001", "1-1", 5);
    plug("VK40R-0002", "1-2", 7);
    startWindow();
    ASSERT_TRUE(pumpUntil([&] { return showsAddress(5); }));
    pick(1);
    ASSERT_TRUE(pumpUntil([&] { return showsAddress(7); }));
    EXPECT_EQ(strip()->toolTip().section('\n', 0, 1), QStringLiteral("Серийный номер: VK40R-0002\nПорт USB: 1-2"));
    EXPECT_EQ(QSettings().value(UnitChooser::kSerialKey).toString(), QStringLiteral("VK40R-0002"));
    EXPECT_EQ(menuItems(), QStringList({"VK40R-0001, порт 1-1", "✓ VK40R-0002, порт 1-2"}));

    plug("VK40R-0003", "1-3", 9);
    VD_WaitIdle();
    ASSERT_TRUE(pumpUntil([&] { return m_window->units().units().size() == 3; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(showsAddress(7));
    EXPECT_EQ(menuItems().at(1), QStringLiteral("✓ VK40R-0002, порт 1-2"));
    EXPECT_TRUE(m_boxes.isEmpty());
}

// The serial number remembered from the last run: its unit becomes active
// when it arrives, whether before the start or after it; a pick made since
// wins over it.
TEST_F(WindowUnits, RememberedUnitIsPreferredAtTheNextStart)
{
    struct Case {
        const char *name;
        bool plugBeforeStart;
        bool userPicksFirst;
        int expectedAddress;
    };
    const Case cases[] = {
        {"there at start", true, false, 7},
        {"arrives later", false, false, 7},
        {"user picked another meanwhile", false, true, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VD_Reset();
        QSettings().setValue(UnitChooser::kSerialKey, QStringLiteral("VK40R-0002"));
        plug("VK40R-0001", "1-1", 5);
        plug("VK40R-0009", "1-9", 3);
        if (c.plugBeforeStart)
            plug("VK40R-0002", "1-2", 7);
        startWindow();
        if (c.userPicksFirst) {
            ASSERT_TRUE(pumpUntil([&] { return showsAddress(5); }));
            pick(1);
            ASSERT_TRUE(pumpUntil([&] { return showsAddress(3); }));
            pick(0);
        }
        if (!c.plugBeforeStart)
            plug("VK40R-0002", "1-2", 7);
        VD_WaitIdle();
        ASSERT_TRUE(pumpUntil([&] { return m_window->units().units().size() == 3; }));
        ASSERT_TRUE(pumpUntil([&] { return showsAddress(c.expectedAddress); })) << shownAddress().toStdString();
        m_window.reset();
    }
}

// No unit open, but the module saw one it could not open: the strip says
// why, and its tooltip and the menu give the fix.
TEST_F(WindowUnits, StripSaysWhyAUnitCannotBeOpened)
{
    startWindow();
    EXPECT_EQ(strip()->title(), QStringLiteral("Устройство не подключено"));
    const QString command = udevRuleCommand();
    struct Case {
        std::uint32_t status;
        const char *devNode;
        QString title;
        QString fix;
    };
    // The device node does not fit the strip's 238 px: the tooltip has it.
    const Case cases[] = {
        {wdcore::kStatusAccessDenied, "/dev/bus/usb/001/005", "Нет доступа к устройству 1-1", command},
        {wdcore::kStatusBusy, "/dev/bus/usb/001/005", "Устройство 1-1 занято другой программой",
         "Закройте программу"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        VD_AddUnopened(c.status, "1-1", c.devNode);
        m_chooser->checkAccess();
        EXPECT_EQ(strip()->title(), c.title);
        const QString line = accessAdvice({c.status, "1-1", c.devNode}, m_library, command).problem;
        EXPECT_TRUE(strip()->toolTip().startsWith(line + "\n")) << strip()->toolTip().toStdString();
        EXPECT_TRUE(strip()->toolTip().contains(c.fix)) << strip()->toolTip().toStdString();
        EXPECT_EQ(menuItems(), QStringList{line});
        // The item shows the whole advice in a box.
        pick(0);
        ASSERT_EQ(m_boxes.size(), 1);
        EXPECT_TRUE(m_boxes[0].text.contains(c.fix));
        m_boxes.clear();
        VD_ClearUnopened();
        m_chooser->checkAccess();
        EXPECT_EQ(strip()->title(), QStringLiteral("Устройство не подключено"));
        EXPECT_TRUE(strip()->toolTip().isEmpty());
    }
    // The timer looks by itself while no unit is active.
    auto *timer = m_chooser->findChild<QTimer *>(QStringLiteral("accessTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    VD_AddUnopened(wdcore::kStatusAccessDenied, "1-1", "");
    ASSERT_TRUE(pumpUntil([&] { return strip()->title() == QStringLiteral("Нет доступа к устройству 1-1"); }));

    // Once a unit is open the strip names it, and the timer rests.
    plug("VK40R-0001", "1-2", 5);
    VD_WaitIdle();
    ASSERT_TRUE(pumpUntil([&] { return showsAddress(5); }));
    EXPECT_EQ(strip()->title(), kActiveText);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(strip()->toolTip(), QStringLiteral("Серийный номер: VK40R-0001\nПорт USB: 1-2"));
    // The unit that could not be opened is still in the menu, after the open one.
    EXPECT_EQ(menuItems(), QStringList({"✓ VK40R-0001, порт 1-2", "Нет доступа к устройству 1-1"}));
    EXPECT_TRUE(m_boxes.isEmpty());
}

// A refused WDU_Init: the fixed first line, then the module's status text and code.
TEST_F(WindowUnits, RefusedDriverInitGivesTheModulesStatus)
{
    VD_FailInit(wdcore::kStatusIoError);
    startWindow();
    ASSERT_EQ(m_boxes.size(), 1);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("Невозможно инициализировать USB драйвер\n%1 (0x5d000006)")
                                   .arg(m_library.statusText(wdcore::kStatusIoError)));
    EXPECT_EQ(m_window->units().initStatus(), wdcore::kStatusIoError);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
