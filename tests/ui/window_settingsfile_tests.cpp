// Settings files in the window, on the virtual unit: save what the controls
// show, load a file into the controls (then Apply writes it), refusals as
// message boxes, and a file dropped on the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <sys/stat.h>

#include "device/driverlibrary.h"
#include "device/safefile.h"
#include "device/settingsfile.h"
#include "ui/mainwindow.h"
#include "ui/messagebox.h"
#include "ui/settingsfileactions.h"
#include "testsupport.h"
#include "vdcontrol.h"

namespace {

// Each test starts from a freshly reset virtual bus with one plugged unit, a bound driver library
// and a window that has already read and shown that unit's settings. Message boxes are captured
// into m_boxes instead of being shown.
class WindowSettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears units and registers left behind by an earlier test before a new unit is plugged.
        VD_Reset();
        m_unit = VD_Plug();
        VD_SetLive(m_unit, 0);
        ASSERT_TRUE(bindDriverLibrary(m_library).ok());
        // Replaces the real boxes, so a test can read the caption, text and icon without a modal
        // loop blocking it; TearDown removes the hook again.
        setMessageBoxHook([this](const MessageBoxRequest &box) { m_boxes.append(box); });
        m_window = std::make_unique<MainWindow>(m_library);
        m_window->start();
        // The tests compare controls with register values, so nothing may run before the window
        // shows what it read from the unit.
        ASSERT_TRUE(pumpUntil([this] { return m_window->unitSettingsShown(); }));
        // With no name given, findChild takes the first SettingsFileActions child it finds.
        m_actions = m_window->findChild<SettingsFileActions *>();
        ASSERT_NE(m_actions, nullptr);
        m_apply = m_window->findChild<QPushButton *>(QStringLiteral("applyButton"));
        ASSERT_NE(m_apply, nullptr);
        // No box may appear during startup, so every count of m_boxes in a test starts from zero.
        ASSERT_TRUE(m_boxes.isEmpty());
    }

    // Undoes SetUp in reverse: the window goes while the library is still bound, then the hook,
    // then the library, then the bus.
    void TearDown() override
    {
        m_window.reset();
        setMessageBoxHook({});
        unloadDriverLibrary(m_library);
        VD_Reset();
    }

    // Each returns null when the control for that register is of another widget type, because
    // qobject_cast gives null on a mismatch.
    QLineEdit *edit(int reg) const { return qobject_cast<QLineEdit *>(m_window->controlForRegister(reg)); }
    QComboBox *list(int reg) const { return qobject_cast<QComboBox *>(m_window->controlForRegister(reg)); }

    // Opens with truncation, so writing the same path again replaces the old contents; an ASSERT
    // here returns only from this helper, not from the test.
    void writeFile(const QString &path, const QByteArray &text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    int m_unit = 0;
    DriverLibrary m_library;
    QList<MessageBoxRequest> m_boxes;
    std::unique_ptr<MainWindow> m_window;
    SettingsFileActions *m_actions = nullptr;
    QPushButton *m_apply = nullptr;
    // Removed together with its contents when the fixture is destroyed, so each test gets an empty
    // folder.
    QTemporaryDir m_folder;
};

TEST_F(WindowSettingsFile, MenuAndShortcutsOnTheWindow)
{
    // With this policy the window's right-click menu lists the window's own actions, which is why
    // the save and load actions must be added to the window itself.
    EXPECT_EQ(m_window->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_TRUE(m_window->actions().contains(m_actions->saveAction()));
    EXPECT_TRUE(m_window->actions().contains(m_actions->loadAction()));
    EXPECT_EQ(m_actions->saveAction()->text(), QStringLiteral("Сохранить настройки…"));
    EXPECT_EQ(m_actions->loadAction()->text(), QStringLiteral("Загрузить настройки…"));
    EXPECT_EQ(m_actions->saveAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_EQ(m_actions->loadAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_TRUE(m_window->acceptDrops());
}

TEST_F(WindowSettingsFile, SaveWritesWhatTheControlsShow)
{
    const QString path = m_folder.filePath(QStringLiteral("unit.json"));
    ASSERT_TRUE(m_actions->saveTo(path));
    EXPECT_TRUE(m_boxes.isEmpty());
    const settingsfile::ReadResult file = settingsfile::readFile(path);
    ASSERT_TRUE(file.ok()) << file.error.toStdString();
    EXPECT_TRUE(file.contents.writer.startsWith(QStringLiteral("vk40rconfig ")));
    // Writable registers must appear with the value the unit holds; read-only ones must be left
    // out of the file entirely.
    for (const RegisterInfo &info : registerMap()) {
        if (info.writable)
            EXPECT_EQ(file.contents.values.value(info.number), VD_GetRegister(m_unit, info.number)) << info.key.toStdString();
        else
            EXPECT_FALSE(file.contents.values.contains(info.number)) << info.key.toStdString();
    }
}

TEST_F(WindowSettingsFile, LoadPutsTheFileIntoTheControlsAndApplyWritesIt)
{
    const QString path = m_folder.filePath(QStringLiteral("next.json"));
    // Registers 1, 4 and 27 only; 24 is left out on purpose, to show that a missing key keeps the
    // unit's value.
    writeFile(path, settingsfile::format({{1, 42}, {4, 0}, {27, 1000}}, QDateTime::currentDateTimeUtc(), "t"));
    EXPECT_FALSE(m_apply->isEnabled());
    ASSERT_TRUE(m_actions->loadFrom(path));
    EXPECT_TRUE(m_boxes.isEmpty());
    EXPECT_EQ(edit(1)->text(), QStringLiteral("42"));
    EXPECT_EQ(list(4)->currentText(), QStringLiteral("чет"));
    EXPECT_EQ(list(27)->currentText(), QStringLiteral("1000"));
    EXPECT_EQ(edit(24)->text(), QStringLiteral("1"));  // not in the file: as the unit holds it
    EXPECT_TRUE(m_apply->isEnabled());
    // Nothing reaches the unit until the user applies.
    EXPECT_EQ(VD_GetRegister(m_unit, 1), 1);

    m_apply->click();
    // Waits for both at once, the write reaching the unit and the window showing settings again,
    // so the checks below see the settled state.
    ASSERT_TRUE(pumpUntil([this] { return VD_GetRegister(m_unit, 1) == 42 && m_window->unitSettingsShown(); }));
    EXPECT_EQ(VD_GetRegister(m_unit, 4), 0);
    EXPECT_EQ(VD_GetRegister(m_unit, 27), 1000);
    EXPECT_EQ(VD_GetRegister(m_unit, 24), 1);
    EXPECT_TRUE(m_boxes.isEmpty());
}

TEST_F(WindowSettingsFile, DroppedFileIsLoaded)
{
    const QString path = m_folder.filePath(QStringLiteral("dropped.json"));
    writeFile(path, settingsfile::format({{23, 1500}}, QDateTime::currentDateTimeUtc(), "t"));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    // The enter event comes first: the window must accept the drag before a drop is sent, as in a
    // real drag.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &drop);
    EXPECT_EQ(edit(23)->text(), QStringLiteral("1500"));
    EXPECT_TRUE(m_apply->isEnabled());

    // Two files at once, or no file: not taken.
    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(path), QUrl::fromLocalFile(path)});
    QDragEnterEvent enterTwo(QPoint(10, 10), Qt::CopyAction, &two, Qt::LeftButton, Qt::NoModifier);
    // A Qt event starts out accepted, so it is ignored first; a false isAccepted afterwards then
    // shows that the window itself did not accept it.
    enterTwo.ignore();
    QCoreApplication::sendEvent(m_window.get(), &enterTwo);
    EXPECT_FALSE(enterTwo.isAccepted());
}

// Each refusal is one box naming the problem; the controls and Apply stay as they were.
TEST_F(WindowSettingsFile, RefusedFilesChangeNothing)
{
    // Each case changes this file by one textual replace, so exactly one thing is wrong at a time.
    const QByteArray good = settingsfile::format({{1, 42}}, QDateTime::currentDateTimeUtc(), "t");
    struct Case {
        const char *name;
        QByteArray text;
        QString problem;
    };
    // 41.9999999999999999 parses to the double 42.0, so a check on the parsed double alone would
    // take it; the message quotes the number as written in the file. The escape case puts a real
    // ESC character in the key, and the message must show it as the four characters \x1b. The size
    // case adds kMaxFileSize spaces in front of the rest of good (its '{' dropped by mid(1)),
    // making the file larger than the limit while it is still JSON.
    const Case cases[] = {
        {"broken", "{", "испорченный JSON"},
        {"other model", QByteArray(good).replace("6127", "6128"), "файл для другого устройства (03eb:6128)"},
        {"newer format", QByteArray(good).replace("\"format_version\": 1", "\"format_version\": 2"), "формат версии 2 новее"},
        {"unknown key", QByteArray(good).replace("modbus.address", "modbus.adress"), "неизвестный ключ «modbus.adress»"},
        {"out of range", QByteArray(good).replace(": 42", ": 420"), "«modbus.address»: 420 вне диапазона 1…247"},
        {"wrong type", QByteArray(good).replace(": 42", ": \"42\""), "«modbus.address»: нужно целое число"},
        {"fraction a double would round", QByteArray(good).replace(": 42", ": 41.9999999999999999"),
         "«modbus.address»: нужно целое число (1…247), а не число 41.9999999999999999"},
        {"repeated key", QByteArray(good).replace("\"modbus.address\": 42", "\"modbus.address\": 42, \"modbus.address\": 43"),
         "ключ «modbus.address» повторяется"},
        {"key with a terminal escape", QByteArray(good).replace("modbus.address", "\\u001b[2Jx"),
         "неизвестный ключ «\\x1b[2Jx»"},
        {"over 1 MiB", "{\"comment\": \"" + QByteArray(settingsfile::kMaxFileSize, ' ') + "\"," + good.mid(1),
         "не файл настроек: файл больше 1 МиБ"},
    };
    // Every case reuses the same path; writeFile truncates, so no bytes are left over from the
    // previous case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_boxes.clear();
        const QString path = m_folder.filePath(QStringLiteral("bad.json"));
        writeFile(path, c.text);
        EXPECT_FALSE(m_actions->loadFrom(path));
        ASSERT_EQ(m_boxes.size(), 1);
        EXPECT_EQ(m_boxes[0].caption, QStringLiteral("Загрузка настроек"));
        EXPECT_TRUE(m_boxes[0].errorIcon);
        EXPECT_TRUE(m_boxes[0].text.contains(path + QStringLiteral(": ") + c.problem)) << m_boxes[0].text.toStdString();
        EXPECT_TRUE(m_boxes[0].text.endsWith(QStringLiteral("Настройки не загружены.")));
        // The control still shows the unit's value of 1, and Apply stays disabled, so a refused
        // file changes nothing.
        EXPECT_EQ(edit(1)->text(), QStringLiteral("1"));
        EXPECT_FALSE(m_apply->isEnabled());
    }
}

// Opening a named pipe would block the window for good; /dev/zero would fill
// memory. Both are refused before they are opened.
TEST_F(WindowSettingsFile, SpecialFilesAreRefusedWithoutWaiting)
{
    const QString fifo = m_folder.filePath(QStringLiteral("pipe.json"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = m_folder.filePath(QStringLiteral("zero.json"));
    // The link carries a .json name, so only its file type sets it apart from a settings file.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const struct {
        QString path;
        QString text;
    } cases[] = {
        {fifo, fifo + ": не удалось прочитать файл: не обычный файл (именованный канал)\nНастройки не загружены."},
        {zero, zero + ": не удалось прочитать файл: не обычный файл (устройство)\nНастройки не загружены."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        m_boxes.clear();
        // Must return promptly; opening a pipe for reading with no writer would block, so a
        // failure here shows up as a hang.
        EXPECT_FALSE(m_actions->loadFrom(c.path));
        ASSERT_EQ(m_boxes.size(), 1);
        EXPECT_EQ(m_boxes[0].text, c.text);
    }
    // Nor is a named pipe replaced by a save.
    m_boxes.clear();
    EXPECT_FALSE(m_actions->saveTo(fifo));
    ASSERT_EQ(m_boxes.size(), 1);
    EXPECT_EQ(m_boxes[0].text, fifo + ": не удалось записать файл: не обычный файл (именованный канал)");
    // Still a FIFO afterwards, so the refused save neither replaced nor removed it.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A disk that fills during the save leaves the old file whole, and says so.
TEST_F(WindowSettingsFile, AFailedSaveKeepsTheOldFile)
{
    const QString path = m_folder.filePath(QStringLiteral("unit.json"));
    const QByteArray old = settingsfile::format({{1, 42}}, QDateTime::currentDateTimeUtc(), "t");
    writeFile(path, old);
    // Fails only the Sync step, with ENOSPC, as if the disk filled after the data was written but
    // before it was synced; every other step gets 0.
    safefile::setFailureInjectionForTesting([](safefile::Step step) { return step == safefile::Step::Sync ? ENOSPC : 0; });
    EXPECT_FALSE(m_actions->saveTo(path));
    // Cleared at once, so later saves in the same process are not failed as well.
    safefile::setFailureInjectionForTesting({});
    ASSERT_EQ(m_boxes.size(), 1);
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("Сохранение настроек"));
    EXPECT_EQ(m_boxes[0].text, path + QStringLiteral(": не удалось записать файл: ") + qt_error_string(ENOSPC));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), old);
}

// A key written as markup is shown as the text it is: the box never renders
// it, so it cannot hide the refusal behind a forged success line.
TEST_F(WindowSettingsFile, TheRefusalBoxShowsMarkupAsText)
{
    const QString path = m_folder.filePath(QStringLiteral("forged.json"));
    // Raw string: the \" stays as backslash-quote in the file's bytes, which JSON reads back as a
    // plain quote; the trailing <!-- would hide whatever follows if the text were rendered as rich
    // text.
    const QByteArray key = R"(<h2 style=\"color:green\">Настройки загружены</h2><!--)";
    writeFile(path, settingsfile::format({{1, 42}}, QDateTime::currentDateTimeUtc(), "t").replace("modbus.address", key));
    setMessageBoxHook({});  // the real box this time
    QString shownText;
    Qt::TextFormat format = Qt::AutoText;
    // The timer fires inside the box's modal loop every 20 ms. It records the box's text and
    // format and accepts it, which lets loadFrom return.
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shownText = box->text();
            format = box->textFormat();
            box->accept();
        }
    });
    closer.start();
    EXPECT_FALSE(m_actions->loadFrom(path));
    closer.stop();
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_TRUE(shownText.contains(QStringLiteral("неизвестный ключ «<h2 style=\"color:green\">Настройки загружены</h2><!--»")))
        << shownText.toStdString();
    EXPECT_TRUE(shownText.endsWith(QStringLiteral("Настройки не загружены.")));
}

TEST_F(WindowSettingsFile, SaveRefusesFieldsThatAreNotValid)
{
    // 300 is outside 1…247, so the save is refused before any file is created.
    edit(1)->setText(QStringLiteral("300"));
    const QString path = m_folder.filePath(QStringLiteral("unit.json"));
    EXPECT_FALSE(m_actions->saveTo(path));
    ASSERT_EQ(m_boxes.size(), 1);
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("Предупреждение"));
    EXPECT_TRUE(m_boxes[0].text.startsWith(QStringLiteral("Настройки не сохранены:\n«Адрес устройства»: 300 вне диапазона")))
        << m_boxes[0].text.toStdString();
    EXPECT_FALSE(QFile::exists(path));

    m_boxes.clear();
    edit(1)->setText(QStringLiteral("1"));
    // The folders on this path do not exist, so the refusal comes from the file system rather than
    // from validation.
    const QString unwritable = m_folder.filePath(QStringLiteral("no/such/folder/unit.json"));
    EXPECT_FALSE(m_actions->saveTo(unwritable));
    ASSERT_EQ(m_boxes.size(), 1);
    EXPECT_TRUE(m_boxes[0].text.startsWith(unwritable + QStringLiteral(": не удалось записать файл")));
}

TEST_F(WindowSettingsFile, NothingWithoutAUnit)
{
    const QString path = m_folder.filePath(QStringLiteral("unit.json"));
    writeFile(path, settingsfile::format({{1, 42}}, QDateTime::currentDateTimeUtc(), "t"));
    VD_Unplug(m_unit);
    // Waits until the window has dropped the unit; otherwise the calls below could still see it as
    // active.
    ASSERT_TRUE(pumpUntil([this] { return !m_window->units().activeUnit(); }));
    const QString saved = m_folder.filePath(QStringLiteral("saved.json"));
    EXPECT_FALSE(m_actions->saveTo(saved));
    EXPECT_FALSE(m_actions->loadFrom(path));
    // Each refused call gives exactly one box.
    ASSERT_EQ(m_boxes.size(), 2);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("Устройство не подключено"));
    EXPECT_EQ(m_boxes[1].text, QStringLiteral("Устройство не подключено"));
    EXPECT_FALSE(QFile::exists(saved));
    EXPECT_FALSE(m_apply->isEnabled());
}

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is built, so the tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
