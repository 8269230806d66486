// `zeprtl reg` and its subcommands on the command line; the subcommands
// themselves are in tools/reg_subcommands.h.

#include "tools/reg_command.h"

#include <functional>
#include <memory>
#include <string>

#include "tools/completion.h"
#include "tools/reg_subcommands.h"
#include "tools/registry_problem.h"

namespace {

using reg_tool::AddOptions;
using reg_tool::KeyName;
using reg_tool::kUsage;
using reg_tool::Report;

// One instance, shared by every subcommand, holds all their options; CLI11 fills only the fields
// of the subcommand that was given, and each callback reads only its own fields.
struct RegOptions {
  std::string key;
  bool recursive = false;
  AddOptions add;
  std::string deleteValue;
  std::string file;
  bool windows = false;
  bool off = false;
};

// Serves both as the KEY option's help and inside the usage error that Run reports for a key it
// cannot parse.
constexpr char kKeyHelp[] =
    "key: a root (HKCR, HKCU, HKLM, HKU, HKCC, HKPD, HKDD or its full name "
    "HKEY_...), then \\path\\to\\key";

// Runs `work` on the parsed KEY.
void Run(CommandContext& context, const RegOptions& options, bool needsKey,
         const std::function<int(const KeyName&)>& work) {
  // Left default-constructed when `needsKey` is false; `work` then receives it unparsed and must
  // not rely on it.
  KeyName name;
  // On a bad key, the usage exit code from Report is stored and `work` never runs.
  if (needsKey && !reg_tool::ParseKeyName(options.key, &name)) {
    context.exitCode =
        Report(kUsage, "not a key: " + options.key + " (" + kKeyHelp + ")");
    return;
  }
  context.exitCode = work(name);
}

}  // namespace

void AddRegCommand(CLI::App& app, CommandContext& context) {
  // Held by a shared_ptr that each callback captures by value, so the options outlive this
  // function; `context` is captured by reference and must outlive the parse.
  auto options = std::make_shared<RegOptions>();
  CLI::App* reg = app.add_subcommand("reg", "see and change the registry");
  // Exactly one subcommand must follow `reg`, so a bare `zeprtl reg` is a usage error.
  reg->require_subcommand(1);
  reg->fallthrough();

  CLI::App* query =
      reg->add_subcommand("query", "show a key's values and sub-keys");
  query->add_option("KEY", options->key, kKeyHelp)->required();
  query->add_flag("--recursive,-r", options->recursive,
                  "show every key beneath too");
  // CLI11 calls this after the query subcommand's own options are parsed, so `options->recursive`
  // is already set.
  query->callback([&context, options] {
    Run(context, *options, true, [&](const KeyName& name) {
      return reg_tool::Query(name, options->recursive);
    });
  });

  CLI::App* add =
      reg->add_subcommand("add", "create a key and optionally set a value");
  add->add_option("KEY", options->key, kKeyHelp)->required();
  add->add_option("--value", options->add.value,
                  "value name (omitted: the default value)");
  OfferWords(add->add_option("--type", options->add.type,
                             "REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, "
                             "REG_DWORD, REG_QWORD or REG_BINARY"),
             reg_tool::TypeNames());
  add->add_option(
      "--data", options->add.data,
      "data: text (REG_MULTI_SZ: strings separated by \\0), a number "
      "(decimal, or hexadecimal after 0x; a leading 0 is no octal "
      "prefix; out of range is refused), or hex digits for REG_BINARY");
  add->callback([&context, options, add] {
    // An option's string alone cannot tell an empty argument from an omitted one, so presence is
    // counted. With neither `--value` nor `--data`, Add only creates the key; with `--value ""` it
    // sets the default value.
    options->add.valueGiven = add->count("--value") > 0;
    options->add.dataGiven = add->count("--data") > 0;
    Run(context, *options, true, [&](const KeyName& name) {
      // Subcommands that change keys pass their exit code through FlushRegistry; query and export
      // return theirs directly, and where stores its own.
      return FlushRegistry(reg_tool::Add(name, options->add));
    });
  });

  CLI::App* remove = reg->add_subcommand(
      "delete", "delete a key with everything beneath it, or one value");
  remove->add_option("KEY", options->key, kKeyHelp)->required();
  remove->add_option("--value", options->deleteValue,
                     "delete only this value (\"\": the default value)");
  remove->callback([&context, options, remove] {
    // `--value ""` deletes the default value, while omitting `--value` deletes the whole key tree,
    // so presence is counted here as well.
    const bool valueGiven = remove->count("--value") > 0;
    Run(context, *options, true, [&](const KeyName& name) {
      return FlushRegistry(
          reg_tool::Delete(name, options->deleteValue, valueGiven));
    });
  });

  CLI::App* exportCommand = reg->add_subcommand(
      "export", "write a key and everything beneath it as a .reg file");
  exportCommand->add_option("KEY", options->key, kKeyHelp)->required();
  exportCommand->add_option("FILE", options->file,
                            "output file; omitted or -: standard output");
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
    Run(context, *options, true, [&](const KeyName& name) {
      return reg_tool::Export(name, options->file, options->windows);
    });
  });

  CLI::App* import =
      reg->add_subcommand("import", "apply a .reg file (all of it or nothing)");
  import->footer(
      std::string(
          "A malformed line is an error naming its line, and nothing is "
          "imported. Only hex data continues on the next line after a "
          "trailing backslash; a carriage return inside a line is an "
          "error.\n") +
      kExitStatusHelp);
  import->add_option("FILE", options->file, ".reg file; -: standard input")
      ->required();
  import->callback([&context, options] {
    // Import names a file, not a key, so Run skips key parsing and the lambda ignores its
    // argument.
    Run(context, *options, false, [&](const KeyName&) { return FlushRegistry(reg_tool::Import(options->file));
});
});

CLI::App* where = reg->add_subcommand(
    "where", "print the registry files in use and the roots each holds");
where->callback([&context] { context.exitCode = reg_tool::Where(); });

CLI::App* protect = reg->add_subcommand(
    "protect", "make a key read-only (or writable again with --off)");
protect->add_option("KEY", options->key, kKeyHelp)->required();
// Without `--off` the key is made read-only; with it, Protect passes FALSE and the key becomes
// writable again.
protect->add_flag("--off", options->off, "make the key writable again");
protect->callback([&context, options] {
  Run(context, *options, true, [&](const KeyName& name) {
    return FlushRegistry(reg_tool::Protect(name, options->off));
  });
});
}
