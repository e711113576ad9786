/*
 * Checks the static shape of the TMainForm window without any device: each register number reaches
 * its control through the "tag" property and FindControlByTag, SetRegisterHints and ClearControls
 * act on exactly those controls, and the lists, captions, fonts, tabs and geometry hold fixed
 * values. One test drives Apply's enabling through keystrokes and code changes. Each test gets a
 * freshly built form from the fixture, and main creates the QApplication that every widget needs
 * before any test runs.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <vector>

#include "ui/mainunit.h"
#include "ui_mainunit.h"

namespace {

// One register's binding: its tag number, the control's object name, its exact widget class and
// the title of the group box directly around it.
struct RegisterControl {
    int tag;
    const char *name;
    const QMetaObject *kind;
    const char *group;  // caption of the group box holding the control
};

// Seventeen registers, listed in screen order rather than by tag. "Скорость, кбит/с" appears
// twice, once for Modbus and once for CAN, so a group title alone does not pick out one box.
const RegisterControl kRegisters[] = {
    {1, "EditIP1", &QLineEdit::staticMetaObject, "Адрес устройства"},
    {2, "ComboModbus", &QComboBox::staticMetaObject, "Скорость, кбит/с"},
    {4, "ComboParity", &QComboBox::staticMetaObject, "Четность"},
    {5, "ComboStop", &QComboBox::staticMetaObject, "Стоповые биты"},
    {23, "Edit11", &QLineEdit::staticMetaObject, "Таймаут, мс"},
    {25, "EditCANAddr", &QLineEdit::staticMetaObject, "Адрес"},
    {24, "Edit1", &QLineEdit::staticMetaObject, "Сетка"},
    {26, "Edit2", &QLineEdit::staticMetaObject, "Адрес абонента"},
    {27, "ComboCANSpeed", &QComboBox::staticMetaObject, "Скорость, кбит/с"},
    {28, "Edit3", &QLineEdit::staticMetaObject, "Tconnect cfg, ms"},
    {29, "Edit10", &QLineEdit::staticMetaObject, "Tconnect sts, ms"},
    {6, "Edit4", &QLineEdit::staticMetaObject, "Время ожидания ответа, мс"},
    {30, "Edit5", &QLineEdit::staticMetaObject, "CAN"},
    {31, "Edit6", &QLineEdit::staticMetaObject, "CAN"},
    {34, "Edit7", &QLineEdit::staticMetaObject, "CAN"},
    {32, "Edit8", &QLineEdit::staticMetaObject, "CAN"},
    {33, "Edit9", &QLineEdit::staticMetaObject, "CAN"},
};

// QVariant::toInt gives 0 for a missing property, so 0 means "no tag", and no register can use tag
// 0.
int TagOf(const QObject *object)
{
    return object->property("tag").toInt();
}

// gtest builds a new fixture for each test, so no state carries over between tests.
class Window : public ::testing::Test {
protected:
    TMainForm form;
    // Bound after form because members are initialised in declaration order; moving this line
    // above form would dereference form.ui before it exists.
    Ui::TMainForm &ui = *form.ui;

    // findChild searches all descendants; it returns null when the name is missing or the object
    // is not a T.
    template <class T>
    T *Named(const char *name) { return form.findChild<T *>(QString::fromLatin1(name)); }
};

TEST_F(Window, EveryRegisterFindsItsControl)
{
    for (const RegisterControl &reg : kRegisters) {
        SCOPED_TRACE(reg.name);
        QWidget *control = form.FindControlByTag(reg.tag);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->objectName(), reg.name);
        // Compares exact meta-objects, so a subclass of QLineEdit or QComboBox would fail here
        // where qobject_cast would pass.
        EXPECT_EQ(control->metaObject(), reg.kind);
        // The control must sit directly in a QGroupBox; an extra container in between makes this
        // null.
        auto *group = qobject_cast<QGroupBox *>(control->parentWidget());
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->title(), QString::fromUtf8(reg.group));
    }
}

TEST_F(Window, RegistersWithoutATagFindNothing)
{
    // 0 (untagged) and numbers right next to the table's tags, such as 3 between 2 and 4, or 35
    // just past 34; none of them may reach a control.
    for (int tag : {0, 3, 7, 18, 19, 20, 21, 22, 35})
        EXPECT_EQ(form.FindControlByTag(tag), nullptr) << tag;
}

TEST_F(Window, OnlyRegisterControlsCarryTagsAndNoneShares)
{
    std::vector<int> expected, found;
    for (const RegisterControl &reg : kRegisters)
        expected.push_back(reg.tag);
    // Scans every descendant QObject, including layouts and actions, so a stray tag anywhere shows
    // up as an extra entry.
    for (const QObject *object : form.findChildren<QObject *>())
        if (TagOf(object) != 0)
            found.push_back(TagOf(object));
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    // Once sorted, two equal neighbours would mean two objects share one tag.
    EXPECT_EQ(std::adjacent_find(found.begin(), found.end()), found.end());
}

TEST_F(Window, HintsNameTheRegister)
{
    form.SetRegisterHints();
    for (const RegisterControl &reg : kRegisters)
        EXPECT_EQ(form.FindControlByTag(reg.tag)->toolTip(), QString::asprintf(" (R%d) ", reg.tag))
            << reg.name;
    EXPECT_EQ(ui.Edit11->toolTip(), " (R23) ");
    EXPECT_EQ(ui.Edit5->toolTip(), " (R30) ");

    // Widgets with no register keep tag 0 and get no "(R" hint, and Apply keeps its own
    // design-time tooltip.
    const QWidget *unbound[] = {ui.LabelStatusExch, ui.EditModBusCount, ui.Button1, ui.ApplyButton};
    for (const QWidget *control : unbound) {
        EXPECT_EQ(TagOf(control), 0) << control->objectName().toStdString();
        EXPECT_FALSE(control->toolTip().contains("(R")) << control->objectName().toStdString();
    }
    EXPECT_EQ(ui.ApplyButton->toolTip(), "Принять изменения");
}

TEST_F(Window, ClearControlsLeavesNoDesignTimeText)
{
    form.ClearControls();
    for (const QLineEdit *edit : form.findChildren<QLineEdit *>())
        EXPECT_EQ(edit->text(), "") << edit->objectName().toStdString();
    for (const QComboBox *list : form.findChildren<QComboBox *>()) {
        // -1 means no item is selected, which is why currentText is empty as well.
        EXPECT_EQ(list->currentIndex(), -1) << list->objectName().toStdString();
        EXPECT_EQ(list->currentText(), "") << list->objectName().toStdString();
    }
    EXPECT_EQ(ui.LabelStatusExch->text(), "");
}

TEST_F(Window, ListsHoldTheirItemsAndTakeNoFreeText)
{
    const struct {
        const char *name;
        QStringList items;
    } lists[] = {
        {"ComboModbus", {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}},
        {"ComboParity", {"чет", "нечет", "нет"}},
        {"ComboStop", {"1", "2"}},
        {"ComboCANSpeed", {"100", "125", "250", "500", "1000"}},
    };
    for (const auto &list : lists) {
        auto *combo = Named<QComboBox>(list.name);
        ASSERT_NE(combo, nullptr) << list.name;
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        EXPECT_EQ(items, list.items) << list.name;
        // A non-editable list accepts only its own items, so the index read from the device always
        // maps onto this fixed order.
        EXPECT_FALSE(combo->isEditable()) << list.name;
    }
}

// Apply follows the user's changes; selections by code and live values do not count.
TEST_F(Window, ChangesEnableApply)
{
    for (const RegisterControl &reg : kRegisters) {
        SCOPED_TRACE(reg.name);
        QWidget *control = form.FindControlByTag(reg.tag);
        // Reset for each control, so a change made to the previous control cannot make this check
        // pass.
        ui.ApplyButton->setEnabled(false);
        if (auto *list = qobject_cast<QComboBox *>(control)) {
            // Selecting by code must leave Apply off; only the user's choice counts.
            list->setCurrentIndex(0);
            EXPECT_FALSE(ui.ApplyButton->isEnabled()) << "selection by code";
            // A Down key on a closed list moves from item 0 to item 1, which is a user choice.
            QTest::keyClick(list, Qt::Key_Down);
            EXPECT_EQ(list->currentIndex(), 1);
            EXPECT_TRUE(ui.ApplyButton->isEnabled()) << "user's choice";
            continue;
        }
        auto *edit = qobject_cast<QLineEdit *>(control);
        ASSERT_NE(edit, nullptr);
        edit->clear();
        // clear() may already have enabled Apply, so it is switched off again before typing.
        ui.ApplyButton->setEnabled(false);
        // Read-only edits show live values; writing them from code must never offer Apply.
        if (edit->isReadOnly()) {
            edit->setText("7");
            EXPECT_FALSE(ui.ApplyButton->isEnabled()) << "live value";
            continue;
        }
        QTest::keyClicks(edit, "12");
        EXPECT_EQ(edit->text(), "12");
        EXPECT_TRUE(ui.ApplyButton->isEnabled()) << "typed";
        ui.ApplyButton->setEnabled(false);
        edit->setText("12");
        EXPECT_FALSE(ui.ApplyButton->isEnabled()) << "same text again";
        edit->setText("13");
        EXPECT_TRUE(ui.ApplyButton->isEnabled()) << "text by code";
    }
}

TEST_F(Window, LiveValuesAreReadOnlyPanelsWithTheirLabels)
{
    const struct {
        const char *label;
        const char *text;
        const char *edit;
    } rows[] = {
        {"Label1", "Ошибки шины . . . . . . . . . . . . .", "Edit5"},
        {"Label2", "Ошибки передачи . . . . . . . . .", "Edit6"},
        {"Label3", "Ошибки приема . . . . . . . . . . .", "Edit7"},
        {"Label4", "Тест записи . . . . . . . . . . . . . . .", "Edit8"},
        {"Label5", "Тест чтения . . . . . . . . . . . . . . .", "Edit9"},
        {"Label6", "Статус обмена ......... . . . . . . . . . . .", "LabelStatusExch"},
        {"Label7", "Счетчик посылок  . . . . . . .", "EditModBusCount"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        auto *label = Named<QLabel>(row.label);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(row.text));
        EXPECT_FALSE(label->font().bold());
        auto *value = Named<QWidget>(row.edit);
        ASSERT_NE(value, nullptr);
        // Each caption and its value must share a parent, so they sit in the same group box.
        EXPECT_EQ(value->parentWidget(), label->parentWidget());
        // Values in line edits are read-only and plain, with the arrow cursor. The status value is
        // not a line edit and shows in its group's bold font.
        if (auto *edit = qobject_cast<QLineEdit *>(value)) {
            EXPECT_TRUE(edit->isReadOnly());
            EXPECT_FALSE(edit->font().bold());
            EXPECT_EQ(edit->cursor().shape(), Qt::ArrowCursor);
        } else {
            EXPECT_TRUE(value->font().bold()) << "status in the group's font";
        }
    }
    EXPECT_EQ(ui.CANGroup->title(), "CAN");
    EXPECT_EQ(ui.GroupBox3->title(), "ModBus");
    // The groups are bold while their labels are not, so each label overrides the group's font.
    EXPECT_TRUE(ui.CANGroup->font().bold());
    EXPECT_TRUE(ui.GroupBox3->font().bold());
    EXPECT_EQ(ui.EditModBusCount->width(), 70);
}

TEST_F(Window, CaptionTabsAndStatusStrip)
{
    EXPECT_EQ(form.windowTitle(), "VK40RConfig");
    EXPECT_EQ(form.font().family(), "Microsoft Sans Serif");
    EXPECT_EQ(form.font().pixelSize(), 12);
    EXPECT_EQ(ui.StatusGroupBox->font().pixelSize(), 11);
    // The status strip's title starts as its own object name until SetStatusText replaces it.
    EXPECT_EQ(ui.StatusGroupBox->title(), "StatusGroupBox");
    form.SetStatusText("Устройство не подключено");
    EXPECT_EQ(ui.StatusGroupBox->title(), "Устройство не подключено");

    const QStringList pages = {"TabRTU", "TabCAN", "TabCANInd"};
    const QStringList titles = {"Modbus", "CAN", "Индикация"};
    ASSERT_EQ(ui.PageControl->count(), 3);
    // Tab order matters: pages and titles are matched by index.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ui.PageControl->widget(i)->objectName(), pages[i]);
        EXPECT_EQ(ui.PageControl->tabText(i), titles[i]);
    }
    EXPECT_EQ(ui.PageControl->currentIndex(), 0);
}

TEST_F(Window, FixedGeometry)
{
    EXPECT_EQ(form.size(), QSize(238, 458));
    // Equal minimum and maximum sizes fix the window's size.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);

    const struct {
        const QWidget *widget;
        QRect expected;
    } boxes[] = {
        {ui.PageControl, {0, 0, 238, 382}},
        {ui.Button1, {19, 388, 90, 29}},
        {ui.ApplyButton, {129, 388, 90, 29}},
        {ui.StatusGroupBox, {0, 445, 238, 13}},
    };
    for (const auto &box : boxes)
        EXPECT_EQ(box.widget->geometry(), box.expected) << box.widget->objectName().toStdString();

    // The CAN group's value fields are skipped. In every other group the box must be 50 pixels
    // high, lists 60 to 80 pixels wide and edits 43 to 48.
    for (const RegisterControl &reg : kRegisters) {
        const QWidget *control = form.FindControlByTag(reg.tag);
        const QWidget *group = control->parentWidget();
        if (group == ui.CANGroup)
            continue;
        EXPECT_EQ(group->height(), 50) << reg.name;
        const auto [low, high] = reg.kind == &QComboBox::staticMetaObject ? std::pair{60, 80} : std::pair{43, 48};
        EXPECT_GE(control->width(), low) << reg.name;
        EXPECT_LE(control->width(), high) << reg.name;
    }
}

TEST_F(Window, TabTitlesFitWithoutScrolling)
{
    // Tab rectangles and scroll arrows are laid out only once the window is shown and exposed.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QTabBar *bar = ui.PageControl->tabBar();
    for (int i = 0; i < bar->count(); ++i) {
        // tabRect is in the tab bar's coordinates; moving it by the bar's position gives
        // PageControl coordinates.
        const QRect tab = bar->tabRect(i).translated(bar->pos());
        EXPECT_TRUE(ui.PageControl->rect().contains(tab)) << i;
        EXPECT_GT(tab.width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i))) << i;
    }
    // QTabBar's scroll arrows are QToolButton children; if all of them are hidden, every tab fits.
    for (const QToolButton *arrow : bar->findChildren<QToolButton *>())
        EXPECT_FALSE(arrow->isVisible());
}

TEST_F(Window, ButtonsTimerAndAction)
{
    EXPECT_EQ(ui.Button1->text(), "Соединение");
    EXPECT_EQ(ui.ConnectionAction->text(), "Соединение");
    EXPECT_EQ(ui.ApplyButton->text(), "Применить");
    QSignalSpy triggered(ui.ConnectionAction, &QAction::triggered);
    QTest::mouseClick(ui.Button1, Qt::LeftButton);
    // The button is wired to the action, so one click fires it exactly once.
    EXPECT_EQ(triggered.count(), 1);

    ASSERT_NE(form.Timer, nullptr);
    EXPECT_EQ(form.Timer->interval(), 500);
    EXPECT_FALSE(form.Timer->isSingleShot());
    // A freshly built form has a repeating 500 ms timer that is not yet running.
    EXPECT_FALSE(form.Timer->isActive());
}

TEST_F(Window, CanSpeedListDropsDownOnTyping)
{
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The CAN page must be current so that its list is visible and takes keys.
    ui.PageControl->setCurrentWidget(ui.TabCAN);
    // Typing "2" jumps to the first item starting with 2; of 100, 125, 250, 500 and 1000 that is
    // "250".
    QTest::keyClick(ui.ComboCANSpeed, Qt::Key_2);
    EXPECT_EQ(ui.ComboCANSpeed->currentText(), "250");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui.ComboCANSpeed->view()->isVisible(); }));
    // Closes the popup so that it does not outlive the test.
    ui.ComboCANSpeed->hidePopup();
}

}  // namespace

// InitGoogleTest takes gtest's own flags out of argv before QApplication sees it.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // A listing run executes no test bodies, so no QApplication is created for it.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // Must exist before any fixture builds a TMainForm widget.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
