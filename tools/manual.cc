// The manual page's COMMANDS section: a walk over the command definitions
// that writes each command's usage, description, arguments and options as
// roff, the way help2man lays out the options of the tool's own --help.

#include "tools/manual.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<const CLI::App*> Commands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// `text` as roff text: a backslash printed as itself (\e), each hyphen a
// minus sign (\-), so that option names are neither hyphenated nor broken,
// and a line that would start with a request character (a dot or an
// apostrophe) guarded by \&.
std::string Roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (const char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    lineStart = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// True iff `command` takes --registry. (Not through CLI::App's
// get_option_no_throw: it allocates, yet may not throw.)
bool TakesRegistry(const CLI::App& command) {
  for (const CLI::Option* option : command.get_options()) {
    if (option->check_lname("registry")) return true;
  }
  return false;
}

// The options a command's entry lists: those a user may type (hidden ones
// have no group), but not --help, which every command has, nor --registry,
// which the section names once.
std::vector<const CLI::Option*> ListedOptions(const CLI::App& command) {
  std::vector<const CLI::Option*> listed;
  for (const CLI::Option* option : command.get_options()) {
    if (!option->nonpositional() || option->get_group().empty()) continue;
    if (option == command.get_help_ptr()) continue;
    if (option->check_lname("registry")) continue;
    listed.push_back(option);
  }
  return listed;
}

std::vector<const CLI::Option*> Positionals(const CLI::App& command) {
  std::vector<const CLI::Option*> positionals;
  for (const CLI::Option* option : command.get_options()) {
    if (!option->nonpositional()) positionals.push_back(option);
  }
  return positionals;
}

// "zeprtl reg export [OPTIONS] KEY [FILE]": optional arguments in brackets,
// one that takes several words followed by "...".
std::string Usage(const CLI::App& command, const std::string& path) {
  std::string usage = path;
  if (!ListedOptions(command).empty()) usage += " [OPTIONS]";
  for (const CLI::Option* positional : Positionals(command)) {
    std::string name = positional->get_name();
    if (positional->get_expected_max() > 1) name += "...";
    usage += positional->get_required() ? " " + name : " [" + name + "]";
  }
  return usage;
}

// "\fB\-r\fR, \fB\-\-recursive\fR", then the value's type in italics.
std::string OptionTag(const CLI::Option* option) {
  std::string tag;
  std::vector<std::string> names;
  for (const std::string& name : option->get_snames())
    names.push_back("-" + name);
  for (const std::string& name : option->get_lnames())
    names.push_back("--" + name);
  for (const std::string& name : names)
    tag += (tag.empty() ? "\\fB" : ", \\fB") + Roff(name) + "\\fR";
  if (option->get_expected_min() > 0)
    tag += " \\fI" + Roff(option->get_type_name()) + "\\fR";
  return tag;
}

std::string Entry(const std::string& tag, const std::string& description) {
  return ".TP\n" + tag + "\n" + Roff(description) + "\n";
}

// The subsections of every command beneath `app` that takes no subcommand,
// `path` naming `app`; the names of those that take no --registry, without
// the tool's, are added to `withoutRegistry`.
void Walk(const CLI::App& app, const std::string& path, std::string* text,
          std::vector<std::string>* withoutRegistry) {
  for (const CLI::App* command : Commands(app)) {
    const std::string name = path + " " + command->get_name();
    if (!Commands(*command).empty()) {
      Walk(*command, name, text, withoutRegistry);
      continue;
    }
    if (!TakesRegistry(*command))
      withoutRegistry->push_back(name.substr(name.find(' ') + 1));
    *text += ".SS \"" + Roff(Usage(*command, name)) + "\"\n" +
             Roff(command->get_description()) + "\n";
    for (const CLI::Option* positional : Positionals(*command)) {
      *text += Entry("\\fI" + Roff(positional->get_name()) + "\\fR",
                     positional->get_description());
    }
    for (const CLI::Option* option : ListedOptions(*command))
      *text += Entry(OptionTag(option), option->get_description());
  }
}

// "a", "a and b", "a, b and c".
std::string List(const std::vector<std::string>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? " and " : ", ";
    text += words[i];
  }
  return text;
}

}  // namespace

std::string ManualCommands(const CLI::App& app) {
  std::string commands;
  std::vector<std::string> withoutRegistry;
  Walk(app, app.get_name(), &commands, &withoutRegistry);
  std::string registry = "Every command";
  if (!withoutRegistry.empty()) registry += " but " + List(withoutRegistry);
  registry += " also takes --registry FILE (see OPTIONS).";
  return "[COMMANDS]\n" + Roff(registry) + "\n" + commands;
}

void AddManualOption(CLI::App& app) {
  app.add_flag_callback("--manual-commands",
                        [&app] {
                          std::fputs(ManualCommands(app).c_str(), stdout);
                          throw CLI::Success();
                        })
      ->group("");
}
