/*
 * Adds save and load actions to the window's context menu and shortcuts, and accepts a single
 * dropped local file; all of these lead into saveTo and loadFrom. Saving requires an active unit
 * and controls that pass the window's validation, then writes the formatted values with a UTC
 * timestamp and a writer name. Loading reads and checks the file first, and puts its values into
 * the controls only once the unit's own settings are shown, since the file may leave some settings
 * out. m_folder carries the last used directory from one dialog to the next.
 */
#include "ui/settingsfileactions.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <memory>

#include "device/settingsfile.h"
#include "ui/mainwindow.h"
#include "ui/messagebox.h"

namespace {

// QT_TRANSLATE_NOOP only marks the text for translation; tr() at each dialog translates it in this
// class's context.
const char *const kFilter = QT_TRANSLATE_NOOP("SettingsFileActions", "Файлы настроек (*.json);;Все файлы (*)");

// The one local file a drag carries, or nothing.
QString droppedFile(const QMimeData *data)
{
    // More than one URL, or a URL that is not a local file, gives an empty path, which callers
    // treat as nothing to accept.
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().first().isLocalFile())
        return {};
    return data->urls().first().toLocalFile();
}

} // namespace

SettingsFileActions::SettingsFileActions(MainWindow &window)
    : QObject(&window), m_window(window), m_folder(QDir::homePath())
{
    setObjectName(QStringLiteral("settingsFileActions"));
    m_save = new QAction(tr("Сохранить настройки…"), &window);
    m_save->setObjectName(QStringLiteral("saveSettingsAction"));
    m_save->setShortcut(QKeySequence::Save);
    m_load = new QAction(tr("Загрузить настройки…"), &window);
    m_load->setObjectName(QStringLiteral("loadSettingsAction"));
    m_load->setShortcut(QKeySequence::Open);
    connect(m_save, &QAction::triggered, this, &SettingsFileActions::chooseFileAndSave);
    connect(m_load, &QAction::triggered, this, &SettingsFileActions::chooseFileAndLoad);

    // Menu and shortcuts belong to the window; its layout stays as it is.
    window.addAction(m_save);
    window.addAction(m_load);
    // ActionsContextMenu builds the right-click menu from the window's actions, so both actions
    // appear there without a menu of their own.
    window.setContextMenuPolicy(Qt::ActionsContextMenu);
    window.setAcceptDrops(true);
    // Drag and drop events are taken through this filter, so the window's own event handlers stay
    // as they are.
    window.installEventFilter(this);
}

bool SettingsFileActions::saveTo(const QString &path)
{
    if (!m_window.units().activeUnit()) {
        showMessage(tr("Устройство не подключено"));
        return false;
    }
    QStringList problems;
    const RegisterValues values = m_window.settingsFromControls(problems);
    // Any invalid field stops the save, and every problem is listed in one box, one per line.
    if (!problems.isEmpty()) {
        showCaptionedMessage(tr("Настройки не сохранены:\n") + problems.join(QLatin1Char('\n')),
                             tr("Предупреждение"));
        return false;
    }
    const QString writer = QStringLiteral("vk40rconfig " VK_VERSION);
    const QString error =
        settingsfile::writeFile(path, settingsfile::format(values, QDateTime::currentDateTimeUtc(), writer));
    if (!error.isEmpty()) {
        showCaptionedMessage(error, tr("Сохранение настроек"), true);
        return false;
    }
    return true;
}

bool SettingsFileActions::loadFrom(const QString &path)
{
    if (!m_window.units().activeUnit()) {
        showMessage(tr("Устройство не подключено"));
        return false;
    }
    const settingsfile::ReadResult file = settingsfile::readFile(path);
    if (!file.ok()) {
        reportNotLoaded(file.error);
        return false;
    }
    // Settings the file leaves out keep what the window shows, so the unit's
    // own values must be there first.
    if (!m_window.unitSettingsShown()) {
        showMessage(tr("Настройки устройства ещё не прочитаны: загрузите файл, когда они появятся в окне."));
        return false;
    }
    m_window.showLoadedSettings(file.contents.values, JournalSource::file(QFileInfo(path).fileName(), file.bytes));
    return true;
}

void SettingsFileActions::loadOnceUnitRead(const QString &path)
{
    const settingsfile::ReadResult file = settingsfile::readFile(path);
    if (!file.ok()) {
        reportNotLoaded(file.error);
        return;
    }
    if (m_window.unitSettingsShown()) {
        loadFrom(path);
        return;
    }
    // The connection is held in a shared pointer so the lambda can disconnect itself. It stays
    // connected through each operationShown until settings are shown, then loads once. loadFrom
    // reads the file again at that point, so the file's contents at that moment are what load.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(&m_window, &MainWindow::operationShown, this, [this, path, connection] {
        if (!m_window.unitSettingsShown())
            return;
        disconnect(*connection);
        loadFrom(path);
    });
}

void SettingsFileActions::reportNotLoaded(const QString &error)
{
    showCaptionedMessage(error + tr("\nНастройки не загружены."), tr("Загрузка настроек"), true);
}

void SettingsFileActions::chooseFileAndSave()
{
    QFileDialog dialog(&m_window, tr("Сохранить настройки"), m_folder, tr(kFilter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("json"));
    // The double extension types it as a settings file on the desktop.
    dialog.selectFile(QStringLiteral("settings.vk40r.json"));
    // A dialog that is cancelled, or accepted with no file, writes nothing and leaves the last
    // folder as it was.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    m_folder = QFileInfo(path).absolutePath();
    saveTo(path);
}

void SettingsFileActions::chooseFileAndLoad()
{
    const QString path =
        QFileDialog::getOpenFileName(&m_window, tr("Загрузить настройки"), m_folder, tr(kFilter));
    if (path.isEmpty())
        return;
    m_folder = QFileInfo(path).absolutePath();
    loadFrom(path);
}

bool SettingsFileActions::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != &m_window)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (droppedFile(drag->mimeData()).isEmpty())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QString path = droppedFile(drop->mimeData());
        if (path.isEmpty())
            return false;
        drop->acceptProposedAction();
        loadFrom(path);
        return true;
    }
    default:
        return false;
    }
}
