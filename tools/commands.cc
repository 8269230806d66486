// The table of the tool's subcommands, `zeprtl help`, and what the tool says
// about a command line that names no command.

#include "tools/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

#include "tools/common/input_text.h"
#include "tools/completion.h"
#include "tools/harvest/harvest_command.h"
#include "tools/host/classes_command.h"
#include "tools/host/host_command.h"
#include "tools/manual.h"
#include "tools/reg/reg_command.h"
#include "tools/script/script_command.h"
#include "tools/typelib/typelib_command.h"

namespace {

// One entry of the environment or the files in the tool's --help.
struct HelpEntry {
  const char* tag;
  const char* text;
};

// The defaults are those of platform/registry (hives.cc, location.cc,
// store.cc) and platform/kernel/code_page.cc.
constexpr HelpEntry kEnvironment[] = {
    {"ZEPRTL_REGISTRY",
     "one registry file for every root, in place of the two hives (--registry "
     "FILE sets it for one run); while it is set, the two settings below are "
     "ignored"},
    {"ZEPRTL_MACHINE_REGISTRY",
     "the machine hive, which holds HKLM (the machine's classes among it), "
     "HKU and HKCC; default /var/lib/zeprtl/machine.db"},
    {"ZEPRTL_USER_REGISTRY",
     "the user hive, which holds HKCU (the user's classes among it); default "
     "$XDG_DATA_HOME/zeprtl/user.db"},
    {"XDG_DATA_HOME",
     "the folder that holds the user hive's folder zeprtl, when it is an "
     "absolute path; default ~/.local/share, in $HOME, else in the home "
     "folder the password database names"},
    {"ZEPRTL_ACP",
     "the ANSI code page: 1252 (default), 874, 932, 936, 949, 950 or 1250 to "
     "1258; another is reported, and 1252 used"},
    {"ZEPRTL_REGISTRY_BUSY_TIMEOUT_MS",
     "how many milliseconds a write waits for another process's write: 0 "
     "(not at all) to 3600000; default 60000, and other text is ignored"},
};

constexpr HelpEntry kFiles[] = {
    {"/var/lib/zeprtl/machine.db",
     "the machine hive: every user reads it, only a user who may write it "
     "(root) changes it"},
    {"~/.local/share/zeprtl/user.db",
     "the user hive, mode 0600 (under $XDG_DATA_HOME when that is set)"},
    {"~/.local/share/zeprtl/registry.db",
     "the one-file registry of earlier versions: no longer read; zeprtl reg "
     "where names it"},
    {"libzeprtl.so",
     "the server register and unregister load when none is named: beside "
     "the tool, else in the lib folder of the tool's install prefix"},
};

// Each tag starts at column 2 and its text at column kTextColumn, wrapped
// before kLineWidth: the layout help2man reads as a tagged paragraph. A tag
// too long for that stands alone on its line.
constexpr size_t kTextColumn = 28;
constexpr size_t kLineWidth = 79;

// "HEADING:", then a tagged paragraph per entry.
template <size_t kCount>
std::string HelpSection(const char* heading,
                        const HelpEntry (&entries)[kCount]) {
  std::string text = std::string(heading) + ":";
  for (const HelpEntry& entry : entries) {
    std::string line = "  " + std::string(entry.tag);
    if (line.size() + 2 > kTextColumn) {
      text += "\n" + line;
      line.clear();
    }
    line.resize(kTextColumn, ' ');
    std::istringstream words(entry.text);
    for (std::string word; words >> word;) {
      if (line.size() > kTextColumn &&
          line.size() + 1 + word.size() > kLineWidth) {
        text += "\n" + line;
        line.assign(kTextColumn, ' ');
      }
      line += (line.size() > kTextColumn ? " " : "") + word;
    }
    text += "\n" + line;
  }
  return text;
}

// Commands that leave the caller's registry alone: harvest registers into a
// throw-away registry of its own, help reads none.
constexpr const char* kWithoutRegistry[] = {"harvest", "help"};

// True iff `command` works on the caller's registry.
bool UsesRegistry(const CLI::App& command) {
  for (const char* name : kWithoutRegistry) {
    if (command.get_name() == name) return false;
  }
  return true;
}

std::vector<CLI::App*> Subcommands(CLI::App& command) {
  return command.get_subcommands([](CLI::App*) { return true; });
}

// The subcommand of `command` named `name`; null when it has none so named.
CLI::App* Subcommand(CLI::App& command, const std::string& name) {
  for (CLI::App* child : Subcommands(command)) {
    if (child->get_name() == name) return child;
  }
  return nullptr;
}

// The command the parse of `app` reached (`app` itself when it reached no
// subcommand); `path` gets the names that led there, each with a space
// after it.
CLI::App* ReachedCommand(CLI::App& app, std::string* path) {
  CLI::App* current = &app;
  while (!current->get_subcommands().empty()) {
    current = current->get_subcommands().front();
    *path += current->get_name() + " ";
  }
  return current;
}

// Says that `word`, after the command names `path` (each followed by a
// space), names no subcommand of `command`, and lists those it has.
void PrintUnknownCommand(CLI::App& command, const std::string& path,
                         const std::string& word) {
  std::string names;
  for (const CLI::App* child : Subcommands(command)) {
    names += (names.empty() ? "" : ", ") + child->get_name();
  }
  const std::string which =
      names.empty() ? "zeprtl " + Printable(path) + "takes no command"
                    : "the commands: " + names;
  std::fprintf(stderr, "zeprtl: unknown command '%s%s' (%s)\n",
               Printable(path).c_str(), Printable(word).c_str(), which.c_str());
}

// `zeprtl help [COMMAND...]`: the help of the command that `words` name, on
// standard output, as COMMAND --help prints it. 0; 2 for a word that names
// no command.
int ShowHelp(CLI::App& app, const std::vector<std::string>& words) {
  CLI::App* command = &app;
  std::string path;
  for (const std::string& word : words) {
    CLI::App* next = Subcommand(*command, word);
    if (next == nullptr) {
      PrintUnknownCommand(*command, path, word);
      return 2;
    }
    command = next;
    path += word + " ";
  }
  std::string usage = app.get_name() + " " + path;
  usage.pop_back();
  const std::string help = command->get_formatter()->make_help(
      command, usage, CLI::AppFormatMode::Normal);
  std::fputs(help.c_str(), stdout);
  return 0;
}

void AddHelpCommand(CLI::App& app, CommandContext& context) {
  auto words = std::make_shared<std::vector<std::string>>();
  CLI::App* help = app.add_subcommand(
      "help", "show the help of the tool, or of a command as its --help does");
  help->add_option("COMMAND", *words,
                   "a command, then its subcommand where it has them "
                   "(zeprtl help reg add)");
  help->callback(
      [&app, &context, words] { context.exitCode = ShowHelp(app, *words); });
}

}  // namespace

void AddCommands(CLI::App& app, CommandContext& context) {
  AddHostCommands(app, context);
  AddClassesCommand(app, context);
  AddHarvestCommand(app, context);
  AddRegCommand(app, context);
  AddScriptCommand(app, context);
  AddTypelibCommand(app, context);
  AddHelpCommand(app, context);
}

void AddRegistryOptions(CLI::App& app, std::string& registry) {
  app.add_option("--registry", registry,
                 "one registry file for every root, in place of the hives "
                 "(as ZEPRTL_REGISTRY, for this run)")
      ->type_name("FILE")
      ->check([](const std::string& file) {
        return file.empty() ? std::string("the file name is empty")
                            : std::string();
      });
  for (CLI::App* command : Subcommands(app)) {
    if (UsesRegistry(*command)) AddRegistryOptions(*command, registry);
  }
}

bool ReportUnknownCommand(CLI::App& app) {
  std::string path;
  CLI::App* current = ReachedCommand(app, &path);
  if (Subcommands(*current).empty()) return false;
  for (const std::string& word : app.remaining(true)) {
    if (word.empty() || word[0] == '-') continue;
    PrintUnknownCommand(*current, path, word);
    return true;
  }
  return false;
}

bool ReportMissingCommand(CLI::App& app) {
  std::string path;
  CLI::App* current = ReachedCommand(app, &path);
  if (Subcommands(*current).empty()) return false;
  std::string name = app.get_name() + " " + path;
  name.pop_back();
  std::string leftover;
  for (const std::string& word : app.remaining(true)) {
    leftover += (leftover.empty() ? "'" : " '") + Printable(word) + "'";
  }
  if (!leftover.empty()) leftover += " is not understood, and ";
  std::fprintf(stderr, "%s: %sa command is needed, one of:\n", name.c_str(),
               leftover.c_str());
  size_t width = 0;
  for (const CLI::App* child : Subcommands(*current)) {
    width = std::max(width, child->get_name().size());
  }
  for (const CLI::App* child : Subcommands(*current)) {
    std::fprintf(stderr, "  %-*s  %s\n", static_cast<int>(width),
                 child->get_name().c_str(), child->get_description().c_str());
  }
  std::fprintf(stderr, "(zeprtl help %sCOMMAND shows a command's help)\n",
               path.c_str());
  return true;
}

int RunZeprtl(int argc, char** argv) {
  // The ANSI code page is settled first, so that an unsupported ZEPRTL_ACP
  // is reported once by every command, not only by those that convert text.
  (void)GetACP();
  try {
    CLI::App app{"zeprtl: register, inspect and host the ZepRtl server",
                 "zeprtl"};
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
    // The tool's own help goes on with the environment and the files, made
    // only when a help is printed: a plain run allocates nothing for them.
    app.footer("");
    app.footer([] {
      return std::string(kExitStatusHelp) + "\n\n" +
             HelpSection("Environment", kEnvironment) + "\n\n" +
             HelpSection("Files", kFiles);
    });
    std::string registry;
    AddRegistryOptions(app, registry);
    AddCompletionOption(app);
    AddManualOption(app);
    app.parse_complete_callback([&] {
      if (registry.empty()) return;
      std::string path;
      const CLI::App* command = ReachedCommand(app, &path);
      if (!UsesRegistry(*command)) {
        throw CLI::ValidationError("zeprtl " + command->get_name() +
                                   " takes no --registry: it leaves the "
                                   "registry alone");
      }
      setenv("ZEPRTL_REGISTRY", registry.c_str(), 1);
    });
    try {
      app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
      if (e.get_exit_code() != 0 && ReportUnknownCommand(app)) return 2;
      if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr &&
          ReportMissingCommand(app)) {
        return 2;
      }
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
