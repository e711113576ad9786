/*
 * Gathers facts about the running tool, its system and its units, and writes them as one plain
 * text report. moduleFilePath, loadedLibusbVersion and installedUdevRules each find one fact, and
 * the caller places their results in a SupportReportInput. supportReportText reads the system and
 * the desktop session itself when it runs. It then adds, in order, the header facts, the unit
 * list, the active unit's settings, and the recent errors and exchanges. Nothing here writes a
 * file, and no library is loaded to learn its version.
 */
#include "device/supportreport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QSysInfo>
#include <dlfcn.h>

#include "device/accessadvice.h"
#include "device/controlcharacters.h"
#include "device/driverlibrary.h"

namespace {

// libusb's own, stable description of its version (libusb_get_version()).
struct LibusbVersion {
    std::uint16_t major;
    std::uint16_t minor;
    std::uint16_t micro;
    std::uint16_t nano;
    const char *rc;
    const char *describe;
};
using LibusbGetVersion = const LibusbVersion *(*)();

QString orDash(const QString &text)
{
    // Keeps each report line from ending blank; an empty value is shown as a dash.
    return text.isEmpty() ? QStringLiteral("—") : text;
}

QString sessionText(const QString &platformName)
{
    QStringList parts;
    const QString type = qEnvironmentVariable("XDG_SESSION_TYPE");
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    // The session type always comes first, with a placeholder when it is unset. Each other part is
    // added only when its variable is set or the platform name is known.
    parts << (type.isEmpty() ? QStringLiteral("тип не указан") : type);
    if (!desktop.isEmpty())
        parts << desktop;
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        parts << QStringLiteral("WAYLAND_DISPLAY=%1").arg(qEnvironmentVariable("WAYLAND_DISPLAY"));
    if (qEnvironmentVariableIsSet("DISPLAY"))
        parts << QStringLiteral("DISPLAY=%1").arg(qEnvironmentVariable("DISPLAY"));
    if (!platformName.isEmpty())
        parts << QStringLiteral("Qt: %1").arg(platformName);
    return parts.join(QStringLiteral(", "));
}

// A rule file that names the unit's vendor and product ids.
bool namesTheUnit(const QString &fileName)
{
    QFile file(fileName);
    // A file over 1 MiB, or one that cannot be opened, counts as not naming the unit, so its
    // contents are never read.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1 << 20)
        return false;
    // Lower-cased so that both "03EB" and "03eb" match. The test finds the ids anywhere in the
    // text, not only in a match rule.
    const QByteArray text = file.readAll().toLower();
    return text.contains("03eb") && text.contains("6127");
}

} // namespace

QString moduleFilePath(const DriverLibrary &library)
{
    if (!library.WDU_Init)
        return {};
    Dl_info info{};
    // dladdr finds the shared object that holds the address of WDU_Init. That object is the module
    // the entry points were bound from.
    if (!dladdr(reinterpret_cast<void *>(library.WDU_Init), &info) || !info.dli_fname)
        return {};
    // As the loader found it, which may be relative to the start-up folder.
    const QString path = QString::fromLocal8Bit(info.dli_fname);
    // Resolves symbolic links and a path relative to the start-up folder. It is empty when the
    // file can no longer be found, and the loader's own text is used then.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

QString loadedLibusbVersion()
{
    // With RTLD_NOLOAD, dlopen returns a handle only when the library is already in the process;
    // otherwise it returns null and nothing is loaded.
    void *handle = dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return {};
    QString version;
    if (auto get = reinterpret_cast<LibusbGetVersion>(dlsym(handle, "libusb_get_version"))) {
        if (const LibusbVersion *v = get()) {
            version = QStringLiteral("%1.%2.%3.%4").arg(v->major).arg(v->minor).arg(v->micro).arg(v->nano);
            if (v->rc && *v->rc)
                version += QString::fromLatin1(v->rc);
        }
    }
    dlclose(handle);  // RTLD_NOLOAD still took a reference
    return version;
}

QStringList udevRuleDirsRead()
{
    return QStringList{QStringLiteral("/etc/udev/rules.d"), QStringLiteral("/run/udev/rules.d")}
        + systemUdevRuleDirs();
}

QStringList installedUdevRules(const QStringList &dirs)
{
    QStringList found;
    // Two folders that resolve to the same canonical path are scanned once, so a rule is not
    // listed twice. A folder that does not exist has an empty canonical path and is skipped.
    QStringList seen;  // /lib may be /usr/lib
    for (const QString &name : dirs) {
        const QDir dir(name);
        const QString canonical = dir.canonicalPath();
        if (canonical.isEmpty() || seen.contains(canonical))
            continue;
        seen << canonical;
        for (const QFileInfo &rule : dir.entryInfoList({QStringLiteral("*.rules")}, QDir::Files, QDir::Name)) {
            // The tool's own rule is counted by its file name alone. Every other rule file counts
            // only when its text names the unit's ids.
            if (rule.fileName() == QLatin1String(kUdevRuleFileName) || namesTheUnit(rule.filePath()))
                found << rule.filePath();
        }
    }
    return found;
}

QString supportReportText(const SupportReportInput &input)
{
    QString out;
    out += QStringLiteral("VK-40RConfig: отчёт для поддержки\n");
    // Local time, put at its current UTC offset and written in ISO form with milliseconds.
    out += QStringLiteral("Создан: %1\n").arg(QDateTime::currentDateTime().toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc()).toString(Qt::ISODateWithMs));
    out += QStringLiteral("Версия программы: %1\n").arg(orDash(input.toolVersion));
    out += QStringLiteral("Система: %1\n").arg(QSysInfo::prettyProductName());
    out += QStringLiteral("Ядро: %1 %2, %3\n")
               .arg(QSysInfo::kernelType(), QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture());
    out += QStringLiteral("Сеанс: %1\n").arg(sessionText(input.platformName));
    out += QStringLiteral("Версия Qt: %1 (собрана с %2)\n").arg(QString::fromLatin1(qVersion()),
                                                              QStringLiteral(QT_VERSION_STR));
    // Units' and the module's texts are escaped where they are read; the
    // module's path comes from the environment.
    out += QStringLiteral("Модуль драйвера: %1\n").arg(orDash(escapeControlCharacters(input.modulePath)));
    out += QStringLiteral("libusb: %1\n")
               .arg(input.libusbVersion.isEmpty() ? QStringLiteral("не загружена") : input.libusbVersion);
    // When no rule was found, the line lists the default folders from udevRuleDirsRead(), whatever
    // folders the caller scanned.
    out += QStringLiteral("Правило udev: %1\n")
               .arg(input.udevRules.isEmpty()
                        ? QStringLiteral("не установлено (нет %1 в %2)")
                              .arg(QLatin1String(kUdevRuleFileName), udevRuleDirsRead().join(QStringLiteral(", ")))
                        : input.udevRules.join(QStringLiteral(", ")));
    out += QStringLiteral("Строка состояния: %1\n").arg(orDash(input.statusText));

    out += QStringLiteral("\nУстройства: %1\n").arg(input.units.size());
    for (const UnitInfo &unit : input.units) {
        // The ids are written as four hex digits padded with zeros; 0x3eb becomes "03eb". A name
        // is added only when the unit has an identity, then the active mark.
        out += QStringLiteral("  #%1 %2:%3 интерфейс %4%5\n")
                   .arg(unit.id)
                   .arg(unit.vendorId, 4, 16, QLatin1Char('0'))
                   .arg(unit.productId, 4, 16, QLatin1Char('0'))
                   .arg(unit.interfaceNumber)
                   .arg((unit.hasIdentity() ? QStringLiteral(", ") + unitName(unit, 0) : QString())
                        + (unit.active ? QStringLiteral(" (активное)") : QString()));
    }

    if (input.settings.isEmpty()) {
        out += QStringLiteral("\nНастройки активного устройства: не прочитаны\n");
    } else {
        out += QStringLiteral("\nНастройки активного устройства (прочитаны %1):\n")
                   .arg(input.settingsTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
        // Settings appear in the register map's order. Only settings found in the values are
        // shown. A list setting also shows its raw number in brackets after its text.
        for (const RegisterInfo &info : registerMap()) {
            const auto value = input.settings.constFind(info.number);
            if (!info.isSetting() || value == input.settings.cend())
                continue;
            out += QStringLiteral("  R%1 %2 (%3): %4%5\n")
                       .arg(info.number)
                       .arg(info.key, info.caption, info.valueText(*value),
                            info.isList() ? QStringLiteral(" [%1]").arg(*value) : QString());
        }
    }

    out += QStringLiteral("\nПоследние ошибки: %1\n").arg(input.errors.size());
    out += errorsText(input.errors);

    // Identical exchanges in a row share one entry with a count. Entries with counts 1, 5 and 2
    // give 3 lines and 8 exchanges.
    quint64 exchanges = 0;
    for (const ExchangeEntry &entry : input.exchanges)
        exchanges += entry.count;
    out += QStringLiteral("\nПоследние обмены: %1 строк, %2 обменов (одинаковые подряд свёрнуты)\n")
               .arg(input.exchanges.size())
               .arg(exchanges);
    out += exchangesText(input.exchanges);
    return out;
}
