// Messages and key names of `zeprtl reg`.

#include "tools/reg_subcommands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/kernel/case_fold.h"
#include "tools/input_text.h"
#include "tools/registry_key.h"
#include "tools/registry_problem.h"
#include "tools/unicode.h"

namespace reg_tool {

int Report(int status, const std::string& message) {
  // The message is passed through Printable before it is printed, and the status comes back
  // unchanged, so a caller can write `return Report(kFailure, ...)` in one step.
  std::fprintf(stderr, "zeprtl reg: %s\n", Printable(message).c_str());
  return status;
}

std::string Reason(LONG rc) {
  switch (rc) {
    case ERROR_FILE_NOT_FOUND:
      return "not found";
    case ERROR_ACCESS_DENIED:
      return "access denied (the key is read-only, a key the registry keeps, "
             "or in a "
             "file this user may not write)";
    case ERROR_INVALID_PARAMETER:
      return "invalid name or path (key names: at most 255 characters, value "
             "names: "
             "16383, keys: at most 512 levels deep)";
    case ERROR_BAD_PATHNAME:
      return "malformed key path";
    case ERROR_KEY_DELETED:
      return "the key was deleted meanwhile";
    case ERROR_OUTOFMEMORY:
      return "out of memory";
    case ERROR_REGISTRY_CORRUPT:
    case ERROR_REGISTRY_IO_FAILED:
      // Both database errors share RegistryProblem's text, and RegistryFailure prints that text
      // without a key name for these two codes.
      return RegistryProblem();
    default:
      // Any other code is shown by number: rc 1234 gives "registry error 1234".
      return "registry error " + std::to_string(rc);
  }
}

int RegistryFailure(const std::string& what, LONG rc) {
  // A damaged or unreadable database gets the bare reason, since it is not about one key; any
  // other error is prefixed, as in "HKCU\Foo: not found".
  if (rc == ERROR_REGISTRY_CORRUPT || rc == ERROR_REGISTRY_IO_FAILED) {
    return Report(kFailure, Reason(rc));
  }
  return Report(kFailure, what + ": " + Reason(rc));
}

bool ParseKeyName(const std::string& argument, KeyName* key) {
  std::u16string wide;
  if (!Utf8ToUtf16(argument, &wide) ||
      !ParseKeyPath(wide, &key->root, &key->path)) {
    return false;
  }
  // The text is rebuilt from the root's full name and the parsed path rather than copied from the
  // argument.
  key->text = Utf16ToUtf8(key->Full());
  return true;
}

LONG EachSubKey(HKEY key,
                const std::function<bool(const std::u16string&)>& onName) {
  for (DWORD index = 0;; ++index) {
    // The buffer holds 256 characters: a key name of at most 255 plus its terminator. The count is
    // reset on each pass because the call overwrites it with the name's length.
    WCHAR name[256];
    DWORD chars = 256;
    LONG rc = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr,
                            nullptr);
    // Running out of keys counts as success, and so does onName stopping early, so the two cases
    // return the same code.
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    if (!onName(std::u16string(name, chars))) return ERROR_SUCCESS;
  }
}

// Each step opens the parent under the spelling gathered so far and enumerates its sub-keys; the
// first name equal to the typed one after case folding gives the stored spelling. For
// "software\acme", "Software" is found below the root, then "Acme" below it. If nothing matches,
// the typed spelling is kept.
int StoredFullName(const KeyName& name, std::u16string* full) {
  std::u16string stored;  // below the root
  size_t start = 0;
  while (start < name.path.size()) {
    size_t end = name.path.find(u'\\', start);
    if (end == std::u16string::npos) end = name.path.size();
    const std::u16string typed = name.path.substr(start, end - start);
    KeyHandle parent;
    std::u16string spelled = typed;
    // On the first step `stored` is empty, so the root itself is opened.
    LONG rc = RegOpenKeyExW(name.root.handle, stored.c_str(), 0, KEY_READ,
                            parent.Out());
    if (rc == ERROR_SUCCESS) {
      rc = EachSubKey(parent.Get(), [&](const std::u16string& candidate) {
        if (zeprtl::kernel::CompareFolded(candidate.data(), candidate.size(),
                                          typed.data(), typed.size()) != 0) {
          return true;
        }
        spelled = candidate;
        return false;
      });
    }
    // An open or enumeration error is reported under the name as it was given.
    if (rc != ERROR_SUCCESS) return RegistryFailure(name.text, rc);
    stored += (stored.empty() ? u"" : u"\\") + spelled;
    // Skipping the backslash moves past the path's end after the last part, which ends the loop.
    // An empty path never enters the loop and yields the root's full name alone.
    start = end + 1;
  }
  *full = stored.empty() ? std::u16string(name.root.fullName)
                         : name.root.fullName + (u"\\" + stored);
  return kSuccess;
}

}  // namespace reg_tool
