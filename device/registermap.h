// What each device register is: the one table the window, the command-line
// tool and the settings files work from.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <span>

enum class RegisterKind {
    Number,          // a setting written as a number
    ListIndex,       // a setting picked from a list; the register holds the item's index
    ListValue,       // a setting picked from a list; the register holds the item's number
    Counter,         // a live counter, read only
    ExchangeStatus,  // live Modbus exchange status: 0 is "OFF", anything else "ON"
    PacketCountHigh, // upper 16 bits of the live 32-bit packet count
    PacketCountLow,  // lower 16 bits of it
};

struct RegisterInfo {
    std::uint16_t number = 0;
    QString key;      // stable name, e.g. "modbus.address"
    RegisterKind kind = RegisterKind::Number;
    bool writable = false;  // written by Apply
    std::uint16_t minimum = 0;
    std::uint16_t maximum = 0xFFFF;
    QString unit;     // unit of measure, empty when none
    QString caption;  // how the window names it, in Russian (the source text)
    const char *captionDisambiguation = nullptr;  // for its translation
    QStringList items; // list texts, for the two list kinds
    // The same items in English, where the texts are words: typed values are
    // taken in either language, whatever the locale.
    QStringList englishItems;

    bool isSetting() const;
    bool isList() const { return kind == RegisterKind::ListIndex || kind == RegisterKind::ListValue; }
    // The register value a list item stands for.
    std::uint16_t itemValue(int index) const;
    // The list item a register value stands for, or -1.
    int itemIndex(std::uint16_t value) const;
    bool accepts(std::uint16_t value) const;
    // "1…247", or "100, 125, 250, 500, 1000" for a list of numbers.
    QString rangeText() const;
    // The value as a person reads it: the item text for lists, the number otherwise.
    QString valueText(std::uint16_t value) const;
    // Caption, unit, value and range as shown to a person, in the language
    // installed (docs/translations.md); the members above stay Russian, as
    // files, JSON and logs hold them.
    QString shownCaption() const;
    QString shownUnit() const;
    QString shownValueText(std::uint16_t value) const;
    // A value's text as valueText() gave it (a file or the journal holds it), as shown.
    QString shownItemText(const QString &text) const;
    QString shownRangeText() const;
};

// Every register the tool knows, settings first, in the window's order.
const QList<RegisterInfo> &registerMap();
const RegisterInfo *findRegister(std::uint16_t number);
const RegisterInfo *findRegister(QStringView key);

using RegisterValues = QMap<std::uint16_t, std::uint16_t>;

struct RegisterRange {
    std::uint16_t first;
    std::uint16_t count;
    bool contains(std::uint16_t reg) const { return reg >= first && reg - first < count; }
};

// How the tool reads and writes a unit. Order matters: the unit commits what
// was written when the apply marker arrives, after every setting.
inline constexpr RegisterRange kSettingsReadRanges[] = {{1, 2}, {4, 3}, {23, 12}};
inline constexpr RegisterRange kLiveReadRanges[] = {{30, 5}, {20, 3}};
inline constexpr RegisterRange kSettingsWriteRanges[] = {{1, 2}, {4, 3}, {23, 6}};
inline constexpr std::uint16_t kApplyMarkerRegister = 19;
inline constexpr std::uint16_t kApplyMarkerValue = 0xFFFF;

// A setting's value taken from text: a number (decimal, or hexadecimal with
// "$", "x" or "0x"), or for lists the text of an item (in Russian or, where
// the items are words, in English or as the register's value).
struct ParsedValue {
    std::optional<std::uint16_t> value;
    QString error;  // why not, naming the setting and its valid range
};
ParsedValue parseSettingText(const RegisterInfo &info, const QString &text);

// Checks that values hold every writable setting, each in its range.
// Returns one line per problem; empty when all is well.
QStringList checkSettings(const RegisterValues &values);

// The 32-bit packet count from its two registers.
inline std::uint32_t packetCount(std::uint16_t high, std::uint16_t low)
{
    return std::uint32_t(high) << 16 | low;
}
