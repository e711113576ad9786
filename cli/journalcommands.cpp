/*
 * Turns the journal of writes into what vk40rctl prints and checks. runHistory reads entries
 * through Journal::read, filters them by unit and by count, and either prints each entry as text
 * or gathers its JSON line into the result. findRestore parses an entry number, finds that entry
 * and builds the JournalRestore to write back. reserveJournal asks the journal for room before a
 * write. Each returns CliSuccess or the status from Output::fail, which also records the error in
 * the JSON result, and read warnings go to stderr before any failure is reported.
 */
#include "cli/journalcommands.h"
#include "cli/clitext.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "cli/cli.h"
#include "device/unitlabels.h"

namespace {

// Says where an entry's values came from; a file's hash is cut to its first 12 characters so the
// line stays short, and a kind outside the switch gives an empty string.
QString sourceText(const JournalSource &source)
{
    switch (source.kind) {
    case JournalSource::Kind::Typed: return CliText::tr("введено");
    case JournalSource::Kind::File:
        return CliText::tr("файл %1 (sha256 %2…)").arg(source.fileName, source.sha256.left(12));
    case JournalSource::Kind::Restore: return CliText::tr("восстановление записи %1").arg(source.restoredEntry);
    }
    return {};
}

// A --unit text matches an entry when it equals the recorded serial or port, when the label now
// names the entry's serial, or when it equals the label recorded in the entry, ignoring case; an
// empty serialOfLabel is skipped so it cannot match an entry without a serial.
bool matchesUnit(const JournalEntry &entry, const QString &unit, const QString &serialOfLabel)
{
    return entry.unit.serial == unit || entry.unit.port == unit
        || (!serialOfLabel.isEmpty() && entry.unit.serial == serialOfLabel)
        || (!entry.unit.label.isEmpty() && entry.unit.label.compare(unit, Qt::CaseInsensitive) == 0);
}

} // namespace

// Every outcome except a verified write ends with the keys that did reach the unit, so a partial
// write shows; a refusal also carries the device's exception code.
QString journalResultText(const JournalResult &result)
{
    const QString written = result.writtenKeys.isEmpty()
        ? CliText::tr("ничего не записано")
        : CliText::tr("записано: %1").arg(result.writtenKeys.join(QStringLiteral(", ")));
    switch (result.kind) {
    case JournalResult::Kind::Verified: return CliText::tr("записано и проверено");
    case JournalResult::Kind::Refused: return CliText::tr("отказ устройства (код %1); %2").arg(result.exceptionCode).arg(written);
    case JournalResult::Kind::Failed: return CliText::tr("сбой; %1").arg(written);
    case JournalResult::Kind::Left: return CliText::tr("устройство отсоединено во время записи; %1").arg(written);
    }
    return {};
}

// The unit is shown as its serial (or a placeholder), then its label and port when known;
// printableLines escapes control characters that stored fields may hold, line by line, without
// losing the breaks.
QString journalEntryText(const JournalEntry &entry)
{
    QString unit = entry.unit.serial.isEmpty() ? CliText::tr("(без серийного номера)") : entry.unit.serial;
    if (!entry.unit.label.isEmpty())
        unit += CliText::tr(" «%1»", "a unit's label").arg(entry.unit.label);
    if (!entry.unit.port.isEmpty())
        unit += CliText::tr(", порт %1").arg(entry.unit.port);
    QString text = QStringLiteral("%1  %2  %3  %4 %5  %6  %7\n")
                       .arg(entry.id)
                       .arg(entry.time.toString(Qt::ISODate), unit, entry.program, entry.version, sourceText(entry.source),
                            journalResultText(entry.result));
    const QStringList lines = entry.differenceLines();
    if (lines.isEmpty())
        text += CliText::tr("    (значения не изменились)\n");
    for (const QString &line : lines)
        text += QStringLiteral("    ") + line + QLatin1Char('\n');
    return printableLines(text);
}

int runHistory(const Options &options, Output &output, const Journal &journal)
{
    JournalQuery query;
    query.since = options.since;
    // The journal applies the --since filter; the unit and --last filters are applied below, so
    // --last counts only entries that passed the unit filter.
    JournalReadResult read = journal.read(query);
    for (const QString &warning : std::as_const(read.warnings))
        output.say(warning);
    if (!read.ok())
        return output.fail(CliFileError, read.error);

    QString serialOfLabel;
    if (options.unitGiven) {
        // A label given now names the unit by its serial number, whatever label it had then.
        UnitLabels labels;
        if (labels.load())
            serialOfLabel = labels.serialForLabel(options.unit.name);
    }
    QJsonArray array;
    int shown = 0;
    for (const JournalEntry &entry : std::as_const(read.entries)) {
        if (options.unitGiven && !matchesUnit(entry, options.unit.name, serialOfLabel))
            continue;
        // --last 0 means no limit; with --last 3 the fourth matching entry ends the loop before it
        // is counted.
        if (options.last > 0 && shown == options.last)
            break;
        ++shown;
        // In JSON mode each entry is the same line the journal stores, parsed back into an object.
        if (output.json())
            array.append(QJsonDocument::fromJson(journalLine(entry)).object());
        else
            output.out() << journalEntryText(entry);
    }
    // The path and the array go into the result in text mode too, where the array stays empty.
    output.result().insert(QStringLiteral("journal"), journal.path());
    output.result().insert(QStringLiteral("entries"), array);
    // The empty-journal notice goes to stderr and only in text mode; JSON output shows an empty
    // array instead.
    if (!output.json() && shown == 0)
        output.say(CliText::tr("в журнале %1 нет записей%2").arg(journal.path(), options.unitGiven ? CliText::tr(" об этом устройстве") : QString()));
    return CliSuccess;
}

int findRestore(const Options &options, Output &output, const Journal &journal, JournalRestore &restore)
{
    // parseOptions has already required exactly one argument for restore, so first() exists.
    const QString &text = options.arguments.first();
    // Entry numbers start at 1; only decimal digits are accepted.
    const std::optional<qint64> id = parseCount(text, 1, std::numeric_limits<qint64>::max() / 10);
    if (!id)
        return output.fail(CliUsage, CliText::tr("restore: «%1» — нужен номер записи журнала (vk40rctl history)").arg(text));
    // The number is put into the result before the lookup, so a JSON error still says which entry
    // was asked for.
    output.result().insert(QStringLiteral("entry"), *id);
    const JournalReadResult read = journal.find(quint64(*id));
    for (const QString &warning : read.warnings)
        output.say(warning);
    if (!read.ok())
        return output.fail(CliFileError, read.error);
    // A good read with no entries means the number is not in the journal, which counts as a usage
    // error.
    if (read.entries.isEmpty())
        return output.fail(CliUsage, CliText::tr("в журнале %1 нет записи %2").arg(journal.path()).arg(*id));
    restore = journalRestore(read.entries.first());
    // A restore that cannot be built lists each problem on its own line and says that nothing was
    // written.
    if (!restore.ok())
        return output.fail(CliUsage, restore.problems.join(QLatin1Char('\n')) + CliText::tr("\nничего не записано"));
    return CliSuccess;
}

int reserveJournal(const Options &options, Output &output, const Journal &journal, JournalReservation &reservation)
{
    // A dry run writes nothing and --no-journal asks for no entry, so neither takes a reservation;
    // reservation is left as it was passed in.
    if (options.noJournal || options.dryRun)
        return CliSuccess;
    reservation = journal.reserve();
    if (reservation.ok())
        return CliSuccess;
    // The refusal names --no-journal as the way to write anyway.
    return output.fail(CliFileError, CliText::tr("журнал записей не записать: %1\nничего не записано; "
                                                    "--no-journal — записать без журнала")
                                         .arg(reservation.error()));
}
