// The subcommands of the zeprtl tool. Each Add*Command registers one
// subcommand on the application; its callback stores the exit status in the
// context (0 success, 1 failure, 2 usage error).

#ifndef ZEPRTL_TOOLS_COMMANDS_H_
#define ZEPRTL_TOOLS_COMMANDS_H_

#include <string>

#include <CLI/CLI.hpp>

// The exit statuses, as every --help states them.
constexpr char kExitStatusHelp[] =
    "Exit status: 0 success; 1 failure, with one line on standard error (a "
    "registry that cannot be used is always a failure, named by its own "
    "problem, whatever the server answered); 2 a command line that cannot be "
    "parsed (an unknown option, a key path that is no key path, a malformed or "
    "out-of-range number, an empty --registry).";

struct CommandContext {
  int exitCode = 0;
};

// The whole tool: parses the command line and runs the command. Returns the
// exit status; running out of memory anywhere is a failure (1) with one line.
int RunZeprtl(int argc, char** argv);

// Registers every subcommand, `help` last. `app` must outlive the parse:
// `zeprtl help` prints the help of its commands.
void AddCommands(CLI::App& app, CommandContext& context);

// Adds the --registry FILE option to `app` and to each of its subcommands
// that works on the caller's registry (all but harvest, which makes a
// throw-away registry of its own, and help), so that their help lists it, all
// storing into `registry`, which must outlive the parse. An empty FILE is a
// usage error, never the default registry.
void AddRegistryOptions(CLI::App& app, std::string& registry);

// After a failed parse of `app`: when a command that wants a subcommand got
// a word that names none, says so on standard error ("unknown command 'reg
// qury'", with the commands there are) and returns true; else false.
bool ReportUnknownCommand(CLI::App& app);

// After a failed parse of `app`: when the command the words reached wants a
// subcommand and got none (`zeprtl`, `zeprtl reg`), says so on standard
// error, with the words left over that no command took, lists its
// subcommands, and returns true; else false.
bool ReportMissingCommand(CLI::App& app);

#endif  // ZEPRTL_TOOLS_COMMANDS_H_
