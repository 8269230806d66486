// Bash completion for zeprtl, generated from the command definitions
// themselves: the build runs `zeprtl --bash-completion` (a hidden option)
// and installs what it prints, so the completion always knows the commands
// and options the tool has.

#ifndef ZEPRTL_TOOLS_COMPLETION_H_
#define ZEPRTL_TOOLS_COMPLETION_H_

#include <string>

#include <CLI/CLI.hpp>

// The bash completion script for `app` and all its subcommands.
std::string BashCompletion(const CLI::App& app);

// Adds the hidden flag --bash-completion to `app`, which prints
// BashCompletion(app) and ends the parse with success. Add it after every
// command and option, so the script knows them all.
void AddCompletionOption(CLI::App& app);

#endif  // ZEPRTL_TOOLS_COMPLETION_H_
