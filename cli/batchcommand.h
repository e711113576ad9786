// vk40rctl apply FILE --all | --each-new [--count N]: one settings file to
// many units at once, each written and verified on its own (BatchApply of
// the device core), a result line (or JSON object) per unit.
#pragma once

#include <QByteArray>
#include <memory>

#include "cli/cli.h"
#include "cli/options.h"
#include "cli/output.h"
#include "device/registermap.h"

class Journal;

class UnitList;
class UnitEvents;
struct DriverLibrary;

struct BatchCommandInput {
    const DriverLibrary &library;
    UnitList &units;
    UnitEvents &events;
    RegisterValues values;  // every writable setting, from the file
    QString fileName;
    QByteArray fileContents;
    std::shared_ptr<const Journal> journal;  // checked already; unused with --no-journal
};

int runBatchApply(const Options &options, Output &output, const CliHooks &hooks, const BatchCommandInput &input);
