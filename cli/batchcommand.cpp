/*
 * Writes one settings plan to several units with BatchApply and reports each unit's outcome, as a
 * text line for a person or as a JSON object per unit. runBatchApply makes sure a QCoreApplication
 * exists, waits until the module has reported the units already plugged in, sets up the workflows
 * and the batch, then runs a local event loop until the batch emits finished. Meanwhile a 50 ms
 * timer asks for a stop signal and stops the batch once. After the loop the results go into the
 * output and are reduced to one exit status.
 */
#include "cli/batchcommand.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>
#include <csignal>
#include <memory>
#include <optional>

#include "cli/clitext.h"
#include "cli/unitselection.h"
#include "device/batchapply.h"
#include "device/controlcharacters.h"
#include "device/unitlist.h"
#include "device/unitworkflow.h"

namespace {

// Waiting and Writing belong to a unit still in progress: they fall out of the switch to
// "unfinished", so a batch stopped early still gives every unit a key.
QString resultKey(BatchUnitResult::Kind kind)
{
    switch (kind) {
    case BatchUnitResult::Kind::Verified: return QStringLiteral("verified");
    case BatchUnitResult::Kind::Refused: return QStringLiteral("refused");
    case BatchUnitResult::Kind::Failed: return QStringLiteral("failed");
    case BatchUnitResult::Kind::Left: return QStringLiteral("left");
    case BatchUnitResult::Kind::NoAccess: return QStringLiteral("no_access");
    case BatchUnitResult::Kind::Skipped: return QStringLiteral("skipped");
    case BatchUnitResult::Kind::Waiting:
    case BatchUnitResult::Kind::Writing: break;
    }
    return QStringLiteral("unfinished");
}

// Fields appear only when they carry something: label and reason when non-empty, exception_code
// and the refused settings only for a refusal, journal_entry only for a nonzero id, as a decimal
// string, and journal_error when non-empty.
QJsonObject resultJson(const BatchUnitResult &result)
{
    QJsonObject object{{QStringLiteral("serial"), result.serial},
                       {QStringLiteral("port"), result.port},
                       {QStringLiteral("result"), resultKey(result.kind)}};
    if (!result.label.isEmpty())
        object.insert(QStringLiteral("label"), result.label);
    if (result.kind == BatchUnitResult::Kind::Refused) {
        object.insert(QStringLiteral("exception_code"), result.exceptionCode);
        object.insert(QStringLiteral("settings"), result.refusedSettings);
    }
    if (!result.reason.isEmpty())
        object.insert(QStringLiteral("reason"), result.reason);
    if (result.journalEntryId)
        object.insert(QStringLiteral("journal_entry"), QString::number(result.journalEntryId));
    if (!result.journalError.isEmpty())
        object.insert(QStringLiteral("journal_error"), result.journalError);
    return object;
}

// "ГОДЕН  VK40R-0001, порт 1-1" for a person at a bench; the reason below a failure.
QString resultLine(const BatchUnitResult &result)
{
    const QString name = escapeControlCharacters(result.name);
    // A skipped unit gets its own verdict word and no reason lines.
    if (result.kind == BatchUnitResult::Kind::Skipped)
        return CliText::tr("ПРОПУЩЕН  %1: %2\n").arg(name, batchResultText(result.kind));
    // Both verdicts are nine characters wide ("ГОДЕН" plus four spaces, "НЕ ГОДЕН" plus one), so
    // the names after them line up from one line to the next.
    QString line = QStringLiteral("%1  %2: %3\n")
                       .arg(result.succeeded() ? CliText::tr("ГОДЕН    ") : CliText::tr("НЕ ГОДЕН "), name,
                            batchResultText(result.kind));
    // Each line of a multi-line reason is escaped on its own and indented by ten spaces under the
    // verdict line.
    if (!result.reason.isEmpty())
        for (const QString &reasonLine : result.reason.split(QLatin1Char('\n')))
            line += QStringLiteral("          %1\n").arg(escapeControlCharacters(reasonLine));
    return line;
}

} // namespace

// Expects the unit list and its events to have been started by the caller. Returns CliInterrupted
// plus the signal when one came, CliNoUnit with no results, CliSuccess when every unit was
// verified or skipped, CliNoAccess when every other unit failed only for lack of access, and
// CliExchangeFailed otherwise.
int runBatchApply(const Options &options, Output &output, const CliHooks &hooks, const BatchCommandInput &input)
{
    // The batch runs on the units' workflows, which report through an event
    // loop: the tool has one for as long as the batch runs.
    std::optional<QCoreApplication> application;
    // QCoreApplication needs its argc and argv to stay valid for its whole life, hence static
    // storage.
    static int argc = 1;
    static char programName[] = "vk40rctl";
    static char *argv[] = {programName, nullptr};
    // An application the caller made already is reused; only without one is one made here, and the
    // optional destroys it when the function returns.
    if (!QCoreApplication::instance())
        application.emplace(argc, argv);

    // One deadline from --wait bounds both the wait for a first unit and the quiet period after
    // it.
    const auto deadline = UnitEvents::Clock::now() + std::chrono::milliseconds(options.waitMs);
    // The module reports the units plugged in already one by one: --all takes
    // them all, --each-new none of them.
    if (input.events.waitForUnits(1, deadline) > 0)
        input.events.waitQuiet(std::chrono::milliseconds(200), deadline);

    // Locals are destroyed in reverse order, so the batch goes before the workflows it was given.
    UnitWorkflows workflows(input.library, input.units);
    workflows.setTimeout(options.timeoutMs);
    BatchApply batch(input.library, input.units, workflows);
    UnitLabels labels;
    (void)labels.load();  // unreadable labels: units are named by serial number
    batch.setLabels(labels);
    batch.setProgram(QStringLiteral("vk40rctl"));
    batch.setSettingNaming(SettingNaming::Key);
    // The journal was found able to take an entry before any unit was
    // touched (or --no-journal); each unit's room is reserved before its write.
    if (!options.noJournal)
        batch.setJournal(input.journal);

    QEventLoop loop;
    QObject::connect(&batch, &BatchApply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&batch, &BatchApply::unitChanged, &loop, [&](const BatchUnitResult &result) {
        if (!result.finished() || output.json())
            return;
        output.out() << resultLine(result);
        if (!result.journalError.isEmpty())
            output.say(CliText::tr("результат не внесён в журнал: %1").arg(result.journalError));
        output.flush();
    });
    // signal keeps the first signal seen: once it is nonzero the check returns at once, so
    // batch.stop() is called only one time.
    int signal = 0;
    QTimer signalCheck;
    signalCheck.setInterval(50);
    QObject::connect(&signalCheck, &QTimer::timeout, &loop, [&] {
        if (signal || !hooks.pendingSignal || !(signal = hooks.pendingSignal()))
            return;
        // Writes already begun complete; no unit is taken after this.
        batch.stop();
    });
    signalCheck.start();

    // The same plan, values, file name and file bytes, goes to every unit.
    const BatchPlan plan{input.values, input.fileName, input.fileContents};
    if (options.eachNew) {
        output.say(options.count ? CliText::tr("подсоединяйте устройства по одному: записано будет %1 (Ctrl+C — закончить)")
                                       .arg(options.count)
                                 : CliText::tr("подсоединяйте устройства по одному (Ctrl+C — закончить)"));
        batch.startEachNew(plan, int(options.count));
    } else {
        // --all takes the ids of the units the list holds at this moment.
        QList<quint64> ids;
        for (const UnitInfo &unit : input.units.units())
            ids << unit.id;
        batch.start(plan, ids, true);
    }
    // Returns once BatchApply emits finished; each unit's line has been printed from inside the
    // loop as it finished.
    loop.exec();
    workflows.clear();

    QJsonArray array;
    for (const BatchUnitResult &result : batch.results())
        array.append(resultJson(result));
    output.result().insert(QStringLiteral("run_id"), batch.runId());
    output.result().insert(QStringLiteral("units"), array);
    const int succeeded = batch.succeeded();
    const int total = int(batch.results().size());
    if (!output.json())
        output.out() << CliText::tr("итого: записано и проверено %1 из %2; прогон %3\n")
                            .arg(succeeded)
                            .arg(total)
                            .arg(batch.runId());
    // A signal decides the status even when every unit finished well.
    if (signal)
        return CliInterrupted + signal;
    if (total == 0)
        return output.fail(CliNoUnit, CliText::tr("устройство не подсоединено: ничего не записано"));
    // For example, results Verified, NoAccess and Skipped give CliNoAccess; add one Failed unit
    // and the status becomes CliExchangeFailed.
    bool onlyNoAccess = true;
    for (const BatchUnitResult &result : batch.results()) {
        if (result.succeeded() || result.kind == BatchUnitResult::Kind::Skipped)
            continue;
        if (result.kind != BatchUnitResult::Kind::NoAccess)
            onlyNoAccess = false;
    }
    // Skipped units count with the verified ones: 3 verified and 1 skipped out of 4 results is
    // success.
    if (succeeded + int(std::count_if(batch.results().begin(), batch.results().end(), [](const auto &r) {
            return r.kind == BatchUnitResult::Kind::Skipped;
        })) == total)
        return CliSuccess;
    return onlyNoAccess ? CliNoAccess : CliExchangeFailed;
}
