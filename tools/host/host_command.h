// `zeprtl register|unregister [SERVER]` and `zeprtl info [--json]`: the tool
// as a registration tool and as a host, reaching the server only through the
// exports of the library it loads.

#ifndef ZEPRTL_TOOLS_HOST_HOST_COMMAND_H_
#define ZEPRTL_TOOLS_HOST_HOST_COMMAND_H_

#include <CLI/CLI.hpp>

#include "tools/commands.h"

void AddHostCommands(CLI::App& app, CommandContext& context);

#endif  // ZEPRTL_TOOLS_HOST_HOST_COMMAND_H_
