// `zeprtl script`: the script engine with an observer attached.

#include "tools/script_command.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "module/class_table.h"
#include "module/server_module.h"
#include "platform/platform.h"
#include "registrar/registration_walk.h"
#include "registrar/replacement_map.h"
#include "registrar/script_observer.h"
#include "registrar/script_parser.h"
#include "tools/input_text.h"
#include "tools/registry_problem.h"
#include "tools/registry_snapshot.h"
#include "tools/result_text.h"
#include "tools/script_report.h"

namespace {

enum class ScriptMode { kApply, kRemove, kCheck };

struct ScriptOptions {
  std::string file;
  std::vector<std::string> defines;
  bool dryRun = false;
};

// Applies or removes `script` inside one registry transaction, which is kept
// only when changes may stay (`keep`) and the walk succeeded. A failed walk
// changes nothing, whatever the engine's own undo removed on its way out:
// keys that existed before the run stay as they were.
HRESULT Walk(const std::string& script, ReplacementMap& map, bool registering,
             bool keep, bool showChanges) {
  ReportingObserver observer;
  ScriptParser parser(map);
  parser.observer = &observer;
  LONG rc = ZeprtlRegBeginBatch();
  if (rc != ERROR_SUCCESS)
    return HRESULT_FROM_WIN32(rc);  // reported by the caller
  RegistrySnapshot before;
  if (showChanges) before = TakeRegistrySnapshot();
  HRESULT result = WalkScript(parser, script.c_str(), registering);
  keep = keep && SUCCEEDED(result);
  if (showChanges && SUCCEEDED(result)) {
    for (const std::string& line :
         DescribeChanges(before, TakeRegistrySnapshot())) {
      std::printf("%s\n", line.c_str());
    }
  }
  rc = ZeprtlRegEndBatch(keep ? TRUE : FALSE);
  if (rc != ERROR_SUCCESS && keep) return HRESULT_FROM_WIN32(rc);
  return result;
}

int RunScript(ScriptMode mode, const ScriptOptions& options) {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  if (!ParseDefines(options.defines, &pairs)) return 2;
  std::string script;
  std::string reason;
  if (!ReadWholeFile(options.file, &script, &reason)) {
    std::fprintf(stderr, "zeprtl: cannot read %s: %s\n",
                 Printable(options.file).c_str(), reason.c_str());
    return 1;
  }
  // The bytes as loaded; a NUL among them ends the text, as for a resource.
  script = script.c_str();

  serverModule.recordSize = kModuleRecordSize;
  (void)StartModule(&serverModule, serverClassTable, nullptr);
  HRESULT result = S_OK;
  {
    ReplacementMap map;
    for (const auto& [name, value] : pairs) {
      if (FAILED(result)) break;
      result = map.Add(name.c_str(), value.c_str());
    }
    if (SUCCEEDED(result)) {
      bool registering = mode != ScriptMode::kRemove;
      bool keep = mode != ScriptMode::kCheck && !options.dryRun;
      result = Walk(script, map, registering, keep, options.dryRun);
    }
    map.Clear();
  }
  (void)StopModule(&serverModule);
  PrintResult(result);
  if (ReportRegistryProblem()) return 1;
  return ExitStatusFor(result);
}

void AddMode(CLI::App& script, CommandContext& context, const char* name,
             const char* description, ScriptMode mode) {
  auto options = std::make_shared<ScriptOptions>();
  CLI::App* command = script.add_subcommand(name, description);
  command->add_option("FILE", options->file, "the registry script")->required();
  command->add_option("-D", options->defines,
                      "a replacement NAME=VALUE for the marker %NAME%");
  if (mode != ScriptMode::kCheck) {
    command->add_flag("--dry-run", options->dryRun,
                      "show what would change, and change nothing");
  }
  command->callback([&context, options, mode] {
    const int status = RunScript(mode, *options);
    context.exitCode =
        mode == ScriptMode::kCheck ? status : FlushRegistry(status);
  });
}

}  // namespace

void AddScriptCommand(CLI::App& app, CommandContext& context) {
  CLI::App* script = app.add_subcommand(
      "script", "run a registry script through the server's script engine");
  script->require_subcommand(1);
  AddMode(*script, context, "apply",
          "register: create the script's keys and values", ScriptMode::kApply);
  AddMode(*script, context, "remove",
          "unregister: remove what the script describes", ScriptMode::kRemove);
  AddMode(*script, context, "check",
          "run the register direction, report, and change nothing",
          ScriptMode::kCheck);
}
