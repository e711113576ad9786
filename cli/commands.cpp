#include "cli/commands.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <csignal>
#include <memory>
#include <thread>

#include "cli/unitselection.h"
#include "device/accessadvice.h"
#include "device/counterlog.h"
#include "device/driverlibrary.h"
#include "device/modbuscodec.h"
#include "device/settingsfile.h"
#include "device/unitconnection.h"
#include "device/unitlist.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const QString kWriter = QStringLiteral("vk40rctl " VK_VERSION);
// No arrival for this long after the last one: the module has reported every unit.
constexpr milliseconds kQuietPeriod{100};
const QString kPacketCountKey = QStringLiteral("modbus.packet_count");
constexpr int kKeyWidth = 27;
constexpr int kValueWidth = 15;

QString signalName(int signal)
{
    switch (signal) {
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGTERM: return QStringLiteral("SIGTERM");
    default: return QStringLiteral("сигнал %1").arg(signal);
    }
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

QString settingNames(const RegisterRange &range)
{
    QStringList names;
    for (int k = 0; k < range.count; ++k)
        if (const RegisterInfo *info = findRegister(static_cast<std::uint16_t>(range.first + k)))
            names << info->key;
    return names.join(QStringLiteral(", "));
}

QString rangeText(const RegisterRange &range)
{
    return QStringLiteral("%1…%2").arg(range.first).arg(range.first + range.count - 1);
}

class Tool {
public:
    Tool(const Options &options, Output &output, const CliHooks &hooks)
        : m_options(options), m_output(output), m_out(output.out()), m_hooks(hooks)
    {
    }
    ~Tool();

    int run();

private:
    int pendingSignal() const { return m_hooks.pendingSignal ? m_hooks.pendingSignal() : 0; }
    // Before anything is written: a signal ends the run here. Returns its
    // exit status, or CliSuccess to go on.
    int stopIfInterrupted();

    int startModule();
    int chooseUnit();
    // No unit to use: why, and when one is plugged in but cannot be opened,
    // only that (CliNoAccess), with the fix.
    int failWithoutUnit(const QString &message);
    // Runs an operation on the chosen unit; a failure is reported and its exit status returned.
    int runOperation(const Operation &operation, RegisterValues &values, const QString &what);
    int failureExit(const ExchangeFailure &failure, const QString &what);

    int list();
    int show(const QList<Entry> &entries);
    int save();
    int set();
    int apply();
    // The diff is on screen: writes values unless nothing changes.
    int writeChanges(const RegisterValues &values, int changed, const QString &problemsText);
    int writeAndVerify(const RegisterValues &values);
    int watch();

    QString unitName() const { return unitShownName(m_unit.info, m_unit.index); }

    const Options &m_options;
    Output &m_output;
    QTextStream &m_out;
    const CliHooks &m_hooks;

    DriverLibrary m_library;
    std::unique_ptr<UnitList> m_units;
    std::unique_ptr<UnitEvents> m_events;
    std::unique_ptr<UnitConnection> m_connection;
    Clock::time_point m_deadline;
    SelectedUnit m_unit;
    QList<Entry> m_entries;          // show, get
    RegisterValues m_changes;        // set: the named settings
    settingsfile::Contents m_file;   // apply: the file, checked
};

Tool::~Tool()
{
    if (m_units) {
        // The module's notifications end first: none may reach a freed watcher.
        m_units->stop();
        m_connection.reset();
        m_events.reset();
        m_units.reset();
    }
    if (m_library.module)
        unloadDriverLibrary(m_library);
}

int Tool::stopIfInterrupted()
{
    const int signal = pendingSignal();
    if (signal == 0)
        return CliSuccess;
    const bool writes = m_options.writesUnit() && !m_options.dryRun;
    return m_output.fail(CliInterrupted + signal, writes ? QStringLiteral("прервано (%1): ничего не записано").arg(signalName(signal))
                                                         : QStringLiteral("прервано (%1)").arg(signalName(signal)));
}

int Tool::startModule()
{
    const BindResult bind = bindDriverLibrary(m_library);
    if (!bind.ok())
        return m_output.fail(CliStartupFailed, bind.failureText());
    m_units = std::make_unique<UnitList>(m_library);
    m_events = std::make_unique<UnitEvents>(*m_units);
    m_events->setStopCheck([this] { return pendingSignal() != 0; });
    m_connection = std::make_unique<UnitConnection>(m_library, *m_units);
    m_connection->setTimeout(m_options.timeoutMs);
    if (m_hooks.trace)
        m_connection->setTrace(m_hooks.trace);
    m_deadline = Clock::now() + milliseconds(m_options.waitMs);
    switch (m_units->start()) {
    case UnitList::StartOutcome::Started:
        return CliSuccess;
    case UnitList::StartOutcome::SetupFailed:
        return m_output.fail(CliStartupFailed, m_units->statusText().trimmed());
    case UnitList::StartOutcome::DriverInitFailed:
        return m_output.fail(CliStartupFailed, QStringLiteral("Невозможно инициализировать USB драйвер: %1 (%2)")
                                                   .arg(m_library.statusText(m_units->initStatus()),
                                                        statusHex(m_units->initStatus())));
    }
    return CliStartupFailed;
}

int Tool::chooseUnit()
{
    if (m_options.writesUnit() && !m_options.unitGiven) {
        // A write goes to the unit the user named: with several, the first is no choice.
        if (m_events->waitForUnits(1, m_deadline) > 0)
            m_events->waitQuiet(kQuietPeriod, m_deadline);
        const QList<UnitInfo> units = m_units->units();
        if (units.size() > 1) {
            QString lines;
            QJsonArray array;
            for (int i = 0; i < units.size(); ++i) {
                lines += QStringLiteral("\n  %1  %2").arg(i + 1).arg(unitShownName(units[i], i + 1));
                array.append(unitJson(units[i], i + 1));
            }
            const int code = m_output.fail(
                CliUsage, QStringLiteral("подсоединено устройств: %1; укажите, в какое записывать: --unit (-u) "
                                         "с серийным номером, портом или номером в списке:%2\nничего не записано")
                              .arg(units.size())
                              .arg(lines));
            m_output.addToError(QStringLiteral("units"), array);
            return code;
        }
    }
    m_unit = ::selectUnit(*m_units, *m_events, m_options.unit, m_deadline);
    if (const int status = stopIfInterrupted(); status != CliSuccess)
        return status;
    if (!m_unit)
        return failWithoutUnit(m_unit.error);
    m_output.result().insert(QStringLiteral("unit"), unitJson(m_unit.info, m_unit.index));
    return CliSuccess;
}

int Tool::failWithoutUnit(const QString &message)
{
    const QList<UnopenedUnit> unopened = m_units ? m_units->unopenedUnits() : QList<UnopenedUnit>();
    if (unopened.isEmpty())
        return m_output.fail(CliNoUnit, message);
    // A unit is plugged in but could not be opened: that is the news, with the
    // fix, rather than "not attached".
    const QString command = udevRuleCommand();
    QStringList problems;
    QJsonArray array;
    QList<AccessAdvice> advice;
    for (const UnopenedUnit &unit : unopened) {
        advice.append(accessAdvice(unit, m_library, command, AdviceFor::CommandLine));
        problems << advice.last().problem;
        array.append(QJsonObject{{QStringLiteral("bus_path"), unit.busPath},
                                 {QStringLiteral("dev_node"), unit.devNode},
                                 {QStringLiteral("status"), statusHex(unit.status)},
                                 {QStringLiteral("message"), advice.last().problem},
                                 {QStringLiteral("fix"), advice.last().fix}});
    }
    const bool noneAttached = m_units->units().isEmpty();
    const int code = m_output.fail(CliNoAccess, noneAttached ? problems.first() : message);
    for (qsizetype i = 0; i < advice.size(); ++i) {
        if (i > 0 || !noneAttached)
            m_output.say(advice[i].problem);
        m_output.sayPlain(advice[i].fix);
    }
    m_output.addToError(QStringLiteral("unopened"), array);
    return code;
}

int Tool::failureExit(const ExchangeFailure &failure, const QString &what)
{
    const QString unit = unitName();
    switch (failure.kind) {
    case ExchangeFailure::Kind::None:
        return CliSuccess;
    case ExchangeFailure::Kind::NoUnit:
    case ExchangeFailure::Kind::UnitChanged:
        return m_output.fail(CliNoUnit, QStringLiteral("%1: устройство %2 отсоединено").arg(what, unit));
    case ExchangeFailure::Kind::InvalidValues:
        return m_output.fail(CliExchangeFailed, QStringLiteral("%1: ничего не отправлено:\n%2")
                                                    .arg(what, failure.problems.join(QLatin1Char('\n'))));
    case ExchangeFailure::Kind::Transfer: {
        const int code = m_output.fail(
            CliExchangeFailed, QStringLiteral("%1: %2 (регистры %3): %4 (%5)")
                                   .arg(what,
                                        failure.timedOut() ? QStringLiteral("вышло время ожидания")
                                                           : QStringLiteral("ошибка обмена"),
                                        rangeText(failure.range), m_library.statusText(failure.status),
                                        statusHex(failure.status)));
        m_output.addToError(QStringLiteral("status"), statusHex(failure.status));
        return code;
    }
    case ExchangeFailure::Kind::Refused: {
        const QString code = modbus::exceptionText(failure.exceptionCode);
        if (failure.range.first == kApplyMarkerRegister)
            return m_output.fail(CliExchangeFailed,
                                 QStringLiteral("%1: устройство не приняло команду применения настроек: код %2").arg(what, code));
        return m_output.fail(CliExchangeFailed, QStringLiteral("%1: устройство отклонило запрос (регистры %2: %3): код %4")
                                                    .arg(what, rangeText(failure.range), settingNames(failure.range), code));
    }
    case ExchangeFailure::Kind::BadAnswer:
        return m_output.fail(CliExchangeFailed, QStringLiteral("%1: ответ устройства не соответствует запросу (регистры %2)")
                                                    .arg(what, rangeText(failure.range)));
    }
    return CliExchangeFailed;
}

int Tool::runOperation(const Operation &operation, RegisterValues &values, const QString &what)
{
    // A read may be cut short by a signal; a write, once begun, is not.
    if (!operation.writes())
        if (const int status = stopIfInterrupted(); status != CliSuccess)
            return status;
    // Only ever on the unit chosen: should it leave, another must not take its place.
    const OperationResult result = m_connection->run(operation, m_unit.info.id);
    if (!result.ok())
        return failureExit(result.failure, what);
    values = result.values;
    return CliSuccess;
}

int Tool::run()
{
    // Everything that needs no unit is checked before the module is touched.
    switch (m_options.command) {
    case Command::Get:
        for (const QString &key : m_options.arguments) {
            const std::optional<Entry> entry = findEntry(key);
            if (!entry)
                return m_output.fail(CliUsage, QStringLiteral("неизвестный ключ «%1» (ключи: vk40rctl show)").arg(key));
            m_entries.append(*entry);
        }
        break;
    case Command::Show:
        m_entries = allEntries();
        break;
    case Command::Set:
        for (const QString &pair : m_options.arguments) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            if (eq <= 0)
                return m_output.fail(CliUsage, QStringLiteral("«%1»: нужно КЛЮЧ=ЗНАЧЕНИЕ").arg(pair));
            const QString key = pair.left(eq);
            const RegisterInfo *info = findRegister(key);
            if (!info)
                return m_output.fail(CliUsage, QStringLiteral("неизвестный ключ «%1» (ключи: vk40rctl show)").arg(key));
            if (!info->writable)
                return m_output.fail(CliUsage, QStringLiteral("«%1» только читается, записать его нельзя").arg(key));
            if (m_changes.contains(info->number))
                return m_output.fail(CliUsage, QStringLiteral("«%1» задан дважды").arg(key));
            const ParsedValue parsed = parseSettingText(*info, pair.mid(eq + 1));
            if (!parsed.value)
                return m_output.fail(CliUsage, QStringLiteral("%1: %2").arg(key, parsed.error));
            m_changes.insert(info->number, *parsed.value);
        }
        break;
    case Command::Apply: {
        const QString path = m_options.arguments.first();
        m_output.result().insert(QStringLiteral("file"), path);
        // Only a regular file: a FIFO would keep the tool waiting for a writer.
        if (const QFileInfo info(path); info.exists() && !info.isFile())
            return m_output.fail(CliFileError, QStringLiteral("%1: не обычный файл\nничего не записано").arg(path));
        const settingsfile::ReadResult file = settingsfile::readFile(path);
        if (!file.ok())
            return m_output.fail(CliFileError, cappedLines(file.error.split(QLatin1Char('\n'))) + QStringLiteral("\nничего не записано"));
        m_file = file.contents;
        break;
    }
    case Command::Save: {
        const QString path = m_options.arguments.first();
        if (const QFileInfo info(path); path != QLatin1String("-") && info.exists() && !info.isFile())
            return m_output.fail(CliFileError, QStringLiteral("%1: не обычный файл: настройки сохраняются только в "
                                                              "обычный файл (или - для стандартного вывода)")
                                                   .arg(path));
        break;
    }
    case Command::List:
    case Command::Watch:
        break;
    }

    if (const int status = stopIfInterrupted(); status != CliSuccess)
        return status;
    if (const int status = startModule(); status != CliSuccess)
        return status;
    if (m_options.command == Command::List)
        return list();
    if (const int status = chooseUnit(); status != CliSuccess)
        return status;
    switch (m_options.command) {
    case Command::Show:
    case Command::Get: return show(m_entries);
    case Command::Save: return save();
    case Command::Set: return set();
    case Command::Apply: return apply();
    case Command::Watch: return watch();
    case Command::List: break;
    }
    return CliSuccess;
}

int Tool::list()
{
    // The module reports the units one by one: wait until it has gone quiet.
    if (m_events->waitForUnits(1, m_deadline) > 0)
        m_events->waitQuiet(kQuietPeriod, m_deadline);
    if (const int status = stopIfInterrupted(); status != CliSuccess)
        return status;
    const QList<UnitInfo> units = m_units->units();
    QJsonArray array;
    for (int i = 0; i < units.size(); ++i) {
        const UnitInfo &unit = units[i];
        array.append(unitJson(unit, i + 1));
        if (!m_output.json())
            m_out << QStringLiteral("%1  %2  интерфейс %3%4\n")
                         .arg(i + 1)
                         .arg(usbId(unit))
                         .arg(unit.interfaceNumber)
                         .arg(unit.hasIdentity() ? QStringLiteral("  ") + unitShownName(unit, i + 1) : QString());
    }
    m_output.result().insert(QStringLiteral("units"), array);
    // An empty list is a list; a unit that is there but cannot be opened is news.
    if (units.isEmpty() && !m_units->unopenedUnits().isEmpty())
        return failWithoutUnit(QString());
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

    if (m_output.json()) {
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
        m_output.result().insert(QStringLiteral("values"), array);
        return CliSuccess;
    }
    for (const Entry &entry : entries) {
        QString value;
        QString raw;
        if (entry.info) {
            value = humanValue(*entry.info, values.value(entry.info->number));
            raw = rawSuffix(*entry.info, values.value(entry.info->number));
        } else {
            value = QString::number(packetCountOf(values));
        }
        m_out << padded(entry.key, kKeyWidth) << ' '
              << (raw.isEmpty() ? value : padded(value, kValueWidth) + QLatin1Char(' ') + raw) << '\n';
    }
    return CliSuccess;
}

int Tool::save()
{
    const QString path = m_options.arguments.first();
    const bool toStdout = path == QLatin1String("-");
    // Opened first: a folder that cannot be written is found before the unit is read.
    QSaveFile file(path);
    if (!toStdout && !file.open(QIODevice::WriteOnly))
        return m_output.fail(CliFileError, QStringLiteral("%1: не удалось записать файл: %2").arg(path, file.errorString()));

    RegisterValues values;
    if (const int status = runOperation(Operation::readSettings(), values, QStringLiteral("чтение"));
        status != CliSuccess)
        return status;
    // A value that is no valid setting would make a file that every apply refuses.
    if (const QStringList problems = checkSettings(values); !problems.isEmpty())
        return m_output.fail(CliExchangeFailed, QStringLiteral("файл не записан: устройство хранит недопустимые значения:\n%1")
                                                    .arg(problems.join(QLatin1Char('\n'))));
    if (const int status = stopIfInterrupted(); status != CliSuccess)
        return status;
    const QByteArray text = settingsfile::format(values, QDateTime::currentDateTimeUtc(), kWriter);
    if (toStdout) {
        if (!m_output.json())
            m_out << QString::fromUtf8(text);
    } else if (file.write(text) != text.size() || !file.flush() || !file.commit()) {
        // The old file stays as it was: only a complete new one replaces it.
        return m_output.fail(CliFileError, QStringLiteral("%1: не удалось записать файл: %2").arg(path, file.errorString()));
    }
    m_output.result().insert(QStringLiteral("file"), path);
    m_output.result().insert(QStringLiteral("settings"),
                             QJsonDocument::fromJson(text).object().value(QStringLiteral("settings")));
    if (!toStdout && !m_output.json())
        m_output.say(QStringLiteral("настройки устройства %1 сохранены в %2").arg(unitName(), path));
    return CliSuccess;
}

int Tool::writeChanges(const RegisterValues &values, int changed, const QString &problemsText)
{
    m_output.result().insert(QStringLiteral("written"), false);
    m_output.result().insert(QStringLiteral("verified"), false);
    // What is about to be written must have reached the user.
    if (!m_output.flush())
        return m_output.fail(CliFileError, QStringLiteral("стандартный вывод: не удалось записать: %1\nничего не записано")
                                               .arg(m_output.readerGone() ? QStringLiteral("читатель закрыл канал")
                                                                          : m_output.outputFailure()));
    if (changed == 0) {
        if (!m_output.json())
            m_out << QStringLiteral("изменений нет, ничего не записано: %1\n").arg(unitName());
        return CliSuccess;
    }
    if (const QStringList problems = checkSettings(values); !problems.isEmpty())
        return m_output.fail(CliExchangeFailed, problemsText.arg(problems.join(QLatin1Char('\n'))));
    if (const int status = stopIfInterrupted(); status != CliSuccess)
        return status;

    const int status = writeAndVerify(values);
    // A write is never left half done; the signal that came meanwhile is told now.
    if (const int signal = pendingSignal(); signal != 0) {
        const QString message = QStringLiteral("прервано (%1) во время записи: запись в %2 доведена до конца")
                                    .arg(signalName(signal), unitName());
        if (status != CliSuccess) {
            m_output.say(message);
            return status;
        }
        return m_output.fail(CliInterrupted + signal, message);
    }
    return status;
}

int Tool::writeAndVerify(const RegisterValues &values)
{
    RegisterValues unused;
    if (const int status = runOperation(Operation::writeSettings(values), unused,
                                        QStringLiteral("запись в %1").arg(unitName()));
        status != CliSuccess) {
        if (status == CliExchangeFailed)
            m_output.say(QStringLiteral("запись не завершена: что хранит устройство, покажет vk40rctl show"));
        return status;
    }
    m_output.result().insert(QStringLiteral("written"), true);

    RegisterValues readBack;
    // The read-back belongs to the write: a signal does not cut it off.
    const OperationResult result = m_connection->run(Operation::readSettings(), m_unit.info.id);
    if (!result.ok())
        return failureExit(result.failure, QStringLiteral("записано, но проверочное чтение"));
    readBack = result.values;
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
    m_output.result().insert(QStringLiteral("mismatches"), array);
    if (!mismatches.isEmpty())
        return m_output.fail(CliVerifyMismatch, QStringLiteral("%1 хранит не то, что записано:\n%2")
                                                    .arg(unitName(), mismatches.join(QLatin1Char('\n'))));
    m_output.result().insert(QStringLiteral("verified"), true);
    if (!m_output.json())
        m_out << QStringLiteral("записано и проверено: %1\n").arg(unitName());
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

    if (!m_output.json())
        m_out << unitLine(m_unit.info, m_unit.index) << '\n';
    QJsonArray array;
    int changed = 0;
    for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it) {
        const RegisterInfo &info = *findRegister(it.key());
        changed += current.value(info.number) != it.value();
        array.append(QJsonObject{{QStringLiteral("key"), info.key},
                                 {QStringLiteral("before"), jsonSettingValue(info, current.value(info.number))},
                                 {QStringLiteral("after"), jsonSettingValue(info, it.value())}});
        if (!m_output.json())
            m_out << padded(info.key, kKeyWidth) << ' ' << plainValue(info, current.value(info.number)) << " -> "
                  << plainValue(info, it.value()) << '\n';
    }
    m_output.result().insert(QStringLiteral("changes"), array);
    m_output.result().insert(QStringLiteral("changed"), changed);
    return writeChanges(values, changed,
                        QStringLiteral("ничего не записано: устройство хранит недопустимые значения других настроек; "
                                       "задайте и их:\n%1"));
}

int Tool::apply()
{
    m_output.result().insert(QStringLiteral("dry_run"), m_options.dryRun);
    RegisterValues current;
    if (const int status = runOperation(Operation::readSettings(), current, QStringLiteral("чтение"));
        status != CliSuccess)
        return status;

    RegisterValues values;
    QJsonArray diff;
    int changed = 0;
    if (!m_output.json())
        m_out << unitLine(m_unit.info, m_unit.index) << '\n'
              << padded(QStringLiteral("настройка"), kKeyWidth) << ' ' << padded(QStringLiteral("устройство"), kValueWidth)
              << ' ' << QStringLiteral("файл") << '\n';
    for (const RegisterInfo &info : registerMap()) {
        if (!info.writable)
            continue;
        const std::uint16_t unitValue = current.value(info.number);
        const bool inFile = m_file.values.contains(info.number);
        const std::uint16_t fileValue = m_file.values.value(info.number, unitValue);
        values.insert(info.number, fileValue);
        const QString change = !inFile               ? QStringLiteral("missing")
            : fileValue != unitValue                 ? QStringLiteral("changed")
                                                     : QStringLiteral("same");
        changed += inFile && fileValue != unitValue;
        QJsonObject item{{QStringLiteral("key"), info.key},
                         {QStringLiteral("unit"), jsonSettingValue(info, unitValue)},
                         {QStringLiteral("change"), change}};
        if (inFile)
            item.insert(QStringLiteral("file"), jsonSettingValue(info, fileValue));
        diff.append(item);
        if (m_output.json())
            continue;
        QString line = padded(info.key, kKeyWidth) + QLatin1Char(' ') + padded(plainValue(info, unitValue), kValueWidth)
            + QLatin1Char(' ');
        if (!inFile)
            line += padded(QStringLiteral("—"), kValueWidth) + QStringLiteral(" нет в файле: остаётся");
        else if (fileValue != unitValue)
            line += padded(plainValue(info, fileValue), kValueWidth) + QStringLiteral(" изменится");
        else
            line += plainValue(info, fileValue);
        m_out << line.trimmed() << '\n';
    }
    m_output.result().insert(QStringLiteral("diff"), diff);
    m_output.result().insert(QStringLiteral("changed"), changed);
    if (m_options.dryRun) {
        if (!m_output.json())
            m_out << QStringLiteral("изменится настроек: %1; --dry-run: ничего не записано\n").arg(changed);
        return CliSuccess;
    }
    return writeChanges(values, changed,
                        QStringLiteral("ничего не записано: устройство хранит недопустимые значения настроек, которых "
                                       "нет в файле:\n%1"));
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
    // The reader of a pipe has gone (`watch | head`): that ends a watch, quietly.
    const auto delivered = [this](int &status) {
        if (m_output.flush())
            return true;
        status = m_output.readerGone()
            ? CliSuccess
            : m_output.fail(CliFileError, QStringLiteral("стандартный вывод: не удалось записать: %1").arg(m_output.outputFailure()));
        return false;
    };
    int status = CliSuccess;

    if (m_options.csv) {
        RegisterValues settings;
        if (const int read = runOperation(Operation::readSettings(), settings, QStringLiteral("чтение")); read != CliSuccess)
            return read;
        m_out << counterLogHeaderText({QStringLiteral(VK_VERSION), unitDescription(m_unit.info), settings});
        if (!delivered(status))
            return status;
    }

    const Clock::time_point start = Clock::now();
    for (qint64 n = 0; m_options.count == 0 || n < m_options.count; ++n) {
        if (n > 0) {
            // Reads keep to the interval's grid; a slow read is followed at once.
            const Clock::time_point next = start + milliseconds(qint64(m_options.intervalMs) * n);
            while (Clock::now() < next) {
                if (pendingSignal())
                    return CliSuccess;
                std::this_thread::sleep_for(std::min<Clock::duration>(next - Clock::now(), milliseconds(50)));
            }
        }
        if (pendingSignal())
            return CliSuccess;
        RegisterValues values;
        const OperationResult result = m_connection->run(Operation::readLiveValues(), m_unit.info.id);
        if (!result.ok())
            return failureExit(result.failure, QStringLiteral("чтение"));
        values = result.values;
        if (m_options.csv) {
            m_out << counterLogRow(QDateTime::currentDateTime(), values).value_or(QString());
        } else {
            const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
            QStringList fields;
            QJsonObject object;
            for (const Entry &entry : live) {
                const std::uint32_t value = entry.info ? values.value(entry.info->number) : packetCountOf(values);
                object.insert(entry.key, qint64(value));
                fields << entry.key + QLatin1Char('=')
                        + (entry.info ? entry.info->valueText(std::uint16_t(value)) : QString::number(value));
            }
            if (m_output.json())
                m_out << QJsonDocument(QJsonObject{{QStringLiteral("time"), time},
                                                   {QStringLiteral("unit"), m_unit.index},
                                                   {QStringLiteral("values"), object}})
                             .toJson(QJsonDocument::Compact)
                      << '\n';
            else
                m_out << time << ' ' << fields.join(QLatin1Char(' ')) << '\n';
        }
        if (!delivered(status))
            return status;
    }
    return CliSuccess;
}

} // namespace

int runCommand(const Options &options, Output &output, const CliHooks &hooks)
{
    Tool tool(options, output, hooks);
    return tool.run();
}
