// `zeprtl reg` and its subcommands on the command line, each with its own
// options; the subcommands themselves are in tools/reg/reg_subcommands.h.

#include "tools/reg/reg_command.h"

#include <functional>
#include <memory>
#include <string>

#include "tools/common/registry_problem.h"
#include "tools/completion.h"
#include "tools/reg/reg_subcommands.h"

namespace {

using reg_tool::KeyName;
using reg_tool::kUsage;
using reg_tool::Report;

// Serves both as the KEY argument's help and as the tail of the usage error in WithKey, so a
// rejected key is answered with the forms that are accepted.
constexpr char kKeyHelp[] =
    "key: a root (HKCR, HKCU, HKLM, HKU, HKCC, HKPD, HKDD or its full name "
    "HKEY_...), then \\path\\to\\key";

// The KEY argument every subcommand but import and where takes.
void AddKeyArgument(CLI::App* command, std::string* key) {
  // With required(), CLI11 rejects a subcommand given without KEY before its callback runs, so
  // options->key is never left unparsed when the callback uses it.
  command->add_option("KEY", *key, kKeyHelp)->required();
}

// The exit status of `work` on the key `text` names, or of the usage error
// when it names none.
int WithKey(const std::string& text,
            const std::function<int(const KeyName&)>& work) {
  // A text that ParseKeyName rejects ends here with kUsage, and `work` never runs, so no registry
  // key is opened for it.
  KeyName name;
  if (!reg_tool::ParseKeyName(text, &name))
    return Report(kUsage, "not a key: " + text + " (" + kKeyHelp + ")");
  return work(name);
}

void AddRegQuery(CLI::App* reg, CommandContext& context) {
  struct QueryOptions {
    std::string key;
    bool recursive = false;
  };
  // The options live in a shared_ptr because CLI11 writes parsed values through the references
  // bound below, after this function has returned. The callback's copy of the pointer keeps the
  // struct alive for as long as the subcommand exists.
  auto options = std::make_shared<QueryOptions>();
  CLI::App* query =
      reg->add_subcommand("query", "show a key's values and sub-keys");
  AddKeyArgument(query, &options->key);
  query->add_flag("--recursive,-r", options->recursive,
                  "show every key beneath too");
  // `context` is captured by reference and must outlive the parse. The status goes into
  // context.exitCode because a CLI11 callback returns nothing.
  query->callback([&context, options] {
    context.exitCode = WithKey(options->key, [&](const KeyName& name) {
      return reg_tool::Query(name, options->recursive);
    });
  });
}

void AddRegAdd(CLI::App* reg, CommandContext& context) {
  auto options = std::make_shared<reg_tool::AddOptions>();
  CLI::App* add =
      reg->add_subcommand("add", "create a key and optionally set a value");
  AddKeyArgument(add, &options->key);
  add->add_option("--value", options->value,
                  "value name (omitted: the default value)");
  OfferWords(add->add_option("--type", options->type,
                             "REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, "
                             "REG_DWORD, REG_QWORD or REG_BINARY"),
             reg_tool::TypeNames());
  // Only the help text describes how --data is read; the parsing and range checks happen in
  // reg_tool::Add.
  add->add_option(
      "--data", options->data,
      "data: text (REG_MULTI_SZ: strings separated by \\0), a number "
      "(decimal, or hexadecimal after 0x; a leading 0 is no octal "
      "prefix; out of range is refused), or hex digits for REG_BINARY");
  add->callback([&context, options, add] {
    // The count tells an omitted --value from `--value ""`, because both leave options->value
    // empty. The same holds for --data. Add learns from these flags whether each option was typed
    // at all.
    options->valueGiven = add->count("--value") > 0;
    options->dataGiven = add->count("--data") > 0;
    context.exitCode = WithKey(options->key, [&](const KeyName& name) {
      // Only the subcommands that change the registry (add, delete, import, protect) pass their
      // status through FlushRegistry. Query, export and where return theirs unchanged.
      return FlushRegistry(reg_tool::Add(name, *options));
    });
  });
}

void AddRegDelete(CLI::App* reg, CommandContext& context) {
  struct DeleteOptions {
    std::string key;
    std::string value;
  };
  auto options = std::make_shared<DeleteOptions>();
  CLI::App* remove = reg->add_subcommand(
      "delete", "delete a key with everything beneath it, or one value");
  AddKeyArgument(remove, &options->key);
  remove->add_option("--value", options->value,
                     "delete only this value (\"\": the default value)");
  remove->callback([&context, options, remove] {
    // Without --value, the whole key and everything beneath it is deleted. With `--value ""`, only
    // the default value is deleted, even though options->value holds "" in both cases.
    const bool valueGiven = remove->count("--value") > 0;
    context.exitCode = WithKey(options->key, [&](const KeyName& name) {
      return FlushRegistry(reg_tool::Delete(name, options->value, valueGiven));
    });
  });
}

void AddRegExport(CLI::App* reg, CommandContext& context) {
  struct ExportOptions {
    std::string key;
    std::string file;
    bool windows = false;
  };
  auto options = std::make_shared<ExportOptions>();
  CLI::App* exportCommand = reg->add_subcommand(
      "export", "write a key and everything beneath it as a .reg file");
  AddKeyArgument(exportCommand, &options->key);
  exportCommand->add_option("FILE", options->file,
                            "output file; omitted or -: standard output");
  // The footer appears in this subcommand's --help after the options, followed by the shared
  // exit-status text.
  exportCommand->footer(
      std::string(
          "Names that a .reg file cannot carry so that they read back as "
          "themselves are refused, and nothing is written: a key or value "
          "name holding a line break (it would end its line early), a key "
          "name holding ']' (a key path has no escapes, and a reader may "
          "end it at the first ']'), and in UTF-8 a name holding a lone "
          "UTF-16 surrogate (use --windows). Text that cannot be quoted "
          "exactly is written as hex(1).\n") +
      kExitStatusHelp);
  exportCommand->add_flag(
      "--windows", options->windows,
      "UTF-16LE with byte-order mark and CRLF line ends, as the "
      "Windows registry editor writes");
  exportCommand->callback([&context, options] {
    context.exitCode = WithKey(options->key, [&](const KeyName& name) {
      // An empty FILE or "-" sends the export to standard output.
      return reg_tool::Export(name, options->file, options->windows);
    });
  });
}

void AddRegImport(CLI::App* reg, CommandContext& context) {
  // Import binds only one string, so that string alone is shared. It takes no KEY, because the
  // .reg file names its own keys.
  auto file = std::make_shared<std::string>();
  CLI::App* importCommand =
      reg->add_subcommand("import", "apply a .reg file (all of it or nothing)");
  importCommand->footer(
      std::string(
          "A malformed line is an error naming its line, and nothing is "
          "imported. Only hex data continues on the next line after a "
          "trailing backslash; a carriage return inside a line is an "
          "error.\n") +
      kExitStatusHelp);
  // Unlike export's FILE, this one may not be omitted. Standard input has to be asked for with
  // "-".
  importCommand->add_option("FILE", *file, ".reg file; -: standard input")
      ->required();
  importCommand->callback([&context, file] {
    context.exitCode = FlushRegistry(reg_tool::Import(*file));
  });
}

void AddRegWhere(CLI::App* reg, CommandContext& context) {
  // Where takes no KEY and no options, so its callback only reports the hive files.
  CLI::App* where = reg->add_subcommand(
      "where", "print the registry files in use and the roots each holds");
  where->callback([&context] { context.exitCode = reg_tool::Where(); });
}

void AddRegProtect(CLI::App* reg, CommandContext& context) {
  struct ProtectOptions {
    std::string key;
    bool off = false;
  };
  auto options = std::make_shared<ProtectOptions>();
  CLI::App* protect = reg->add_subcommand(
      "protect", "make a key read-only (or writable again with --off)");
  AddKeyArgument(protect, &options->key);
  // The same subcommand both sets and clears read-only, chosen by --off.
  protect->add_flag("--off", options->off, "make the key writable again");
  protect->callback([&context, options] {
    context.exitCode = WithKey(options->key, [&](const KeyName& name) {
      return FlushRegistry(reg_tool::Protect(name, options->off));
    });
  });
}

}  // namespace

void AddRegCommand(CLI::App& app, CommandContext& context) {
  CLI::App* reg = app.add_subcommand("reg", "see and change the registry");
  // require_subcommand(1) asks for exactly one subcommand, so `zeprtl reg` alone is a usage error.
  reg->require_subcommand(1);
  // An option that reg does not define is passed up to the application instead of being refused,
  // so options of the tool itself can follow `reg`.
  reg->fallthrough();
  // These calls set the order in which the subcommands appear in help and in the manual's COMMANDS
  // section.
  AddRegQuery(reg, context);
  AddRegAdd(reg, context);
  AddRegDelete(reg, context);
  AddRegExport(reg, context);
  AddRegImport(reg, context);
  AddRegWhere(reg, context);
  AddRegProtect(reg, context);
}
