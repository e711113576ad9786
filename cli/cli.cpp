/*
 * Parses the arguments and answers a usage error, --help or --version without touching the module
 * or any unit. Every other command goes to runCommand, and each path ends in Output::finish, which
 * gives the exit status.
 */
#include "cli/cli.h"
#include "cli/clitext.h"

#include <QJsonObject>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/output.h"

int runCli(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliHooks &hooks)
{
    const ParsedOptions parsed = parseOptions(arguments);
    const Options &options = parsed.options;
    // A usage error is told as JSON too when --json is among the arguments.
    Output output(out, err, parsed.error.isEmpty() ? options.json : arguments.contains(QLatin1String("--json")));
    if (!parsed.error.isEmpty()) {
        output.fail(CliUsage, parsed.error);
        output.sayPlain(CliText::tr("Справка: vk40rctl --help"));
        return output.finish(CliUsage, false);
    }
    if (options.help) {
        out << usageText();
        return output.finish(CliSuccess, true);
    }
    if (options.version) {
        out << "vk40rctl " VK_VERSION "\n";
        return output.finish(CliSuccess, true);
    }
    // Stays CliStartupFailed when runCommand throws; the exception's text becomes the reported
    // error.
    int status = CliStartupFailed;
    try {
        status = runCommand(options, output, hooks);
    } catch (const std::exception &e) {
        output.fail(CliStartupFailed, QString::fromLocal8Bit(e.what()));
    }
    return output.finish(status, options.command == Command::Watch);
}
