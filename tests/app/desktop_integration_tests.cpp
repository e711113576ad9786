// The program and its desktop files agree: the menu entry names the window
// as its title does, docks can match the window to the entry, and the
// settings files' type is known and opened by the entry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include "device/driverlibrary.h"
#include "device/registermap.h"
#include "device/settingsfile.h"
#include "ui/mainwindow.h"

namespace {

const QString kDesktopEntry = QStringLiteral(VK_SOURCE_DIR "/packaging/io.github.vk40rconfig.desktop");
const QString kSettingsType = QStringLiteral("application/x-vk40r-settings");

QString desktopEntryValue(const QString &key)
{
    QFile file(kDesktopEntry);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(cannot read %1)").arg(kDesktopEntry);
    const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(QRegularExpression::escape(key)),
                                  QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(file.readAll())).captured(1);
}

TEST(DesktopIntegration, TheMenuEntryNamesAndMatchesTheWindow)
{
    DriverLibrary library;
    MainWindow window(library);
    EXPECT_EQ(desktopEntryValue(QStringLiteral("Name")), window.windowTitle());
    // Wayland: the application id; X11: the window's class, the application name.
    EXPECT_EQ(QGuiApplication::desktopFileName() + QStringLiteral(".desktop"), QFileInfo(kDesktopEntry).fileName());
    EXPECT_EQ(desktopEntryValue(QStringLiteral("StartupWMClass")), QApplication::applicationName());
    EXPECT_EQ(desktopEntryValue(QStringLiteral("Exec")), "vk40rconfig %f");
    EXPECT_TRUE(desktopEntryValue(QStringLiteral("MimeType")).split(QLatin1Char(';')).contains(kSettingsType));
}

// The type as the desktop's database has it (XDG_DATA_DIRS holds the
// packaged definition, tests/app/CMakeLists.txt).
TEST(DesktopIntegration, SettingsFilesHaveTheirType)
{
    QMimeDatabase types;
    const QMimeType type = types.mimeTypeForName(kSettingsType);
    ASSERT_TRUE(type.isValid());
    EXPECT_TRUE(type.inherits(QStringLiteral("application/json")));
    EXPECT_EQ(types.mimeTypeForFile(QStringLiteral("unit.vk40r.json"), QMimeDatabase::MatchExtension), type);

    // By content, where the name says nothing: the files both programs write.
    RegisterValues values;
    for (const RegisterInfo &info : registerMap())
        if (info.writable)
            values.insert(info.number, info.minimum);
    const QByteArray written = settingsfile::format(values, QDateTime::currentDateTimeUtc(), QStringLiteral("test"));
    EXPECT_EQ(types.mimeTypeForData(written), type);
    EXPECT_EQ(types.mimeTypeForData(QByteArray(R"({"format":"vk40r-settings","format_version":1})")), type);
    QTemporaryDir dir;
    QFile unnamed(dir.filePath(QStringLiteral("settings")));
    ASSERT_TRUE(unnamed.open(QIODevice::WriteOnly));
    unnamed.write(written);
    unnamed.close();
    EXPECT_EQ(types.mimeTypeForFile(unnamed.fileName()), type);
    // Other JSON is not one.
    EXPECT_NE(types.mimeTypeForData(QByteArray(R"({"format": "other"})")), type);
}

// The window's icon is the installed icon, pixel for pixel, at the sizes it draws.
TEST(DesktopIntegration, TheWindowIconIsThePackagedIcon)
{
    const QIcon icon = QGuiApplication::windowIcon();
    for (int size : {16, 48}) {
        const QImage packaged = QImage(QStringLiteral(VK_SOURCE_DIR "/packaging/icons/vk40rconfig-%1.png").arg(size))
                                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(packaged.isNull()) << size;
        EXPECT_EQ(icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), packaged) << size;
    }
}

} // namespace
