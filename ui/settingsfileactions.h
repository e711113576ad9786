// Settings files in the window: a context menu with "Сохранить настройки…"
// (Ctrl+S) and "Загрузить настройки…" (Ctrl+O), and a settings file dropped
// on the window. Saving writes what the controls show; loading checks the
// whole file as vk40rctl does, then puts its values into the controls for
// the user to look at and apply with "Применить".
#pragma once

#include <QObject>

class MainWindow;
class QAction;

class SettingsFileActions : public QObject {
    Q_OBJECT

public:
    explicit SettingsFileActions(MainWindow &window);

    // The work behind the menu, with the file named: problems come up as
    // message boxes. True when the file was written or loaded.
    bool saveTo(const QString &path);
    bool loadFrom(const QString &path);
    // A file named when the program started: loaded as soon as the unit's
    // settings are in the window (now, if they are), for the user to review
    // and apply. A file that cannot be loaded is reported at once.
    void loadOnceUnitRead(const QString &path);

    QAction *saveAction() const { return m_save; }
    QAction *loadAction() const { return m_load; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void chooseFileAndSave();
    void chooseFileAndLoad();
    void reportNotLoaded(const QString &error);

    MainWindow &m_window;
    QAction *m_save = nullptr;
    QAction *m_load = nullptr;
    QString m_folder;  // where the last file was, for the next dialog
};
