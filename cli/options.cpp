/*
 * Reads vk40rctl's command line from two tables: kCommands with each command's argument counts,
 * and kOptions with each option's names, value, help and the commands it fits. The same tables
 * build QCommandLineParser's options, the --help text and the name lists for completion.
 * parseOptions runs the parser, rewrites its errors in the tool's own wording, turns each set
 * option into a field of Options, and then checks the command, the per-command options, the
 * conflicting options and the argument counts, in that order. The first error found is returned,
 * and the Options beside it are then incomplete.
 */
#include "cli/options.h"
#include "cli/clitext.h"

#include <QCommandLineParser>
#include <algorithm>
#include <limits>
#include <vector>

namespace {

// minimumArguments and maximumArguments are checked against the positional arguments that follow
// the command name.
struct CommandInfo {
    Command command;
    const char *name;
    int minimumArguments;
    int maximumArguments;  // -1: any number
};

// Get and set take one or more keys; save, apply and restore take exactly one argument; the rest
// take none. commandNames returns the names in this order.
const CommandInfo kCommands[] = {
    {Command::List, "list", 0, 0},   {Command::Show, "show", 0, 0},   {Command::Get, "get", 1, -1},
    {Command::Set, "set", 1, -1},    {Command::Save, "save", 1, 1},   {Command::Apply, "apply", 1, 1},
    {Command::Watch, "watch", 0, 0}, {Command::History, "history", 0, 0}, {Command::Restore, "restore", 1, 1},
};

// One value per row of kOptions; parseOptions switches on it to pick the field an option sets.
enum class OptionId { Unit, Json, Timeout, Wait, DryRun, All, EachNew, Interval, Count, Csv, NoJournal, Since, Last, Help, Version };

struct OptionInfo {
    OptionId id;
    char shortName;         // 0 when none
    const char *longName;
    const char *valueName;  // nullptr for a flag
    const char *help;       // lines after the first are indented under it
    std::vector<Command> only;  // the commands it belongs to; empty: all
};

// Help texts are marked with QT_TRANSLATE_NOOP so they stay untranslated in the table and are
// translated when optionLine passes them through CliText::tr; the row order is the order of the
// option list in --help.
const OptionInfo kOptions[] = {
    {OptionId::Unit, 'u', "unit", "UNIT",
     QT_TRANSLATE_NOOP("vk40rctl",
                       "устройство: его серийный номер или USB-порт, как их\n"
                       "показывает `list`, или место в `list` (по умолчанию 1);\n"
                       "set и apply требуют его, когда подсоединено несколько"),
     {}},
    {OptionId::Json, 'j', "json", nullptr,
     QT_TRANSLATE_NOOP("vk40rctl", "результат в JSON на stdout (watch: по объекту в строке)"), {}},
    {OptionId::Timeout, 0, "timeout", "MS",
     QT_TRANSLATE_NOOP("vk40rctl", "время ожидания ответа на запрос (по умолчанию 500)"), {}},
    {OptionId::Wait, 0, "wait", "MS",
     QT_TRANSLATE_NOOP("vk40rctl", "сколько ждать появления устройства (по умолчанию 1500)"), {}},
    {OptionId::DryRun, 'n', "dry-run", nullptr,
     QT_TRANSLATE_NOOP("vk40rctl", "apply, restore: только показать, что изменится"),
     {Command::Apply, Command::Restore}},
    {OptionId::All, 0, "all", nullptr,
     QT_TRANSLATE_NOOP("vk40rctl", "apply: во все подсоединенные устройства сразу, каждое\nпроверяется отдельно"),
     {Command::Apply}},
    {OptionId::EachNew, 0, "each-new", nullptr,
     QT_TRANSLATE_NOOP("vk40rctl", "apply: в каждое устройство, подсоединенное с этого\nмомента, до прерывания или до --count N устройств"),
     {Command::Apply}},
    {OptionId::Interval, 0, "interval", "MS",
     QT_TRANSLATE_NOOP("vk40rctl", "watch: время между чтениями (по умолчанию 500)"), {Command::Watch}},
    {OptionId::Count, 0, "count", "N",
     QT_TRANSLATE_NOOP("vk40rctl", "watch: закончить после N чтений; apply --each-new: после\nN устройств (по умолчанию: до прерывания)"),
     {Command::Watch, Command::Apply}},
    {OptionId::Csv, 0, "csv", nullptr,
     QT_TRANSLATE_NOOP("vk40rctl",
                       "watch: журнал счетчиков в CSV (строки комментария с\n"
                       "устройством и его настройками, затем строка на чтение)"),
     {Command::Watch}},
    {OptionId::NoJournal, 0, "no-journal", nullptr,
     QT_TRANSLATE_NOOP("vk40rctl",
                       "set, apply, restore: записывать, даже когда журнал\n"
                       "записать нельзя, и не добавлять в него запись"),
     {Command::Set, Command::Apply, Command::Restore}},
    {OptionId::Since, 0, "since", "TIME",
     QT_TRANSLATE_NOOP("vk40rctl",
                       "history: записи начиная с этого времени (2026-12-12 или\n"
                       "2026-12-12T19:00:00, местное время, если не указано смещение)"),
     {Command::History}},
    {OptionId::Last, 0, "last", "N", QT_TRANSLATE_NOOP("vk40rctl", "history: только N самых новых записей"),
     {Command::History}},
    {OptionId::Help, 'h', "help", nullptr, QT_TRANSLATE_NOOP("vk40rctl", "показать этот текст и выйти"), {}},
    {OptionId::Version, 'V', "version", nullptr, QT_TRANSLATE_NOOP("vk40rctl", "показать версию и выйти"), {}},
};

// The part of --help before the option list; usageText appends one optionLine per option and then
// kUsageTail with the exit statuses.
const char kUsageHead[] = QT_TRANSLATE_NOOP(
    "vk40rctl",
    "Использование: vk40rctl [ПАРАМЕТР]... КОМАНДА [АРГУМЕНТ]...\n"
    "Читает и записывает USB-устройства с интерфейсами CAN и Modbus (03eb:6127)\n"
    "из терминала.\n"
    "\n"
    "Команды:\n"
    "  list                      подсоединенные устройства, по строке на каждое\n"
    "  show                      все настройки и счетчики устройства\n"
    "  get КЛЮЧ...               некоторые из них (ключи, как их печатает `show`)\n"
    "  set КЛЮЧ=ЗНАЧЕНИЕ...      изменить настройки: записываются все вместе,\n"
    "                            читаются обратно и сравниваются (списки по\n"
    "                            элементу: modbus.parity=нет или none)\n"
    "  save ФАЙЛ                 настройки устройства в файл настроек (-: stdout)\n"
    "  apply ФАЙЛ [--dry-run]    записать настройки из файла, прочитать обратно и\n"
    "                            сравнить; для файла с частью настроек сначала\n"
    "                            показывает, что изменится; --dry-run только\n"
    "                            показывает\n"
    "  apply ФАЙЛ --all | --each-new [--count N]\n"
    "                            файл в несколько устройств, каждое записывается и\n"
    "                            проверяется отдельно, итог по каждому (и в журнале)\n"
    "  watch [--interval MS] [--count N] [--csv]\n"
    "                            счетчики, по строке с отметкой времени на чтение\n"
    "  history [--unit U] [--since TIME] [--last N]\n"
    "                            журнал записей, новые первыми, каждая измененная\n"
    "                            настройка как было → стало (--unit: серийный\n"
    "                            номер, порт или метка)\n"
    "  restore ЗАПИСЬ [--dry-run]\n"
    "                            записать значения, бывшие до записи журнала,\n"
    "                            обратно в ее устройство (ищется по серийному\n"
    "                            номеру), прочитать обратно и сравнить\n"
    "\n"
    "Каждая запись (set, apply, restore) добавляет запись в журнал,\n"
    "$XDG_DATA_HOME/vk40rconfig/journal.jsonl; если его нельзя записать, запись\n"
    "не делается, пока не указан --no-journal.\n"
    "\n"
    "Параметры:\n");

const char kUsageTail[] = QT_TRANSLATE_NOOP(
    "vk40rctl",
    "\n"
    "Сообщения выводятся в stderr. Код завершения:\n"
    "  0  успех\n"
    "  1  запуск не удался: модуля драйвера нет, он не загружается или неполон\n"
    "  2  ошибка вызова: неизвестная команда, параметр или ключ, значение вне\n"
    "     диапазона; set или apply без --unit, когда подсоединено несколько\n"
    "     устройств\n"
    "  3  устройство не подсоединено, такого устройства нет, или оно отсоединено\n"
    "  4  обмен не удался (время ожидания, ошибка передачи) или устройство\n"
    "     отказало\n"
    "  5  расхождение при проверке: устройство читает обратно не то, что записано\n"
    "  6  ошибка файла: его нельзя прочитать или записать (и стандартный вывод),\n"
    "     или файл настроек отвергнут\n"
    "  7  нет доступа: устройство есть, но открыть его нельзя (права, или его\n"
    "     держит другая программа)\n"
    "  130, 143  прервано (SIGINT, SIGTERM)\n"
    "\n"
    "Модуль драйвера wdapi1010.dll ищется сначала в LD_LIBRARY_PATH, затем рядом с\n"
    "программой. См. vk40rctl(1).\n");

QString longForm(const OptionInfo &info)
{
    return QStringLiteral("--") + QLatin1String(info.longName);
}

// Lays out one --help entry: two spaces, the names padded to 19 characters, a space, then the
// help, so the help starts at column 22, the same indent used for its later lines. For example, "
// --interval MS" is 17 characters, padded to 19. Names of 20 characters or more put the help on
// the next line instead.
QString optionLine(const OptionInfo &info)
{
    QString names = info.shortName ? QStringLiteral("-%1, ").arg(QLatin1Char(info.shortName)) : QStringLiteral("    ");
    names += longForm(info);
    if (info.valueName)
        names += QLatin1Char(' ') + QLatin1String(info.valueName);
    constexpr int kColumn = 20;
    const QString indent(kColumn + 2, QLatin1Char(' '));
    QString line = QStringLiteral("  ") + names.leftJustified(kColumn - 1) + QLatin1Char(' ');
    if (names.size() >= kColumn)
        line = QStringLiteral("  ") + names + QLatin1Char('\n') + indent;
    return line + CliText::tr(info.help).replace(QLatin1Char('\n'), QLatin1Char('\n') + indent) + QLatin1Char('\n');
}

// Gives QCommandLineParser the short name when there is one and the long name; a row with a
// valueName takes a value, and no description is set because the tool prints its own help.
QCommandLineOption parserOption(const OptionInfo &info)
{
    QStringList names;
    if (info.shortName)
        names << QString(QLatin1Char(info.shortName));
    names << QLatin1String(info.longName);
    return info.valueName ? QCommandLineOption(names, QString(), QLatin1String(info.valueName))
                          : QCommandLineOption(names);
}

// A one-character name is compared with the short names, and any name with the long names; returns
// the table row or nullptr.
const OptionInfo *findOption(QStringView name)
{
    for (const OptionInfo &info : kOptions)
        if ((name.size() == 1 && info.shortName == name[0]) || name == QLatin1String(info.longName))
            return &info;
    return nullptr;
}

// Puts back the dashes the parser removed: one for a single letter, two otherwise.
QString shownName(QStringView name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name.toString();
}

// QCommandLineParser's own error texts are not the tool's: find which of
// the arguments it stumbled on, and say it as the tool does.
QString parserErrorText(const QCommandLineParser &parser, const QStringList &arguments)
{
    // An unknown option is reported first, naming the first one found.
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
        return CliText::tr("неизвестный параметр %1").arg(shownName(unknown.first()));
    // Otherwise the long options before "--" are scanned: a flag written with "=value", or an
    // option that needs a value but is the last argument and has no "=", gets the tool's own
    // message.
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--"))
            break;
        if (!argument.startsWith(QLatin1String("--")))
            continue;
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // name is the text between "--" and "=" or the end; for "--wait=10", equals is 6 and
        // mid(2, 4) gives "wait".
        const QStringView name = QStringView(argument).mid(2, equals < 0 ? -1 : equals - 2);
        const OptionInfo *info = findOption(name);
        if (!info)
            continue;
        if (!info->valueName && equals >= 0)
            return CliText::tr("%1 не принимает значения").arg(longForm(*info));
        if (info->valueName && equals < 0 && i + 1 == arguments.size())
            return CliText::tr("%1: нужно значение").arg(longForm(*info));
    }
    // A bare short option such as "-u" at the very end that needs a value is reported the same
    // way; other cases fall back to the parser's own text.
    if (!arguments.isEmpty() && arguments.last().startsWith(QLatin1Char('-')) && arguments.last().size() == 2)
        if (const OptionInfo *info = findOption(QStringView(arguments.last()).mid(1)); info && info->valueName)
            return CliText::tr("%1: нужно значение").arg(longForm(*info));
    return parser.errorText();
}

QString numberError(const OptionInfo &info, const QString &text, qint64 minimum, qint64 maximum)
{
    return CliText::tr("%1: «%2» — нужно целое число от %3 до %4").arg(longForm(info), text).arg(minimum).arg(maximum);
}

// "2026-12-12" (from the start of that day), or a date and time, local
// unless it carries an offset.
QDateTime parseSince(const QString &text)
{
    // Only a text of exactly ten characters that parses as an ISO date is taken as a whole day,
    // starting at local midnight through startOfDay; anything else must parse as an ISO date-time.
    // An unparsable text gives an invalid QDateTime, which parseOptions reports.
    if (const QDate date = QDate::fromString(text, Qt::ISODate); date.isValid() && text.size() == 10)
        return date.startOfDay();
    return QDateTime::fromString(text, Qt::ISODate);
}

} // namespace

std::optional<qint64> parseCount(const QString &text, qint64 minimum, qint64 maximum)
{
    // Longer texts are refused before any digit is added up: 18 decimal digits stay below 10^18,
    // under the qint64 limit, so value * 10 + digit cannot overflow.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    // The range check comes after the digits are read, so "0" is refused where the minimum is 1.
    if (value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

ParsedOptions parseOptions(const QStringList &arguments)
{
    ParsedOptions parsed;
    Options &options = parsed.options;
    QCommandLineParser parser;
    // Compacted short options let "-jn" mean "-j -n".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    QList<std::pair<const OptionInfo *, QCommandLineOption>> known;
    // Each row is kept beside its QCommandLineOption so the loops below can go from a set option
    // back to its row.
    for (const OptionInfo &info : kOptions) {
        known.append({&info, parserOption(info)});
        parser.addOption(known.last().second);
    }
    // QCommandLineParser takes the first argument as the program name, so one is put in front; the
    // error text is built from the arguments without it.
    if (!parser.parse(QStringList{QStringLiteral("vk40rctl")} + arguments)) {
        parsed.error = parserErrorText(parser, arguments);
        return parsed;
    }

    // Set options are visited in table order, not in the order they were typed, and the first
    // error stops parsing.
    for (const auto &[info, option] : std::as_const(known)) {
        if (!parser.isSet(option))
            continue;
        const QString value = info->valueName ? parser.value(option) : QString();
        // Parses the value within a range and records only the first error; on failure the callers
        // keep the field's value through value_or, and parsing stops right after the switch.
        auto number = [&](qint64 minimum, qint64 maximum) -> std::optional<qint64> {
            const std::optional<qint64> n = parseCount(value, minimum, maximum);
            if (!n && parsed.error.isEmpty())
                parsed.error = numberError(*info, value, minimum, maximum);
            return n;
        };
        switch (info->id) {
        case OptionId::Unit: {
            QString error;
            if (const std::optional<UnitSelector> unit = parseUnitSelector(value, error)) {
                options.unit = *unit;
                options.unitGiven = true;
            } else if (parsed.error.isEmpty()) {
                parsed.error = error;
            }
            break;
        }
        case OptionId::Json: options.json = true; break;
        case OptionId::Timeout: options.timeoutMs = std::uint32_t(number(1, 600000).value_or(options.timeoutMs)); break;
        case OptionId::Wait: options.waitMs = int(number(0, 600000).value_or(options.waitMs)); break;
        case OptionId::DryRun: options.dryRun = true; break;
        case OptionId::All: options.all = true; break;
        case OptionId::EachNew: options.eachNew = true; break;
        case OptionId::Interval: options.intervalMs = int(number(0, 86400000).value_or(options.intervalMs)); break;
        // --count and --last keep 0 when their value is refused, which the Options fields read as
        // no limit.
        case OptionId::Count: options.count = number(1, std::numeric_limits<qint64>::max() / 10).value_or(0); break;
        case OptionId::Csv: options.csv = true; break;
        case OptionId::NoJournal: options.noJournal = true; break;
        case OptionId::Since:
            options.since = parseSince(value);
            if (!options.since.isValid())
                parsed.error = CliText::tr("--since: «%1» — нужна дата или время ISO 8601, например 2026-12-12 "
                                              "или 2026-12-12T19:00:00").arg(value);
            break;
        case OptionId::Last: options.last = int(number(1, 1000000).value_or(0)); break;
        case OptionId::Help: options.help = true; break;
        case OptionId::Version: options.version = true; break;
        }
        if (!parsed.error.isEmpty())
            return parsed;
    }
    // --help and --version need no command, so the checks that follow are skipped.
    if (options.help || options.version)
        return parsed;

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        parsed.error = CliText::tr("не указана команда");
        return parsed;
    }
    // The first positional argument names the command and the rest are its arguments.
    options.commandName = positional.takeFirst();
    options.arguments = positional;
    const CommandInfo *command = nullptr;
    for (const CommandInfo &info : kCommands)
        if (options.commandName == QLatin1String(info.name))
            command = &info;
    if (!command) {
        parsed.error = CliText::tr("неизвестная команда «%1»").arg(options.commandName);
        return parsed;
    }
    options.command = command->command;
    // Each command's own options, checked against the command given.
    for (const auto &[info, option] : std::as_const(known)) {
        if (!info->only.empty() && std::find(info->only.begin(), info->only.end(), options.command) == info->only.end()
            && parser.isSet(option)) {
            parsed.error = CliText::tr("%1 не подходит к команде %2").arg(longForm(*info), options.commandName);
            return parsed;
        }
    }
    // --count is allowed for apply in the table, but only --each-new uses it there; options.count
    // is non-zero only when --count parsed.
    if (options.count && options.command != Command::Watch && !options.eachNew) {
        parsed.error = CliText::tr("--count подходит только к watch и к apply --each-new");
        return parsed;
    }
    // --all and --each-new each exclude --dry-run, --unit and each other.
    if ((options.all || options.eachNew) && (options.dryRun || options.unitGiven || (options.all && options.eachNew))) {
        parsed.error = CliText::tr("apply: --all, --each-new, --dry-run и --unit вместе не бывают");
        return parsed;
    }
    if (options.csv && options.json) {
        parsed.error = CliText::tr("--csv и --json вместе не бывают");
        return parsed;
    }
    // Arguments are checked last: a command with maximum 0 takes none, one with maximum 1 takes
    // exactly one, and get and set need at least one.
    const qsizetype count = options.arguments.size();
    if (command->maximumArguments == 0 && count > 0)
        parsed.error = CliText::tr("%1: лишний аргумент «%2»").arg(options.commandName, options.arguments.first());
    else if (command->maximumArguments == 1 && count != 1)
        parsed.error = options.command == Command::Restore ? CliText::tr("restore: нужен номер одной записи журнала")
                                                           : CliText::tr("%1: нужен один файл").arg(options.commandName);
    else if (count < command->minimumArguments)
        parsed.error = CliText::tr("%1: нужен хотя бы один ключ").arg(options.commandName);
    return parsed;
}

QString usageText()
{
    QString text = CliText::tr(kUsageHead);
    for (const OptionInfo &info : kOptions)
        text += optionLine(info);
    return text + CliText::tr(kUsageTail);
}

QStringList commandNames()
{
    QStringList names;
    for (const CommandInfo &info : kCommands)
        names << QLatin1String(info.name);
    return names;
}

// Each option's long form, followed by its short form when it has one.
QStringList optionNames()
{
    QStringList names;
    for (const OptionInfo &info : kOptions) {
        names << longForm(info);
        if (info.shortName)
            names << QStringLiteral("-%1").arg(QLatin1Char(info.shortName));
    }
    return names;
}
