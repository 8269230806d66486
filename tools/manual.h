// The manual page's COMMANDS section, made from the command definitions
// themselves: the build runs `zeprtl --manual-commands` (a hidden option) and
// hands what it prints to help2man as an include file, beside the tool's
// --help, so the page always describes the options each command has.

#ifndef ZEPRTL_TOOLS_MANUAL_H_
#define ZEPRTL_TOOLS_MANUAL_H_

#include <string>

#include <CLI/CLI.hpp>

// The COMMANDS section for help2man's --include: a "[COMMANDS]" line, then
// roff text with one subsection per command that takes no subcommand (its
// usage, its description, its arguments and options), in the order of the
// tool's help.
std::string ManualCommands(const CLI::App& app);

// Adds the hidden flag --manual-commands to `app`, which prints
// ManualCommands(app) and ends the parse with success. Add it after every
// command and option, so the section names them all.
void AddManualOption(CLI::App& app);

#endif  // ZEPRTL_TOOLS_MANUAL_H_
