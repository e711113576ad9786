/*
 * Checks the register map against a table of every register in display order (number, key, kind,
 * writability, range text, unit, caption) and checks that lookup by number and by key finds the
 * map's own entries. Further tests cover which values each register accepts, list index and value
 * mapping, value texts, which registers the read and write plans reach, parsing of typed setting
 * text, whole-settings checks and joining the two packet-count halves. reg() fails the current
 * test on an unknown number but still returns a default RegisterInfo, so the test goes on.
 * goodSettings() is the valid baseline that every checkSettings case alters.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <functional>
#include <optional>

#include "device/registermap.h"
#include "printers.h"

namespace {

using K = RegisterKind;

// One row of kRegisters; the fields are compared one by one with the map entry at the same index.
struct Expected {
    std::uint16_t number;
    const char *key;
    K kind;
    bool writable;
    const char *range;  // rangeText(): "min…max", or the list items
    const char *unit;
    const char *caption;
};

// Every register, in the window's order.
const Expected kRegisters[] = {
    {1, "modbus.address", K::Number, true, "1…247", "", "Адрес устройства"},
    {2, "modbus.baudrate", K::ListIndex, true, "1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200", "бит/с",
     "Скорость, кбит/с"},
    {4, "modbus.parity", K::ListIndex, true, "чет, нечет, нет", "", "Четность"},
    {5, "modbus.stop_bits", K::ListIndex, true, "1, 2", "", "Стоповые биты"},
    {23, "modbus.timeout", K::Number, true, "0…65535", "мс", "Таймаут, мс"},
    {25, "can.address", K::Number, true, "0…65535", "", "Адрес"},
    {24, "can.network", K::Number, true, "0…65535", "", "Сетка"},
    {26, "can.subscriber_address", K::Number, true, "0…65535", "", "Адрес абонента"},
    {27, "can.speed", K::ListValue, true, "100, 125, 250, 500, 1000", "кбит/с", "Скорость, кбит/с"},
    {28, "can.connect_cfg_time", K::Number, true, "0…65535", "мс", "Tconnect cfg, ms"},
    {29, "can.connect_sts_time", K::Number, false, "0…65535", "мс", "Tconnect sts, ms"},
    {6, "can.answer_timeout", K::Number, true, "0…65535", "мс", "Время ожидания ответа, мс"},
    {30, "can.bus_errors", K::Counter, false, "0…65535", "", "Ошибки шины"},
    {31, "can.tx_errors", K::Counter, false, "0…65535", "", "Ошибки передачи"},
    {34, "can.rx_errors", K::Counter, false, "0…65535", "", "Ошибки приема"},
    {32, "can.write_test", K::Counter, false, "0…65535", "", "Тест записи"},
    {33, "can.read_test", K::Counter, false, "0…65535", "", "Тест чтения"},
    {20, "modbus.exchange_status", K::ExchangeStatus, false, "0…65535", "", "Статус обмена"},
    {21, "modbus.packet_count_high", K::PacketCountHigh, false, "0…65535", "", "Счетчик посылок"},
    {22, "modbus.packet_count_low", K::PacketCountLow, false, "0…65535", "", "Счетчик посылок"},
};

const RegisterInfo &reg(std::uint16_t number)
{
    const RegisterInfo *info = findRegister(number);
    EXPECT_NE(info, nullptr) << number;
    // The default instance lets reg() return a reference even when the lookup failed; the
    // EXPECT_NE above has already marked the test as failed.
    static const RegisterInfo none;
    return info ? *info : none;
}

// What the virtual unit holds out of the box: every writable setting, valid.
RegisterValues goodSettings()
{
    // Eleven entries, one for each writable register in kRegisters; 29 is read-only and left out.
    // Registers 2 and 4 hold list indices (3 and 2), while 27 holds 250 itself, a listed CAN
    // speed.
    return {{1, 1}, {2, 3}, {4, 2}, {5, 0}, {6, 200}, {23, 1000},
            {24, 1}, {25, 10}, {26, 1}, {27, 250}, {28, 2000}};
}

TEST(RegisterMap, EveryRegisterAsTheTableSays)
{
    const QList<RegisterInfo> &map = registerMap();
    // Asserting the size first keeps kRegisters[i] in bounds in the loop below.
    ASSERT_EQ(map.size(), qsizetype(std::size(kRegisters)));
    for (qsizetype i = 0; i < map.size(); ++i) {
        const Expected &e = kRegisters[i];
        const RegisterInfo &info = map[i];
        SCOPED_TRACE(e.key);
        EXPECT_EQ(info.number, e.number);
        EXPECT_EQ(info.key, QLatin1String(e.key));
        EXPECT_EQ(int(info.kind), int(e.kind));
        EXPECT_EQ(info.writable, e.writable);
        EXPECT_EQ(info.rangeText(), QString::fromUtf8(e.range));
        EXPECT_EQ(info.unit, QString::fromUtf8(e.unit));
        EXPECT_EQ(info.caption, QString::fromUtf8(e.caption));
        // isSetting() is true exactly for Number, ListIndex and ListValue, and the next check
        // requires every writable register to be a setting.
        EXPECT_EQ(info.isSetting(), e.kind == K::Number || e.kind == K::ListIndex || e.kind == K::ListValue);
        EXPECT_TRUE(!info.writable || info.isSetting());
        // Comparing addresses proves that both lookups point into the map itself, not at a copy.
        EXPECT_EQ(findRegister(info.number), &info);
        EXPECT_EQ(findRegister(info.key), &info);
    }
}

TEST(RegisterMap, KeysAndNumbersAreUnique)
{
    QSet<QString> keys;
    QSet<std::uint16_t> numbers;
    for (const RegisterInfo &info : registerMap()) {
        EXPECT_FALSE(keys.contains(info.key)) << info.key.toStdString();
        EXPECT_FALSE(numbers.contains(info.number)) << info.number;
        keys.insert(info.key);
        numbers.insert(info.number);
    }
    // 3, 7 and 18 fall between listed numbers, 0 and 35 lie just outside them, and the apply
    // marker register is not in the map at all.
    for (std::uint16_t unknown : std::initializer_list<std::uint16_t>{0, 3, 7, 18, kApplyMarkerRegister, 35, 0xFFFF})
        EXPECT_EQ(findRegister(unknown), nullptr) << unknown;
    // Key lookup matches whole keys only: the prefix shared by the modbus keys finds nothing.
    EXPECT_EQ(findRegister(u"modbus"), nullptr);
    EXPECT_EQ(findRegister(u""), nullptr);
}

TEST(RegisterMap, AcceptsExactlyTheRange)
{
    struct Case {
        std::uint16_t number;
        QList<std::uint16_t> accepted;
        QList<std::uint16_t> refused;
    };
    // Register 2 is a ListIndex of eight items, so it takes 0 to 7 but refuses the baud rate 9600
    // itself; register 27 is a ListValue and takes only its item numbers; 23 and 29 take the whole
    // 16-bit range, so nothing is refused.
    const Case cases[] = {
        {1, {1, 2, 246, 247}, {0, 248, 0xFFFF}},
        {2, {0, 1, 7}, {8, 9600, 0xFFFF}},
        {4, {0, 2}, {3, 0xFFFF}},
        {5, {0, 1}, {2, 0xFFFF}},
        {23, {0, 1000, 0xFFFF}, {}},
        {27, {100, 125, 250, 500, 1000}, {0, 1, 4, 300, 0xFFFF}},
        {29, {0, 0xFFFF}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        for (std::uint16_t v : c.accepted)
            EXPECT_TRUE(reg(c.number).accepts(v)) << v;
        for (std::uint16_t v : c.refused)
            EXPECT_FALSE(reg(c.number).accepts(v)) << v;
    }
}

TEST(RegisterMap, ListItemsAndValueTexts)
{
    struct Case {
        std::uint16_t number;
        std::uint16_t value;
        int itemIndex;
        const char *text;
    };
    const Case cases[] = {
        {2, 0, 0, "1200"},
        {2, 7, 7, "115200"},
        {2, 8, -1, ""},        // beyond the list: no item
        {2, 0xFFFF, -1, ""},
        {4, 2, 2, "нет"},
        {27, 100, 0, "100"},   // the register holds the number, not the index
        {27, 1000, 4, "1000"},
        {27, 4, -1, ""},
        {27, 300, -1, ""},
        {20, 0, -1, "OFF"},
        {20, 7, -1, "ON"},
        {23, 0xFFFF, -1, "65535"},
        {30, 12, -1, "12"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.number << " = " << c.value);
        const RegisterInfo &info = reg(c.number);
        // Only lists have item indices; for an item that is found, itemValue() undoes itemIndex(),
        // so register 27 maps 100 to index 0 and back.
        if (info.isList()) {
            EXPECT_EQ(info.itemIndex(c.value), c.itemIndex);
            if (c.itemIndex >= 0) {
                EXPECT_EQ(info.itemValue(c.itemIndex), c.value);
            }
        }
        // Register 20 shows 0 as OFF and 7 as ON; numbers and counters show plain decimal, such as
        // 65535 for 0xFFFF.
        EXPECT_EQ(info.valueText(c.value), QString::fromUtf8(c.text));
    }
}

TEST(RegisterMap, PlansReachOnlyKnownRegisters)
{
    QSet<std::uint16_t> settingsRead, liveRead, written;
    // Expands each range into first to first+count-1 (R30+5 reaches 30 to 34) and requires each
    // number to be in the map and to appear only once in that plan.
    auto collect = [](std::span<const RegisterRange> plan, QSet<std::uint16_t> &into) {
        for (const RegisterRange &range : plan)
            for (int k = 0; k < range.count; ++k) {
                const auto number = static_cast<std::uint16_t>(range.first + k);
                EXPECT_NE(findRegister(number), nullptr) << number;
                EXPECT_FALSE(into.contains(number)) << number << " twice in one plan";
                into.insert(number);
            }
    };
    // The three plans are collected separately, so a register may appear in more than one plan but
    // not twice within one.
    collect(kSettingsReadRanges, settingsRead);
    collect(kLiveReadRanges, liveRead);
    collect(kSettingsWriteRanges, written);

    for (const RegisterInfo &info : registerMap()) {
        SCOPED_TRACE(info.key.toStdString());
        // Apply writes exactly the writable settings; the reads show every register.
        EXPECT_EQ(written.contains(info.number), info.writable);
        // Settings must be covered by the settings read and every other register by the live read,
        // so together the reads show the whole map.
        if (info.isSetting())
            EXPECT_TRUE(settingsRead.contains(info.number));
        else
            EXPECT_TRUE(liveRead.contains(info.number));
    }
    // The apply command writes kApplyMarkerValue, 0xFFFF, to a register outside the map.
    EXPECT_EQ(findRegister(kApplyMarkerRegister), nullptr);
    EXPECT_EQ(kApplyMarkerValue, 0xFFFF);
}

// One typed text for one register and the value it must parse to.
struct TextCase {
    std::uint16_t number;
    const char *text;
    std::optional<std::uint16_t> value;  // nullopt: refused, with a message naming the setting and range
};

// Register 23 takes decimal with leading spaces and hex written with $ or 0x, and refuses anything
// past 65535, negatives, trailing junk and blanks. A ListIndex register takes item texts, giving
// their index ("9600" gives 3); register 4 also takes English words in any case and bare indices,
// while its Russian words must match case exactly. ListValue register 27 gives the item number
// itself.
const TextCase kTexts[] = {
    {23, "1000", 1000},
    {23, "0", 0},
    {23, "65535", 65535},
    {23, "  42", 42},
    {23, "$FF", 255},
    {23, "0x10", 16},
    {23, "70000", std::nullopt},        // once cut to 4464 and written
    {23, "65536", std::nullopt},
    {23, "-1", std::nullopt},           // once written as 65535
    {23, "2147483647", std::nullopt},
    {23, "$FFFFFFFF", std::nullopt},    // -1 as a 32-bit pattern
    {23, "12a", std::nullopt},
    {23, "", std::nullopt},
    {23, "   ", std::nullopt},
    {1, "247", 247},
    {1, "0", std::nullopt},
    {1, "248", std::nullopt},
    {2, "9600", 3},
    {2, " 9600 ", 3},
    {2, "3", std::nullopt},             // an index is no item text
    {2, "9601", std::nullopt},
    {2, "", std::nullopt},
    {4, "нет", 2},
    {4, "Нет", std::nullopt},
    {4, "even", 0},                     // English beside Russian, any locale
    {4, " Odd", 1},
    {4, "NONE", 2},
    {4, "0", 0},                        // the register's value, for words only
    {4, "2", 2},
    {4, "3", std::nullopt},
    {4, "-1", std::nullopt},
    {4, "evens", std::nullopt},
    {5, "0", std::nullopt},             // "1" and "2" are texts: no index
    {27, "1000", 1000},                 // the item's number, not its index
    {27, "250", 250},
    {27, "3", std::nullopt},
    {27, "300", std::nullopt},
};

// A valid text gives its value and no error; a refused one gives an error that names both the
// setting's caption and its range text, so the user can see what to type.
TEST(RegisterMap, SettingTextIsTakenOnlyWhenValid)
{
    for (const TextCase &c : kTexts) {
        SCOPED_TRACE(testing::Message() << c.number << " \"" << c.text << "\"");
        const RegisterInfo &info = reg(c.number);
        const ParsedValue parsed = parseSettingText(info, QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.value, c.value);
        if (c.value) {
            EXPECT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
        } else {
            EXPECT_TRUE(parsed.error.contains(info.caption)) << parsed.error.toStdString();
            EXPECT_TRUE(parsed.error.contains(info.rangeText())) << parsed.error.toStdString();
        }
    }
}

// The value as typed: a 32-bit pattern is not shown as a negative number.
TEST(RegisterMap, OutOfRangeMessageIsExact)
{
    // The text is quoted as typed minus surrounding spaces: " -1" shows as -1 and 0xFFFFFFFF stays
    // hex instead of turning into a negative number.
    const std::pair<const char *, const char *> cases[] = {
        {"70000", "«Таймаут, мс»: 70000 вне диапазона 0…65535"},
        {"0xFFFFFFFF", "«Таймаут, мс»: 0xFFFFFFFF вне диапазона 0…65535"},
        {" -1", "«Таймаут, мс»: -1 вне диапазона 0…65535"},
    };
    for (const auto &[text, message] : cases)
        EXPECT_EQ(parseSettingText(reg(23), QString::fromUtf8(text)).error, QString::fromUtf8(message)) << text;
}

// checkSettings returns one line per problem, in the order the mentions are listed here: register
// 1 before register 5.
TEST(RegisterMap, CheckSettingsNamesEveryProblem)
{
    struct Case {
        const char *name;
        std::function<void(RegisterValues &)> change;
        QStringList mention;  // one problem line per entry, containing it
    };
    const Case cases[] = {
        {"all good", [](RegisterValues &) {}, {}},
        {"read-only and unknown values are no problem",
         [](RegisterValues &v) {
             v[29] = 5;
             v[20] = 1;
             v[3] = 0xFFFF;
         },
         {}},
        {"missing value", [](RegisterValues &v) { v.remove(6); }, {QStringLiteral("Время ожидания ответа, мс")}},
        {"address 0", [](RegisterValues &v) { v[1] = 0; }, {QStringLiteral("Адрес устройства»: 0 вне диапазона 1…247")}},
        {"list index beyond the list", [](RegisterValues &v) { v[2] = 0xFFFF; }, {QStringLiteral("65535")}},
        {"CAN speed no item", [](RegisterValues &v) { v[27] = 300; }, {QStringLiteral("100, 125, 250, 500, 1000")}},
        {"two problems",
         [](RegisterValues &v) {
             v.remove(1);
             v[5] = 2;
         },
         {QStringLiteral("Адрес устройства"), QStringLiteral("Стоповые биты")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of the valid baseline, so changes do not carry over
        // from one case to the next.
        RegisterValues values = goodSettings();
        c.change(values);
        const QStringList problems = checkSettings(values);
        ASSERT_EQ(problems.size(), c.mention.size()) << problems.join(u'\n').toStdString();
        for (qsizetype i = 0; i < problems.size(); ++i)
            EXPECT_TRUE(problems[i].contains(c.mention[i])) << problems[i].toStdString();
    }
    EXPECT_EQ(checkSettings({}).size(), 11);  // every writable setting is missing
}

// The high half goes into the top 16 bits: 0x0001 and 0x2345 give 0x12345, and 0x8000 gives
// 0x80000005 with no sign extension.
TEST(RegisterMap, PacketCountJoinsTheHalves)
{
    EXPECT_EQ(packetCount(0x0001, 0x2345), 0x12345u);
    EXPECT_EQ(packetCount(0, 0), 0u);
    EXPECT_EQ(packetCount(0xFFFF, 0xFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(packetCount(0x8000, 5), 0x80000005u);
}

} // namespace
