// Bash completion for zeprtl, generated from the command definitions
// themselves: the build runs `zeprtl --bash-completion` (a hidden option)
// and installs what it prints, so the completion always knows the commands,
// options and option values the tool has.

#ifndef ZEPRTL_TOOLS_COMPLETION_H_
#define ZEPRTL_TOOLS_COMPLETION_H_

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

// The bash completion script for `app` and all its subcommands.
std::string BashCompletion(const CLI::App& app);

// Names `words` as the values `option` takes: its help shows them as the
// value's type ("{a,b}", the form a CLI::IsMember check shows), and the
// completion offers them after the option. The option still takes any
// text: the command itself refuses one it does not know. Returns `option`.
CLI::Option* OfferWords(CLI::Option* option,
                        const std::vector<std::string>& words);

// Adds the hidden flag --bash-completion to `app`, which prints
// BashCompletion(app) and ends the parse with success. Add it after every
// command and option, so the script knows them all.
void AddCompletionOption(CLI::App& app);

#endif  // ZEPRTL_TOOLS_COMPLETION_H_
