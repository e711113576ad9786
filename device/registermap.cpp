/*
 * Defines the unit's register table once, in a fixed order, and answers questions about each
 * register: whether it is a setting, which values it accepts, how a value reads as text, and how
 * typed text parses back to a value. registerMap builds the table on first use and keeps it for
 * the program's life, so pointers from findRegister stay valid. Captions, units and word items are
 * stored in source text and translated only when shown.
 */
#include "device/registermap.h"

#include "device/conversion.h"

#include <QCoreApplication>

namespace {

// Its texts for Qt Linguist, in Russian (docs/translations.md).
struct RegisterMapText {
    // Uses the context RegisterMap, the same one the QT_TRANSLATE_NOOP marks below and the
    // translate calls use.
    Q_DECLARE_TR_FUNCTIONS(RegisterMap)
};

QList<RegisterInfo> buildRegisterMap()
{
    using K = RegisterKind;
    const char *ms = QT_TRANSLATE_NOOP("RegisterMap", "мс");
    // Captions, units and word items in Russian, marked for translation
    // (RegisterInfo::shownCaption() and the rest).
    auto setting = [](std::uint16_t number, const char *key, K kind, const char *caption, const char *unit = "",
                      QStringList items = {}) {
        RegisterInfo info;
        info.number = number;
        info.key = QLatin1String(key);
        info.kind = kind;
        info.writable = true;
        info.caption = QString::fromUtf8(caption);
        info.unit = QString::fromUtf8(unit);
        info.items = std::move(items);
        // A ListIndex value is the item's position, so its maximum is the last index: 2 for a
        // three-item list. ListValue items hold their own numbers instead.
        if (kind == K::ListIndex)
            info.maximum = static_cast<std::uint16_t>(info.items.size() - 1);
        return info;
    };
    auto live = [](std::uint16_t number, const char *key, K kind, const char *caption) {
        // Live registers keep RegisterInfo's defaults for writable and range, and have no unit or
        // items.
        RegisterInfo info;
        info.number = number;
        info.key = QLatin1String(key);
        info.kind = kind;
        info.caption = QString::fromUtf8(caption);
        return info;
    };

    // registerMap and checkSettings list registers in the order they are added here, which is not
    // register-number order: 2 follows 1, but 25 comes before 24.
    QList<RegisterInfo> map;
    RegisterInfo address = setting(1, "modbus.address", K::Number, QT_TRANSLATE_NOOP("RegisterMap", "Адрес устройства"));
    address.minimum = 1;    // 0 is the Modbus broadcast address,
    address.maximum = 247;  // above 247 reserved
    RegisterInfo parity = setting(4, "modbus.parity", K::ListIndex, QT_TRANSLATE_NOOP("RegisterMap", "Четность"), "",
                                  {QT_TRANSLATE_NOOP("RegisterMap", "чет"), QT_TRANSLATE_NOOP("RegisterMap", "нечет"),
                                   QT_TRANSLATE_NOOP("RegisterMap", "нет")});
    parity.englishItems = {QStringLiteral("even"), QStringLiteral("odd"), QStringLiteral("none")};
    // The same caption as the CAN speed's, with items in bit/s: its English differs.
    static const char *const modbusSpeedCaption[] =
        QT_TRANSLATE_NOOP3("RegisterMap", "Скорость, кбит/с", "Modbus: its items are in bit/s");
    RegisterInfo modbusSpeed = setting(2, "modbus.baudrate", K::ListIndex, modbusSpeedCaption[0],
                                       QT_TRANSLATE_NOOP("RegisterMap", "бит/с"),
                                       {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"});
    modbusSpeed.captionDisambiguation = modbusSpeedCaption[1];
    map << address
        << modbusSpeed
        << parity
        << setting(5, "modbus.stop_bits", K::ListIndex, QT_TRANSLATE_NOOP("RegisterMap", "Стоповые биты"), "", {"1", "2"})
        << setting(23, "modbus.timeout", K::Number, QT_TRANSLATE_NOOP("RegisterMap", "Таймаут, мс"), ms)
        << setting(25, "can.address", K::Number, QT_TRANSLATE_NOOP("RegisterMap", "Адрес"))
        << setting(24, "can.network", K::Number, QT_TRANSLATE_NOOP("RegisterMap", "Сетка"))
        << setting(26, "can.subscriber_address", K::Number, QT_TRANSLATE_NOOP("RegisterMap", "Адрес абонента"))
        << setting(27, "can.speed", K::ListValue, QT_TRANSLATE_NOOP("RegisterMap", "Скорость, кбит/с"),
                   QT_TRANSLATE_NOOP("RegisterMap", "кбит/с"), {"100", "125", "250", "500", "1000"})
        << setting(28, "can.connect_cfg_time", K::Number, QT_TRANSLATE_NOOP("RegisterMap", "Tconnect cfg, ms"), ms);
    RegisterInfo status = setting(29, "can.connect_sts_time", K::Number, QT_TRANSLATE_NOOP("RegisterMap", "Tconnect sts, ms"), ms);
    // Made read-only after setting(), which keeps it out of checkSettings and settingsOfStep while
    // it is still read with the settings.
    status.writable = false;  // read with the settings, never written
    map << status
        << setting(6, "can.answer_timeout", K::Number, QT_TRANSLATE_NOOP("RegisterMap", "Время ожидания ответа, мс"), ms)
        << live(30, "can.bus_errors", K::Counter, QT_TRANSLATE_NOOP("RegisterMap", "Ошибки шины"))
        << live(31, "can.tx_errors", K::Counter, QT_TRANSLATE_NOOP("RegisterMap", "Ошибки передачи"))
        << live(34, "can.rx_errors", K::Counter, QT_TRANSLATE_NOOP("RegisterMap", "Ошибки приема"))
        << live(32, "can.write_test", K::Counter, QT_TRANSLATE_NOOP("RegisterMap", "Тест записи"))
        << live(33, "can.read_test", K::Counter, QT_TRANSLATE_NOOP("RegisterMap", "Тест чтения"))
        << live(20, "modbus.exchange_status", K::ExchangeStatus, QT_TRANSLATE_NOOP("RegisterMap", "Статус обмена"))
        << live(21, "modbus.packet_count_high", K::PacketCountHigh, QT_TRANSLATE_NOOP("RegisterMap", "Счетчик посылок"))
        << live(22, "modbus.packet_count_low", K::PacketCountLow, QT_TRANSLATE_NOOP("RegisterMap", "Счетчик посылок"));
    return map;
}

} // namespace

const QList<RegisterInfo> &registerMap()
{
    // A function-local static is built on the first call, once even when threads race for it, and
    // never rebuilt.
    static const QList<RegisterInfo> map = buildRegisterMap();
    return map;
}

const RegisterInfo *findRegister(std::uint16_t number)
{
    // A linear search over the table; returns null for a number not in it.
    for (const RegisterInfo &info : registerMap())
        if (info.number == number)
            return &info;
    return nullptr;
}

const RegisterInfo *findRegister(QStringView key)
{
    for (const RegisterInfo &info : registerMap())
        if (info.key == key)
            return &info;
    return nullptr;
}

bool RegisterInfo::isSetting() const
{
    // Number and the list kinds are settings; counters, status and the packet-count halves are
    // not, whatever their writable flag.
    return kind == RegisterKind::Number || isList();
}

std::uint16_t RegisterInfo::itemValue(int index) const
{
    // ListValue items are the values themselves: CAN speed item "250" stores 250, while a
    // ListIndex item stores its position.
    if (kind == RegisterKind::ListValue)
        return static_cast<std::uint16_t>(items.at(index).toUInt());
    return static_cast<std::uint16_t>(index);
}

int RegisterInfo::itemIndex(std::uint16_t value) const
{
    for (int i = 0; i < items.size(); ++i)
        if (itemValue(i) == value)
            return i;
    // Returns -1 when no item gives that value, e.g. 300 for the CAN speed.
    return -1;
}

bool RegisterInfo::accepts(std::uint16_t value) const
{
    if (isList())
        return itemIndex(value) >= 0;
    // Number bounds are inclusive: the address accepts both 1 and 247.
    return value >= minimum && value <= maximum;
}

QString RegisterInfo::rangeText() const
{
    if (isList())
        return items.join(QStringLiteral(", "));
    return QStringLiteral("%1…%2").arg(minimum).arg(maximum);
}

QString RegisterInfo::shownCaption() const
{
    // Translated on each call from the stored source text. The disambiguation lets the two speed
    // captions translate differently.
    return QCoreApplication::translate("RegisterMap", caption.toUtf8().constData(), captionDisambiguation);
}

QString RegisterInfo::shownUnit() const
{
    return unit.isEmpty() ? unit : QCoreApplication::translate("RegisterMap", unit.toUtf8().constData());
}

QString RegisterInfo::shownValueText(std::uint16_t value) const
{
    return shownItemText(valueText(value));
}

QString RegisterInfo::shownItemText(const QString &text) const
{
    // Only registers with English items have word items to translate; number items such as "9600"
    // come back as stored.
    return englishItems.isEmpty() || text.isEmpty() ? text
                                                    : QCoreApplication::translate("RegisterMap", text.toUtf8().constData());
}

QString RegisterInfo::shownRangeText() const
{
    if (englishItems.isEmpty())
        return rangeText();
    QStringList shown;
    for (const QString &item : items)
        shown << QCoreApplication::translate("RegisterMap", item.toUtf8().constData());
    return shown.join(QStringLiteral(", "));
}

QString RegisterInfo::valueText(std::uint16_t value) const
{
    if (isList()) {
        const int index = itemIndex(value);
        return index >= 0 ? items.at(index) : QString();
    }
    if (kind == RegisterKind::ExchangeStatus)
        return value ? QStringLiteral("ON") : QStringLiteral("OFF");
    return QString::number(value);
}

ParsedValue parseSettingText(const RegisterInfo &info, const QString &text)
{
    ParsedValue parsed;
    if (info.isList()) {
        const QString trimmed = text.trimmed();
        int index = info.items.indexOf(trimmed);
        // Typed text first matches a stored item. For word lists, an English word in any case is
        // tried next, then a bare index: for parity, "none", "NONE" and "2" all give 2. Number
        // lists take no index, so "3" fails for the Modbus speed.
        if (index < 0 && !info.englishItems.isEmpty()) {
            index = info.englishItems.indexOf(trimmed.toLower());
            // Items that are words have no number of their own to confuse
            // with the register's value.
            const std::optional<std::int32_t> number = parseInteger(trimmed);
            if (index < 0 && number && *number >= 0 && *number < info.items.size())
                index = *number;
        }
        if (index >= 0)
            parsed.value = info.itemValue(index);
        else
            parsed.error = RegisterMapText::tr("«%1»: «%2» нет в списке (%3)").arg(info.shownCaption(), text, info.shownRangeText());
        return parsed;
    }
    const std::optional<std::int32_t> number = parseInteger(text);
    if (!number) {
        parsed.error = text.trimmed().isEmpty()
            ? RegisterMapText::tr("«%1»: пусто, нужно число %2").arg(info.shownCaption(), info.shownRangeText())
            : RegisterMapText::tr("«%1»: «%2» не является целым числом, нужно %3").arg(info.shownCaption(), text, info.shownRangeText());
        return parsed;
    }
    // The range check runs on the 32-bit parse before narrowing, so 70000 fails instead of
    // wrapping to a 16-bit value.
    if (*number < info.minimum || *number > info.maximum) {
        // As typed: 0xFFFFFFFF is no -1 to the user.
        parsed.error = RegisterMapText::tr("«%1»: %2 вне диапазона %3").arg(info.shownCaption(), text.trimmed(), info.shownRangeText());
        return parsed;
    }
    parsed.value = static_cast<std::uint16_t>(*number);
    return parsed;
}

QStringList checkSettings(const RegisterValues &values)
{
    QStringList problems;
    // Only writable registers are checked, and each needs a value; entries in values for other
    // registers are ignored.
    for (const RegisterInfo &info : registerMap()) {
        if (!info.writable)
            continue;
        const auto at = values.constFind(info.number);
        if (at == values.cend())
            problems << RegisterMapText::tr("«%1»: нет значения").arg(info.shownCaption());
        else if (!info.accepts(*at))
            problems << RegisterMapText::tr("«%1»: %2 вне диапазона %3").arg(info.shownCaption()).arg(*at).arg(info.shownRangeText());
    }
    return problems;
}
