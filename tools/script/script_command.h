// `zeprtl script apply|remove|check FILE [-D NAME=VALUE]...`: runs a registry
// script through the server's own script engine and says where and why it
// failed, which the server itself never does.

#ifndef ZEPRTL_TOOLS_SCRIPT_SCRIPT_COMMAND_H_
#define ZEPRTL_TOOLS_SCRIPT_SCRIPT_COMMAND_H_

#include <CLI/CLI.hpp>

#include "tools/commands.h"

void AddScriptCommand(CLI::App& app, CommandContext& context);

#endif  // ZEPRTL_TOOLS_SCRIPT_SCRIPT_COMMAND_H_
