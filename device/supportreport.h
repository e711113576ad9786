// One text file for a colleague or for support: what the tool is, which
// driver module and libusb it runs on, the units, and what happened lately.
#pragma once

#include <QList>
#include <QString>

#include "device/exchangelog.h"
#include "device/unitlist.h"

struct DriverLibrary;

struct SupportReportInput {
    QString toolVersion;
    QString modulePath;     // moduleFilePath()
    QString libusbVersion;  // loadedLibusbVersion()
    QList<UnitInfo> units;
    QString statusText;     // the status strip as shown
    QList<ShownError> errors;
    QList<ExchangeRecord> exchanges;
};

// The file the module's entry points come from, as the loader found it;
// empty when it is not bound.
QString moduleFilePath(const DriverLibrary &library);

// The version of the libusb already loaded in this process (the libusb
// module brings it); empty when none is loaded. Never loads it.
QString loadedLibusbVersion();

QString supportReportText(const SupportReportInput &input);
