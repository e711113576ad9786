// The window's Apply and the journal, on the virtual unit: one entry per
// Apply, "before" as the window showed it; a journal that cannot be written
// is asked about before anything is sent.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include "device/driverlibrary.h"
#include "device/journal.h"
#include "ui/historyview.h"
#include "ui/mainwindow.h"
#include "ui/messagebox.h"
#include "testsupport.h"
#include "vdcontrol.h"

namespace {

// Each test starts with a fresh temporary data folder, a newly reset virtual bus with one unit
// plugged, the driver library bound, and the message-box hook collecting requests; the window
// itself is built later, by open().
class WindowJournal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_data.isValid());
        // Pointing XDG_DATA_HOME at the temporary folder puts the journal there, both for the
        // window and for the Journal() the tests construct (the first test checks the two paths
        // match), so no test reads another's entries.
        qputenv("XDG_DATA_HOME", m_data.path().toLocal8Bit());
        // Clears virtual units and settings left by an earlier test, so the new unit starts with
        // address 1, which the expected "1 → 42" lines rely on.
        VD_Reset();
        m_unit = VD_Plug();
        VD_SetLive(m_unit, 0);
        ASSERT_TRUE(bindDriverLibrary(m_library).ok());
        // Boxes the window raises through the hook are recorded rather than answered; tests expect
        // this list to be empty, or to hold exactly the report they provoke, while real modal
        // question boxes are answered separately.
        setMessageBoxHook([this](const MessageBoxRequest &box) { m_boxes.append(box); });
    }

    // Builds and starts the window only after SetUp has redirected the data folder, then waits
    // until the unit's settings are shown, so every field holds the unit's values before a test
    // edits one.
    void open()
    {
        m_window = std::make_unique<MainWindow>(m_library);
        m_window->start();
        ASSERT_TRUE(pumpUntil([this] { return m_window->unitSettingsShown(); }));
        m_apply = m_window->findChild<QPushButton *>(QStringLiteral("applyButton"));
        ASSERT_NE(m_apply, nullptr);
    }

    // The window is destroyed first, while the hook and the bound library it was built with still
    // exist; the virtual bus is reset last so the next test starts empty.
    void TearDown() override
    {
        m_window.reset();
        setMessageBoxHook({});
        unloadDriverLibrary(m_library);
        VD_Reset();
    }

    // Types an address and presses Apply; waits until it has been reported.
    void applyAddress(const QString &text)
    {
        // Register 1 is the one journalled as modbus.address.
        auto *edit = qobject_cast<QLineEdit *>(m_window->controlForRegister(1));
        ASSERT_NE(edit, nullptr);
        edit->setText(text);
        // QAbstractButton::click() does nothing on a disabled button, so Apply is enabled
        // explicitly whether or not setText enabled it.
        m_apply->setEnabled(true);
        m_apply->click();
        // Apply runs asynchronously; waiting until it ends means the register and the journal
        // entry are final before the test checks them.
        ASSERT_TRUE(pumpUntil([this] { return !m_window->isApplying(); }));
    }

    // Reads the file afresh through a new Journal on each call; entries come newest first, so
    // first() is the latest Apply.
    QList<JournalEntry> entries() const { return Journal().read().entries; }

    // Declared first, so it is created before the fields that use it and removed after them.
    QTemporaryDir m_data;
    int m_unit = 0;
    DriverLibrary m_library;
    QList<MessageBoxRequest> m_boxes;
    // Held by pointer so it can be built in open() after the environment is set, and destroyed in
    // TearDown before the library is unloaded.
    std::unique_ptr<MainWindow> m_window;
    // Owned by the window; valid only between open() and TearDown.
    QPushButton *m_apply = nullptr;
};

TEST_F(WindowJournal, ApplyAppendsItsEntryWithWhatTheWindowShowed)
{
    open();
    ASSERT_EQ(VD_GetRegister(m_unit, 1), 1);
    applyAddress(QStringLiteral("42"));
    EXPECT_EQ(VD_GetRegister(m_unit, 1), 42);
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.value(0).text.toStdString();
    const QList<JournalEntry> written = entries();
    ASSERT_EQ(written.size(), 1);
    const JournalEntry &entry = written.first();
    EXPECT_EQ(entry.program, QStringLiteral("vk40rconfig"));
    EXPECT_EQ(entry.source, JournalSource::typed());
    EXPECT_EQ(entry.result.kind, JournalResult::Kind::Verified);
    EXPECT_EQ(entry.differenceLines(), QStringList{QStringLiteral("modbus.address: 1 → 42")});
    EXPECT_EQ(m_window->journal().path(), Journal().path());
}

TEST_F(WindowJournal, ARefusedApplyIsRecordedWithItsCode)
{
    open();
    // The unit refuses writes with this code, which reappears as the entry's exceptionCode; it is
    // set back to 0 straight after Apply so later reads and writes go through.
    VD_RefuseWrites(2);
    applyAddress(QStringLiteral("42"));
    VD_RefuseWrites(0);
    EXPECT_EQ(VD_GetRegister(m_unit, 1), 1);
    ASSERT_EQ(m_boxes.size(), 1);  // the refusal, as ever
    const QList<JournalEntry> written = entries();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written.first().result.kind, JournalResult::Kind::Refused);
    EXPECT_EQ(written.first().result.exceptionCode, 2);
    // A refused write leaves no written keys, yet the intended difference is still recorded.
    EXPECT_TRUE(written.first().result.writtenKeys.isEmpty());
    EXPECT_EQ(written.first().differenceLines(), QStringList{QStringLiteral("modbus.address: 1 → 42")});
}

// Apply with a field that holds no valid value: the box says so, nothing is
// sent or journalled, and the first such field (on another tab) gets the focus.
TEST_F(WindowJournal, ApplyWithAnInvalidFieldSendsNothingAndFocusesIt)
{
    // The window must be shown for focus and the current tab to be checked.
    open();
    m_window->show();
    auto *tabs = m_window->findChild<QTabWidget *>(QStringLiteral("tabs"));
    ASSERT_NE(tabs, nullptr);
    // Starting on tab 0 forces the window to switch tabs, since the first invalid field is
    // expected on tab 1.
    tabs->setCurrentIndex(0);
    auto *canAddress = qobject_cast<QLineEdit *>(m_window->controlForRegister(25));
    auto *answerTimeout = qobject_cast<QLineEdit *>(m_window->controlForRegister(6));
    ASSERT_NE(canAddress, nullptr);
    ASSERT_NE(answerTimeout, nullptr);
    canAddress->setText(QStringLiteral("abc"));
    // Both fields end up marked invalid, but only the first of them, canAddress, receives focus
    // and has its text selected.
    answerTimeout->setText(QStringLiteral("70000"));
    // Baseline request count; the window's own polling may add up to two requests afterwards, but
    // no write may be among them.
    const int requests = VD_RequestCount(m_unit);
    m_apply->setEnabled(true);
    m_apply->click();
    // The warning box is raised within click(), before anything is sent.
    ASSERT_EQ(m_boxes.size(), 1);
    EXPECT_EQ(m_boxes.first().caption, QStringLiteral("Предупреждение"));
    EXPECT_TRUE(m_boxes.first().text.startsWith(QStringLiteral("Настройки не записаны:\n"))) << m_boxes.first().text.toStdString();
    EXPECT_FALSE(m_window->isApplying());
    EXPECT_EQ(tabs->currentWidget(), tabs->widget(1));
    EXPECT_EQ(m_window->focusWidget(), canAddress);
    EXPECT_EQ(canAddress->selectedText(), QStringLiteral("abc"));
    EXPECT_TRUE(canAddress->property("invalidValue").toBool());
    EXPECT_TRUE(answerTimeout->property("invalidValue").toBool());
    QCoreApplication::processEvents();
    EXPECT_LE(VD_RequestCount(m_unit) - requests, 2) << "polls only, no write";
    EXPECT_TRUE(entries().isEmpty());
}

// A unit's value that is no item of its list shows no item, marked.
TEST_F(WindowJournal, AListValueThatIsNoItemIsMarked)
{
    // Set before open() so the first read brings in 7, which is none of the speed list's items
    // (100, 125, 250, 500, 1000).
    VD_SetRegister(m_unit, 27, 7);
    open();
    QWidget *speed = m_window->controlForRegister(27);
    ASSERT_NE(speed, nullptr);
    EXPECT_TRUE(speed->property("invalidValue").toBool());
    EXPECT_TRUE(speed->toolTip().startsWith(QStringLiteral("«Скорость, кбит/с»: не выбрано значение (100, 125, 250, 500, 1000)")))
        << speed->toolTip().toStdString();
    // Register 2 keeps a valid value and must stay unmarked, so the mark is not simply put on
    // every field.
    EXPECT_FALSE(m_window->controlForRegister(2)->property("invalidValue").toBool());
}

// Answers the next question box; returns its text.
QString answerNextQuestion(QMessageBox::StandardButton button, const std::function<void()> &ask)
{
    // While ask() runs a modal box's own event loop, this timer fires every 20 ms and clicks the
    // given button on whatever QMessageBox is active; if no box appears, the returned text stays
    // empty and the timer stops when it goes out of scope.
    QString asked;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            asked = box->text();
            box->button(button)->click();
        }
    });
    answer.start();
    ask();
    return asked;
}

// Two Applies give two entries for the active unit, whose serial the view selects by default.
TEST_F(WindowJournal, HistoryShowsTheUnitsEntriesAndRestoresOne)
{
    open();
    applyAddress(QStringLiteral("42"));
    applyAddress(QStringLiteral("43"));
    HistoryView view(*m_window);
    const QString serial = m_window->units().units().first().serial;
    EXPECT_EQ(view.serial(), serial);
    ASSERT_TRUE(pumpUntil([&] { return view.entries().size() == 2; }));
    auto *list = view.findChild<QTreeWidget *>(QStringLiteral("historyList"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(4), QStringLiteral("modbus.address: 42 → 43"));  // newest first
    EXPECT_EQ(list->topLevelItem(1)->text(4), QStringLiteral("modbus.address: 1 → 42"));

    // Declined: nothing is written.
    list->setCurrentItem(list->topLevelItem(1));
    // Declining makes restoreSelected return false and leaves the unit at 43. The question shows
    // the entry's own change reversed (42 → 1), not the unit's current value.
    const QString asked = answerNextQuestion(QMessageBox::No, [&] { EXPECT_FALSE(view.restoreSelected()); });
    EXPECT_TRUE(asked.contains(QStringLiteral("modbus.address: 42 → 1"))) << asked.toStdString();
    EXPECT_EQ(VD_GetRegister(m_unit, 1), 43);

    // restoreSelected returns true once the write is queued, so the test then waits for it to
    // finish.
    answerNextQuestion(QMessageBox::Yes, [&] { EXPECT_TRUE(view.restoreSelected()); });
    ASSERT_TRUE(pumpUntil([this] { return !m_window->isApplying(); }));
    EXPECT_EQ(VD_GetRegister(m_unit, 1), 1);
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.value(0).text.toStdString();
    const QList<JournalEntry> written = entries();
    ASSERT_EQ(written.size(), 3);
    // The newest entry links to the oldest (first and last, newest first); its difference uses the
    // unit's value at that moment, 43 → 1, not the 42 shown in the question.
    EXPECT_EQ(written.first().source, JournalSource::restoreOf(written.last().id));
    EXPECT_EQ(written.first().result.kind, JournalResult::Kind::Verified);
    EXPECT_EQ(written.first().differenceLines(), QStringList{QStringLiteral("modbus.address: 43 → 1")});
}

TEST_F(WindowJournal, RestoreIsRefusedForAUnitThatIsNotAttached)
{
    open();
    // Hand-made entry for a serial no attached unit has; journalChanges takes the before and after
    // values, here address 5 then 6.
    JournalEntry other;
    other.unit = {QStringLiteral("ELSEWHERE-7"), QStringLiteral("1-9"), QString()};
    other.program = QStringLiteral("vk40rctl");
    other.changes = journalChanges({{1, 5}}, {{1, 6}});
    ASSERT_TRUE(Journal().append(other).ok());
    HistoryView view(*m_window);
    view.setSerial(QStringLiteral("ELSEWHERE-7"));
    ASSERT_TRUE(pumpUntil([&] { return view.entries().size() == 1; }));
    auto *list = view.findChild<QTreeWidget *>(QStringLiteral("historyList"));
    list->setCurrentItem(list->topLevelItem(0));
    const int requests = VD_RequestCount(m_unit);
    // The restore is refused whatever the answer; the refusal arrives as one hook box, and nothing
    // new is journalled.
    answerNextQuestion(QMessageBox::Yes, [&] { EXPECT_FALSE(view.restoreSelected()); });
    ASSERT_EQ(m_boxes.size(), 1);
    EXPECT_TRUE(m_boxes.first().text.contains(QStringLiteral("ELSEWHERE-7 не подключено"))) << m_boxes.first().text.toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(VD_GetRegister(m_unit, 1), 1);
    EXPECT_LE(VD_RequestCount(m_unit) - requests, 2) << "polls only, no write";
    EXPECT_EQ(entries().size(), 1);
}

// Restore from the history view to an attached unit that is not the active
// one: it runs there (read first, verified, journalled), and the active unit,
// its controls and the user's edit stay as they were.
TEST_F(WindowJournal, RestoreToAnotherAttachedUnitLeavesTheActiveOneAlone)
{
    open();
    // A second unit joins the bus; the window must list both before the restore can target the one
    // that is not active.
    const int other = VD_Plug();
    ASSERT_TRUE(pumpUntil([this] { return m_window->units().units().size() == 2; }));
    const quint64 activeId = m_window->units().activeUnit().id;
    UnitInfo otherUnit;
    for (const UnitInfo &unit : m_window->units().units())
        if (unit.id != activeId)
            otherUnit = unit;
    ASSERT_FALSE(otherUnit.serial.isEmpty());
    // The other unit holds the entry's "after" value, 6, and an unrelated value, 9, in register
    // 25, to check that the restore writes back only what the entry names.
    VD_SetRegister(other, 1, 6);
    VD_SetRegister(other, 25, 9);
    JournalEntry earlier;
    earlier.unit = {otherUnit.serial, otherUnit.busPath, QString()};
    earlier.program = QStringLiteral("vk40rctl");
    earlier.changes = journalChanges({{1, 5}}, {{1, 6}});
    const JournalAppendResult appended = Journal().append(earlier);
    ASSERT_TRUE(appended.ok());

    // The user is editing the active unit.
    auto *edit = qobject_cast<QLineEdit *>(m_window->controlForRegister(1));
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    // Typing with key events, unlike setText, enables Apply, as the assertion below requires.
    QTest::keyClicks(edit, QStringLiteral("77"));
    ASSERT_TRUE(m_apply->isEnabled());

    HistoryView view(*m_window);
    view.setSerial(otherUnit.serial);
    ASSERT_TRUE(pumpUntil([&] { return view.entries().size() == 1; }));
    auto *list = view.findChild<QTreeWidget *>(QStringLiteral("historyList"));
    list->setCurrentItem(list->topLevelItem(0));
    const QString asked = answerNextQuestion(QMessageBox::Yes, [&] { EXPECT_TRUE(view.restoreSelected()); });
    EXPECT_TRUE(asked.contains(QStringLiteral("modbus.address: 6 → 5"))) << asked.toStdString();
    // While the restore runs on the other unit, Apply on the active unit is disabled.
    EXPECT_FALSE(m_apply->isEnabled()) << "one write at a time";
    ASSERT_TRUE(pumpUntil([this] { return !m_window->isApplying(); }));

    EXPECT_EQ(VD_GetRegister(other, 1), 5);
    EXPECT_EQ(VD_GetRegister(other, 25), 9) << "the settings the entry does not name are written back as they were";
    EXPECT_EQ(VD_GetRegister(m_unit, 1), 1);
    EXPECT_EQ(m_window->units().activeUnit().id, activeId);
    EXPECT_EQ(edit->text(), QStringLiteral("77"));
    // Apply is enabled again because the user's edit to the active unit is still pending.
    EXPECT_TRUE(m_apply->isEnabled());
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.value(0).text.toStdString();
    const QList<JournalEntry> written = entries();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written.first().unit.serial, otherUnit.serial);
    EXPECT_EQ(written.first().source, JournalSource::restoreOf(appended.id));
    EXPECT_EQ(written.first().result.kind, JournalResult::Kind::Verified);
    EXPECT_EQ(written.first().differenceLines(), QStringList{QStringLiteral("modbus.address: 6 → 5")});
    // The view shows the restore's entry.
    EXPECT_TRUE(pumpUntil([&] { return view.entries().size() == 2; }));
}

// An entry whose serial number no attached unit has is not restored, even
// to the unit now at the entry's port.
TEST_F(WindowJournal, RestoreIsRefusedForAnotherSerialNumberAtTheEntrysPort)
{
    open();
    const int other = VD_Plug();
    ASSERT_TRUE(pumpUntil([this] { return m_window->units().units().size() == 2; }));
    UnitInfo otherUnit;
    for (const UnitInfo &unit : m_window->units().units())
        if (!unit.active)
            otherUnit = unit;
    JournalEntry elsewhere;
    // The entry names the other unit's port but a serial that no attached unit has.
    elsewhere.unit = {QStringLiteral("VK40R-9999"), otherUnit.busPath, QString()};
    elsewhere.changes = journalChanges({{1, 5}}, {{1, 6}});
    const JournalAppendResult appended = Journal().append(elsewhere);
    ASSERT_TRUE(appended.ok());
    const JournalRestore restore = journalRestore(Journal().read().entries.first());
    ASSERT_TRUE(restore.ok());
    const int requests = VD_RequestCount(other);
    QString refusal;
    // Called directly with the refusal text returned through the pointer, so no box is involved.
    EXPECT_FALSE(m_window->restoreSettings(restore, &refusal));
    EXPECT_EQ(refusal, QStringLiteral("Устройство VK40R-9999 не подключено: ничего не записано."));
    QCoreApplication::processEvents();
    // Exact equality: not even a poll may reach the unit at that port.
    EXPECT_EQ(VD_RequestCount(other), requests);
    EXPECT_FALSE(m_window->isApplying());
    EXPECT_EQ(entries().size(), 1);
}

// The unit leaves before an Apply's writes are queued (its journal still
// being checked, alone or behind a slow read): nothing is written, and the
// attempt is journalled as "left" and reported; Apply is free again.
class WindowJournalLeaving : public WindowJournal, public ::testing::WithParamInterface<int> {};

TEST_P(WindowJournalLeaving, TheAttemptIsJournalledAsLeft)
{
    open();
    const QString serial = m_window->units().units().first().serial;
    // With a nonzero delay the unit answers slowly and a full read is requested, so the Apply
    // queues behind that read; with 0, the unit leaves while the journal is being checked.
    if (const int delayMs = GetParam()) {
        VD_DelayAnswer(delayMs);
        m_window->workflows().find(m_window->units().activeUnit().id)->requestFullRead();
    }
    auto *edit = qobject_cast<QLineEdit *>(m_window->controlForRegister(1));
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("42"));
    m_apply->setEnabled(true);
    m_apply->click();
    // Apply must still be pending here, so the unplug lands before any write is queued.
    ASSERT_TRUE(m_window->isApplying());
    ASSERT_TRUE(VD_Unplug(m_unit));
    ASSERT_TRUE(pumpUntil([this] { return !m_window->isApplying(); }));
    VD_DelayAnswer(0);

    const QList<JournalEntry> written = entries();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written.first().unit.serial, serial);
    EXPECT_EQ(written.first().result.kind, JournalResult::Kind::Left) << written.first().result.reason.toStdString();
    EXPECT_TRUE(written.first().result.writtenKeys.isEmpty());
    EXPECT_EQ(written.first().differenceLines(), QStringList{QStringLiteral("modbus.address: 1 → 42")});
    // Reported as a unit that left (after the read that failed, if any).
    ASSERT_FALSE(m_boxes.isEmpty());
    // The last box is checked, because a failed read's report may come before the one about the
    // unit leaving.
    EXPECT_TRUE(m_boxes.last().text.startsWith(QStringLiteral("Устройство отсоединено"))) << m_boxes.last().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Moments, WindowJournalLeaving, ::testing::Values(0, 300),
                         [](const auto &info) { return info.param ? "BehindASlowRead" : "WhileTheJournalIsChecked"; });

// The journal's folder cannot be made: a file stands where it would be.
class WindowJournalUnwritable : public WindowJournal, public ::testing::WithParamInterface<bool> {};

TEST_P(WindowJournalUnwritable, TheUserIsAskedBeforeTheWrite)
{
    const bool writeWithout = GetParam();
    // An empty file stands where the journal's folder would be created, so the journal cannot be
    // written.
    QFile blocker(m_data.filePath(QStringLiteral("vk40rconfig")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    open();
    QString asked;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            asked = box->text();
            // Nothing has been sent yet.
            EXPECT_EQ(VD_GetRegister(m_unit, 1), 1);
            box->button(writeWithout ? QMessageBox::Yes : QMessageBox::No)->click();
        }
    });
    answer.start();
    applyAddress(QStringLiteral("42"));
    answer.stop();
    EXPECT_TRUE(asked.startsWith(QStringLiteral("Журнал недоступен: "))) << asked.toStdString();
    EXPECT_TRUE(asked.endsWith(QStringLiteral("Записать без журнала?"))) << asked.toStdString();
    // Yes writes without an entry; No writes nothing. In both cases no box is raised through the
    // hook and the journal stays empty.
    EXPECT_EQ(VD_GetRegister(m_unit, 1), writeWithout ? 42 : 1);
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.value(0).text.toStdString();
    EXPECT_TRUE(entries().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Answers, WindowJournalUnwritable, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Yes" : "No"; });

} // namespace

int main(int argc, char **argv)
{
    // The offscreen platform must be set before QApplication is constructed, so the tests need no
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
