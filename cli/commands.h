// The commands of vk40rctl on the device core: each one binds the module,
// chooses its unit, and reports through Output.
#pragma once

#include "cli/cli.h"
#include "cli/options.h"
#include "cli/output.h"

// Runs the command the options name; returns the exit status. The JSON
// result is left in output for Output::finish().
int runCommand(const Options &options, Output &output, const CliHooks &hooks);
