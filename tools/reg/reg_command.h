// `zeprtl reg`: query, add, delete, export, import and protect registry keys
// of the platform's registry, with .reg files in both encodings.

#ifndef ZEPRTL_TOOLS_REG_REG_COMMAND_H_
#define ZEPRTL_TOOLS_REG_REG_COMMAND_H_

#include <CLI/CLI.hpp>

#include "tools/commands.h"

// Registers `reg` and its subcommands on the application.
void AddRegCommand(CLI::App& app, CommandContext& context);

#endif  // ZEPRTL_TOOLS_REG_REG_COMMAND_H_
