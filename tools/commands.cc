// The table of the tool's subcommands.

#include "tools/commands.h"

void AddCommands(CLI::App& app, CommandContext& context) {
  (void)app;
  (void)context;
}
