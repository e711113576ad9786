// One text file for a colleague or for support: what the tool is, the system
// and desktop it runs on, which driver module and libusb, whether the udev
// rule is installed, the units and the active one's settings, and what
// happened lately.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include "device/exchangelog.h"
#include "device/registermap.h"
#include "device/unitlist.h"

struct DriverLibrary;

struct SupportReportInput {
    QString toolVersion;
    QString platformName;   // Qt's platform plugin, e.g. "xcb"
    QString modulePath;     // moduleFilePath()
    QString libusbVersion;  // loadedLibusbVersion()
    QStringList udevRules;  // installedUdevRules()
    QList<UnitInfo> units;
    QString statusText;     // the status strip as shown
    RegisterValues settings;  // the active unit's, from its last full read; empty when none
    QDateTime settingsTime;   // when that read was shown
    QList<ShownError> errors;
    QList<ExchangeEntry> exchanges;
};

// The file the module's entry points come from, as the loader found it;
// empty when it is not bound.
QString moduleFilePath(const DriverLibrary &library);

// The version of the libusb already loaded in this process (the libusb
// module brings it); empty when none is loaded. Never loads it.
QString loadedLibusbVersion();

// The udev folders the rules are read from, /etc and /run first.
QStringList udevRuleDirsRead();
// The rule files in those folders that give access to the unit: the tool's
// own rule by its name, and any other that names 03eb:6127.
QStringList installedUdevRules(const QStringList &dirs = udevRuleDirsRead());

// The system (os-release, kernel, processor) and the desktop session (from
// XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP and WAYLAND_DISPLAY/DISPLAY) are read
// here, as they are when the report is made.
QString supportReportText(const SupportReportInput &input);
