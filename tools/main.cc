// zeprtl: the command-line tool for the server and its registry.
//
// Exit status: 0 success, 1 failure, 2 usage error. Every subcommand takes
// --registry FILE, which points the registry (of the tool and of any server
// it loads) at FILE for this run; an empty FILE is a usage error.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <CLI/CLI.hpp>

#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/completion.h"
#include "tools/input_text.h"

int main(int argc, char** argv) {
  // The ANSI code page is settled first, so that an unsupported ZEPRTL_ACP
  // is reported once by every command, not only by those that convert text.
  (void)GetACP();
  CLI::App app{"zeprtl: register, inspect and host the ZepRtl server"};
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", "zeprtl " ZEPRTL_VERSION);
  app.footer(kExitStatusHelp);  // every subcommand's help inherits it
  // A usage error is one line, like every other failure, and quotes the
  // command line only in printable form.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "zeprtl: " + Printable(e.what()) + " (see --help)\n";
  });
  CommandContext context;
  AddCommands(app, context);
  std::string registry;
  AddRegistryOptions(app, registry);
  AddCompletionOption(app);
  app.parse_complete_callback([&] {
    if (!registry.empty()) setenv("ZEPRTL_REGISTRY", registry.c_str(), 1);
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() != 0 && ReportUnknownCommand(app)) return 2;
    int code = app.exit(e);
    return e.get_exit_code() == 0 ? 0 : (code == 0 ? 0 : 2);
  }
  return context.exitCode;
}
