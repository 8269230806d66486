// The table of the tool's subcommands.

#include "tools/commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "tools/classes_command.h"
#include "tools/harvest_command.h"
#include "tools/host_command.h"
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
        return file.empty() ? std::string("the file name is empty") : std::string();
      });
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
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
