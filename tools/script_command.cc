// `zeprtl script`: the script engine with an observer attached.

#include "tools/script_command.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "module/server_module.h"
#include "platform/platform.h"
#include "registrar/registration_walk.h"
#include "registrar/replacement_map.h"
#include "registrar/script_observer.h"
#include "registrar/script_parser.h"
#include "server/class_table.h"
#include "tools/input_text.h"
#include "tools/registry_problem.h"
#include "tools/registry_snapshot.h"
#include "tools/result_text.h"
#include "tools/scratch_registry.h"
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

// The most a script file may hold: far more than any server's script, and a
// bound for endless input such as /dev/zero.
constexpr size_t kScriptLimit = 16 << 20;

// Scripts are text in the ANSI code page, as a server's resource holds them.
// A UTF-8 byte-order mark is dropped when the rest is ASCII, which reads the
// same in every code page; other encodings are named, not misread. False,
// with *reason saying why, for a script in another encoding.
bool TakeAnsiText(std::string* script, std::string* reason) {
  const std::string page = " (code page " + std::to_string(GetACP()) + ")";
  if (script->compare(0, 3, "\xEF\xBB\xBF") == 0) {
    script->erase(0, 3);
    for (char c : *script) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        *reason =
            "is UTF-8 text beyond ASCII (it begins with a UTF-8 mark); "
            "registry scripts are ANSI text" +
            page + ": save it in that code page";
        return false;
      }
    }
    return true;
  }
  const char* encoding = nullptr;
  if (script->compare(0, 2, "\xFF\xFE") == 0) encoding = "UTF-16LE text";
  if (script->compare(0, 2, "\xFE\xFF") == 0) encoding = "UTF-16BE text";
  if (encoding == nullptr && script->size() >= 2 && (*script)[0] != '\0' &&
      (*script)[1] == '\0') {
    encoding = "UTF-16LE text without a byte-order mark";
  }
  if (encoding == nullptr) return true;
  *reason = std::string("is ") + encoding + "; registry scripts are ANSI text" +
            page + ": save it in that code page";
  return false;
}

int RunScript(ScriptMode mode, const ScriptOptions& options) {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  if (!ParseDefines(options.defines, &pairs)) return 2;
  std::string script;
  std::string reason;
  if (!ReadWholeFile(options.file, kScriptLimit, &script, &reason) ||
      !TakeAnsiText(&script, &reason)) {
    std::fprintf(stderr, "zeprtl: cannot read %s: %s\n",
                 Printable(options.file).c_str(), reason.c_str());
    return 1;
  }
  // The engine reads the script up to its first NUL: the rest, names cut
  // there included, would be dropped unseen, so such a file is refused.
  const size_t nul = script.find('\0');
  if (nul != std::string::npos) {
    std::fprintf(stderr,
                 "zeprtl: %s: %s: a NUL byte, which no registry script holds "
                 "(nothing run)\n",
                 Printable(options.file).c_str(),
                 ScriptPlace(script.c_str(), script.c_str() + nul).c_str());
    return 1;
  }

  const bool keep = mode != ScriptMode::kCheck && !options.dryRun;
  // A run that keeps nothing reads the registry as it is and makes no file.
  std::optional<StandInsForMissingFiles> standIns;
  if (!keep) standIns.emplace();
  if (standIns && !standIns->made()) {
    std::fprintf(stderr,
                 "zeprtl: cannot make a folder for the registry files that do "
                 "not exist yet\n");
    return 1;
  }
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
  command->add_option(
      "-D", options->defines,
      "a replacement NAME=VALUE for the marker %NAME%, read in the ANSI "
      "code page as the script is");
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
