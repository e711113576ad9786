#include "cli/options.h"

#include <QCommandLineParser>
#include <algorithm>
#include <limits>
#include <vector>

namespace {

struct CommandSpec {
    Command command;
    const char *name;
    int minimumArguments;
    int maximumArguments;  // -1: any number
};

const CommandSpec kCommands[] = {
    {Command::List, "list", 0, 0},   {Command::Show, "show", 0, 0},   {Command::Get, "get", 1, -1},
    {Command::Set, "set", 1, -1},    {Command::Save, "save", 1, 1},   {Command::Apply, "apply", 1, 1},
    {Command::Watch, "watch", 0, 0}, {Command::History, "history", 0, 0}, {Command::Restore, "restore", 1, 1},
};

enum class OptionId { Unit, Json, Timeout, Wait, DryRun, All, EachNew, Interval, Count, Csv, NoJournal, Since, Last, Help, Version };

struct OptionSpec {
    OptionId id;
    char shortName;         // 0 when none
    const char *longName;
    const char *valueName;  // nullptr for a flag
    const char *help;       // lines after the first are indented under it
    std::vector<Command> only;  // the commands it belongs to; empty: all
};

const OptionSpec kOptions[] = {
    {OptionId::Unit, 'u', "unit", "UNIT",
     "the unit: its serial number or USB port as `list` shows\n"
     "them, or its place in `list` (default 1); set and apply\n"
     "need it when several units are attached",
     {}},
    {OptionId::Json, 'j', "json", nullptr, "the result as JSON on stdout (watch: one object per line)", {}},
    {OptionId::Timeout, 0, "timeout", "MS", "transfer time-out per request (default 500)", {}},
    {OptionId::Wait, 0, "wait", "MS", "how long to wait for the unit (default 1500)", {}},
    {OptionId::DryRun, 'n', "dry-run", nullptr, "apply, restore: only print what would change",
     {Command::Apply, Command::Restore}},
    {OptionId::All, 0, "all", nullptr, "apply: to every attached unit at once, each verified\non its own", {Command::Apply}},
    {OptionId::EachNew, 0, "each-new", nullptr, "apply: to every unit plugged in from now on, until\ninterrupted or --count N units", {Command::Apply}},
    {OptionId::Interval, 0, "interval", "MS", "watch: time between reads (default 500)", {Command::Watch}},
    {OptionId::Count, 0, "count", "N", "watch: stop after N reads; apply --each-new: after N\nunits (default: until interrupted)", {Command::Watch, Command::Apply}},
    {OptionId::Csv, 0, "csv", nullptr, "watch: the counter log as CSV (comment lines naming the\nunit and its settings, then a row per read)", {Command::Watch}},
    {OptionId::NoJournal, 0, "no-journal", nullptr,
     "set, apply, restore: write even when the journal cannot\nbe written, and add no entry to it",
     {Command::Set, Command::Apply, Command::Restore}},
    {OptionId::Since, 0, "since", "TIME",
     "history: entries from then on (2026-12-12 or\n2026-12-12T19:00:00, local time unless an offset is given)",
     {Command::History}},
    {OptionId::Last, 0, "last", "N", "history: only the newest N entries", {Command::History}},
    {OptionId::Help, 'h', "help", nullptr, "show this text and exit", {}},
    {OptionId::Version, 'V', "version", nullptr, "show the version and exit", {}},
};

const char kUsageHead[] =
    "Usage: vk40rctl [OPTION]... COMMAND [ARGUMENT]...\n"
    "Reads and writes USB CAN and Modbus units (03eb:6127) from a terminal.\n"
    "\n"
    "Commands:\n"
    "  list                      the attached units, one line each\n"
    "  show                      every setting and live counter of the unit\n"
    "  get KEY...                some of them (keys as `show` prints them)\n"
    "  set KEY=VALUE...          change settings: written all together, read back\n"
    "                            and compared (lists by item: modbus.parity=нет)\n"
    "  save FILE                 the unit's settings to a settings file (-: stdout)\n"
    "  apply FILE [--dry-run]    write the file's settings, read back and compare;\n"
    "                            a file naming some settings shows what changes\n"
    "                            first; --dry-run only shows it\n"
    "  apply FILE --all | --each-new [--count N]\n"
    "                            the file to many units, each written and verified\n"
    "                            on its own, a result per unit (in the journal too)\n"
    "  watch [--interval MS] [--count N] [--csv]\n"
    "                            the live counters, one timestamped line per read\n"
    "  history [--unit U] [--since TIME] [--last N]\n"
    "                            the journal of writes, newest first, each changed\n"
    "                            setting as before → after (--unit: serial number,\n"
    "                            port or label)\n"
    "  restore ENTRY [--dry-run] write an entry's values before back to its unit\n"
    "                            (found by serial number), read back and compare\n"
    "\n"
    "Every write (set, apply, restore) adds an entry to the journal,\n"
    "$XDG_DATA_HOME/vk40rconfig/journal.jsonl; when it cannot be written, the\n"
    "write is refused unless --no-journal is given.\n"
    "\n"
    "Options:\n";

const char kUsageTail[] =
    "\n"
    "Messages go to stderr. Exit status:\n"
    "  0  success\n"
    "  1  start-up failed: driver module missing, not loadable or incomplete\n"
    "  2  usage error: unknown command, option or key, value out of range;\n"
    "     set or apply without --unit while several units are attached\n"
    "  3  no unit attached, no such unit, or it left\n"
    "  4  exchange failed (time-out, transfer error) or the unit refused\n"
    "  5  verify mismatch: the unit reads back other values than written\n"
    "  6  file error: cannot read or write it (standard output too), or the\n"
    "     settings file is refused\n"
    "  7  no access: the unit is there but cannot be opened (permission, or\n"
    "     another program holds it)\n"
    "  130, 143  interrupted (SIGINT, SIGTERM)\n"
    "\n"
    "The driver module wdapi1010.dll is looked up in LD_LIBRARY_PATH first, then\n"
    "beside the program. See vk40rctl(1).\n";

QString longForm(const OptionSpec &spec)
{
    return QStringLiteral("--") + QLatin1String(spec.longName);
}

QString optionLine(const OptionSpec &spec)
{
    QString names = spec.shortName ? QStringLiteral("-%1, ").arg(QLatin1Char(spec.shortName)) : QStringLiteral("    ");
    names += longForm(spec);
    if (spec.valueName)
        names += QLatin1Char(' ') + QLatin1String(spec.valueName);
    constexpr int kColumn = 20;
    const QString indent(kColumn + 2, QLatin1Char(' '));
    QString line = QStringLiteral("  ") + names.leftJustified(kColumn - 1) + QLatin1Char(' ');
    if (names.size() >= kColumn)
        line = QStringLiteral("  ") + names + QLatin1Char('\n') + indent;
    return line + QString::fromUtf8(spec.help).replace(QLatin1Char('\n'), QLatin1Char('\n') + indent) + QLatin1Char('\n');
}

QCommandLineOption parserOption(const OptionSpec &spec)
{
    QStringList names;
    if (spec.shortName)
        names << QString(QLatin1Char(spec.shortName));
    names << QLatin1String(spec.longName);
    return spec.valueName ? QCommandLineOption(names, QString(), QLatin1String(spec.valueName))
                          : QCommandLineOption(names);
}

const OptionSpec *findOption(QStringView name)
{
    for (const OptionSpec &spec : kOptions)
        if ((name.size() == 1 && spec.shortName == name[0]) || name == QLatin1String(spec.longName))
            return &spec;
    return nullptr;
}

QString shownName(QStringView name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name.toString();
}

// QCommandLineParser's own error texts are not the tool's: find which of
// the arguments it stumbled on, and say it as the tool does.
QString parserErrorText(const QCommandLineParser &parser, const QStringList &arguments)
{
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
        return QStringLiteral("неизвестный параметр %1").arg(shownName(unknown.first()));
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--"))
            break;
        if (!argument.startsWith(QLatin1String("--")))
            continue;
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QStringView name = QStringView(argument).mid(2, equals < 0 ? -1 : equals - 2);
        const OptionSpec *spec = findOption(name);
        if (!spec)
            continue;
        if (!spec->valueName && equals >= 0)
            return QStringLiteral("%1 не принимает значения").arg(longForm(*spec));
        if (spec->valueName && equals < 0 && i + 1 == arguments.size())
            return QStringLiteral("%1: нужно значение").arg(longForm(*spec));
    }
    if (!arguments.isEmpty() && arguments.last().startsWith(QLatin1Char('-')) && arguments.last().size() == 2)
        if (const OptionSpec *spec = findOption(QStringView(arguments.last()).mid(1)); spec && spec->valueName)
            return QStringLiteral("%1: нужно значение").arg(longForm(*spec));
    return parser.errorText();
}

QString numberError(const OptionSpec &spec, const QString &text, qint64 minimum, qint64 maximum)
{
    return QStringLiteral("%1: «%2» — нужно целое число от %3 до %4").arg(longForm(spec), text).arg(minimum).arg(maximum);
}

// "2026-12-12" (from the start of that day), or a date and time, local
// unless it carries an offset.
QDateTime parseSince(const QString &text)
{
    if (const QDate date = QDate::fromString(text, Qt::ISODate); date.isValid() && text.size() == 10)
        return date.startOfDay();
    return QDateTime::fromString(text, Qt::ISODate);
}

} // namespace

std::optional<qint64> parseCount(const QString &text, qint64 minimum, qint64 maximum)
{
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    if (value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

ParsedOptions parseOptions(const QStringList &arguments)
{
    ParsedOptions parsed;
    Options &options = parsed.options;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    QList<std::pair<const OptionSpec *, QCommandLineOption>> known;
    for (const OptionSpec &spec : kOptions) {
        known.append({&spec, parserOption(spec)});
        parser.addOption(known.last().second);
    }
    if (!parser.parse(QStringList{QStringLiteral("vk40rctl")} + arguments)) {
        parsed.error = parserErrorText(parser, arguments);
        return parsed;
    }

    for (const auto &[spec, option] : std::as_const(known)) {
        if (!parser.isSet(option))
            continue;
        const QString value = spec->valueName ? parser.value(option) : QString();
        auto number = [&](qint64 minimum, qint64 maximum) -> std::optional<qint64> {
            const std::optional<qint64> n = parseCount(value, minimum, maximum);
            if (!n && parsed.error.isEmpty())
                parsed.error = numberError(*spec, value, minimum, maximum);
            return n;
        };
        switch (spec->id) {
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
        case OptionId::Count: options.count = number(1, std::numeric_limits<qint64>::max() / 10).value_or(0); break;
        case OptionId::Csv: options.csv = true; break;
        case OptionId::NoJournal: options.noJournal = true; break;
        case OptionId::Since:
            options.since = parseSince(value);
            if (!options.since.isValid())
                parsed.error = QStringLiteral("--since: «%1» — нужна дата или время ISO 8601, например 2026-12-12 "
                                              "или 2026-12-12T19:00:00").arg(value);
            break;
        case OptionId::Last: options.last = int(number(1, 1000000).value_or(0)); break;
        case OptionId::Help: options.help = true; break;
        case OptionId::Version: options.version = true; break;
        }
        if (!parsed.error.isEmpty())
            return parsed;
    }
    if (options.help || options.version)
        return parsed;

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        parsed.error = QStringLiteral("не указана команда");
        return parsed;
    }
    options.commandName = positional.takeFirst();
    options.arguments = positional;
    const CommandSpec *command = nullptr;
    for (const CommandSpec &spec : kCommands)
        if (options.commandName == QLatin1String(spec.name))
            command = &spec;
    if (!command) {
        parsed.error = QStringLiteral("неизвестная команда «%1»").arg(options.commandName);
        return parsed;
    }
    options.command = command->command;
    // Each command's own options, checked against the command given.
    for (const auto &[spec, option] : std::as_const(known)) {
        if (!spec->only.empty() && std::find(spec->only.begin(), spec->only.end(), options.command) == spec->only.end()
            && parser.isSet(option)) {
            parsed.error = QStringLiteral("%1 не подходит к команде %2").arg(longForm(*spec), options.commandName);
            return parsed;
        }
    }
    if (options.count && options.command != Command::Watch && !options.eachNew) {
        parsed.error = QStringLiteral("--count подходит только к watch и к apply --each-new");
        return parsed;
    }
    if ((options.all || options.eachNew) && (options.dryRun || options.unitGiven || (options.all && options.eachNew))) {
        parsed.error = QStringLiteral("apply: --all, --each-new, --dry-run и --unit вместе не бывают");
        return parsed;
    }
    if (options.csv && options.json) {
        parsed.error = QStringLiteral("--csv и --json вместе не бывают");
        return parsed;
    }
    const qsizetype count = options.arguments.size();
    if (command->maximumArguments == 0 && count > 0)
        parsed.error = QStringLiteral("%1: лишний аргумент «%2»").arg(options.commandName, options.arguments.first());
    else if (command->maximumArguments == 1 && count != 1)
        parsed.error = options.command == Command::Restore ? QStringLiteral("restore: нужен номер одной записи журнала")
                                                           : QStringLiteral("%1: нужен один файл").arg(options.commandName);
    else if (count < command->minimumArguments)
        parsed.error = QStringLiteral("%1: нужен хотя бы один ключ").arg(options.commandName);
    return parsed;
}

QString usageText()
{
    QString text = QString::fromUtf8(kUsageHead);
    for (const OptionSpec &spec : kOptions)
        text += optionLine(spec);
    return text + QString::fromUtf8(kUsageTail);
}

QStringList commandNames()
{
    QStringList names;
    for (const CommandSpec &spec : kCommands)
        names << QLatin1String(spec.name);
    return names;
}

QStringList optionNames()
{
    QStringList names;
    for (const OptionSpec &spec : kOptions) {
        names << longForm(spec);
        if (spec.shortName)
            names << QStringLiteral("-%1").arg(QLatin1Char(spec.shortName));
    }
    return names;
}
