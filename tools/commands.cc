// The table of the tool's subcommands.

#include "tools/commands.h"

#include "tools/host_command.h"
#include "tools/reg_command.h"
#include "tools/script_command.h"
#include "tools/typelib_command.h"

void AddCommands(CLI::App& app, CommandContext& context) {
  AddHostCommands(app, context);
  AddRegCommand(app, context);
  AddScriptCommand(app, context);
  AddTypelibCommand(app, context);
}
