// The table of the tool's subcommands.

#include "tools/commands.h"

#include "tools/harvest_command.h"
#include "tools/host_command.h"
#include "tools/reg_command.h"
#include "tools/script_command.h"
#include "tools/typelib_command.h"

void AddCommands(CLI::App& app, CommandContext& context) {
  AddHostCommands(app, context);
  AddHarvestCommand(app, context);
  AddRegCommand(app, context);
  AddScriptCommand(app, context);
  AddTypelibCommand(app, context);
}

CLI::Option* AddRegistryOption(CLI::App& app, std::string& registry) {
  return app
      .add_option("--registry", registry,
                  "registry database to use instead of the default")
      ->check([](const std::string& file) {
        return file.empty() ? std::string("the file name is empty") : std::string();
      });
}
