// The table of the tool's subcommands.

#include "tools/commands.h"

#include "tools/reg_command.h"
#include "tools/typelib_command.h"

void AddCommands(CLI::App& app, CommandContext& context) {
  AddRegCommand(app, context);
  AddTypelibCommand(app, context);
}
