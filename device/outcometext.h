// What the user reads when an operation on a unit fails or a write is not
// taken: the texts the window's boxes show and vk40rctl prints, written once.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>

#include "device/operation.h"

struct ApplyResult;
struct DriverLibrary;

// How a text names a setting: by the window's caption in quotes
// ("«Таймаут, мс»") or by its key ("modbus.timeout").
enum class SettingNaming { Caption, Key };

// "«Четность», «Стоповые биты»": the settings among the registers, in order.
QString settingNames(const QList<std::uint16_t> &registers, SettingNaming naming = SettingNaming::Caption);
QString settingNames(const RegisterRange &range, SettingNaming naming = SettingNaming::Caption);
// A setting's value as the user reads it: the item text of a list, the
// number otherwise; "7 (нет в списке)" for a list value that is no item.
QString settingValueText(std::uint16_t reg, std::uint16_t value);
// The same in the language installed, for messages.
QString shownSettingValueText(std::uint16_t reg, std::uint16_t value);

// A failed exchange, as the window's box says it: for a transfer the fixed
// first line ("Вышло время ожидания", "Неизвестная ошибка") and what the
// module says of the status with its code; a refusal with the unit's code;
// an answer that does not fit; the problems of invalid values. Empty for
// the kinds that are no exchange failure (none, no unit, dropped).
QString exchangeFailureText(const DriverLibrary &library, const ExchangeFailure &failure);
// The status strip while polls fail: "Устройство не отвечает" on time-outs,
// "Ошибка обмена с устройством" otherwise.
QString pollFailureStatusText(const ExchangeFailure &failure);

// What an Apply came to, when the user must be told: the kind decides the
// box's caption (the window) or the exit status (vk40rctl).
struct ApplyMessage {
    enum class Kind {
        None,        // applied and read back as written: nothing to say
        Refused,     // the unit refused a request; the code and the settings it carried are named
        Failed,      // a transfer failed or an answer did not fit; what was not confirmed is named
        NotTaken,    // confirmed, but the read-back differs: each setting with the value written and the value kept
        Interrupted, // dropped, or the unit left: what was written and what was not, by name
        Invalid,     // invalid values: nothing sent
    };
    Kind kind = Kind::None;
    QString text;
};
// unitName (unitName() of unitlist.h) is named when not empty: the user may
// be looking at another unit by the time the message comes.
ApplyMessage applyMessage(const ApplyResult &result, const DriverLibrary &library, const QString &unitName = {},
                          SettingNaming naming = SettingNaming::Caption);
