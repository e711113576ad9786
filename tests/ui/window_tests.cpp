// Layout and binding of the window: tabs, captions, list items, register tags
// and which control the user may change. No module is bound and the window
// never starts: these hold before any unit is seen.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QKeySequence>
#include <QRegularExpression>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <vector>

#include "device/driverlibrary.h"
#include "device/registermap.h"
#include "ui/mainwindow.h"
#include "ui/statusstriptext.h"

namespace {

// A text as shown: the mnemonic's marker is drawn as an underline.
QString shownText(QString text)
{
    // Each "&" and the character after it become that character alone, so "&Modbus" gives "Modbus"
    // and a doubled "&&" gives one "&".
    return text.replace(QRegularExpression(QStringLiteral("&(.)")), QStringLiteral("\\1"));
}

// One expected binding: the number passed to controlForRegister, the control's object name, its
// exact class as a meta-object pointer (a subclass would not compare equal), and its group box
// caption.
struct RegisterControl {
    int tag;
    const char *name;
    const QMetaObject *kind;
    const char *group;  // caption of the group box holding the control
};

// Seventeen tagged controls; the tag test compares this list with every tagged object in the
// window, so a tag added to the form needs a row here. Row order is free, since that test sorts
// both sides. Rows captioned "CAN" sit in the counters group, which FixedGeometry skips.
const RegisterControl kRegisters[] = {
    {1, "modbusAddressEdit", &QLineEdit::staticMetaObject, "Адрес устройства"},
    {2, "modbusBaudRateCombo", &QComboBox::staticMetaObject, "Скорость, кбит/с"},
    {4, "parityCombo", &QComboBox::staticMetaObject, "Четность"},
    {5, "stopBitsCombo", &QComboBox::staticMetaObject, "Стоповые биты"},
    {23, "modbusTimeoutEdit", &QLineEdit::staticMetaObject, "Таймаут, мс"},
    {25, "canAddressEdit", &QLineEdit::staticMetaObject, "Адрес"},
    {24, "canNetworkEdit", &QLineEdit::staticMetaObject, "Сетка"},
    {26, "subscriberAddressEdit", &QLineEdit::staticMetaObject, "Адрес абонента"},
    {27, "canSpeedCombo", &QComboBox::staticMetaObject, "Скорость, кбит/с"},
    {28, "connectCfgTimeEdit", &QLineEdit::staticMetaObject, "Tconnect cfg, ms"},
    {29, "connectStsTimeEdit", &QLineEdit::staticMetaObject, "Tconnect sts, ms"},
    {6, "answerTimeoutEdit", &QLineEdit::staticMetaObject, "Время ожидания ответа, мс"},
    {30, "busErrorsEdit", &QLineEdit::staticMetaObject, "CAN"},
    {31, "txErrorsEdit", &QLineEdit::staticMetaObject, "CAN"},
    {34, "rxErrorsEdit", &QLineEdit::staticMetaObject, "CAN"},
    {32, "writeTestEdit", &QLineEdit::staticMetaObject, "CAN"},
    {33, "readTestEdit", &QLineEdit::staticMetaObject, "CAN"},
};

// An object without a "tag" property yields an invalid QVariant and so 0, which these tests read
// as untagged; 0 therefore never names a register.
int tagOf(const QObject *object)
{
    return object->property("tag").toInt();
}

// A fresh window per test, over a library that is never bound, so each check sees the form as
// built. library is declared first and so constructed first, because window is given a reference
// to it.
class Window : public ::testing::Test {
protected:
    DriverLibrary library;  // never bound: the window is not started
    MainWindow window{library};

    template <class T>
    T *named(const char *name)
    {
        // The search is recursive over all descendants. A missing child records a non-fatal
        // failure naming it and returns null, which the caller must check before use.
        T *found = window.findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton *applyButton() { return named<QPushButton>("applyButton"); }
    QTabWidget *tabs() { return named<QTabWidget>("tabs"); }
};

// Each row must resolve to its named control of the exact class, sitting directly in a group box
// whose title is the row's caption.
TEST_F(Window, EveryRegisterFindsItsControl)
{
    for (const RegisterControl &reg : kRegisters) {
        SCOPED_TRACE(reg.name);
        QWidget *control = window.controlForRegister(reg.tag);
        // ASSERT leaves the whole test, not just this iteration, so the first missing control ends
        // the check.
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->objectName(), reg.name);
        EXPECT_EQ(control->metaObject(), reg.kind);
        auto *group = qobject_cast<QGroupBox *>(control->parentWidget());
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->title(), QString::fromUtf8(reg.group));
    }
}

// The register map and the form agree: each setting's caption is its group's
// title, each list holds the map's items, and the map knows every tag.
TEST_F(Window, RegisterMapDescribesTheForm)
{
    for (const RegisterInfo &info : registerMap()) {
        SCOPED_TRACE(info.key.toStdString());
        QWidget *control = window.controlForRegister(info.number);
        // A register that is neither a setting nor a counter must have no tagged control; counters
        // do have one, but their group title is not compared because several share one group.
        if (!info.isSetting() && info.kind != RegisterKind::Counter) {
            EXPECT_EQ(control, nullptr) << "shown by name, not by tag";
            continue;
        }
        ASSERT_NE(control, nullptr);
        if (info.isSetting()) {
            EXPECT_EQ(qobject_cast<QGroupBox *>(control->parentWidget())->title(), info.caption);
        }
        // A control is a combo box exactly when the map calls the register a list, and then its
        // items, in order, equal the map's items.
        auto *list = qobject_cast<QComboBox *>(control);
        EXPECT_EQ(list != nullptr, info.isList());
        if (list) {
            QStringList items;
            for (int i = 0; i < list->count(); ++i)
                items << list->itemText(i);
            EXPECT_EQ(items, info.items);
        }
    }
    // The reverse direction: any object with a nonzero tag must name a register the map knows. The
    // tag is narrowed to 16 bits first, so a tag of 65537 would look up register 1.
    for (const QObject *object : window.findChildren<QObject *>()) {
        if (tagOf(object) != 0) {
            EXPECT_NE(findRegister(static_cast<std::uint16_t>(tagOf(object))), nullptr) << tagOf(object);
        }
    }
}

TEST_F(Window, RegistersWithoutATagFindNothing)
{
    // Neither 0 nor the negatives nor 65536 fit a 16-bit register number as a tag; 3, 7, 18 to 22
    // and 35 lie between or beyond the tagged numbers.
    for (int tag : {-1, 0, 3, 7, 18, 19, 20, 21, 22, 35, 65536})
        EXPECT_EQ(window.controlForRegister(tag), nullptr) << tag;
}

TEST_F(Window, OnlyRegisterControlsCarryTagsAndNoneShares)
{
    std::vector<int> expected, found;
    for (const RegisterControl &reg : kRegisters)
        expected.push_back(reg.tag);
    for (const QObject *object : window.findChildren<QObject *>())
        if (tagOf(object) != 0)
            found.push_back(tagOf(object));
    // Sorting makes the comparison blind to order, so a missing or an extra tag shows as a
    // difference.
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    // After sorting, equal tags are neighbours, so adjacent_find reaching the end means no two
    // objects share a tag.
    EXPECT_EQ(std::adjacent_find(found.begin(), found.end()), found.end());
}

TEST_F(Window, ClearControlsLeavesNoDesignTimeText)
{
    // Every edit must be empty and every list left with no selection (index -1, empty text), so
    // design-time contents never look like a unit's readings.
    window.clearControls();
    for (const QLineEdit *edit : window.findChildren<QLineEdit *>())
        EXPECT_EQ(edit->text(), "") << edit->objectName().toStdString();
    for (const QComboBox *list : window.findChildren<QComboBox *>()) {
        EXPECT_EQ(list->currentIndex(), -1) << list->objectName().toStdString();
        EXPECT_EQ(list->currentText(), "") << list->objectName().toStdString();
    }
    EXPECT_EQ(named<QLabel>("exchangeStatusValue")->text(), "");
}

TEST_F(Window, ListsTakeNoFreeText)
{
    // A non-editable combo box accepts only its own items, so a list register cannot take a value
    // outside the map's items.
    for (const QComboBox *list : window.findChildren<QComboBox *>())
        EXPECT_FALSE(list->isEditable()) << list->objectName().toStdString();
}

// Apply follows the user's changes only: selections and texts set by code
// (what a read shows) do not count, and a field Apply never writes takes no keys.
TEST_F(Window, OnlyTheUsersChangesEnableApply)
{
    for (const RegisterControl &reg : kRegisters) {
        SCOPED_TRACE(reg.name);
        QWidget *control = window.controlForRegister(reg.tag);
        const RegisterInfo *info = findRegister(static_cast<std::uint16_t>(reg.tag));
        ASSERT_NE(info, nullptr);
        // Apply is disabled again before each control, so one control's result cannot carry over
        // to the next.
        applyButton()->setEnabled(false);
        if (auto *list = qobject_cast<QComboBox *>(control)) {
            // Moving from item 0 with the Down key, as a user would, must reach item 1 and enable
            // Apply; this needs each list to hold at least two items.
            list->setCurrentIndex(0);
            EXPECT_FALSE(applyButton()->isEnabled()) << "selection by code";
            QTest::keyClick(list, Qt::Key_Down);
            EXPECT_EQ(list->currentIndex(), 1);
            EXPECT_TRUE(applyButton()->isEnabled()) << "user's choice";
            continue;
        }
        auto *edit = qobject_cast<QLineEdit *>(control);
        ASSERT_NE(edit, nullptr);
        // clear and setText are changes by code; keyClicks types as the user. A read-only edit
        // ignores the typed "12" and keeps "7" with Apply off, while a writable one shows "712"
        // and turns Apply on.
        edit->clear();
        edit->setText("7");
        EXPECT_FALSE(applyButton()->isEnabled()) << "text by code";
        EXPECT_EQ(edit->isReadOnly(), !info->writable);
        QTest::keyClicks(edit, "12");
        EXPECT_EQ(edit->text(), info->writable ? "712" : "7");
        EXPECT_EQ(applyButton()->isEnabled(), info->writable) << "typed";
    }
}

// A field whose text is no valid value is marked as it is typed: a frame
// over its own (its size and style untouched) and the problem, with the
// allowed range, as its tooltip. Mended, it is as it was.
TEST_F(Window, InvalidTextIsMarkedAsItIsTyped)
{
    // Register 1 is the Modbus device address edit, range 1 to 247.
    auto *edit = qobject_cast<QLineEdit *>(window.controlForRegister(1));
    ASSERT_NE(edit, nullptr);
    // The spaces matter: a valid value must bring back this exact tooltip, while a marked field
    // shows the problem, a newline and the trimmed tooltip.
    edit->setToolTip(QStringLiteral(" (R1) "));  // as the started window has it
    // Taken before any typing; marking must never change it.
    const QSize sizeHint = edit->sizeHint();
    struct Case {
        const char *typed;
        const char *problem;  // empty: valid
    };
    // Invalid and valid texts alternate, so marking is checked both as it is set and as it is
    // cleared; 0 falls just below the range and 247 is its top, and a 0x-prefixed number is
    // accepted.
    const Case cases[] = {
        {"300", "«Адрес устройства»: 300 вне диапазона 1…247"},
        {"42", ""},
        {"abc", "«Адрес устройства»: «abc» не является целым числом, нужно 1…247"},
        {"0x10", ""},
        {"", "«Адрес устройства»: пусто, нужно число 1…247"},
        {"0", "«Адрес устройства»: 0 вне диапазона 1…247"},
        {"247", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        // The old text is erased by a key event, so even the erasing counts as the user's input;
        // for the empty case nothing is typed afterwards and the empty field is marked.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QString::fromUtf8(c.typed));
        const QString problem = QString::fromUtf8(c.problem);
        // The frame is a child widget of the edit found by object name; it must cover the edit's
        // whole rect, and no style sheet is used to mark it.
        const auto *frame = edit->findChild<QWidget *>(QStringLiteral("invalidFrame"));
        EXPECT_EQ(edit->property("invalidValue").toBool(), !problem.isEmpty());
        EXPECT_EQ(frame != nullptr, !problem.isEmpty());
        if (frame) {
            EXPECT_EQ(frame->geometry(), edit->rect());
        }
        EXPECT_EQ(edit->toolTip(), problem.isEmpty() ? QStringLiteral(" (R1) ") : problem + QStringLiteral("\n(R1)"));
        EXPECT_EQ(edit->styleSheet(), QString());
        EXPECT_EQ(edit->sizeHint(), sizeHint);
    }

    // What the window shows: blanked (no unit) is no mistake; a unit's value
    // out of range is one.
    window.clearControls();
    // A field left empty by clearControls is not marked, unlike the same empty text typed above.
    EXPECT_FALSE(edit->property("invalidValue").toBool());
    // Text set by code is still checked, so an out-of-range value read from a unit is marked even
    // though it does not enable Apply.
    edit->setText(QStringLiteral("300"));
    EXPECT_TRUE(edit->property("invalidValue").toBool());
    window.clearControls();
    EXPECT_FALSE(edit->property("invalidValue").toBool());
    // Clearing also drops the problem text and restores the tooltip with its spaces.
    EXPECT_EQ(edit->toolTip(), QStringLiteral(" (R1) "));
}

TEST_F(Window, LiveValuesAreReadOnlyPanelsWithTheirLabels)
{
    // Each row holds a caption label, its exact text with its dot leader, and the widget showing
    // the value.
    const struct {
        const char *label;
        const char *text;
        const char *value;
    } rows[] = {
        {"busErrorsLabel", "Ошибки шины . . . . . . . . . . . . .", "busErrorsEdit"},
        {"txErrorsLabel", "Ошибки передачи . . . . . . . . .", "txErrorsEdit"},
        {"rxErrorsLabel", "Ошибки приема . . . . . . . . . . .", "rxErrorsEdit"},
        {"writeTestLabel", "Тест записи . . . . . . . . . . . . . . .", "writeTestEdit"},
        {"readTestLabel", "Тест чтения . . . . . . . . . . . . . . .", "readTestEdit"},
        {"exchangeStatusLabel", "Статус обмена ......... . . . . . . . . . . .", "exchangeStatusValue"},
        {"packetCountLabel", "Счетчик посылок  . . . . . . .", "packetCountEdit"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        auto *label = named<QLabel>(row.label);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(row.text));
        EXPECT_FALSE(label->font().bold());
        auto *value = named<QWidget>(row.value);
        ASSERT_NE(value, nullptr);
        // The value must sit in the same parent as its caption, inside the same group box.
        EXPECT_EQ(value->parentWidget(), label->parentWidget());
        // Every value in the rows except exchangeStatusValue is a line edit: read-only, normal
        // weight and an arrow cursor instead of the text cursor; the status value is a bold label.
        if (auto *edit = qobject_cast<QLineEdit *>(value)) {
            EXPECT_TRUE(edit->isReadOnly());
            EXPECT_FALSE(edit->font().bold());
            EXPECT_EQ(edit->cursor().shape(), Qt::ArrowCursor);
        } else {
            EXPECT_TRUE(value->font().bold()) << "status in the group's font";
        }
    }
    auto *can = named<QGroupBox>("canCountersGroup");
    auto *modbus = named<QGroupBox>("modbusCountersGroup");
    EXPECT_EQ(can->title(), "CAN");
    EXPECT_EQ(modbus->title(), "ModBus");
    EXPECT_TRUE(can->font().bold());
    EXPECT_TRUE(modbus->font().bold());
    // The packet counter's edit has a fixed width of 70 px.
    EXPECT_EQ(named<QLineEdit>("packetCountEdit")->width(), 70);
}

TEST_F(Window, CaptionTabsAndFonts)
{
    EXPECT_EQ(window.windowTitle(), "VK40RConfig");
    // The design font's metric twin, named as it resolves.
    EXPECT_EQ(QFontInfo(window.font()).family(), "Liberation Sans");
    // pixelSize returns -1 for a font sized in points, so this also checks that the font is set in
    // pixels.
    EXPECT_EQ(window.font().pixelSize(), 12);
    // The strip's smaller text comes from the window's own font engine
    // (StatusStripWriting below), not from a font of another size.
    EXPECT_EQ(named<QGroupBox>("statusStrip")->font(), window.font());

    // Pages in order with their shown titles; shownText drops the mnemonic marker, and each title
    // must still have a mnemonic, which QKeySequence::mnemonic reports empty when there is no "&".
    const QStringList pages = {"modbusTab", "canTab", "indicationTab"};
    const QStringList titles = {"Modbus", "CAN", "Индикация"};
    ASSERT_EQ(tabs()->count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tabs()->widget(i)->objectName(), pages[i]);
        EXPECT_EQ(shownText(tabs()->tabText(i)), titles[i]);
        EXPECT_FALSE(QKeySequence::mnemonic(tabs()->tabText(i)).isEmpty()) << i;
    }
    // The window opens on the first tab.
    EXPECT_EQ(tabs()->currentIndex(), 0);
}

// The strip's text looks exactly as an 11 px font draws it, and measures the same.
TEST_F(Window, StatusStripWriting)
{
    QGroupBox *strip = named<QGroupBox>("statusStrip");
    // The expected picture is drawn with an ordinary painter and a copy of the window font set to
    // the strip's pixel size; the strip's writer must match it width for width and pixel for
    // pixel.
    QFont small = window.font();
    small.setPixelSize(StatusStripText::kPixelSize);
    const QFontMetrics metrics(small);
    const QString texts[] = {
        QStringLiteral("USB: Active Device:3EB, ProductID: 6127,"),
        QStringLiteral("Устройство не подключено"),
        QStringLiteral("Ошибка cоединения"),
        // Longer than the strip: cut at its edge.
        QStringLiteral("Нет доступа к устройству 1-1.4 (/dev/bus/usb/001/005): нужно правило udev"),
        // Kerning pairs, ligatures and signs.
        QStringLiteral("AV To Ty Te fi fl «№5» — Ёё Йй 0123456789 ×"),
        QString(),
    };
    for (const QString &text : texts) {
        // Widths must agree for every text, including the empty one, which measures 0.
        EXPECT_EQ(StatusStripText::of(strip).width(text), metrics.horizontalAdvance(text)) << text.toStdString();
        // Several heights check that vertical centring agrees too.
        for (int height : {12, 13, 14, 20}) {
            SCOPED_TRACE(text.toStdString() + " in " + std::to_string(height) + " px");
            QImage expected(238, height, QImage::Format_ARGB32_Premultiplied);
            expected.fill(Qt::white);
            // Both images start as the same white picture, so any pixel that differs comes from
            // the text.
            QImage drawn = expected;
            // The rect is inset 4 px on the left and 2 px on the right and reaches 1 px above the
            // top: for height 13 it runs from (4, -1) with width 232 and height 14.
            const QRect rect = expected.rect().adjusted(4, -1, -2, 0);
            {
                QPainter painter(&expected);
                painter.setFont(small);
                painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
            }
            {
                QPainter painter(&drawn);
                StatusStripText::of(strip).draw(painter, rect, text);
            }
            // QImage equality compares every pixel.
            EXPECT_TRUE(drawn == expected);
        }
    }
}

TEST_F(Window, FixedGeometry)
{
    // Minimum equal to maximum makes the size fixed, which goes with having no maximize button.
    EXPECT_EQ(window.size(), QSize(238, 458));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);

    // Positions within the parent: the buttons leave 19 px at each side and 20 px between them (19
    // + 90 + 20 + 90 + 19 = 238), and the strip's 13 px from y 445 end at the window's bottom,
    // 458.
    const struct {
        const char *name;
        QRect expected;
    } boxes[] = {
        {"tabs", {0, 0, 238, 382}},
        {"connectButton", {19, 388, 90, 29}},
        {"applyButton", {129, 388, 90, 29}},
        {"statusStrip", {0, 445, 238, 13}},
    };
    for (const auto &box : boxes)
        EXPECT_EQ(named<QWidget>(box.name)->geometry(), box.expected) << box.name;

    // The counters group is skipped: its five edits share one group whose height and widths differ
    // from the one-setting groups.
    const QWidget *counters = named<QWidget>("canCountersGroup");
    for (const RegisterControl &reg : kRegisters) {
        const QWidget *control = window.controlForRegister(reg.tag);
        const QWidget *group = control->parentWidget();
        if (group == counters)
            continue;
        EXPECT_EQ(group->height(), 50) << reg.name;
        // Lists must be 60 to 80 px wide and edits 43 to 48 px.
        const auto [low, high] = reg.kind == &QComboBox::staticMetaObject ? std::pair{60, 80} : std::pair{43, 48};
        EXPECT_GE(control->width(), low) << reg.name;
        EXPECT_LE(control->width(), high) << reg.name;
    }
}

TEST_F(Window, TabTitlesFitWithoutScrolling)
{
    // Tab rects are only laid out for real once the window is shown and exposed.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QTabBar *bar = tabs()->tabBar();
    for (int i = 0; i < bar->count(); ++i) {
        // tabRect is in the bar's coordinates; shifted by the bar's position it is in the tab
        // widget's, where it must fit whole and be wider than its text.
        const QRect tab = bar->tabRect(i).translated(bar->pos());
        EXPECT_TRUE(tabs()->rect().contains(tab)) << i;
        EXPECT_GT(tab.width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i))) << i;
    }
    // The tab bar's scroll arrows are tool buttons; none visible means the titles fit without
    // scrolling.
    for (const QToolButton *arrow : bar->findChildren<QToolButton *>())
        EXPECT_FALSE(arrow->isVisible());
}

TEST_F(Window, ButtonsTimerAndAction)
{
    // The button and the action share one text, and a click on the button must trigger the action
    // exactly once.
    auto *connect = named<QPushButton>("connectButton");
    auto *action = named<QAction>("connectAction");
    EXPECT_EQ(shownText(connect->text()), "Соединение");
    EXPECT_EQ(shownText(action->text()), "Соединение");
    EXPECT_EQ(shownText(applyButton()->text()), "Применить");
    // Alt and the underlined letter press them.
    EXPECT_EQ(QKeySequence::mnemonic(connect->text()), QKeySequence(Qt::ALT | Qt::Key(0x0421)));  // С
    EXPECT_EQ(QKeySequence::mnemonic(applyButton()->text()), QKeySequence(Qt::ALT | Qt::Key(0x041F)));  // П
    EXPECT_EQ(applyButton()->toolTip(), "Принять изменения");
    QSignalSpy triggered(action, &QAction::triggered);
    QTest::mouseClick(connect, Qt::LeftButton);
    EXPECT_EQ(triggered.count(), 1);

    // The poll timer repeats every 500 ms but is not running, as the window has not started.
    EXPECT_EQ(window.pollTimer().interval(), 500);
    EXPECT_FALSE(window.pollTimer().isSingleShot());
    EXPECT_FALSE(window.pollTimer().isActive());
}

TEST_F(Window, CanSpeedListDropsDownOnTyping)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    tabs()->setCurrentWidget(named<QWidget>("canTab"));
    auto *speed = named<QComboBox>("canSpeedCombo");
    // Typing "2" into the closed list selects the item beginning with it, "250", and the window
    // must then drop the list down.
    QTest::keyClick(speed, Qt::Key_2);
    EXPECT_EQ(speed->currentText(), "250");
    EXPECT_TRUE(QTest::qWaitFor([&] { return speed->view()->isVisible(); }));
    // The popup is closed so it does not outlive the test's window.
    speed->hidePopup();
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // When tests are only listed, RUN_ALL_TESTS prints them and runs nothing, so no QApplication
    // and no display are needed.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // InitGoogleTest has already taken Google Test's own flags out of argv, so QApplication sees
    // only the rest.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
