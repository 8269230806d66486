// The table of the tool's subcommands.

#include "tools/commands.h"

#include "tools/typelib_command.h"

void AddCommands(CLI::App& app, CommandContext& context) {
  AddTypelibCommand(app, context);
}
