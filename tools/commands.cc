// The table of the tool's subcommands.

#include "tools/commands.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"

#include "tools/classes_command.h"
#include "tools/completion.h"
#include "tools/harvest_command.h"
#include "tools/host_command.h"
#include "tools/input_text.h"
#include "tools/reg_command.h"
#include "tools/script_command.h"
#include "tools/typelib_command.h"

void AddCommands(CLI::App& app, CommandContext& context) {
  AddHostCommands(app, context);
  AddClassesCommand(app, context);
  AddHarvestCommand(app, context);
  AddRegCommand(app, context);
  AddScriptCommand(app, context);
  AddTypelibCommand(app, context);
}

void AddRegistryOptions(CLI::App& app, std::string& registry) {
  app.add_option("--registry", registry,
                 "registry database to use instead of the default")
      ->type_name("FILE")
      ->check([](const std::string& file) {
        return file.empty() ? std::string("the file name is empty")
                            : std::string();
      });
  for (CLI::App* command :
       app.get_subcommands([](CLI::App*) { return true; })) {
    AddRegistryOptions(*command, registry);
  }
}

bool ReportUnknownCommand(CLI::App& app) {
  CLI::App* current = &app;
  std::string path;
  while (!current->get_subcommands().empty()) {
    current = current->get_subcommands().front();
    path += current->get_name() + " ";
  }
  const std::vector<CLI::App*> known =
      current->get_subcommands([](CLI::App*) { return true; });
  if (known.empty()) return false;
  for (const std::string& word : app.remaining(true)) {
    if (word.empty() || word[0] == '-') continue;
    std::string names;
    for (const CLI::App* command : known) {
      names += (names.empty() ? "" : ", ") + command->get_name();
    }
    std::fprintf(stderr, "zeprtl: unknown command '%s%s' (the commands: %s)\n",
                 path.c_str(), word.c_str(), names.c_str());
    return true;
  }
  return false;
}

int RunZeprtl(int argc, char** argv) {
  // The ANSI code page is settled first, so that an unsupported ZEPRTL_ACP
  // is reported once by every command, not only by those that convert text.
  (void)GetACP();
  try {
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
  } catch (const std::bad_alloc&) {
    // Whatever a command had begun was given back on the way here: its
    // registry batch rolled back, its keys and files closed.
    std::fputs("zeprtl: out of memory\n", stderr);
    return 1;
  }
}
