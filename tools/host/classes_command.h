// `zeprtl classes [--json]`: the in-process classes the registry holds, as
// activation would find them, with registrations whose server file is gone
// flagged.

#ifndef ZEPRTL_TOOLS_HOST_CLASSES_COMMAND_H_
#define ZEPRTL_TOOLS_HOST_CLASSES_COMMAND_H_

#include <CLI/CLI.hpp>

#include "tools/commands.h"

void AddClassesCommand(CLI::App& app, CommandContext& context);

#endif  // ZEPRTL_TOOLS_HOST_CLASSES_COMMAND_H_
