// `zeprtl harvest FILE [--module-path PATH] [-D NAME=VALUE]... [--format
// reg|json|wix|manifest]`: what registering the server FILE writes, as data
// for an installer or as a side-by-side manifest for registration-free
// activation, without loading FILE or running any of its code.
//
// The registration runs through the server's own functions (its registry
// script, the type library's registration, the ProductInfoCLSID key) on a
// throw-away registry in a private folder, removed when the command ends; the
// registry of the user is never opened.

#ifndef ZEPRTL_TOOLS_HARVEST_COMMAND_H_
#define ZEPRTL_TOOLS_HARVEST_COMMAND_H_

#include <CLI/CLI.hpp>

#include "tools/commands.h"

void AddHarvestCommand(CLI::App& app, CommandContext& context);

#endif  // ZEPRTL_TOOLS_HARVEST_COMMAND_H_
