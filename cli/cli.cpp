#include "cli/cli.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <limits>
#include <memory>
#include <thread>

#include "cli/unitselection.h"
#include "device/accessadvice.h"
#include "device/driverlibrary.h"
#include "device/modbuscodec.h"
#include "device/registermap.h"
#include "device/settingsfile.h"
#include "device/unitconnection.h"
#include "device/unitlist.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const QString kProgram = QStringLiteral("vk40rctl");
const QString kWriter = QStringLiteral("vk40rctl " VK_VERSION);
// No arrival for this long after the last one: the module has reported every unit.
constexpr milliseconds kQuietPeriod{100};
constexpr int kDefaultWaitMs = 1500;
constexpr int kDefaultIntervalMs = 500;
const QString kPacketCountKey = QStringLiteral("modbus.packet_count");

// "  VK40R-0001, порт 1-1" after a unit's line; nothing when the module cannot say.
QString identitySuffix(const UnitInfo &unit, int position)
{
    return unit.hasIdentity() ? QStringLiteral("  ") + unitName(unit, position) : QString();
}

const char kUsage[] =
    "Usage: vk40rctl [OPTION]... COMMAND [ARGUMENT]...\n"
    "Reads and writes USB CAN and Modbus units (03eb:6127) from a terminal.\n"
    "\n"
    "Commands:\n"
    "  list                      the attached units, one line each\n"
    "  show                      every setting and live counter of the unit\n"
    "  get KEY...                some of them (keys as `show` prints them)\n"
    "  set KEY=VALUE...          change settings: written all together, read back\n"
    "                            and compared (lists by item text: modbus.parity=нет)\n"
    "  save FILE                 the unit's settings to a settings file (- for stdout)\n"
    "  apply FILE [--dry-run]    print what changes, write the file's settings, read\n"
    "                            back and compare; --dry-run only prints\n"
    "  watch [--interval MS] [--count N] [--csv]\n"
    "                            the live counters, one timestamped line per read\n"
    "                            (every 500 ms; until interrupted unless --count);\n"
    "                            --csv: a commented header naming the unit and its\n"
    "                            settings, then comma-separated rows\n"
    "\n"
    "Options:\n"
    "  --unit UNIT     the unit: its serial number or USB port as `list` shows them,\n"
    "                  or its place in `list`, counted from 1 (default 1)\n"
    "  --json          the result as JSON on stdout (watch: one object per line)\n"
    "  --timeout MS    transfer time-out per request (default 500)\n"
    "  --wait MS       how long to wait for the unit to be reported (default 1500)\n"
    "  --help          show this text and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Messages go to stderr. Exit status:\n"
    "  0  success\n"
    "  1  start-up failed: driver module missing, not loadable or incomplete\n"
    "  2  usage error: unknown command, option or key, value out of range\n"
    "  3  no unit attached, no such unit, or it left\n"
    "  4  exchange failed (time-out, transfer error) or the unit refused\n"
    "  5  verify mismatch: the unit reads back other values than written\n"
    "  6  file error: cannot read or write it, or the settings file is refused\n"
    "\n"
    "The driver module wdapi1010.dll is looked up in LD_LIBRARY_PATH first, then\n"
    "beside the program. See vk40rctl(1).\n";

struct Options {
    QString command;
    QStringList arguments;
    UnitSelector unit;
    bool json = false;
    std::uint32_t timeoutMs = UnitConnection::kDefaultTimeoutMs;
    int waitMs = kDefaultWaitMs;
    bool dryRun = false;
    int intervalMs = kDefaultIntervalMs;
    qint64 count = 0;  // 0: until stopped
    bool csv = false;
    bool help = false;
    bool version = false;
    QStringList given;  // command options seen, for the check against the command
};

struct UsageError {
    QString message;
};

QString hex4(std::uint16_t value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

// Reads --name VALUE or --name=VALUE as a whole number within a range.
qint64 numberOption(const QString &name, const QString &text, qint64 minimum, qint64 maximum)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < minimum || value > maximum)
        throw UsageError{QStringLiteral("%1: «%2» — нужно целое число от %3 до %4").arg(name, text).arg(minimum).arg(maximum)};
    return value;
}

Options parseOptions(const QStringList &arguments)
{
    Options options;
    QStringList positional;
    bool optionsEnd = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (optionsEnd || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            positional << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnd = true;
            continue;
        }
        QString name = argument;
        QString value;
        bool hasValue = false;
        if (const qsizetype eq = argument.indexOf(QLatin1Char('=')); eq > 0) {
            name = argument.left(eq);
            value = argument.mid(eq + 1);
            hasValue = true;
        }
        auto takeValue = [&] {
            if (hasValue)
                return value;
            if (i + 1 >= arguments.size())
                throw UsageError{QStringLiteral("%1: нужно значение").arg(name)};
            return arguments[++i];
        };
        auto noValue = [&] {
            if (hasValue)
                throw UsageError{QStringLiteral("%1 не принимает значения").arg(name)};
        };
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            noValue();
            options.help = true;
        } else if (name == QLatin1String("--version")) {
            noValue();
            options.version = true;
        } else if (name == QLatin1String("--json")) {
            noValue();
            options.json = true;
        } else if (name == QLatin1String("--unit")) {
            QString error;
            const std::optional<UnitSelector> unit = parseUnitSelector(takeValue(), error);
            if (!unit)
                throw UsageError{error};
            options.unit = *unit;
        } else if (name == QLatin1String("--timeout")) {
            options.timeoutMs = static_cast<std::uint32_t>(numberOption(name, takeValue(), 1, 600000));
        } else if (name == QLatin1String("--wait")) {
            options.waitMs = static_cast<int>(numberOption(name, takeValue(), 0, 600000));
        } else if (name == QLatin1String("--dry-run")) {
            noValue();
            options.dryRun = true;
            options.given << name;
        } else if (name == QLatin1String("--interval")) {
            options.intervalMs = static_cast<int>(numberOption(name, takeValue(), 0, 86400000));
            options.given << name;
        } else if (name == QLatin1String("--count")) {
            options.count = numberOption(name, takeValue(), 1, std::numeric_limits<qint64>::max());
            options.given << name;
        } else if (name == QLatin1String("--csv")) {
            noValue();
            options.csv = true;
            options.given << name;
        } else {
            throw UsageError{QStringLiteral("неизвестный параметр %1").arg(name)};
        }
    }
    if (options.help || options.version)
        return options;
    if (positional.isEmpty())
        throw UsageError{QStringLiteral("не указана команда")};
    options.command = positional.takeFirst();
    options.arguments = positional;

    static const QStringList commands{"list", "show", "get", "set", "save", "apply", "watch"};
    if (!commands.contains(options.command))
        throw UsageError{QStringLiteral("неизвестная команда «%1»").arg(options.command)};
    for (const QString &given : std::as_const(options.given)) {
        const bool fits = given == QLatin1String("--dry-run") ? options.command == QLatin1String("apply")
                                                               : options.command == QLatin1String("watch");
        if (!fits)
            throw UsageError{QStringLiteral("%1 не подходит к команде %2").arg(given, options.command)};
    }
    if (options.csv && options.json)
        throw UsageError{QStringLiteral("--csv и --json вместе не бывают")};

    const qsizetype count = options.arguments.size();
    const QString &command = options.command;
    if ((command == QLatin1String("list") || command == QLatin1String("show") || command == QLatin1String("watch"))
        && count != 0)
        throw UsageError{QStringLiteral("%1: лишний аргумент «%2»").arg(command, options.arguments.first())};
    if ((command == QLatin1String("get") || command == QLatin1String("set")) && count == 0)
        throw UsageError{QStringLiteral("%1: нужен хотя бы один ключ").arg(command)};
    if ((command == QLatin1String("save") || command == QLatin1String("apply")) && count != 1)
        throw UsageError{QStringLiteral("%1: нужен один файл").arg(command)};
    return options;
}

// "«Таймаут, мс» (modbus.timeout), …": the settings in a range of registers.
QString settingNames(const RegisterRange &range)
{
    QStringList names;
    for (int k = 0; k < range.count; ++k)
        if (const RegisterInfo *info = findRegister(static_cast<std::uint16_t>(range.first + k)))
            names << QStringLiteral("%1").arg(info->key);
    return names.join(QStringLiteral(", "));
}

QString rangeText(const RegisterRange &range)
{
    return QStringLiteral("%1…%2").arg(range.first).arg(range.first + range.count - 1);
}

// A setting or counter value as a person reads it, with its unit.
QString humanValue(const RegisterInfo &info, std::uint16_t value)
{
    QString text = info.valueText(value);
    if (text.isEmpty())
        return QStringLiteral("%1 (нет в списке)").arg(value);
    if (!info.unit.isEmpty())
        text += QLatin1Char(' ') + info.unit;
    return text;
}

// The raw register value after the text, where the text does not say it.
QString rawSuffix(const RegisterInfo &info, std::uint16_t value)
{
    const QString text = info.valueText(value);
    if (text.isEmpty() || text == QString::number(value))
        return {};
    return QStringLiteral("(%1)").arg(value);
}

// A setting's value as the diff shows it: the item text for lists.
QString plainValue(const RegisterInfo &info, std::uint16_t value)
{
    const QString text = info.valueText(value);
    return text.isEmpty() ? QStringLiteral("%1 (нет в списке)").arg(value) : text;
}

QJsonValue jsonSettingValue(const RegisterInfo &info, std::uint16_t value)
{
    if (info.isList())
        return info.valueText(value).isEmpty() ? QJsonValue(value) : QJsonValue(info.valueText(value));
    return QJsonValue(value);
}

QString padded(const QString &text, int width)
{
    return text.leftJustified(width, QLatin1Char(' '));
}

QString utcNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Keys `show`, `get` and `watch` name: the register map's, with the packet
// count's two halves as one value.
struct Entry {
    QString key;
    const RegisterInfo *info = nullptr;  // null for the packet count
};

QList<Entry> allEntries()
{
    QList<Entry> entries;
    for (const RegisterInfo &info : registerMap()) {
        if (info.kind == RegisterKind::PacketCountHigh)
            entries.append({kPacketCountKey, nullptr});
        else if (info.kind != RegisterKind::PacketCountLow)
            entries.append({info.key, &info});
    }
    return entries;
}

bool isLive(const Entry &entry)
{
    return !entry.info || !entry.info->isSetting();
}

std::optional<Entry> findEntry(const QString &key)
{
    for (const Entry &entry : allEntries())
        if (entry.key == key)
            return entry;
    // The halves are there for whoever asks for them by name.
    if (const RegisterInfo *info = findRegister(key))
        return Entry{info->key, info};
    return std::nullopt;
}

std::uint32_t packetCountOf(const RegisterValues &values)
{
    return packetCount(values.value(21), values.value(22));
}

class Tool {
public:
    Tool(const Options &options, QTextStream &out, QTextStream &err, const CliHooks &hooks)
        : m_options(options), m_out(out), m_err(err), m_hooks(hooks)
    {
    }

    int run();
    // Prints the JSON result, lets the module go; returns code.
    int finish(int code);

private:
    int fail(int code, const QString &message);
    // No unit to use (CliNoUnit): adds why a unit plugged in could not be opened.
    int failWithoutUnit(const QString &message);
    void say(const QString &message);

    int startModule();
    int selectUnit();
    // Runs an operation on the selected unit; a failure is reported and its exit status returned.
    int runOperation(const Operation &operation, RegisterValues &values, const QString &what);
    int failureExit(const ExchangeFailure &failure, const QString &what);

    int list();
    int show(const QList<Entry> &entries);
    int save();
    int writeAndVerify(const RegisterValues &values);
    int set();
    int apply();
    int watch();

    QJsonObject unitJson() const;
    QString unitLine() const;

    const Options &m_options;
    QTextStream &m_out;
    QTextStream &m_err;
    const CliHooks &m_hooks;
    QJsonObject m_result;

    DriverLibrary m_library;
    std::unique_ptr<UnitList> m_units;
    std::unique_ptr<UnitEvents> m_events;
    std::unique_ptr<UnitConnection> m_connection;
    Clock::time_point m_deadline;
    SelectedUnit m_unit;
    RegisterValues m_changes;        // set: the named settings
    settingsfile::ReadResult m_file; // apply: the file, checked
};

void Tool::say(const QString &message)
{
    m_err << kProgram << ": " << message << Qt::endl;
}

int Tool::fail(int code, const QString &message)
{
    say(message);
    m_result.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("exit_code"), code},
                                                         {QStringLiteral("message"), message}});
    return code;
}

int Tool::finish(int code)
{
    if (m_options.json && m_options.command != QLatin1String("watch"))
        m_out << QJsonDocument(m_result).toJson(QJsonDocument::Indented);
    else if (m_options.json && m_result.contains(QStringLiteral("error")))
        // watch streams one object per line: its failure is the last line.
        m_out << QJsonDocument(QJsonObject{{QStringLiteral("error"), m_result.value(QStringLiteral("error"))}})
                     .toJson(QJsonDocument::Compact)
              << '\n';
    m_out.flush();
    if (m_units) {
        // The module's notifications end first: none may reach a freed watcher.
        m_units->stop();
        m_connection.reset();
        m_events.reset();
        m_units.reset();
    }
    if (m_library.module)
        unloadDriverLibrary(m_library);
    return code;
}

int Tool::startModule()
{
    const BindResult bind = bindDriverLibrary(m_library);
    if (!bind.ok())
        return fail(CliStartupFailed, bind.failureText());
    m_units = std::make_unique<UnitList>(m_library);
    m_events = std::make_unique<UnitEvents>(*m_units);
    m_connection = std::make_unique<UnitConnection>(m_library, *m_units);
    m_connection->setTimeout(m_options.timeoutMs);
    if (m_hooks.trace)
        m_connection->setTrace(m_hooks.trace);
    m_deadline = Clock::now() + milliseconds(m_options.waitMs);
    switch (m_units->start()) {
    case UnitList::StartOutcome::Started:
        return CliSuccess;
    case UnitList::StartOutcome::SetupFailed:
        return fail(CliStartupFailed, m_units->statusText().trimmed());
    case UnitList::StartOutcome::DriverInitFailed:
        return fail(CliStartupFailed, QStringLiteral("Невозможно инициализировать USB драйвер: %1 (0x%2)")
                                          .arg(m_library.statusText(m_units->initStatus()))
                                          .arg(m_units->initStatus(), 8, 16, QLatin1Char('0')));
    }
    return CliStartupFailed;
}

int Tool::selectUnit()
{
    m_unit = ::selectUnit(*m_units, *m_events, m_options.unit, m_deadline);
    if (!m_unit)
        return failWithoutUnit(m_unit.error);
    m_result.insert(QStringLiteral("unit"), unitJson());
    return CliSuccess;
}

QJsonObject Tool::unitJson() const
{
    return {{QStringLiteral("index"), m_unit.index},
            {QStringLiteral("vendor_id"), hex4(m_unit.info.vendorId)},
            {QStringLiteral("product_id"), hex4(m_unit.info.productId)},
            {QStringLiteral("interface"), qint64(m_unit.info.interfaceNumber)},
            {QStringLiteral("serial"), m_unit.info.serial},
            {QStringLiteral("bus_path"), m_unit.info.busPath}};
}

QString Tool::unitLine() const
{
    return QStringLiteral("устройство %1: %2:%3, интерфейс %4%5")
        .arg(m_unit.index)
        .arg(hex4(m_unit.info.vendorId), hex4(m_unit.info.productId))
        .arg(m_unit.info.interfaceNumber)
        .arg(identitySuffix(m_unit.info, m_unit.index).replace(QLatin1String("  "), QLatin1String(", ")));
}

int Tool::failWithoutUnit(const QString &message)
{
    const int code = fail(CliNoUnit, message);
    // A unit that is plugged in but could not be opened: why, and the fix.
    const QList<UnopenedUnit> unopened = m_units ? m_units->unopenedUnits() : QList<UnopenedUnit>();
    if (unopened.isEmpty())
        return code;
    const QString command = udevRuleCommand();
    QJsonArray problems;
    for (const UnopenedUnit &unit : unopened) {
        const AccessAdvice advice = accessAdvice(unit, m_library, command);
        say(advice.problem);
        m_err << advice.fix << Qt::endl;
        problems.append(QJsonObject{{QStringLiteral("bus_path"), unit.busPath},
                                    {QStringLiteral("dev_node"), unit.devNode},
                                    {QStringLiteral("status"), qint64(unit.status)},
                                    {QStringLiteral("message"), advice.problem},
                                    {QStringLiteral("fix"), advice.fix}});
    }
    QJsonObject error = m_result.value(QStringLiteral("error")).toObject();
    error.insert(QStringLiteral("unopened"), problems);
    m_result.insert(QStringLiteral("error"), error);
    return code;
}

int Tool::failureExit(const ExchangeFailure &failure, const QString &what)
{
    switch (failure.kind) {
    case ExchangeFailure::Kind::None:
        return CliSuccess;
    case ExchangeFailure::Kind::NoUnit:
    case ExchangeFailure::Kind::UnitChanged:
        return fail(CliNoUnit, QStringLiteral("%1: устройство %2 отсоединено").arg(what).arg(m_unit.index));
    case ExchangeFailure::Kind::InvalidValues:
        return fail(CliExchangeFailed, QStringLiteral("%1: ничего не отправлено:\n%2")
                                           .arg(what, failure.problems.join(QLatin1Char('\n'))));
    case ExchangeFailure::Kind::Transfer:
        return fail(CliExchangeFailed,
                    QStringLiteral("%1: %2 (регистры %3): %4 (0x%5)")
                        .arg(what,
                             failure.timedOut() ? QStringLiteral("вышло время ожидания")
                                                : QStringLiteral("ошибка обмена"),
                             rangeText(failure.range), m_library.statusText(failure.status))
                        .arg(failure.status, 8, 16, QLatin1Char('0')));
    case ExchangeFailure::Kind::Refused: {
        const QString code = modbus::exceptionText(failure.exceptionCode);
        if (failure.range.first == kApplyMarkerRegister)
            return fail(CliExchangeFailed,
                        QStringLiteral("%1: устройство не приняло команду применения настроек: код %2").arg(what, code));
        return fail(CliExchangeFailed, QStringLiteral("%1: устройство отклонило запрос (регистры %2: %3): код %4")
                                           .arg(what, rangeText(failure.range), settingNames(failure.range), code));
    }
    case ExchangeFailure::Kind::BadAnswer:
        return fail(CliExchangeFailed, QStringLiteral("%1: ответ устройства не соответствует запросу (регистры %2)")
                                           .arg(what, rangeText(failure.range)));
    }
    return CliExchangeFailed;
}

int Tool::runOperation(const Operation &operation, RegisterValues &values, const QString &what)
{
    // Only ever on the unit chosen: should it leave, another must not take its place.
    const OperationResult result = m_connection->run(operation, m_unit.info.id);
    if (!result.ok())
        return failureExit(result.failure, what);
    values = result.values;
    return CliSuccess;
}

int Tool::run()
{
    const QString &command = m_options.command;

    // Everything that needs no unit is checked before the module is touched.
    QList<Entry> entries;
    RegisterValues changes;
    settingsfile::ReadResult file;
    if (command == QLatin1String("get")) {
        for (const QString &key : m_options.arguments) {
            const std::optional<Entry> entry = findEntry(key);
            if (!entry)
                return fail(CliUsage, QStringLiteral("неизвестный ключ «%1» (ключи: vk40rctl show)").arg(key));
            entries.append(*entry);
        }
    } else if (command == QLatin1String("show")) {
        entries = allEntries();
    } else if (command == QLatin1String("set")) {
        for (const QString &pair : m_options.arguments) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            if (eq <= 0)
                return fail(CliUsage, QStringLiteral("«%1»: нужно КЛЮЧ=ЗНАЧЕНИЕ").arg(pair));
            const QString key = pair.left(eq);
            const RegisterInfo *info = findRegister(key);
            if (!info)
                return fail(CliUsage, QStringLiteral("неизвестный ключ «%1» (ключи: vk40rctl show)").arg(key));
            if (!info->writable)
                return fail(CliUsage, QStringLiteral("«%1» только читается, записать его нельзя").arg(key));
            if (changes.contains(info->number))
                return fail(CliUsage, QStringLiteral("«%1» задан дважды").arg(key));
            const ParsedValue parsed = parseSettingText(*info, pair.mid(eq + 1));
            if (!parsed.value)
                return fail(CliUsage, QStringLiteral("%1: %2").arg(key, parsed.error));
            changes.insert(info->number, *parsed.value);
        }
    } else if (command == QLatin1String("apply")) {
        file = settingsfile::readFile(m_options.arguments.first());
        if (!file.ok())
            return fail(CliFileError, file.error + QStringLiteral("\nничего не записано"));
    }

    if (const int status = startModule(); status != CliSuccess)
        return status;
    if (command == QLatin1String("list"))
        return list();
    if (const int status = selectUnit(); status != CliSuccess)
        return status;
    if (command == QLatin1String("show") || command == QLatin1String("get"))
        return show(entries);
    if (command == QLatin1String("save"))
        return save();
    if (command == QLatin1String("set")) {
        m_changes = changes;
        return set();
    }
    if (command == QLatin1String("apply")) {
        m_file = file;
        return apply();
    }
    return watch();
}

int Tool::list()
{
    // The module reports the units one by one: wait until it has gone quiet.
    if (m_events->waitForUnits(1, m_deadline) > 0)
        m_events->waitQuiet(kQuietPeriod, m_deadline);
    const QList<UnitInfo> units = m_units->units();
    QJsonArray array;
    for (int i = 0; i < units.size(); ++i) {
        const UnitInfo &unit = units[i];
        array.append(QJsonObject{{QStringLiteral("index"), i + 1},
                                 {QStringLiteral("vendor_id"), hex4(unit.vendorId)},
                                 {QStringLiteral("product_id"), hex4(unit.productId)},
                                 {QStringLiteral("interface"), qint64(unit.interfaceNumber)},
                                 {QStringLiteral("serial"), unit.serial},
                                 {QStringLiteral("bus_path"), unit.busPath}});
        if (!m_options.json)
            m_out << QStringLiteral("%1  %2:%3  интерфейс %4%5\n")
                         .arg(i + 1)
                         .arg(hex4(unit.vendorId), hex4(unit.productId))
                         .arg(unit.interfaceNumber)
                         .arg(identitySuffix(unit, i + 1));
    }
    m_result.insert(QStringLiteral("units"), array);
    if (units.isEmpty())
        return failWithoutUnit(QStringLiteral("устройство не подсоединено"));
    return CliSuccess;
}

int Tool::show(const QList<Entry> &entries)
{
    bool settings = false;
    bool live = false;
    for (const Entry &entry : entries)
        (isLive(entry) ? live : settings) = true;
    // The settings' last read range carries the CAN counters as well.
    const Operation operation = settings && live ? Operation::readSettingsAndLiveValues()
        : settings                               ? Operation::readSettings()
                                                 : Operation::readLiveValues();
    RegisterValues values;
    if (const int status = runOperation(operation, values, QStringLiteral("чтение")); status != CliSuccess)
        return status;

    if (m_options.json) {
        QJsonArray array;
        for (const Entry &entry : entries) {
            QJsonObject item{{QStringLiteral("key"), entry.key}};
            if (!entry.info) {
                const std::uint32_t count = packetCountOf(values);
                item.insert(QStringLiteral("registers"), QJsonArray{21, 22});
                item.insert(QStringLiteral("value"), qint64(count));
                item.insert(QStringLiteral("text"), QString::number(count));
                item.insert(QStringLiteral("unit"), QString());
                item.insert(QStringLiteral("writable"), false);
            } else {
                const RegisterInfo &info = *entry.info;
                const std::uint16_t value = values.value(info.number);
                item.insert(QStringLiteral("register"), info.number);
                item.insert(QStringLiteral("value"), value);
                item.insert(QStringLiteral("text"), info.valueText(value));
                item.insert(QStringLiteral("unit"), info.unit);
                item.insert(QStringLiteral("writable"), info.writable);
            }
            array.append(item);
        }
        m_result.insert(QStringLiteral("values"), array);
        return CliSuccess;
    }
    QString text;
    for (const Entry &entry : entries) {
        QString value;
        QString raw;
        if (entry.info) {
            value = humanValue(*entry.info, values.value(entry.info->number));
            raw = rawSuffix(*entry.info, values.value(entry.info->number));
        } else {
            value = QString::number(packetCountOf(values));
        }
        text += padded(entry.key, 27) + QLatin1Char(' ');
        text += raw.isEmpty() ? value : padded(value, 15) + QLatin1Char(' ') + raw;
        text += QLatin1Char('\n');
    }
    m_out << text;
    return CliSuccess;
}

int Tool::save()
{
    const QString path = m_options.arguments.first();
    const bool toStdout = path == QLatin1String("-");
    // Opened first: a path that cannot be written is found before the unit is read.
    QSaveFile file(path);
    if (!toStdout && !file.open(QIODevice::WriteOnly))
        return fail(CliFileError, QStringLiteral("%1: не удалось записать файл: %2").arg(path, file.errorString()));

    RegisterValues values;
    if (const int status = runOperation(Operation::readSettings(), values, QStringLiteral("чтение"));
        status != CliSuccess)
        return status;
    // A value that is no valid setting would make a file that every apply refuses.
    if (const QStringList problems = checkSettings(values); !problems.isEmpty())
        return fail(CliExchangeFailed, QStringLiteral("файл не записан: устройство хранит недопустимые значения:\n%1")
                                           .arg(problems.join(QLatin1Char('\n'))));
    const QByteArray text = settingsfile::format(values, QDateTime::currentDateTimeUtc(), kWriter);
    if (toStdout) {
        if (!m_options.json)
            m_out << QString::fromUtf8(text);
    } else if (file.write(text) != text.size() || !file.commit()) {
        return fail(CliFileError, QStringLiteral("%1: не удалось записать файл: %2").arg(path, file.errorString()));
    }
    m_result.insert(QStringLiteral("file"), path);
    m_result.insert(QStringLiteral("settings"),
                    QJsonDocument::fromJson(text).object().value(QStringLiteral("settings")));
    if (!toStdout && !m_options.json)
        say(QStringLiteral("настройки устройства %1 сохранены в %2").arg(m_unit.index).arg(path));
    return CliSuccess;
}

int Tool::writeAndVerify(const RegisterValues &values)
{
    m_result.insert(QStringLiteral("written"), false);
    m_result.insert(QStringLiteral("verified"), false);
    RegisterValues unused;
    if (const int status = runOperation(Operation::writeSettings(values), unused, QStringLiteral("запись"));
        status != CliSuccess) {
        if (status == CliExchangeFailed)
            say(QStringLiteral("запись не завершена: что хранит устройство, покажет vk40rctl show"));
        return status;
    }
    m_result.insert(QStringLiteral("written"), true);

    RegisterValues readBack;
    if (const int status = runOperation(Operation::readSettings(), readBack,
                                        QStringLiteral("записано, но проверочное чтение"));
        status != CliSuccess)
        return status;
    QStringList mismatches;
    QJsonArray array;
    for (const RegisterInfo &info : registerMap()) {
        if (!info.writable || readBack.value(info.number) == values.value(info.number))
            continue;
        mismatches << QStringLiteral("%1: записано %2, прочитано %3")
                          .arg(info.key, plainValue(info, values.value(info.number)),
                               plainValue(info, readBack.value(info.number)));
        array.append(QJsonObject{{QStringLiteral("key"), info.key},
                                 {QStringLiteral("written"), jsonSettingValue(info, values.value(info.number))},
                                 {QStringLiteral("read"), jsonSettingValue(info, readBack.value(info.number))}});
    }
    m_result.insert(QStringLiteral("mismatches"), array);
    if (!mismatches.isEmpty())
        return fail(CliVerifyMismatch, QStringLiteral("устройство хранит не то, что записано:\n%1")
                                           .arg(mismatches.join(QLatin1Char('\n'))));
    m_result.insert(QStringLiteral("verified"), true);
    if (!m_options.json)
        m_out << QStringLiteral("записано и проверено\n");
    return CliSuccess;
}

int Tool::set()
{
    RegisterValues current;
    if (const int status = runOperation(Operation::readSettings(), current, QStringLiteral("чтение"));
        status != CliSuccess)
        return status;
    RegisterValues values;
    for (const RegisterInfo &info : registerMap())
        if (info.writable)
            values.insert(info.number, m_changes.value(info.number, current.value(info.number)));

    QJsonArray array;
    for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it) {
        const RegisterInfo &info = *findRegister(it.key());
        array.append(QJsonObject{{QStringLiteral("key"), info.key},
                                 {QStringLiteral("before"), jsonSettingValue(info, current.value(info.number))},
                                 {QStringLiteral("after"), jsonSettingValue(info, it.value())}});
        if (!m_options.json)
            m_out << padded(info.key, 27) << ' ' << plainValue(info, current.value(info.number)) << " -> "
                  << plainValue(info, it.value()) << '\n';
    }
    m_result.insert(QStringLiteral("changes"), array);
    m_out.flush();

    if (const QStringList problems = checkSettings(values); !problems.isEmpty())
        return fail(CliExchangeFailed,
                    QStringLiteral("ничего не записано: устройство хранит недопустимые значения других настроек; "
                                   "задайте и их:\n%1")
                        .arg(problems.join(QLatin1Char('\n'))));
    return writeAndVerify(values);
}

int Tool::apply()
{
    const settingsfile::Contents &contents = m_file.contents;
    m_result.insert(QStringLiteral("file"), m_options.arguments.first());
    m_result.insert(QStringLiteral("dry_run"), m_options.dryRun);
    RegisterValues current;
    if (const int status = runOperation(Operation::readSettings(), current, QStringLiteral("чтение"));
        status != CliSuccess)
        return status;

    RegisterValues values;
    QJsonArray diff;
    int changed = 0;
    if (!m_options.json)
        m_out << padded(QStringLiteral("настройка"), 27) << ' ' << padded(QStringLiteral("устройство"), 15) << ' '
              << QStringLiteral("файл") << '\n';
    for (const RegisterInfo &info : registerMap()) {
        if (!info.writable)
            continue;
        const std::uint16_t unitValue = current.value(info.number);
        const bool inFile = contents.values.contains(info.number);
        const std::uint16_t fileValue = contents.values.value(info.number, unitValue);
        values.insert(info.number, fileValue);
        const QString change = !inFile                 ? QStringLiteral("missing")
            : fileValue != unitValue                   ? QStringLiteral("changed")
                                                       : QStringLiteral("same");
        if (inFile && fileValue != unitValue)
            ++changed;
        QJsonObject item{{QStringLiteral("key"), info.key},
                         {QStringLiteral("unit"), jsonSettingValue(info, unitValue)},
                         {QStringLiteral("change"), change}};
        if (inFile)
            item.insert(QStringLiteral("file"), jsonSettingValue(info, fileValue));
        diff.append(item);
        if (m_options.json)
            continue;
        QString line = padded(info.key, 27) + QLatin1Char(' ') + padded(plainValue(info, unitValue), 15) + QLatin1Char(' ');
        if (!inFile)
            line += padded(QStringLiteral("—"), 15) + QStringLiteral(" нет в файле: остаётся");
        else if (fileValue != unitValue)
            line += padded(plainValue(info, fileValue), 15) + QStringLiteral(" изменится");
        else
            line += plainValue(info, fileValue);
        m_out << line.trimmed() << '\n';
    }
    m_result.insert(QStringLiteral("diff"), diff);
    m_result.insert(QStringLiteral("changed"), changed);
    m_out.flush();
    if (m_options.dryRun) {
        if (!m_options.json)
            m_out << QStringLiteral("изменится настроек: %1; --dry-run: ничего не записано\n").arg(changed);
        return CliSuccess;
    }
    if (const QStringList problems = checkSettings(values); !problems.isEmpty())
        return fail(CliExchangeFailed,
                    QStringLiteral("ничего не записано: устройство хранит недопустимые значения настроек, которых "
                                   "нет в файле:\n%1")
                        .arg(problems.join(QLatin1Char('\n'))));
    return writeAndVerify(values);
}

int Tool::watch()
{
    static const QList<Entry> live = [] {
        QList<Entry> entries;
        for (const Entry &entry : allEntries())
            if (isLive(entry))
                entries.append(entry);
        return entries;
    }();

    if (m_options.csv) {
        RegisterValues settings;
        if (const int status = runOperation(Operation::readSettings(), settings, QStringLiteral("чтение"));
            status != CliSuccess)
            return status;
        m_out << "# " << kWriter << " watch, " << utcNow() << '\n';
        m_out << "# " << unitLine() << '\n';
        for (const RegisterInfo &info : registerMap())
            if (info.isSetting())
                m_out << "# " << info.key << '=' << plainValue(info, settings.value(info.number)) << '\n';
        QStringList header{QStringLiteral("time")};
        for (const Entry &entry : live)
            header << entry.key;
        m_out << header.join(QLatin1Char(',')) << Qt::endl;
    }

    const Clock::time_point start = Clock::now();
    for (qint64 n = 0; m_options.count == 0 || n < m_options.count; ++n) {
        if (n > 0) {
            // Reads keep to the interval's grid; a slow read is followed at once.
            const Clock::time_point next = start + milliseconds(qint64(m_options.intervalMs) * n);
            while (Clock::now() < next) {
                if (m_hooks.stopRequested && m_hooks.stopRequested())
                    return CliSuccess;
                std::this_thread::sleep_for(std::min<Clock::duration>(next - Clock::now(), milliseconds(50)));
            }
        }
        if (m_hooks.stopRequested && m_hooks.stopRequested())
            return CliSuccess;
        RegisterValues values;
        if (const int status = runOperation(Operation::readLiveValues(), values, QStringLiteral("чтение"));
            status != CliSuccess)
            return status;
        const QString time = utcNow();
        QStringList fields;
        QJsonObject object;
        for (const Entry &entry : live) {
            const std::uint32_t value = entry.info ? values.value(entry.info->number) : packetCountOf(values);
            object.insert(entry.key, qint64(value));
            if (m_options.csv)
                fields << QString::number(value);
            else
                fields << entry.key + QLatin1Char('=')
                        + (entry.info ? entry.info->valueText(std::uint16_t(value)) : QString::number(value));
        }
        if (m_options.json)
            m_out << QJsonDocument(QJsonObject{{QStringLiteral("time"), time},
                                               {QStringLiteral("unit"), m_unit.index},
                                               {QStringLiteral("values"), object}})
                         .toJson(QJsonDocument::Compact)
                  << '\n';
        else if (m_options.csv)
            m_out << time << ',' << fields.join(QLatin1Char(',')) << '\n';
        else
            m_out << time << ' ' << fields.join(QLatin1Char(' ')) << '\n';
        m_out.flush();
    }
    return CliSuccess;
}

} // namespace

int runCli(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliHooks &hooks)
{
    Options options;
    try {
        options = parseOptions(arguments);
    } catch (const UsageError &error) {
        err << kProgram << ": " << error.message << "\n"
            << QStringLiteral("Справка: vk40rctl --help") << Qt::endl;
        if (arguments.contains(QLatin1String("--json")))
            out << QJsonDocument(QJsonObject{{QStringLiteral("error"),
                                              QJsonObject{{QStringLiteral("exit_code"), CliUsage},
                                                          {QStringLiteral("message"), error.message}}}})
                       .toJson(QJsonDocument::Indented);
        out.flush();
        return CliUsage;
    }
    if (options.help) {
        out << kUsage;
        out.flush();
        return CliSuccess;
    }
    if (options.version) {
        out << kWriter << '\n';
        out.flush();
        return CliSuccess;
    }
    Tool tool(options, out, err, hooks);
    int status = CliStartupFailed;
    try {
        status = tool.run();
    } catch (const std::exception &e) {
        err << kProgram << ": " << e.what() << Qt::endl;
    }
    return tool.finish(status);
}
