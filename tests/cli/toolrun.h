// vk40rctl run in this process, its streams caught as text.
#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

#include "cli/cli.h"

struct ToolRun {
    int status = -1;
    QString out;
    QString err;
};

inline ToolRun runTool(const QStringList &arguments, const CliHooks &hooks = {})
{
    ToolRun run;
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    run.status = runCli(arguments, out, err, hooks);
    out.flush();
    err.flush();
    return run;
}
