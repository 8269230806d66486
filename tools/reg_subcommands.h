// The pieces of `zeprtl reg` its subcommands share, and the subcommands
// themselves: messages and key names (reg_keys.cc), reading keys with query
// and export and where they are (reg_read.cc), changing them with add, delete,
// protect and import (reg_write.cc); reg_command.cc wires them to the command
// line.
//
// The tool goes through the platform's wide registry functions, so names and
// text keep every character whatever the ANSI code page. Errors are one line
// on standard error; each subcommand returns the exit status: 0 on success,
// 1 on failure and 2 for a usage error.
// Thread safety: the tool's one thread.

#ifndef ZEPRTL_TOOLS_REG_SUBCOMMANDS_H_
#define ZEPRTL_TOOLS_REG_SUBCOMMANDS_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/reg_file.h"

namespace reg_tool {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// Prints "zeprtl reg: MESSAGE" on standard error; returns `status`.
int Report(int status, const std::string& message);

// The reason for a registry error, for a message.
std::string Reason(LONG rc);

// Reports `rc` for `what` (a damaged or unreadable database on its own);
// returns kFailure.
int RegistryFailure(const std::string& what, LONG rc);

// A key named on the command line.
struct KeyName {
  RegRoot root;
  std::u16string path;  // below the root
  std::string text;     // the full name, for messages and output

  std::u16string Full() const {
    return path.empty() ? std::u16string(root.fullName)
                        : root.fullName + (u"\\" + path);
  }
};

// Reads a key's name from a UTF-8 argument; false for one that names none.
bool ParseKeyName(const std::string& argument, KeyName* key);

// Calls `onName` with the name of each sub-key of `key`, in the registry's
// order, as the enumeration reaches it, until `onName` returns false.
// ERROR_SUCCESS, or the error that ended the enumeration.
LONG EachSubKey(HKEY key,
                const std::function<bool(const std::u16string&)>& onName);

// The full name of the key `name` names, each name below the root in the
// spelling the registry keeps: names ignore case, so the command line's may
// differ. A failure is reported; the status is returned.
int StoredFullName(const KeyName& name, std::u16string* full);

// `reg query`: the key's values and sub-keys, with `recursive` every key
// beneath too.
int Query(const KeyName& name, bool recursive);

// `reg export`: the key and everything beneath it as a .reg file written to
// `file` ("" or "-": standard output), `windows` as RegFileWriter takes it.
int Export(const KeyName& name, const std::string& file, bool windows);

// `reg where`: the registry files in use, the roots each holds, and the
// former one-file default while it is still there.
int Where();

struct AddOptions {
  std::string key;
  std::string value;
  bool valueGiven = false;
  std::string type = "REG_SZ";
  std::string data;
  bool dataGiven = false;
};

// The names `reg add --type` takes, in the order its help lists them.
std::vector<std::string> TypeNames();

// `reg add`: creates the key and, when a value or data was given, sets it.
int Add(const KeyName& name, const AddOptions& options);

// `reg delete`: the key with everything beneath it, or with `valueGiven`
// only its value `value`.
int Delete(const KeyName& name, const std::string& value, bool valueGiven);

// `reg protect`: makes the key read-only, or with `off` writable again.
int Protect(const KeyName& name, bool off);

// `reg import`: applies the .reg file `file` ("-": standard input), all of
// it or nothing.
int Import(const std::string& file);

}  // namespace reg_tool

#endif  // ZEPRTL_TOOLS_REG_SUBCOMMANDS_H_
