/*
 * Composes the user-facing texts for exchange failures, setting names and values, and the outcome
 * of an Apply. applyMessage checks the read before the write, then the write, then the read-back,
 * and the first that failed decides the kind and the lines. settingsOfStep maps a failed write
 * step back to the settings it carried, so the message can say what was written and what was not.
 */
#include "device/outcometext.h"

#include "device/driverlibrary.h"
#include "device/modbuscodec.h"
#include "device/registermap.h"
#include "device/unitworkflow.h"

#include <QCoreApplication>

namespace {

// Its texts for Qt Linguist, in Russian (docs/translations.md).
struct OutcomeText {
    // Gives the free functions here a tr() in the OutcomeText context.
    Q_DECLARE_TR_FUNCTIONS(OutcomeText)
};

QString settingName(const RegisterInfo &info, SettingNaming naming)
{
    // Key naming gives the bare key; Caption wraps the translated caption in guillemets.
    return naming == SettingNaming::Key ? info.key : OutcomeText::tr("«%1»", "a setting's caption").arg(info.shownCaption());
}

// The settings a step of the write carried; none for the apply command.
QList<std::uint16_t> settingsOfStep(int step)
{
    // A step of -1, or an index past the setting ranges such as the apply-marker step, gives an
    // empty list.
    QList<std::uint16_t> registers;
    if (step < 0 || step >= int(std::size(kSettingsWriteRanges)))
        return registers;
    const RegisterRange &range = kSettingsWriteRanges[step];
    // Only writable registers inside the range count, so a read-only one sharing the range is left
    // out.
    for (const RegisterInfo &info : registerMap())
        if (info.writable && range.contains(info.number))
            registers << info.number;
    return registers;
}

} // namespace

QString settingNames(const QList<std::uint16_t> &registers, SettingNaming naming)
{
    QStringList names;
    // Registers absent from the map are skipped with no placeholder, so the result may name fewer
    // settings than were given.
    for (std::uint16_t reg : registers)
        if (const RegisterInfo *info = findRegister(reg))
            names << settingName(*info, naming);
    return names.join(QStringLiteral(", "));
}

QString settingNames(const RegisterRange &range, SettingNaming naming)
{
    QList<std::uint16_t> registers;
    // Expands a range to its register numbers: first 23 with count 3 gives 23, 24, 25.
    for (int k = 0; k < range.count; ++k)
        registers << static_cast<std::uint16_t>(range.first + k);
    return settingNames(registers, naming);
}

QString settingValueText(std::uint16_t reg, std::uint16_t value)
{
    const RegisterInfo *info = findRegister(reg);
    if (!info)
        return QString::number(value);
    const QString text = info->valueText(value);
    // As files hold it (the counter log's header): not translated.
    return text.isEmpty() ? QStringLiteral("%1 (нет в списке)").arg(value) : text;
}

QString shownSettingValueText(std::uint16_t reg, std::uint16_t value)
{
    const RegisterInfo *info = findRegister(reg);
    if (!info)
        return QString::number(value);
    const QString text = info->shownValueText(value);
    // Same rule as settingValueText, but with translated items and a translated marker, for
    // messages rather than files.
    return text.isEmpty() ? OutcomeText::tr("%1 (нет в списке)").arg(value) : text;
}

QString exchangeFailureText(const DriverLibrary &library, const ExchangeFailure &failure)
{
    switch (failure.kind) {
    case ExchangeFailure::Kind::Transfer:
        // The status appears as eight zero-padded hex digits after the module's own text for it:
        // 0x1F shows as 0x0000001F.
        return QStringLiteral("%1\n%2 (0x%3)")
            .arg(failure.timedOut() ? OutcomeText::tr("Вышло время ожидания") : OutcomeText::tr("Неизвестная ошибка"),
                 library.statusText(failure.status))
            .arg(failure.status, 8, 16, QLatin1Char('0'));
    case ExchangeFailure::Kind::Refused:
        return OutcomeText::tr("Устройство отклонило запрос: код %1").arg(modbus::exceptionText(failure.exceptionCode));
    case ExchangeFailure::Kind::BadAnswer:
        return OutcomeText::tr("Ответ устройства не соответствует запросу");
    case ExchangeFailure::Kind::InvalidValues:
        return failure.problems.join(QLatin1Char('\n'));
    case ExchangeFailure::Kind::None:
    case ExchangeFailure::Kind::NoUnit:
    // These kinds get the caller's own wording, so they produce no text here.
    case ExchangeFailure::Kind::Dropped:
        break;
    }
    return {};
}

QString pollFailureStatusText(const ExchangeFailure &failure)
{
    return failure.timedOut() ? OutcomeText::tr("Устройство не отвечает") : OutcomeText::tr("Ошибка обмена с устройством");
}

ApplyMessage applyMessage(const ApplyResult &result, const DriverLibrary &library, const QString &unitName,
                          SettingNaming naming)
{
    ApplyMessage message;
    const ApplyResult::Outcome outcome = result.outcome();
    // A fully applied result gives kind None and empty text.
    if (outcome == ApplyResult::Outcome::Applied)
        return message;
    const QString unitLine = unitName.isEmpty() ? QString() : OutcomeText::tr("Устройство: %1.").arg(unitName);
    QStringList lines;

    // Either case means nothing went to the unit. When the read before failed, its failure is the
    // one reported, even if the values were also invalid.
    if (!result.before.ok() || result.write.failure.kind == ExchangeFailure::Kind::InvalidValues) {
        // Nothing was sent: the read before the write failed, or a value is not valid.
        const ExchangeFailure &failure = result.before.ok() ? result.write.failure : result.before.failure;
        if (failure.kind == ExchangeFailure::Kind::InvalidValues) {
            message.kind = ApplyMessage::Kind::Invalid;
            lines << OutcomeText::tr("Настройки не записаны:") << failure.problems;
        } else if (failure.kind == ExchangeFailure::Kind::NoUnit || failure.kind == ExchangeFailure::Kind::Dropped) {
            message.kind = ApplyMessage::Kind::Interrupted;
            lines << (failure.kind == ExchangeFailure::Kind::NoUnit
                          ? OutcomeText::tr("Устройство отсоединено: настройки не записаны.")
                          : OutcomeText::tr("Запись прервана: настройки не записаны."));
        } else {
            message.kind = failure.kind == ExchangeFailure::Kind::Refused ? ApplyMessage::Kind::Refused
                                                                           : ApplyMessage::Kind::Failed;
            lines << exchangeFailureText(library, failure) << OutcomeText::tr("Настройки не записаны: их чтение не удалось.");
        }
    } else if (!result.write.ok()) {
        const ExchangeFailure &failure = result.write.failure;
        // The apply command is told apart from a setting step by the register of the failed range,
        // not by its step index.
        const bool atCommand = failure.range.first == kApplyMarkerRegister;
        const QList<std::uint16_t> failedStep = settingsOfStep(failure.step);
        QList<std::uint16_t> later;
        // Settings of the steps after the failed one were never sent, so they are in the
        // not-written list whatever the failure kind.
        for (int step = failure.step + 1; step < int(std::size(kSettingsWriteRanges)); ++step)
            later += settingsOfStep(step);
        // The settings of the failed request: not written when refused or
        // never sent; unconfirmed when its transfer failed.
        QList<std::uint16_t> notWritten = later;
        switch (failure.kind) {
        case ExchangeFailure::Kind::Refused:
            message.kind = ApplyMessage::Kind::Refused;
            lines << (atCommand ? OutcomeText::tr("Устройство не приняло команду применения настроек: код %1.")
                                      .arg(modbus::exceptionText(failure.exceptionCode))
                                : OutcomeText::tr("Устройство отклонило настройки %1: код %2.")
                                      .arg(settingNames(failedStep, naming), modbus::exceptionText(failure.exceptionCode)));
            // The unit did not take the refused request, so its settings join those not written.
            notWritten = failedStep + later;
            break;
        case ExchangeFailure::Kind::NoUnit:
        case ExchangeFailure::Kind::Dropped:
            message.kind = ApplyMessage::Kind::Interrupted;
            lines << (failure.kind == ExchangeFailure::Kind::NoUnit
                          ? OutcomeText::tr("Устройство отсоединено во время записи настроек.")
                          : OutcomeText::tr("Запись настроек прервана."));
            notWritten = failedStep + later;
            break;
        // For transfer failures and bad answers, the failed step's settings go in neither list;
        // they are named as unconfirmed instead.
        default:
            message.kind = failure.unitLeft ? ApplyMessage::Kind::Interrupted : ApplyMessage::Kind::Failed;
            lines << (failure.unitLeft ? OutcomeText::tr("Устройство отсоединено во время записи настроек.")
                                       : exchangeFailureText(library, failure))
                  << (atCommand ? OutcomeText::tr("Не подтверждена команда применения настроек.")
                                : OutcomeText::tr("Не подтверждена запись настроек %1.").arg(settingNames(failedStep, naming)));
            break;
        }
        // writtenSettings comes from ApplyResult and names what the write confirmed before the
        // failure.
        const QList<std::uint16_t> written = result.writtenSettings();
        if (!written.isEmpty())
            lines << OutcomeText::tr("Записаны: %1.").arg(settingNames(written, naming));
        if (!notWritten.isEmpty())
            lines << OutcomeText::tr("Не записаны: %1.").arg(settingNames(notWritten, naming));
        // Without the apply command, settings already sent are not in force, and the message says
        // the unit still runs on its previous settings.
        if (!atCommand)
            lines << OutcomeText::tr("Команда применения настроек не отправлена: устройство работает с прежними настройками.");
    } else if (!result.readBack.ok()) {
        // Here the settings were already applied. A unit that left or a dropped read counts as
        // interrupted; any other read-back failure counts as failed.
        message.kind = result.readBack.failure.kind == ExchangeFailure::Kind::NoUnit
                || result.readBack.failure.kind == ExchangeFailure::Kind::Dropped || result.readBack.failure.unitLeft
            ? ApplyMessage::Kind::Interrupted
            : ApplyMessage::Kind::Failed;
        lines << OutcomeText::tr("Настройки записаны и применены, но проверочное чтение не удалось:");
        if (result.readBack.failure.kind == ExchangeFailure::Kind::NoUnit || result.readBack.failure.unitLeft)
            lines << OutcomeText::tr("Устройство отсоединено.");
        else if (result.readBack.failure.kind == ExchangeFailure::Kind::Dropped)
            lines << OutcomeText::tr("Чтение прервано.");
        else
            lines << exchangeFailureText(library, result.readBack.failure);
    } else {
        // Every exchange succeeded, yet the outcome is not Applied, so the read-back differed.
        // Each mismatch is listed with the value written and the value the unit kept.
        message.kind = ApplyMessage::Kind::NotTaken;
        lines << OutcomeText::tr("Устройство не приняло настройки:");
        for (const SettingMismatch &m : result.mismatches) {
            const RegisterInfo *info = findRegister(m.reg);
            lines << OutcomeText::tr("%1: записано %2, в устройстве осталось %3")
                         .arg(info ? settingName(*info, naming) : QString::number(m.reg),
                              shownSettingValueText(m.reg, m.written), shownSettingValueText(m.reg, m.kept));
        }
    }
    // The unit line goes last, so a message about a unit no longer on screen still names it.
    if (!unitLine.isEmpty())
        lines << unitLine;
    message.text = lines.join(QLatin1Char('\n'));
    return message;
}
