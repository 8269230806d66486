// Lists every key of HKEY_CLASSES_ROOT\CLSID that has an InprocServer32 key:
// its description, program identifiers, server path and threading model,
// whether the server file is there for CoCreateInstance to load, and the
// hive its registration lives in (the user's classes win over the machine's).

#include "tools/classes_command.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "tools/registry_key.h"
#include "tools/registry_problem.h"
#include "tools/unicode.h"

namespace {

struct ClassEntry {
  std::u16string clsid;  // the key's name, whatever it holds
  std::u16string description;
  std::vector<std::u16string> progIds;  // ProgID, then VersionIndependentProgID
  std::u16string server;
  std::u16string threadingModel;  // empty when not given
  bool serverExists = false;
  const char* dangling = "";  // why activation cannot load it; "" when it can
  const char* hive = "machine";  // or "user": where HKEY_CLASSES_ROOT found it
};

// True iff HKEY_CLASSES_ROOT is the user's classes over the machine's; with
// one file, it is the machine's classes alone.
bool ClassesMerged() {
  char machine[4096];
  char user[4096];
  (void)ZeprtlRegHivePath(HKEY_LOCAL_MACHINE, machine, sizeof(machine));
  (void)ZeprtlRegHivePath(HKEY_CURRENT_USER, user, sizeof(user));
  return std::string(machine) != user;
}

// True iff the user's own classes hold class key `name`.
bool InUserClasses(const std::u16string& name) {
  KeyHandle key;
  const std::u16string path = u"Software\\Classes\\CLSID\\" + name;
  return RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE,
                       key.Out()) == ERROR_SUCCESS;
}

// String value `name` (null: the default) of `key`\`subKey`; "" when it is
// missing or no string.
std::u16string ReadText(HKEY key, const char16_t* subKey,
                        const char16_t* name) {
  KeyHandle child;
  if (RegOpenKeyExW(key, subKey, 0, KEY_QUERY_VALUE, child.Out()) !=
      ERROR_SUCCESS) {
    return u"";
  }
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  if (RegQueryValueExW(child.Get(), name, nullptr, &type, nullptr, &bytes) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return u"";
  }
  std::u16string text(bytes / sizeof(char16_t) + 1, u'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(char16_t));
  if (RegQueryValueExW(child.Get(), name, nullptr, &type,
                       reinterpret_cast<BYTE*>(&text[0]),
                       &bytes) != ERROR_SUCCESS) {
    return u"";
  }
  text.resize(bytes / sizeof(char16_t));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// Why activation would find no file to load, reading the server path as
// CoGetClassObject reads it (in the ANSI code page); "" when it names a
// regular file by an absolute path.
const char* DanglingReason(HKEY classKey) {
  char path[4096];
  LONG size = sizeof(path);
  if (RegQueryValueA(classKey, "InprocServer32", path, &size) !=
          ERROR_SUCCESS ||
      path[0] == '\0') {
    return "no server path";
  }
  if (path[0] != '/') return "not an absolute path";
  struct stat status;
  if (stat(path, &status) != 0 || !S_ISREG(status.st_mode))
    return "no such file";
  return "";
}

// The entry of class key `name`, or false when it names no in-process server.
// `merged`: as ClassesMerged says.
bool ReadClass(HKEY clsidKey, const std::u16string& name, bool merged,
               ClassEntry* entry) {
  KeyHandle classKey;
  if (RegOpenKeyExW(clsidKey, name.c_str(), 0, KEY_READ, classKey.Out()) !=
      ERROR_SUCCESS) {
    return false;
  }
  KeyHandle serverKey;
  if (RegOpenKeyExW(classKey.Get(), u"InprocServer32", 0, KEY_QUERY_VALUE,
                    serverKey.Out()) != ERROR_SUCCESS) {
    return false;
  }
  entry->clsid = name;
  entry->description = ReadText(classKey.Get(), u"", nullptr);
  for (const char16_t* sub : {u"ProgID", u"VersionIndependentProgID"}) {
    std::u16string progId = ReadText(classKey.Get(), sub, nullptr);
    if (!progId.empty()) entry->progIds.push_back(progId);
  }
  entry->server = ReadText(classKey.Get(), u"InprocServer32", nullptr);
  entry->threadingModel =
      ReadText(classKey.Get(), u"InprocServer32", u"ThreadingModel");
  entry->dangling = DanglingReason(classKey.Get());
  entry->serverExists = entry->dangling[0] == '\0';
  entry->hive = merged && InUserClasses(name) ? "user" : "machine";
  return true;
}

// Calls onClass(entry) for every in-process class, in the registry's order
// of class keys, as the enumeration reaches it; the number of classes.
template <class OnClass>
size_t EachClass(OnClass&& onClass) {
  size_t count = 0;
  KeyHandle clsidKey;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, clsidKey.Out()) !=
      ERROR_SUCCESS) {
    return count;
  }
  const bool merged = ClassesMerged();
  for (DWORD index = 0;; ++index) {
    char16_t name[256];
    DWORD nameChars = 256;
    LONG rc = RegEnumKeyExW(clsidKey.Get(), index, name, &nameChars, nullptr,
                            nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    ClassEntry entry;
    if (ReadClass(clsidKey.Get(), std::u16string(name, nameChars), merged,
                  &entry)) {
      onClass(entry);
      ++count;
    }
  }
  return count;
}

std::string Printable(const std::u16string& text) {
  return Utf16ToPrintable(text);
}

void PrintRow(const ClassEntry& entry) {
  std::printf(
      "%s  %s\n", Printable(entry.clsid).c_str(),
      entry.description.empty() ? "-" : Printable(entry.description).c_str());
  std::string progIds;
  for (const std::u16string& progId : entry.progIds) {
    progIds += (progIds.empty() ? "" : ", ") + Printable(progId);
  }
  std::printf("  ProgIDs          %s\n",
              progIds.empty() ? "-" : progIds.c_str());
  std::printf("  Server           %s%s%s%s\n", Printable(entry.server).c_str(),
              entry.serverExists ? "" : "  [dangling: ", entry.dangling,
              entry.serverExists ? "" : "]");
  std::printf("  Threading model  %s\n",
              entry.threadingModel.empty()
                  ? "-"
                  : Printable(entry.threadingModel).c_str());
  std::printf("  Hive             %s\n", entry.hive);
}

// One element of the JSON array, as nlohmann's dump(2) of the whole array
// would lay it out; `first` tells whether a comma goes before it.
void PrintJsonElement(const ClassEntry& entry, bool first) {
  nlohmann::ordered_json progIds = nlohmann::ordered_json::array();
  for (const std::u16string& progId : entry.progIds)
    progIds.push_back(Utf16ToUtf8(progId));
  const nlohmann::ordered_json element = {
      {"clsid", Utf16ToUtf8(entry.clsid)},
      {"description", Utf16ToUtf8(entry.description)},
      {"progIds", progIds},
      {"server", Utf16ToUtf8(entry.server)},
      {"threadingModel", Utf16ToUtf8(entry.threadingModel)},
      {"serverExists", entry.serverExists},
      {"dangling", !entry.serverExists},
      {"hive", entry.hive},
  };
  // Strings are escaped, so every line break is the layout's own.
  std::string text = "  " + element.dump(2);
  for (size_t at = text.find('\n'); at != std::string::npos;
       at = text.find('\n', at + 3)) {
    text.insert(at + 1, "  ");
  }
  std::printf("%s%s", first ? "[\n" : ",\n", text.c_str());
}

// Writes each class as it is read: the listing's memory does not grow with
// the number of classes.
int RunClasses(bool json) {
  // One consistent view, while writers elsewhere go on.
  LONG rc = ZeprtlRegBeginSnapshot();
  size_t count = 0;
  if (json) {
    bool first = true;
    count = EachClass([&first](const ClassEntry& entry) {
      PrintJsonElement(entry, first);
      first = false;
    });
    std::printf(count == 0 ? "[]\n" : "\n]\n");
  } else {
    count = EachClass(PrintRow);
    if (count == 0) {
      std::printf(
          "no in-process class is registered (no key under "
          "HKEY_CLASSES_ROOT\\CLSID has an InprocServer32)\n");
    }
  }
  if (rc == ERROR_SUCCESS)
    (void)ZeprtlRegEndBatch(FALSE);  // nothing was changed
  return ReportRegistryProblem() ? 1 : 0;
}

}  // namespace

void AddClassesCommand(CLI::App& app, CommandContext& context) {
  auto json = std::make_shared<bool>(false);
  CLI::App* command =
      app.add_subcommand("classes",
                         "list the registered in-process classes, flagging "
                         "those whose server file is gone");
  command->add_flag("--json", *json, "print one JSON array");
  command->callback([&context, json] { context.exitCode = RunClasses(*json); });
}
