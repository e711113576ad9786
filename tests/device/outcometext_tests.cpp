// What the user is told of an Apply, for each way it can end: one table.
#include <gtest/gtest.h>

#include "device/driverlibrary.h"
#include "device/outcometext.h"
#include "device/unitworkflow.h"
#include "printers.h"

namespace {

using Kind = ExchangeFailure::Kind;
using Outcome = ApplyResult::Outcome;

// Steps 0 to 2 take their range from kSettingsWriteRanges; any other step, such as 3 for the apply
// command, gets the one-register range at kApplyMarkerRegister.
ExchangeFailure failure(Kind kind, int step, wdapi::Status status = 0, std::uint8_t code = 0)
{
    ExchangeFailure f;
    f.kind = kind;
    f.step = step;
    f.status = status;
    f.exceptionCode = code;
    f.range = step >= 0 && step < 3 ? kSettingsWriteRanges[step] : RegisterRange{kApplyMarkerRegister, 1};
    return f;
}

// An Apply whose writes ended at step (4: all of them went through).
ApplyResult applyEndingAt(int step, ExchangeFailure writeFailure)
{
    ApplyResult result;
    result.unitId = 1;
    // The failing step counts as an exchange unless the failure is Dropped or NoUnit: a Refused
    // failure at step 3 gives 4 exchanges, a Dropped one at step 0 gives 0.
    result.write.exchanges = step + (writeFailure.kind == Kind::Dropped || writeFailure.kind == Kind::NoUnit ? 0 : 1);
    // At step 4 no failure is stored and the count is pinned to 4, the three setting writes plus
    // the apply command.
    if (step < 4)
        result.write.failure = writeFailure;
    else
        result.write.exchanges = 4;
    return result;
}

TEST(ApplyMessage, SaysWhatWasWrittenAndWhatWasNot)
{
    // All writes went through, but the read-back timed out on its first exchange, which outcome()
    // reports as Unconfirmed.
    ApplyResult readBackFailed = applyEndingAt(4, {});
    readBackFailed.readBack.exchanges = 1;
    readBackFailed.readBack.failure = failure(Kind::Transfer, 0, wdapi::kTimeout);
    ApplyResult notTaken = applyEndingAt(4, {});
    notTaken.readBack.exchanges = 3;
    // Each mismatch is register, written, read back: register 2 is a list index, so 3 and 7 show
    // as 9600 and 115200, while register 27 shows 500 and 250 as they are; both registers share
    // one caption, which is why it appears twice in the expected text.
    notTaken.mismatches = {{2, 3, 7}, {27, 500, 250}};
    // The same transfer failure at step 1, with unitLeft set, yields an Interrupted message rather
    // than Failed.
    ExchangeFailure left = failure(Kind::Transfer, 1, 0x5D000003);
    left.unitLeft = true;

    struct Case {
        const char *name;
        ApplyResult result;
        Outcome outcome;
        ApplyMessage::Kind kind;
        QStringList parts;
        QStringList absent;
    };
    // Per case: the outcome and message kind, fragments that must appear and fragments that must
    // not, such as no "Записаны:" list when nothing was written.
    const Case cases[] = {
        {"refused at the first write", applyEndingAt(0, failure(Kind::Refused, 0, 0, 2)), Outcome::NothingWritten,
         ApplyMessage::Kind::Refused,
         {"Устройство отклонило настройки «Адрес устройства», «Скорость, кбит/с»: код 2",
          "Не записаны: «Адрес устройства», «Скорость, кбит/с», «Четность»",
          "Команда применения настроек не отправлена"},
         {"Записаны:"}},
        {"refused apply command", applyEndingAt(3, failure(Kind::Refused, 3, 0, 4)), Outcome::PartlyWritten,
         ApplyMessage::Kind::Refused,
         {"Устройство не приняло команду применения настроек: код 4", "Записаны: «Адрес устройства»",
          "«Время ожидания ответа, мс»"},
         {"Не записаны", "не отправлена"}},
        {"transfer failed at the last write", applyEndingAt(2, failure(Kind::Transfer, 2, wdapi::kTimeout)),
         Outcome::PartlyWritten, ApplyMessage::Kind::Failed,
         {"Вышло время ожидания", "Не подтверждена запись настроек «Таймаут, мс»",
          "Записаны: «Адрес устройства», «Скорость, кбит/с», «Четность», «Стоповые биты», «Время ожидания ответа, мс»",
          "Команда применения настроек не отправлена"},
         {"Не записаны"}},
        {"the unit left during a write", applyEndingAt(1, left), Outcome::PartlyWritten,
         ApplyMessage::Kind::Interrupted,
         {"отсоединено во время записи", "Не подтверждена запись настроек «Четность»",
          "Записаны: «Адрес устройства», «Скорость, кбит/с».", "Не записаны: «Таймаут, мс»"},
         {}},
        {"dropped before it began", applyEndingAt(0, failure(Kind::Dropped, 0)), Outcome::NothingWritten,
         ApplyMessage::Kind::Interrupted, {"Запись настроек прервана", "Не записаны: «Адрес устройства»"}, {"Записаны:"}},
        {"read-back failed", readBackFailed, Outcome::Unconfirmed, ApplyMessage::Kind::Failed,
         {"записаны и применены, но проверочное чтение не удалось", "Вышло время ожидания"}, {}},
        {"settings not taken", notTaken, Outcome::NotTaken, ApplyMessage::Kind::NotTaken,
         {"Устройство не приняло настройки:\n«Скорость, кбит/с»: записано 9600, в устройстве осталось 115200\n"
          "«Скорость, кбит/с»: записано 500, в устройстве осталось 250"},
         {}},
    };
    const DriverLibrary library;
    // Every message, whatever its kind, must end with the device line built from the label passed
    // in.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result.outcome(), c.outcome);
        const ApplyMessage message = applyMessage(c.result, library, QStringLiteral("VK40R-0002, порт 1-2"));
        EXPECT_EQ(message.kind, c.kind);
        for (const QString &part : c.parts)
            EXPECT_TRUE(message.text.contains(part)) << part.toStdString() << "\nin:\n" << message.text.toStdString();
        for (const QString &part : c.absent)
            EXPECT_FALSE(message.text.contains(part)) << part.toStdString() << "\nin:\n" << message.text.toStdString();
        EXPECT_TRUE(message.text.endsWith(QStringLiteral("Устройство: VK40R-0002, порт 1-2.")));
    }
}

TEST(ApplyMessage, SettingsByKeyForTheCommandLine)
{
    // With SettingNaming::Key a setting is named by its key, and register 4's values 0 and 2 are
    // still shown as list item texts.
    ApplyResult notTaken = applyEndingAt(4, {});
    notTaken.readBack.exchanges = 3;
    notTaken.mismatches = {{4, 0, 2}};
    EXPECT_EQ(applyMessage(notTaken, DriverLibrary(), {}, SettingNaming::Key).text,
              QStringLiteral("Устройство не приняло настройки:\nmodbus.parity: записано чет, в устройстве осталось нет"));
    // The second write range covers registers 4, 5 and 6, and the keys come out in that order,
    // joined by commas.
    EXPECT_EQ(settingNames(kSettingsWriteRanges[1], SettingNaming::Key),
              QStringLiteral("modbus.parity, modbus.stop_bits, can.answer_timeout"));
}

// A Transfer text has the status in hex on a second line; Refused starts with the exception code,
// BadAnswer is one fixed line and Dropped gives an empty text. pollFailureStatusText is the short
// line used while polling.
TEST(ExchangeFailureText, OnePerKind)
{
    const DriverLibrary library;
    EXPECT_EQ(exchangeFailureText(library, failure(Kind::Transfer, 0, wdapi::kTimeout)),
              QStringLiteral("Вышло время ожидания\n? (0x20000015)"));
    EXPECT_EQ(exchangeFailureText(library, failure(Kind::Transfer, 0, 0x5D000006)),
              QStringLiteral("Неизвестная ошибка\n? (0x5d000006)"));
    EXPECT_TRUE(exchangeFailureText(library, failure(Kind::Refused, 0, 0, 2)).startsWith("Устройство отклонило запрос: код 2"));
    EXPECT_EQ(exchangeFailureText(library, failure(Kind::BadAnswer, 0)), QStringLiteral("Ответ устройства не соответствует запросу"));
    EXPECT_TRUE(exchangeFailureText(library, failure(Kind::Dropped, 0)).isEmpty());
    EXPECT_EQ(pollFailureStatusText(failure(Kind::Transfer, 0, wdapi::kTimeout)), QStringLiteral("Устройство не отвечает"));
    EXPECT_EQ(pollFailureStatusText(failure(Kind::BadAnswer, 0)), QStringLiteral("Ошибка обмена с устройством"));
}

} // namespace
