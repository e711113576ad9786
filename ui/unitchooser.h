// The status strip's side of the units: its tooltip names the active unit
// (serial number, USB port), a click on it or the window's context menu
// ("Устройство") picks another unit, and while no unit is active it says why
// a unit that is plugged in could not be opened, with the fix.
//
// The last unit the user picked is remembered by serial number (QSettings
// "unit/serial") and made active when it arrives after the next start.
#pragma once

#include <QList>
#include <QObject>

#include "device/unitlist.h"

class MainWindow;
class QActionGroup;
class QGroupBox;
class QMenu;
class QTimer;

class UnitChooser : public QObject {
    Q_OBJECT

public:
    static constexpr int kAccessCheckIntervalMs = 1000;
    static constexpr char kSerialKey[] = "unit/serial";

    explicit UnitChooser(MainWindow &window);

    QMenu *menu() const { return m_menu; }
    // Makes the unit active as the user's choice, and remembers its serial number.
    bool choose(quint64 unitId);
    // Looks at the units the module could not open, as the timer does.
    void checkAccess();
    // The strip's tooltip names the active unit, by its label too.
    void updateToolTip();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fillMenu();
    void showAccessAdvice();
    void activeUnitChanged(quint64 unitId);

    MainWindow &m_window;
    UnitList &m_units;
    QGroupBox *m_strip;  // the window's status strip, a child of the window as this is
    QMenu *m_menu;
    QActionGroup *m_group = nullptr;  // the units' items, made anew with the menu
    QTimer *m_accessTimer;
    QList<UnopenedUnit> m_unopened;  // as the strip shows them
    quint64 m_activeUnit = 0;
};
