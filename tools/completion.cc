// The bash completion script: one function that finds the command being
// typed by walking the words so far, counting the arguments given to it,
// then offers the first that applies of: command names (after `zeprtl
// help`); an option's values, after an option that names them; the
// command's options, after a '-'; its subcommands; a root key's name, as the
// first argument of a command whose first argument is a KEY. Where none
// applies (a file, an option's other value), bash's own file-name completion
// is left to answer.

#include "tools/completion.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tools/reg/reg_file.h"

namespace {

std::vector<const CLI::App*> Commands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// The options a user may type: positionals and hidden ones (no group) left
// out.
std::vector<const CLI::Option*> TypedOptions(const CLI::App& app) {
  std::vector<const CLI::Option*> options;
  for (const CLI::Option* option : app.get_options()) {
    if (option->nonpositional() && !option->get_group().empty())
      options.push_back(option);
  }
  return options;
}

// "-r", "--recursive": every name of `option`.
std::vector<std::string> Names(const CLI::Option* option) {
  std::vector<std::string> names;
  for (const std::string& name : option->get_snames())
    names.push_back("-" + name);
  for (const std::string& name : option->get_lnames())
    names.push_back("--" + name);
  return names;
}

// The values `option` names in its value's type, "{a,b}" as OfferWords and
// CLI::IsMember put it there; none when it names none.
std::vector<std::string> Words(const CLI::Option* option) {
  const std::string type = option->get_type_name();
  const size_t open = type.find('{');
  const size_t close = type.find('}', open);
  std::vector<std::string> words;
  if (open == std::string::npos || close == std::string::npos) return words;
  std::string word;
  for (size_t i = open + 1; i <= close; ++i) {
    if (type[i] != ',' && type[i] != '}') {
      word += type[i];
      continue;
    }
    if (!word.empty()) words.push_back(word);
    word.clear();
  }
  return words;
}

// True iff the first argument of `app` is a registry key.
bool TakesKey(const CLI::App& app) {
  for (const CLI::Option* option : app.get_options()) {
    if (!option->nonpositional()) return option->get_name() == "KEY";
  }
  return false;
}

std::string Join(const std::vector<std::string>& words, const char* separator) {
  std::string text;
  for (const std::string& word : words)
    text += (text.empty() ? "" : separator) + word;
  return text;
}

// The parts of the script made from the command definitions.
struct ScriptParts {
  std::vector<std::string> paths;  // 'zeprtl reg query', every command's
  std::string table;               // per command: what to offer
  std::string valueCases;          // per option that names its values
  std::set<std::string> valued;    // the options that take a value
};

// Every command's path, its case in the table of what to offer, and its
// options' values, from `app` down.
void Walk(const CLI::App& app, const std::string& path, ScriptParts* parts) {
  std::vector<std::string> commands;
  for (const CLI::App* command : Commands(app))
    commands.push_back(command->get_name());
  std::vector<std::string> options;
  for (const CLI::Option* option : TypedOptions(app)) {
    const std::vector<std::string> names = Names(option);
    options.insert(options.end(), names.begin(), names.end());
    if (option->get_expected_min() == 0) continue;
    parts->valued.insert(names.begin(), names.end());
    const std::vector<std::string> words = Words(option);
    if (words.empty()) continue;
    for (const std::string& name : names) {
      parts->valueCases += "    '" + path + " " + name + "') words='" +
                           Join(words, " ") + "' ;;\n";
    }
  }
  parts->table += "    '" + path + "') commands='" + Join(commands, " ") +
                  "' options='" + Join(options, " ") +
                  "' key=" + (TakesKey(app) ? "1" : "0") + " ;;\n";
  for (const CLI::App* command : Commands(app)) {
    const std::string child = path + " " + command->get_name();
    parts->paths.push_back("'" + child + "'");
    Walk(*command, child, parts);
  }
}

}  // namespace

std::string BashCompletion(const CLI::App& app) {
  ScriptParts parts;
  Walk(app, "zeprtl", &parts);
  const std::vector<std::string> valued(parts.valued.begin(),
                                        parts.valued.end());
  return "# bash completion for zeprtl, generated from its command "
         "definitions\n"
         "_zeprtl() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} path=zeprtl i=1 n=0 help=0\n"
         "  local commands='' options='' key=0 words=''\n"
         "  if ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[1]} == help ]]; then\n"
         "    help=1 i=2\n"
         "  fi\n"
         "  for ((; i < COMP_CWORD; i++)); do\n"
         "    case \"$path ${COMP_WORDS[i]}\" in\n"
         "      " +
         Join(parts.paths, "|") +
         ")\n"
         "        path=\"$path ${COMP_WORDS[i]}\"\n"
         "        continue ;;\n"
         "    esac\n"
         "    case \"${COMP_WORDS[i]}\" in\n"
         "      " +
         Join(valued, "|") +
         ") i=$((i + 1)) ;;\n"
         "      -*) ;;\n"
         "      *) n=$((n + 1)) ;;\n"
         "    esac\n"
         "  done\n"
         "  case \"$path\" in\n" +
         parts.table +
         "  esac\n"
         "  if ((help)); then\n"
         "    mapfile -t COMPREPLY < <(compgen -W \"$commands\" -- \"$cur\")\n"
         "    return\n"
         "  fi\n"
         "  case \"$path ${COMP_WORDS[COMP_CWORD-1]}\" in\n" +
         parts.valueCases +
         "  esac\n"
         "  if [[ -n $words ]]; then\n"
         "    mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$cur\")\n"
         "    return\n"
         "  fi\n"
         "  case \"${COMP_WORDS[COMP_CWORD-1]}\" in\n"
         "    " +
         Join(valued, "|") +
         ") return ;;\n"
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
         "  elif [[ -n $commands ]]; then\n"
         "    mapfile -t COMPREPLY < <(compgen -W \"$commands\" -- \"$cur\")\n"
         "  elif ((key && n == 0)); then\n"
         "    # a root's name, with no space after it: the path goes on\n"
         "    compopt -o nospace\n"
         "    mapfile -t COMPREPLY < <(compgen -W '" +
         Join(RootNames(), " ") +
         "' -- \"$cur\")\n"
         "  fi\n"
         "}\n"
         "complete -o default -F _zeprtl zeprtl\n";
}

CLI::Option* OfferWords(CLI::Option* option,
                        const std::vector<std::string>& words) {
  return option->type_name("{" + Join(words, ",") + "}");
}

void AddCompletionOption(CLI::App& app) {
  app.add_flag_callback("--bash-completion",
                        [&app] {
                          std::fputs(BashCompletion(app).c_str(), stdout);
                          throw CLI::Success();
                        })
      ->group("");
}
