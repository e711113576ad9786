#include "device/supportreport.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>
#include <dlfcn.h>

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
    return text.isEmpty() ? QStringLiteral("—") : text;
}

} // namespace

QString moduleFilePath(const DriverLibrary &library)
{
    if (!library.WDU_Init)
        return {};
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(library.WDU_Init), &info) || !info.dli_fname)
        return {};
    // As the loader found it, which may be relative to the start-up folder.
    const QString path = QString::fromLocal8Bit(info.dli_fname);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

QString loadedLibusbVersion()
{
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

QString supportReportText(const SupportReportInput &input)
{
    QString out;
    out += QStringLiteral("VK-40RConfig: отчёт для поддержки\n");
    out += QStringLiteral("Создан: %1\n").arg(QDateTime::currentDateTime().toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc()).toString(Qt::ISODateWithMs));
    out += QStringLiteral("Версия программы: %1\n").arg(orDash(input.toolVersion));
    out += QStringLiteral("Версия Qt: %1 (собрана с %2)\n").arg(QString::fromLatin1(qVersion()),
                                                              QStringLiteral(QT_VERSION_STR));
    // Units' and the module's texts are escaped where they are read; the
    // module's path comes from the environment.
    out += QStringLiteral("Модуль драйвера: %1\n").arg(orDash(escapeControlCharacters(input.modulePath)));
    out += QStringLiteral("libusb: %1\n")
               .arg(input.libusbVersion.isEmpty() ? QStringLiteral("не загружена") : input.libusbVersion);
    out += QStringLiteral("Строка состояния: %1\n").arg(orDash(input.statusText));

    out += QStringLiteral("\nУстройства: %1\n").arg(input.units.size());
    for (const UnitInfo &unit : input.units) {
        out += QStringLiteral("  #%1 %2:%3 интерфейс %4%5\n")
                   .arg(unit.id)
                   .arg(unit.vendorId, 4, 16, QLatin1Char('0'))
                   .arg(unit.productId, 4, 16, QLatin1Char('0'))
                   .arg(unit.interfaceNumber)
                   .arg((unit.hasIdentity() ? QStringLiteral(", ") + unitName(unit, 0) : QString())
                        + (unit.active ? QStringLiteral(" (активное)") : QString()));
    }

    out += QStringLiteral("\nПоследние ошибки: %1\n").arg(input.errors.size());
    out += errorsText(input.errors);

    out += QStringLiteral("\nПоследние обмены: %1\n").arg(input.exchanges.size());
    out += exchangesText(input.exchanges);
    return out;
}
