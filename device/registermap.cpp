#include "device/registermap.h"

#include "device/conversion.h"

namespace {

QList<RegisterInfo> buildRegisterMap()
{
    using K = RegisterKind;
    const QString ms = QStringLiteral("мс");
    auto setting = [](std::uint16_t number, const char *key, K kind, const QString &caption,
                      const QString &unit = {}, QStringList items = {}) {
        RegisterInfo info;
        info.number = number;
        info.key = QLatin1String(key);
        info.kind = kind;
        info.writable = true;
        info.caption = caption;
        info.unit = unit;
        info.items = std::move(items);
        if (kind == K::ListIndex)
            info.maximum = static_cast<std::uint16_t>(info.items.size() - 1);
        return info;
    };
    auto live = [](std::uint16_t number, const char *key, K kind, const QString &caption) {
        RegisterInfo info;
        info.number = number;
        info.key = QLatin1String(key);
        info.kind = kind;
        info.caption = caption;
        return info;
    };

    QList<RegisterInfo> map;
    RegisterInfo address = setting(1, "modbus.address", K::Number, QStringLiteral("Адрес устройства"));
    address.minimum = 1;    // 0 is the Modbus broadcast address,
    address.maximum = 247;  // above 247 reserved
    RegisterInfo parity = setting(4, "modbus.parity", K::ListIndex, QStringLiteral("Четность"), {},
                                  {QStringLiteral("чет"), QStringLiteral("нечет"), QStringLiteral("нет")});
    parity.englishItems = {QStringLiteral("even"), QStringLiteral("odd"), QStringLiteral("none")};
    map << address
        << setting(2, "modbus.baudrate", K::ListIndex, QStringLiteral("Скорость, кбит/с"),
                   QStringLiteral("бит/с"),
                   {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"})
        << parity
        << setting(5, "modbus.stop_bits", K::ListIndex, QStringLiteral("Стоповые биты"), {}, {"1", "2"})
        << setting(23, "modbus.timeout", K::Number, QStringLiteral("Таймаут, мс"), ms)
        << setting(25, "can.address", K::Number, QStringLiteral("Адрес"))
        << setting(24, "can.network", K::Number, QStringLiteral("Сетка"))
        << setting(26, "can.subscriber_address", K::Number, QStringLiteral("Адрес абонента"))
        << setting(27, "can.speed", K::ListValue, QStringLiteral("Скорость, кбит/с"),
                   QStringLiteral("кбит/с"), {"100", "125", "250", "500", "1000"})
        << setting(28, "can.connect_cfg_time", K::Number, QStringLiteral("Tconnect cfg, ms"), ms);
    RegisterInfo status = setting(29, "can.connect_sts_time", K::Number, QStringLiteral("Tconnect sts, ms"), ms);
    status.writable = false;  // read with the settings, never written
    map << status
        << setting(6, "can.answer_timeout", K::Number, QStringLiteral("Время ожидания ответа, мс"), ms)
        << live(30, "can.bus_errors", K::Counter, QStringLiteral("Ошибки шины"))
        << live(31, "can.tx_errors", K::Counter, QStringLiteral("Ошибки передачи"))
        << live(34, "can.rx_errors", K::Counter, QStringLiteral("Ошибки приема"))
        << live(32, "can.write_test", K::Counter, QStringLiteral("Тест записи"))
        << live(33, "can.read_test", K::Counter, QStringLiteral("Тест чтения"))
        << live(20, "modbus.exchange_status", K::ExchangeStatus, QStringLiteral("Статус обмена"))
        << live(21, "modbus.packet_count_high", K::PacketCountHigh, QStringLiteral("Счетчик посылок"))
        << live(22, "modbus.packet_count_low", K::PacketCountLow, QStringLiteral("Счетчик посылок"));
    return map;
}

} // namespace

const QList<RegisterInfo> &registerMap()
{
    static const QList<RegisterInfo> map = buildRegisterMap();
    return map;
}

const RegisterInfo *findRegister(std::uint16_t number)
{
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
    return kind == RegisterKind::Number || isList();
}

std::uint16_t RegisterInfo::itemValue(int index) const
{
    if (kind == RegisterKind::ListValue)
        return static_cast<std::uint16_t>(items.at(index).toUInt());
    return static_cast<std::uint16_t>(index);
}

int RegisterInfo::itemIndex(std::uint16_t value) const
{
    for (int i = 0; i < items.size(); ++i)
        if (itemValue(i) == value)
            return i;
    return -1;
}

bool RegisterInfo::accepts(std::uint16_t value) const
{
    if (isList())
        return itemIndex(value) >= 0;
    return value >= minimum && value <= maximum;
}

QString RegisterInfo::rangeText() const
{
    if (isList())
        return items.join(QStringLiteral(", "));
    return QStringLiteral("%1…%2").arg(minimum).arg(maximum);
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
            parsed.error = QStringLiteral("«%1»: «%2» нет в списке (%3)").arg(info.caption, text, info.rangeText());
        return parsed;
    }
    const std::optional<std::int32_t> number = parseInteger(text);
    if (!number) {
        parsed.error = text.trimmed().isEmpty()
            ? QStringLiteral("«%1»: пусто, нужно число %2").arg(info.caption, info.rangeText())
            : QStringLiteral("«%1»: «%2» не является целым числом, нужно %3").arg(info.caption, text, info.rangeText());
        return parsed;
    }
    if (*number < info.minimum || *number > info.maximum) {
        // As typed: 0xFFFFFFFF is no -1 to the user.
        parsed.error = QStringLiteral("«%1»: %2 вне диапазона %3").arg(info.caption, text.trimmed(), info.rangeText());
        return parsed;
    }
    parsed.value = static_cast<std::uint16_t>(*number);
    return parsed;
}

QStringList checkSettings(const RegisterValues &values)
{
    QStringList problems;
    for (const RegisterInfo &info : registerMap()) {
        if (!info.writable)
            continue;
        const auto at = values.constFind(info.number);
        if (at == values.cend())
            problems << QStringLiteral("«%1»: нет значения").arg(info.caption);
        else if (!info.accepts(*at))
            problems << QStringLiteral("«%1»: %2 вне диапазона %3").arg(info.caption).arg(*at).arg(info.rangeText());
    }
    return problems;
}
