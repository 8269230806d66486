// The bash completion script: one function that finds the command being
// typed by walking the words so far, then offers that command's
// subcommands, or its options after a '-'. Where neither applies (a file, a
// key path, an option's value), bash's own file-name completion is left to
// answer.

#include "tools/completion.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<const CLI::App*> Commands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// The option names a user may type: the hidden ones (no group) left out.
std::vector<std::string> OptionNames(const CLI::App& app, bool withValue) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    if (!option->nonpositional() || option->get_group().empty()) continue;
    if (withValue && option->get_expected_min() == 0) continue;
    for (const std::string& name : option->get_snames())
      names.push_back("-" + name);
    for (const std::string& name : option->get_lnames())
      names.push_back("--" + name);
  }
  return names;
}

std::string Join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words)
    text += (text.empty() ? "" : " ") + word;
  return text;
}

// Every command's path ("zeprtl reg query"), its case in the script's table
// of what to offer, and the options that take a value, from `app` down.
void Walk(const CLI::App& app, const std::string& path, std::string* paths,
          std::string* table, std::set<std::string>* valued) {
  std::vector<std::string> names;
  for (const CLI::App* command : Commands(app))
    names.push_back(command->get_name());
  *table += "    '" + path + "') commands='" + Join(names) + "' options='" +
            Join(OptionNames(app, false)) + "' ;;\n";
  for (const std::string& name : OptionNames(app, true)) valued->insert(name);
  for (const CLI::App* command : Commands(app)) {
    const std::string child = path + " " + command->get_name();
    *paths += (paths->empty() ? "'" : "|'") + child + "'";
    Walk(*command, child, paths, table, valued);
  }
}

}  // namespace

std::string BashCompletion(const CLI::App& app) {
  std::string paths;
  std::string table;
  std::set<std::string> valued;
  Walk(app, "zeprtl", &paths, &table, &valued);
  std::string options;
  for (const std::string& name : valued)
    options += (options.empty() ? "" : "|") + name;
  return "# bash completion for zeprtl, generated from its command "
         "definitions\n"
         "_zeprtl() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} path=zeprtl i commands "
         "options\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    case \"$path ${COMP_WORDS[i]}\" in\n"
         "      " +
         paths +
         ") path=\"$path ${COMP_WORDS[i]}\" ;;\n"
         "    esac\n"
         "  done\n"
         "  case \"${COMP_WORDS[COMP_CWORD-1]}\" in\n"
         "    " +
         options +
         ") return ;;\n"
         "  esac\n"
         "  case \"$path\" in\n" +
         table +
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
         "  elif [[ -n $commands ]]; then\n"
         "    mapfile -t COMPREPLY < <(compgen -W \"$commands\" -- \"$cur\")\n"
         "  fi\n"
         "}\n"
         "complete -o default -F _zeprtl zeprtl\n";
}

void AddCompletionOption(CLI::App& app) {
  app.add_flag_callback("--bash-completion",
                        [&app] {
                          std::fputs(BashCompletion(app).c_str(), stdout);
                          throw CLI::Success();
                        })
      ->group("");
}
