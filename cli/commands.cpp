/*
 * Carries out the vk40rctl commands on a single unit, handing history to runHistory and a
 * many-unit apply to runBatchApply. Tool::run first checks everything that needs no unit (keys,
 * values, the settings file, the save target, the journal entry to restore). Then, for writes, it
 * reserves journal room, binds the driver module, starts the unit list, picks one unit and opens a
 * blocking workflow on it, and dispatches to the command. Reads take a stop token that a signal
 * triggers; writes take none, so a write once begun is finished and the signal reported after it.
 * The destructor ends the module's notifications before freeing what was built on it.
 */
#include "cli/commands.h"
#include "cli/clitext.h"

#include "cli/batchcommand.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <csignal>
#include <memory>
#include <thread>

#include "cli/journalcommands.h"
#include "cli/unitselection.h"
#include "device/accessadvice.h"
#include "device/controlcharacters.h"
#include "device/counterlog.h"
#include "device/driverlibrary.h"
#include "device/journaledapply.h"
#include "device/outcometext.h"
#include "device/safefile.h"
#include "device/settingsfile.h"
#include "device/unitlabels.h"
#include "device/unitlist.h"
#include "device/unitworkflow.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Recorded as the writer in every file that save makes.
const QString kWriter = QStringLiteral("vk40rctl " VK_VERSION);
// No arrival for this long after the last one: the module has reported every unit.
constexpr milliseconds kQuietPeriod{100};
// Widths of the key and value columns in the text tables of show, set and apply.
constexpr int kKeyWidth = 27;
constexpr int kValueWidth = 15;

// Names the signal in the interrupted messages: SIGINT and SIGTERM by name, any other by its
// number.
QString signalName(int signal)
{
    switch (signal) {
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGTERM: return QStringLiteral("SIGTERM");
    default: return CliText::tr("сигнал %1").arg(signal);
    }
}

// What `show`, `get` and `watch` name: the settings of the register map,
// then the live columns of the device core (the packet count one 32-bit
// value), and the packet count's halves for whoever asks for them by name.
struct Entry {
    // What the user types: a setting's key or a live column's key.
    QString key;
    const RegisterInfo *info = nullptr;  // null for the 32-bit packet count
    QList<std::uint16_t> registers;      // what must be read for it
};

// Settings come first, in register-map order, then the live columns. A PacketCountHigh column at
// register r becomes one entry reading r and r + 1 with no RegisterInfo, e.g. 10 and 11 for r =
// 10; every other column keeps its register's info.
QList<Entry> allEntries()
{
    QList<Entry> entries;
    for (const RegisterInfo &info : registerMap())
        if (info.isSetting())
            entries.append({info.key, &info, {info.number}});
    for (const LiveColumn &column : liveColumns()) {
        if (column.kind == RegisterKind::PacketCountHigh)
            entries.append({column.key, nullptr, {column.reg, std::uint16_t(column.reg + 1)}});
        else
            entries.append({column.key, findRegister(column.reg), {column.reg}});
    }
    return entries;
}

// An entry's key wins; only then is any register looked up by its own key, which is how the packet
// count's halves, not entries themselves, can still be named.
std::optional<Entry> findEntry(const QString &key)
{
    for (const Entry &entry : allEntries())
        if (entry.key == key)
            return entry;
    if (const RegisterInfo *info = findRegister(key))
        return Entry{info->key, info, {info->number}};
    return std::nullopt;
}

// Every register of the entries that are not settings: the live columns, both halves of the packet
// count included. watch reads these on every row.
QList<std::uint16_t> liveRegisters()
{
    QList<std::uint16_t> registers;
    for (const Entry &entry : allEntries())
        if (!entry.info || !entry.info->isSetting())
            registers += entry.registers;
    return registers;
}

// An inclusive range: first 40 with count 3 gives "40…42".
QString rangeText(const RegisterRange &range)
{
    return QStringLiteral("%1…%2").arg(range.first).arg(range.first + range.count - 1);
}

// True only when every writable register has a value; this decides whether a write may skip the
// read first and whether a file may go to many units.
bool namesEverySetting(const RegisterValues &values)
{
    for (const RegisterInfo &info : registerMap())
        if (info.writable && !values.contains(info.number))
            return false;
    return true;
}

// One command run against at most one unit. The objects are built in dependency order (library,
// unit list, events, workflow), and the destructor tears them down in reverse.
class Tool {
public:
    Tool(const Options &options, Output &output, const CliHooks &hooks)
        : m_options(options), m_output(output), m_out(output.out()), m_hooks(hooks), m_selector(options.unit)
    {
    }
    ~Tool();

    int run();

private:
    // Without a hook no signal is ever pending.
    int pendingSignal() const { return m_hooks.pendingSignal ? m_hooks.pendingSignal() : 0; }
    // Before anything is written: a signal ends the run here. Returns its
    // exit status, or CliSuccess to go on.
    int stopIfInterrupted();
    // For reads: stopped once a signal has come, so that a read under way
    // sends no further request.
    std::stop_token readStop();

    int startModule();
    int chooseUnit();
    // No unit to use: why, and when one is plugged in but cannot be opened,
    // only that (CliNoAccess), with the fix.
    int failWithoutUnit(const QString &message);
    // A read's failure reported; returns its exit status (CliSuccess when it went well).
    int readFailure(const OperationResult &result, const QString &what);

    int list();
    int show();
    int save();
    int set();
    int apply();
    int restore();
    int applyToMany();
    // The diff is on screen: writes values unless nothing changes.
    int writeChanges(const RegisterValues &values, const OperationResult &before, int changed,
                     const QString &problemsText);
    // apply and restore: the diff is shown; --dry-run stops there. sourceName
    // is where values the unit holds invalidly would be missing from.
    int writeUnlessDryRun(const RegisterValues &values, const OperationResult &before, int changed,
                          const QString &sourceName);
    int write(const RegisterValues &values, const OperationResult &before);
    int report(const ApplyResult &result);
    int watch();

    // The unit's name as every message shows it, from its info and its place in the list.
    QString unitName() const { return unitShownName(m_unit.info, m_unit.index); }

    const Options &m_options;
    Output &m_output;
    QTextStream &m_out;
    const CliHooks &m_hooks;

    DriverLibrary m_library;
    std::unique_ptr<UnitList> m_units;
    std::unique_ptr<UnitEvents> m_events;
    std::unique_ptr<BlockingUnitWorkflow> m_workflow;
    // A stop once requested stays requested: every token handed out afterwards is already stopped.
    std::stop_source m_stop;
    // Set when the module starts, from --wait; every wait for units in this run shares it.
    Clock::time_point m_deadline;
    SelectedUnit m_unit;
    QList<Entry> m_entries;          // show, get
    RegisterValues m_changes;        // set: the named settings
    settingsfile::Contents m_file;   // apply: the file, checked
    UnitSelector m_selector;         // the unit to use: --unit, or restore's serial number
    Journal m_journal;
    JournalReservation m_reservation; // held from before the unit is touched until the entry is appended
    JournalSource m_source;           // what the write's values came from
    JournalRestore m_restore;         // restore: the entry's values before
    bool journaling() const { return !m_options.noJournal; }
};

// m_units is null when the run ended before the module was started. The library is unloaded last,
// after every object built on it is gone.
Tool::~Tool()
{
    if (m_units) {
        // The module's notifications end first: none may reach a freed watcher.
        m_units->stop();
        m_workflow.reset();
        m_events.reset();
        m_units.reset();
    }
    if (m_library.module)
        unloadDriverLibrary(m_library);
}

// The status is CliInterrupted plus the signal's number, e.g. 130 for SIGINT (2). The message
// promises that nothing was written only for a command that writes and is not a dry run.
int Tool::stopIfInterrupted()
{
    const int signal = pendingSignal();
    if (signal == 0)
        return CliSuccess;
    const bool writes = m_options.writesUnit() && !m_options.dryRun;
    return m_output.fail(CliInterrupted + signal, writes ? CliText::tr("прервано (%1): ничего не записано").arg(signalName(signal))
                                                         : CliText::tr("прервано (%1)").arg(signalName(signal)));
}

// A signal seen here stops the source, so the token returned, and every later one, is already
// stopped.
std::stop_token Tool::readStop()
{
    if (pendingSignal())
        m_stop.request_stop();
    return m_stop.get_token();
}

// A failed bind returns before any unit object exists. The events get a check that reports a
// pending signal. The deadline is set after the objects are made, so --wait counts from here.
int Tool::startModule()
{
    const BindResult bind = bindDriverLibrary(m_library);
    if (!bind.ok())
        return m_output.fail(CliStartupFailed, bind.failureText());
    m_units = std::make_unique<UnitList>(m_library);
    m_events = std::make_unique<UnitEvents>(*m_units);
    m_events->setStopCheck([this] { return pendingSignal() != 0; });
    m_deadline = Clock::now() + milliseconds(m_options.waitMs);
    // Each outcome of start() returns inside the switch; the return after it only covers a value
    // outside the enumeration.
    switch (m_units->start()) {
    case UnitList::StartOutcome::Started:
        return CliSuccess;
    case UnitList::StartOutcome::SetupFailed:
        return m_output.fail(CliStartupFailed, m_units->statusText().trimmed());
    case UnitList::StartOutcome::DriverInitFailed:
        return m_output.fail(CliStartupFailed, CliText::tr("Невозможно инициализировать USB драйвер: %1 (%2)")
                                                   .arg(m_library.statusText(m_units->initStatus()),
                                                        statusHex(m_units->initStatus())));
    }
    return CliStartupFailed;
}

// A write without --unit (restore aside, which finds its unit by serial number) first waits for
// the units to be reported and refuses to choose among several, listing them numbered from 1 in
// text and in JSON. Otherwise selectUnit finds the unit by the selector, waiting up to the shared
// deadline.
int Tool::chooseUnit()
{
    if (m_options.writesUnit() && !m_options.unitGiven && m_options.command != Command::Restore) {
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
                CliUsage, CliText::tr("подсоединено устройств: %1; укажите, в какое записывать: --unit (-u) "
                                         "с серийным номером, портом или номером в списке:%2\nничего не записано")
                              .arg(units.size())
                              .arg(lines));
            m_output.addToError(QStringLiteral("units"), array);
            return code;
        }
    }
    // --unit may name a unit by the label the user gave it.
    UnitSelector selector = m_selector;
    UnitLabels labels;
    if (!selector.name.isEmpty() && labels.load())
        if (const QString serial = labels.serialForLabel(selector.name); !serial.isEmpty())
            selector = UnitSelector{0, serial};
    // A signal that came during the wait ends the run before any complaint about the unit.
    m_unit = ::selectUnit(*m_units, *m_events, selector, m_deadline);
    if (const int status = stopIfInterrupted(); status != CliSuccess)
        return status;
    // For a restore the message names the journal entry's serial number rather than the selector's
    // error.
    if (!m_unit)
        return failWithoutUnit(m_options.command == Command::Restore
                                   ? CliText::tr("устройство %1 не подсоединено; ничего не записано").arg(m_restore.unit.serial)
                                   : m_unit.error);
    // A port or a place never stands for the unit of a restore: only its serial number does.
    if (m_options.command == Command::Restore && m_unit.info.serial != m_restore.unit.serial)
        return m_output.fail(CliNoUnit, CliText::tr("запись %1 — об устройстве %2, а по этому имени найдено %3; ничего не записано")
                                            .arg(m_restore.entryId)
                                            .arg(m_restore.unit.serial, unitName()));
    if (m_output.json())
        m_output.result().insert(QStringLiteral("unit"), unitJson(m_unit.info, m_unit.index));

    // Every operation from here on is for this unit, and runs on it or not at all.
    m_workflow = std::make_unique<BlockingUnitWorkflow>(m_library, *m_units, m_unit.info.id);
    m_workflow->setTimeout(m_options.timeoutMs);
    // After each exchange the record is passed to the hook and a pending signal stops m_stop, so a
    // read under way sends no further request; writes carry no token and go on.
    m_workflow->setTrace([this](const ExchangeRecord &record) {
        if (m_hooks.trace)
            m_hooks.trace(record);
        if (pendingSignal())
            m_stop.request_stop();
    });
    return CliSuccess;
}

// With no unopened unit this is a plain CliNoUnit. Otherwise it is CliNoAccess: with no unit
// attached at all, the first problem becomes the headline, so the loop skips saying it again; with
// units attached, the given message leads and every problem is said. Each fix is printed in full.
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
    // Reached only with a non-empty unopened list, which exists only when m_units does.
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

// None is success. Dropped comes from a stop, so a pending signal gives the interrupted status;
// without one it falls through to an exchange failure. NoUnit gives CliNoUnit. The rest give
// CliExchangeFailed with the register range, e.g. "чтение (name, регистры 40…42): text", and add
// the transfer status or the exception code to the JSON error.
int Tool::readFailure(const OperationResult &result, const QString &what)
{
    const ExchangeFailure &failure = result.failure;
    switch (failure.kind) {
    case ExchangeFailure::Kind::None:
        return CliSuccess;
    case ExchangeFailure::Kind::Dropped:
        // Only a signal stops a read.
        if (const int status = stopIfInterrupted(); status != CliSuccess)
            return status;
        break;
    case ExchangeFailure::Kind::NoUnit:
        return m_output.fail(CliNoUnit, CliText::tr("%1: устройство %2 отсоединено").arg(what, unitName()));
    case ExchangeFailure::Kind::Transfer:
    case ExchangeFailure::Kind::Refused:
    case ExchangeFailure::Kind::BadAnswer:
    case ExchangeFailure::Kind::InvalidValues:
        break;
    }
    const int code = m_output.fail(CliExchangeFailed, CliText::tr("%1 (%2, регистры %3): %4")
                                                          .arg(what, unitName(), rangeText(failure.range),
                                                               exchangeFailureText(m_library, failure)));
    if (failure.kind == ExchangeFailure::Kind::Transfer)
        m_output.addToError(QStringLiteral("status"), statusHex(failure.status));
    if (failure.kind == ExchangeFailure::Kind::Refused)
        m_output.addToError(QStringLiteral("exception_code"), failure.exceptionCode);
    return code;
}

// The checks that need no module come first; then a signal check, the journal reservation for
// writes, the module and, last, a unit. history, list and a many-unit apply return before any unit
// is chosen.
int Tool::run()
{
    // Everything that needs no unit is checked before the module is touched.
    switch (m_options.command) {
    case Command::Get:
        // The first unknown key fails the command; a key given twice is read and shown twice.
        for (const QString &key : m_options.arguments) {
            const std::optional<Entry> entry = findEntry(key);
            if (!entry)
                return m_output.fail(CliUsage, CliText::tr("неизвестный ключ «%1» (ключи: vk40rctl show)").arg(key));
            m_entries.append(*entry);
        }
        break;
    case Command::Show:
        m_entries = allEntries();
        break;
    case Command::Set:
        for (const QString &pair : m_options.arguments) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            // indexOf gives -1 when there is no '=' and 0 when the key is empty, so both "5" and
            // "=5" are refused.
            if (eq <= 0)
                return m_output.fail(CliUsage, CliText::tr("«%1»: нужно КЛЮЧ=ЗНАЧЕНИЕ").arg(pair));
            const QString key = pair.left(eq);
            const RegisterInfo *info = findRegister(key);
            if (!info)
                return m_output.fail(CliUsage, CliText::tr("неизвестный ключ «%1» (ключи: vk40rctl show)").arg(key));
            if (!info->writable)
                return m_output.fail(CliUsage, CliText::tr("«%1» только читается, записать его нельзя").arg(key));
            // Duplicates are caught by register number, before the second value is parsed.
            if (m_changes.contains(info->number))
                return m_output.fail(CliUsage, CliText::tr("«%1» задан дважды").arg(key));
            const ParsedValue parsed = parseSettingText(*info, pair.mid(eq + 1));
            if (!parsed.value)
                return m_output.fail(CliUsage, QStringLiteral("%1: %2").arg(key, parsed.error));
            m_changes.insert(info->number, *parsed.value);
        }
        break;
    case Command::Apply: {
        const QString path = m_options.arguments.first();
        m_output.result().insert(QStringLiteral("file"), path);
        // A regular file only (a FIFO is refused, not waited on), its problems listed.
        const settingsfile::ReadResult file = settingsfile::readFile(path);
        if (!file.ok())
            return m_output.fail(CliFileError, file.error + CliText::tr("\nничего не записано"));
        m_file = file.contents;
        m_source = JournalSource::file(path, file.bytes);
        // The many-unit path is given only the file's values, so the file must name every writable
        // setting.
        if ((m_options.all || m_options.eachNew) && !namesEverySetting(m_file.values))
            return m_output.fail(CliFileError, CliText::tr("%1: для нескольких устройств файл должен задавать все настройки "
                                                              "(vk40rctl save)\nничего не записано")
                                                   .arg(escapeControlCharacters(path)));
        break;
    }
    case Command::Save: {
        // A target that cannot be replaced is found before the unit is read.
        const QString path = m_options.arguments.first();
        // "-" names standard output, which has no target to check.
        if (path == QLatin1String("-"))
            break;
        // When the target is a special file, a hint to use a regular file or - is added.
        if (const QString problem = safefile::replaceProblem(path); !problem.isEmpty())
            return m_output.fail(CliFileError,
                                 CliText::tr("%1: не удалось записать файл: %2").arg(escapeControlCharacters(path), problem)
                                     + (safefile::specialFileProblem(path).isEmpty()
                                            ? QString()
                                            : CliText::tr("\nнастройки сохраняются в обычный файл, или - для стандартного вывода")));
        break;
    }
    case Command::Restore:
        // restore finds its unit by the entry's serial number, so --unit is refused; the selector
        // becomes that serial number and the journal source becomes the entry's.
        if (m_options.unitGiven)
            return m_output.fail(CliUsage, CliText::tr("restore: --unit не нужен, устройство находится по серийному номеру в записи"));
        if (const int status = findRestore(m_options, m_output, m_journal, m_restore); status != CliSuccess)
            return status;
        m_selector = UnitSelector{0, m_restore.unit.serial};
        m_source = m_restore.source();
        break;
    case Command::History:
        // history is handed over before the module is started.
        return runHistory(m_options, m_output, m_journal);
    case Command::List:
    case Command::Watch:
        break;
    }

    // A signal that came during the checks ends the run before the journal or the module is
    // touched.
    if (const int status = stopIfInterrupted(); status != CliSuccess)
        return status;
    // A journal that cannot take the entry is told before the unit is touched.
    if (m_options.writesUnit() || m_options.writesManyUnits())
        if (const int status = reserveJournal(m_options, m_output, m_journal, m_reservation); status != CliSuccess)
            return status;
    if (const int status = startModule(); status != CliSuccess)
        return status;
    // list and a many-unit apply need no single unit, so they return before chooseUnit.
    if (m_options.command == Command::List)
        return list();
    if (m_options.command == Command::Apply && (m_options.all || m_options.eachNew))
        return applyToMany();
    if (const int status = chooseUnit(); status != CliSuccess)
        return status;
    switch (m_options.command) {
    case Command::Show:
    case Command::Get: return show();
    case Command::Save: return save();
    case Command::Set: return set();
    case Command::Apply: return apply();
    case Command::Restore: return restore();
    case Command::Watch: return watch();
    case Command::List:
    case Command::History: break;
    }
    // list and history have returned earlier in run.
    return CliSuccess;
}

// Units are numbered from 1, as chooseUnit numbers them. A label is looked up only for a unit with
// a serial number, and the JSON result holds every unit in "units", even when there are none.
int Tool::list()
{
    // The module reports the units one by one: wait until it has gone quiet.
    if (m_events->waitForUnits(1, m_deadline) > 0)
        m_events->waitQuiet(kQuietPeriod, m_deadline);
    if (const int status = stopIfInterrupted(); status != CliSuccess)
        return status;
    const QList<UnitInfo> units = m_units->units();
    UnitLabels labels;
    (void)labels.load();  // unreadable labels: the units are listed without them
    QJsonArray array;
    for (int i = 0; i < units.size(); ++i) {
        const UnitInfo &unit = units[i];
        QJsonObject item = unitJson(unit, i + 1);
        const QString label = unit.serial.isEmpty() ? QString() : labels.label(unit.serial);
        if (!label.isEmpty())
            item.insert(QStringLiteral("label"), label);
        array.append(item);
        if (!m_output.json())
            m_out << CliText::tr("%1  %2  интерфейс %3%4%5\n")
                         .arg(i + 1)
                         .arg(usbId(unit))
                         .arg(unit.interfaceNumber)
                         .arg(unit.hasIdentity() ? QStringLiteral("  ") + unitShownName(unit, i + 1) : QString(),
                              label.isEmpty() ? QString() : QStringLiteral("  «%1»").arg(escapeControlCharacters(label)));
    }
    m_output.result().insert(QStringLiteral("units"), array);
    // An empty list is a list; a unit that is there but cannot be opened is news.
    if (units.isEmpty() && !m_units->unopenedUnits().isEmpty())
        return failWithoutUnit(QString());
    return CliSuccess;
}

// The registers of all entries go into one read with the stop token, and a failed read ends the
// command. In JSON each entry gets its key, value, text, unit and writability. Text mode prints
// the key padded to 27 columns and then the value, padded to 15 only when a raw suffix follows it.
int Tool::show()
{
    QList<std::uint16_t> registers;
    for (const Entry &entry : std::as_const(m_entries))
        registers += entry.registers;
    // Only what the keys need, in the fewest requests.
    const OperationResult read = m_workflow->readRegisters(registers, readStop());
    if (const int status = readFailure(read, CliText::tr("чтение")); status != CliSuccess)
        return status;
    const RegisterValues &values = read.values;

    // Only for the packet-count entries, which carry two registers; registers[0] is the high
    // column's register.
    const auto packetCountOf = [&values](const Entry &entry) {
        return packetCount(values.value(entry.registers[0]), values.value(entry.registers[1]));
    };
    if (m_output.json()) {
        QJsonArray array;
        for (const Entry &entry : std::as_const(m_entries)) {
            QJsonObject item{{QStringLiteral("key"), entry.key}};
            if (!entry.info) {
                // Written as qint64, which holds any 32-bit unsigned count. The packet count has
                // no unit and cannot be written.
                const std::uint32_t count = packetCountOf(entry);
                item.insert(QStringLiteral("registers"), QJsonArray{entry.registers[0], entry.registers[1]});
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
    for (const Entry &entry : std::as_const(m_entries)) {
        QString value;
        QString raw;
        if (entry.info) {
            value = humanValue(*entry.info, values.value(entry.info->number));
            raw = rawSuffix(*entry.info, values.value(entry.info->number));
        } else {
            value = QString::number(packetCountOf(entry));
        }
        m_out << padded(entry.key, kKeyWidth) << ' '
              << (raw.isEmpty() ? value : padded(value, kValueWidth) + QLatin1Char(' ') + raw) << '\n';
    }
    return CliSuccess;
}

// Reads all settings and checks for a signal once more before the file is written. With - the text
// goes to standard output in text mode; in JSON mode only the result carries it.
int Tool::save()
{
    const QString path = m_options.arguments.first();
    const bool toStdout = path == QLatin1String("-");
    const OperationResult read = m_workflow->readSettings(readStop());
    if (const int status = readFailure(read, CliText::tr("чтение")); status != CliSuccess)
        return status;
    const RegisterValues &values = read.values;
    // A value that is no valid setting would make a file that every apply refuses.
    if (const QStringList problems = checkSettings(values); !problems.isEmpty())
        return m_output.fail(CliExchangeFailed, CliText::tr("файл не записан: устройство хранит недопустимые значения:\n%1")
                                                    .arg(problems.join(QLatin1Char('\n'))));
    if (const int status = stopIfInterrupted(); status != CliSuccess)
        return status;
    // The file is stamped with the current UTC time and the writer's name and version.
    const QByteArray text = settingsfile::format(values, QDateTime::currentDateTimeUtc(), kWriter);
    if (toStdout) {
        if (!m_output.json())
            m_out << QString::fromUtf8(text);
    } else if (const QString error = settingsfile::writeFile(path, text); !error.isEmpty()) {
        // The old file stays as it was: only a complete new one, on disk, replaces it.
        return m_output.fail(CliFileError, error);
    }
    m_output.result().insert(QStringLiteral("file"), path);
    // The settings object is parsed back from the formatted text, so the JSON shows exactly what
    // the file holds.
    m_output.result().insert(QStringLiteral("settings"),
                             QJsonDocument::fromJson(text).object().value(QStringLiteral("settings")));
    if (!toStdout && !m_output.json())
        m_output.say(CliText::tr("настройки устройства %1 сохранены в %2").arg(unitName(), escapeControlCharacters(path)));
    return CliSuccess;
}

// The steps run in this order: mark nothing written, make sure the diff reached the user, stop if
// nothing changes, check the merged values, check for a signal, then write. problemsText keeps a
// %1 for the list of invalid values.
int Tool::writeChanges(const RegisterValues &values, const OperationResult &before, int changed,
                       const QString &problemsText)
{
    // Both start false, so a failure before report() leaves them false in the JSON.
    m_output.result().insert(QStringLiteral("written"), false);
    m_output.result().insert(QStringLiteral("verified"), false);
    // What is about to be written must have reached the user.
    if (!m_output.flush())
        return m_output.fail(CliFileError, CliText::tr("стандартный вывод: не удалось записать: %1\nничего не записано")
                                               .arg(m_output.readerGone() ? CliText::tr("читатель закрыл канал")
                                                                          : m_output.outputFailure()));
    // Zero changes writes nothing and succeeds, journal or not.
    if (changed == 0) {
        if (!m_output.json())
            m_out << CliText::tr("изменений нет, ничего не записано: %1\n").arg(unitName());
        return CliSuccess;
    }
    // The unit's own values of settings not named go back as they are: each must be valid.
    if (const QStringList problems = checkSettings(values); !problems.isEmpty())
        return m_output.fail(CliExchangeFailed, problemsText.arg(problems.join(QLatin1Char('\n'))));
    if (const int status = stopIfInterrupted(); status != CliSuccess)
        return status;

    const int status = write(values, before);
    // A write is never left half done; the signal that came meanwhile is told now.
    if (const int signal = pendingSignal(); signal != 0) {
        const QString message = CliText::tr("прервано (%1) во время записи: запись в %2 доведена до конца")
                                    .arg(signalName(signal), unitName());
        // A failed write keeps its own status and the signal is only said; a good write ends as
        // CliInterrupted plus the signal, e.g. 143 for SIGTERM.
        if (status != CliSuccess) {
            m_output.say(message);
            return status;
        }
        return m_output.fail(CliInterrupted + signal, message);
    }
    return status;
}

int Tool::write(const RegisterValues &values, const OperationResult &before)
{
    // No stop token: the writes, the apply command and the read-back go
    // through as one, whatever signal comes. The entry is appended before
    // anything is told.
    UnitLabels labels;
    (void)labels.load();
    const JournaledWrite what{journalUnit(m_unit.info, labels), QStringLiteral("vk40rctl"), QStringLiteral(VK_VERSION),
                              m_source, QString()};
    // Without journaling no journal is passed. The reservation is moved in and cannot be used
    // again. The callback renders a result's message the way report does, with settings named by
    // key.
    const JournaledApply done = applyWithJournal(
        *m_workflow, values, before, journaling() ? &m_journal : nullptr, std::move(m_reservation), what,
        [this](const ApplyResult &result) { return applyMessage(result, m_library, unitName(), SettingNaming::Key).text; });
    const ApplyResult &result = done.apply;
    // The entry id goes into the JSON whether or not the journal succeeded, the text line only
    // when it did; warnings are said either way.
    if (journaling()) {
        m_output.result().insert(QStringLiteral("journal_entry"), qint64(done.journal.id));
        if (done.journal.ok() && !m_output.json())
            m_out << CliText::tr("запись журнала: %1\n").arg(done.journal.id);
        for (const QString &warning : done.journal.warnings)
            m_output.say(warning);
    }
    // A failed write outranks a journal failure, which is then only said; a verified write whose
    // entry failed ends as CliFileError.
    const int status = report(result);
    if (!journaling() || done.journal.ok())
        return status;
    const QString message = CliText::tr("запись в журнал не сделана: %1").arg(done.journal.error);
    if (status != CliSuccess) {
        m_output.say(message);
        return status;
    }
    return m_output.fail(CliFileError, message);
}

// written is true once any write exchange took place; a failed write also lists the settings
// written and those not. The message kind picks the status: None gives success, NotTaken
// CliVerifyMismatch, Interrupted CliNoUnit, and the rest CliExchangeFailed, with the transfer
// status when there is one.
int Tool::report(const ApplyResult &result)
{
    m_output.result().insert(QStringLiteral("written"), result.write.exchanges > 0);
    m_output.result().insert(QStringLiteral("exchanges"), result.exchanges());
    QJsonArray mismatches;
    for (const SettingMismatch &mismatch : std::as_const(result.mismatches)) {
        const RegisterInfo &info = *findRegister(mismatch.reg);
        mismatches.append(QJsonObject{{QStringLiteral("key"), info.key},
                                      {QStringLiteral("written"), jsonSettingValue(info, mismatch.written)},
                                      {QStringLiteral("read"), jsonSettingValue(info, mismatch.kept)}});
    }
    m_output.result().insert(QStringLiteral("mismatches"), mismatches);
    if (!result.write.ok()) {
        QJsonArray written;
        QJsonArray unwritten;
        for (std::uint16_t reg : result.writtenSettings())
            written.append(findRegister(reg)->key);
        for (std::uint16_t reg : result.unwrittenSettings())
            unwritten.append(findRegister(reg)->key);
        m_output.result().insert(QStringLiteral("written_settings"), written);
        m_output.result().insert(QStringLiteral("unwritten_settings"), unwritten);
    }

    const ApplyMessage message = applyMessage(result, m_library, unitName(), SettingNaming::Key);
    switch (message.kind) {
    case ApplyMessage::Kind::None:
        m_output.result().insert(QStringLiteral("verified"), true);
        if (!m_output.json())
            m_out << CliText::tr("записано и проверено: %1\n").arg(unitName());
        return CliSuccess;
    case ApplyMessage::Kind::NotTaken:
        return m_output.fail(CliVerifyMismatch, message.text);
    case ApplyMessage::Kind::Interrupted:
        return m_output.fail(CliNoUnit, message.text);
    case ApplyMessage::Kind::Refused:
    case ApplyMessage::Kind::Failed:
    case ApplyMessage::Kind::Invalid:
        break;
    }
    const int code = m_output.fail(CliExchangeFailed, message.text);
    if (const ExchangeFailure failure = result.failure(); failure.kind == ExchangeFailure::Kind::Transfer)
        m_output.addToError(QStringLiteral("status"), statusHex(failure.status));
    return code;
}

// Builds the full writable set: each named value, and the unit's value for the rest. Without a
// read first, before.values is empty, but then every writable setting is named, so no gap is
// filled from it.
int Tool::set()
{
    // Every setting named: nothing to read first, unless the journal needs
    // the values before.
    const bool readFirst = journaling() || !namesEverySetting(m_changes);
    OperationResult before;
    if (readFirst) {
        before = m_workflow->readSettings(readStop());
        if (const int status = readFailure(before, CliText::tr("чтение")); status != CliSuccess)
            return status;
    }
    RegisterValues values;
    for (const RegisterInfo &info : registerMap())
        if (info.writable)
            values.insert(info.number, m_changes.value(info.number, before.values.value(info.number)));

    if (!m_output.json())
        m_out << unitLine(m_unit.info, m_unit.index) << '\n';
    QJsonArray array;
    int changed = 0;
    for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it) {
        const RegisterInfo &info = *findRegister(it.key());
        const std::uint16_t old = before.values.value(info.number);
        // Without a read, every named setting counts as changed; with one, only differences count.
        // For example, set A=1 B=2 on a unit holding A=1 gives changed 1.
        changed += !readFirst || old != it.value();
        QJsonObject item{{QStringLiteral("key"), info.key}, {QStringLiteral("after"), jsonSettingValue(info, it.value())}};
        if (readFirst)
            item.insert(QStringLiteral("before"), jsonSettingValue(info, old));
        array.append(item);
        // The text line is "key old -> new", or "key -> new" when nothing was read.
        if (!m_output.json())
            m_out << padded(info.key, kKeyWidth) << ' ' << (readFirst ? plainValue(info, old) + QLatin1Char(' ') : QString())
                  << "-> " << plainValue(info, it.value()) << '\n';
    }
    m_output.result().insert(QStringLiteral("changes"), array);
    m_output.result().insert(QStringLiteral("read_first"), readFirst);
    if (readFirst)
        m_output.result().insert(QStringLiteral("changed"), changed);
    return writeChanges(values, before, changed,
                        CliText::tr("ничего не записано: устройство хранит недопустимые значения других настроек; "
                                       "задайте и их:\n%1"));
}

// Every writable setting gets a row. One missing from the file keeps the unit's value, which goes
// back unchanged. changed counts the file's values that differ, or every writable setting when
// nothing was read, in which case the file names them all.
int Tool::apply()
{
    m_output.result().insert(QStringLiteral("dry_run"), m_options.dryRun);
    // A file that names every setting is written as it is, with no read first
    // (7 exchanges), when there is no journal to hold the values before;
    // --dry-run reads, to show what would change.
    const bool readFirst = journaling() || m_options.dryRun || !namesEverySetting(m_file.values);
    m_output.result().insert(QStringLiteral("read_first"), readFirst);
    OperationResult before;
    if (readFirst) {
        before = m_workflow->readSettings(readStop());
        if (const int status = readFailure(before, CliText::tr("чтение")); status != CliSuccess)
            return status;
    }

    RegisterValues values;
    QJsonArray diff;
    int changed = 0;
    // The header has a unit column only when the unit was read.
    if (!m_output.json()) {
        m_out << unitLine(m_unit.info, m_unit.index) << '\n' << padded(CliText::tr("настройка"), kKeyWidth) << ' ';
        if (readFirst)
            m_out << padded(CliText::tr("устройство"), kValueWidth) << ' ';
        m_out << CliText::tr("файл") << '\n';
    }
    for (const RegisterInfo &info : registerMap()) {
        if (!info.writable)
            continue;
        const std::uint16_t unitValue = before.values.value(info.number);
        const bool inFile = m_file.values.contains(info.number);
        const std::uint16_t fileValue = m_file.values.value(info.number, unitValue);
        values.insert(info.number, fileValue);
        changed += !readFirst || (inFile && fileValue != unitValue);
        QJsonObject item{{QStringLiteral("key"), info.key}};
        if (inFile)
            item.insert(QStringLiteral("file"), jsonSettingValue(info, fileValue));
        if (readFirst) {
            item.insert(QStringLiteral("unit"), jsonSettingValue(info, unitValue));
            // change is "missing", "changed" or "same", known only after a read.
            item.insert(QStringLiteral("change"), !inFile                 ? QStringLiteral("missing")
                                                  : fileValue != unitValue ? QStringLiteral("changed")
                                                                           : QStringLiteral("same"));
        }
        diff.append(item);
        if (m_output.json())
            continue;
        QString line = padded(info.key, kKeyWidth) + QLatin1Char(' ');
        if (!readFirst)
            line += plainValue(info, fileValue);
        else if (!inFile)
            line += padded(plainValue(info, unitValue), kValueWidth) + QLatin1Char(' ') + padded(QStringLiteral("—"), kValueWidth)
                + CliText::tr(" нет в файле: остаётся");
        else if (fileValue != unitValue)
            line += padded(plainValue(info, unitValue), kValueWidth) + QLatin1Char(' ') + padded(plainValue(info, fileValue), kValueWidth)
                + CliText::tr(" изменится");
        else
            line += padded(plainValue(info, unitValue), kValueWidth) + QLatin1Char(' ') + plainValue(info, fileValue);
        m_out << line << '\n';
    }
    m_output.result().insert(QStringLiteral("diff"), diff);
    if (readFirst)
        m_output.result().insert(QStringLiteral("changed"), changed);
    return writeUnlessDryRun(values, before, changed, CliText::tr("файле"));
}

// The translated text's %1 is filled with sourceName first, and then a fresh %1 is appended for
// writeChanges to fill with the list of invalid values, e.g. "…нет в файле:\n" followed by the
// list.
int Tool::writeUnlessDryRun(const RegisterValues &values, const OperationResult &before, int changed,
                            const QString &sourceName)
{
    // A dry run prints how many settings would change and succeeds without touching the unit.
    if (m_options.dryRun) {
        if (!m_output.json())
            m_out << CliText::tr("изменится настроек: %1; --dry-run: ничего не записано\n").arg(changed);
        return CliSuccess;
    }
    return writeChanges(values, before, changed,
                        CliText::tr("ничего не записано: устройство хранит недопустимые значения настроек, которых "
                                       "нет в %1:\n").arg(sourceName)
                            + QStringLiteral("%1"));
}

// A restore always reads first, since the diff and the merge need the unit's values. The entry's
// values override the unit's for every writable setting the entry holds. Only settings that differ
// are listed and counted, so restoring values the unit already holds writes nothing.
int Tool::restore()
{
    m_output.result().insert(QStringLiteral("dry_run"), m_options.dryRun);
    // What the unit holds now: the diff, and the entry's values before.
    const OperationResult before = m_workflow->readSettings(readStop());
    if (const int status = readFailure(before, CliText::tr("чтение")); status != CliSuccess)
        return status;
    RegisterValues values;
    for (const RegisterInfo &info : registerMap())
        if (info.writable)
            values.insert(info.number, m_restore.values.value(info.number, before.values.value(info.number)));

    if (!m_output.json())
        m_out << unitLine(m_unit.info, m_unit.index) << '\n'
              << CliText::tr("восстановление записи журнала %1:\n").arg(m_restore.entryId);
    QJsonArray array;
    int changed = 0;
    for (auto it = m_restore.values.cbegin(); it != m_restore.values.cend(); ++it) {
        const RegisterInfo &info = *findRegister(it.key());
        const std::uint16_t now = before.values.value(info.number);
        if (now == it.value())
            continue;
        ++changed;
        array.append(QJsonObject{{QStringLiteral("key"), info.key},
                                 {QStringLiteral("before"), jsonSettingValue(info, now)},
                                 {QStringLiteral("after"), jsonSettingValue(info, it.value())}});
        if (!m_output.json())
            m_out << padded(info.key, kKeyWidth) << ' ' << plainValue(info, now) << " -> " << plainValue(info, it.value()) << '\n';
    }
    m_output.result().insert(QStringLiteral("changes"), array);
    m_output.result().insert(QStringLiteral("changed"), changed);
    return writeUnlessDryRun(values, before, changed, CliText::tr("записи"));
}

// The file is read again only for its raw bytes, which are kept for the journal; if it cannot be
// opened, the bytes stay empty. The batch gets a new Journal constructed from m_journal, owned by
// the shared pointer.
int Tool::applyToMany()
{
    const QString path = m_options.arguments.first();
    QFile file(path);
    QByteArray contents;
    if (file.open(QIODevice::ReadOnly))
        contents = file.readAll();  // for the journal's SHA-256; checked as a settings file already
    return runBatchApply(m_options, m_output, m_hooks,
                         {m_library, *m_units, *m_events, m_file.values, path, contents,
                          std::make_shared<const Journal>(m_journal)});
}

// Reads the live registers every --interval ms until --count rows are done or a signal comes. With
// --csv the first read also fetches every setting for the header, so the header and the first row
// come from one request.
int Tool::watch()
{
    // The reader of a pipe has gone (`watch | head`): that ends a watch, quietly.
    const auto delivered = [this](int &status) {
        if (m_output.flush())
            return true;
        // A reader that closed the pipe ends the watch with success; any other output failure is
        // CliFileError.
        status = m_output.readerGone()
            ? CliSuccess
            : m_output.fail(CliFileError, CliText::tr("стандартный вывод: не удалось записать: %1").arg(m_output.outputFailure()));
        return false;
    };
    // The live registers make one request; the CSV header's settings share
    // the first read with the first row.
    const QList<std::uint16_t> live = liveRegisters();
    QList<std::uint16_t> first = live;
    if (m_options.csv)
        for (const RegisterInfo &info : registerMap())
            if (info.isSetting())
                first << info.number;

    int status = CliSuccess;
    const Clock::time_point start = Clock::now();
    // --count 0 means no limit: the loop then ends only on a signal, a read failure or an output
    // failure.
    for (qint64 n = 0; m_options.count == 0 || n < m_options.count; ++n) {
        if (n > 0) {
            // Reads keep to the interval's grid; a slow read is followed at once.
            const Clock::time_point next = start + milliseconds(qint64(m_options.intervalMs) * n);
            while (Clock::now() < next && !pendingSignal())
                std::this_thread::sleep_for(std::min<Clock::duration>(next - Clock::now(), milliseconds(50)));
        }
        // Interrupting is how a watch without --count ends.
        if (pendingSignal())
            return CliSuccess;
        const OperationResult result = m_workflow->readRegisters(n == 0 ? first : live, readStop());
        // A dropped read is a stop from a signal, which ends the watch quietly.
        if (result.failure.kind == ExchangeFailure::Kind::Dropped)
            return CliSuccess;
        if (const int read = readFailure(result, CliText::tr("чтение")); read != CliSuccess)
            return read;
        const RegisterValues &values = result.values;
        const QDateTime now = QDateTime::currentDateTime();
        if (m_options.csv) {
            // The CSV header, written once, holds the settings from the first read.
            if (n == 0) {
                CounterLogHeader header;
                header.toolVersion = QStringLiteral(VK_VERSION);
                header.unitLines = unitDescription(m_unit.info);
                header.settings = values;
                header.program = QStringLiteral("vk40rctl watch");
                header.started = now;
                m_out << counterLogHeaderText(header);
            }
            m_out << counterLogRow(now, values).value_or(QString());
        } else {
            const QList<quint32> counters = counterValues(values).value_or(QList<quint32>());
            QStringList fields;
            QJsonObject object;
            // The counters match liveColumns by position; when the values yield no counters, the
            // row has no fields.
            for (qsizetype i = 0; i < counters.size(); ++i) {
                const LiveColumn &column = liveColumns().at(i);
                object.insert(column.key, qint64(counters[i]));
                fields << column.key + QLatin1Char('=') + column.text(counters[i]);
            }
            // JSON mode writes one compact object per line, with the time, the unit's number and
            // the counters.
            if (m_output.json())
                m_out << QJsonDocument(QJsonObject{{QStringLiteral("time"), counterLogTime(now)},
                                                   {QStringLiteral("unit"), m_unit.index},
                                                   {QStringLiteral("values"), object}})
                             .toJson(QJsonDocument::Compact)
                      << '\n';
            else
                m_out << counterLogTime(now) << ' ' << fields.join(QLatin1Char(' ')) << '\n';
        }
        // Each row is flushed before the next read, so a closed pipe is noticed at once.
        if (!delivered(status))
            return status;
    }
    return CliSuccess;
}

} // namespace

// The Tool lives only for this call; its destructor releases the units and the module once run
// returns.
int runCommand(const Options &options, Output &output, const CliHooks &hooks)
{
    Tool tool(options, output, hooks);
    return tool.run();
}
