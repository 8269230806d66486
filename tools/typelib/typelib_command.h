// `zeprtl typelib dump|register|unregister FILE`: prints a type library as
// IDL-like text, or registers or unregisters it in the registry.

#ifndef ZEPRTL_TOOLS_TYPELIB_TYPELIB_COMMAND_H_
#define ZEPRTL_TOOLS_TYPELIB_TYPELIB_COMMAND_H_

#include <CLI/CLI.hpp>

#include "tools/commands.h"

// Registers the `typelib` subcommand and its three actions.
void AddTypelibCommand(CLI::App& app, CommandContext& context);

#endif  // ZEPRTL_TOOLS_TYPELIB_TYPELIB_COMMAND_H_
