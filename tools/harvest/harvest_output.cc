// The output of `zeprtl harvest`.

#include "tools/harvest/harvest_output.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/kernel/coding.h"
#include "tools/common/registry_problem.h"
#include "tools/common/unicode.h"
#include "tools/harvest/xml_text.h"

namespace {

DWORD DataNumber(const RegistryValue& value) {
  return zeprtl::kernel::DecodeFixed32(value.data.data());
}

bool IsDword(const RegistryValue& value) {
  return value.type == REG_DWORD && value.data.size() == 4;
}

// Refuses text that UTF-8 cannot carry; the caller names where it is.
bool Printable(const std::u16string& text, std::string* problem) {
  if (!HasLoneSurrogate(text)) return true;
  *problem = "holds a lone UTF-16 surrogate, which UTF-8 cannot carry";
  return false;
}

// A value as JSON: its name, type and data, text for strings, a number for
// a REG_DWORD, else hexadecimal bytes.
bool JsonValue(const RegistryValue& value, nlohmann::json* out,
               std::string* problem) {
  if (!Printable(value.name, problem)) return false;
  (*out)["name"] = Utf16ToUtf8(value.name);
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
    const std::u16string text = DataText(value.data);
    if (!Printable(text, problem)) return false;
    (*out)["type"] = value.type == REG_SZ ? "REG_SZ" : "REG_EXPAND_SZ";
    (*out)["data"] = Utf16ToUtf8(text);
    return true;
  }
  if (IsDword(value)) {
    (*out)["type"] = "REG_DWORD";
    (*out)["data"] = DataNumber(value);
    return true;
  }
  std::string hex;
  for (BYTE b : value.data) {
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02x", b);
    hex += digits;
  }
  (*out)["type"] = "hex(" + std::to_string(value.type) + ")";
  (*out)["data"] = hex;
  return true;
}

// The Root attribute of a WiX registry key beneath `root`, or null where
// Windows Installer writes nothing.
const char16_t* WixRoot(const RegRootName& root) {
  return root.root.handle == HKEY_CURRENT_CONFIG ? nullptr : root.shortName;
}

// Text for a WiX attribute that Windows Installer formats: brackets escaped
// ([\[] and [\]]) except within the occurrences of `verbatim` (the module
// path, installer text such as [#ZEPRTL.DLL]), then XML-escaped. False for
// text that cannot pass: a "$" (wixl reads it as a variable), or text that
// XML cannot carry.
bool InstallerText(const std::u16string& text, const std::u16string& verbatim,
                   std::string* out, std::string* problem) {
  std::u16string formatted;
  for (size_t i = 0; i < text.size();) {
    if (!verbatim.empty() && text.compare(i, verbatim.size(), verbatim) == 0) {
      formatted += verbatim;
      i += verbatim.size();
      continue;
    }
    const char16_t c = text[i++];
    if (c == u'$') {
      *problem = "holds a \"$\", which wixl reads as a variable";
      return false;
    }
    formatted += c == u'['   ? u"[\\[]"
                 : c == u']' ? u"[\\]]"
                             : std::u16string(1, c);
  }
  return XmlText(formatted, out, problem);
}

// One <RegistryValue> element; `keyPath` marks the component's key path.
bool WixValue(const RegistryValue& value, const std::u16string& modulePath,
              bool keyPath, std::string* element, std::string* problem) {
  std::string name, type, data;
  if (!InstallerText(value.name, u"", &name, problem)) return false;
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
    std::u16string text = DataText(value.data);
    // A leading "#" would make Windows Installer read a number.
    if (!text.empty() && text[0] == u'#') text.insert(0, 1, u'#');
    if (!InstallerText(text, modulePath, &data, problem)) return false;
    type = value.type == REG_SZ ? "string" : "expandable";
  } else if (IsDword(value)) {
    data = std::to_string(static_cast<LONG>(DataNumber(value)));
    type = "integer";
  } else {
    *problem = "holds a value of type " + std::to_string(value.type) +
               ", which the WiX output does not write";
    return false;
  }
  *element = "          <RegistryValue" +
             (value.name.empty() ? std::string() : " Name=\"" + name + "\"") +
             " Type=\"" + type + "\" Value=\"" + data + "\"" +
             (keyPath ? " KeyPath=\"yes\"" : "") + "/>\n";
  return true;
}

// One <RegistryKey> element with its values; a key without values carries
// the value named "+", which makes Windows Installer create it.
bool WixKey(const HarvestedKey& key, const std::u16string& modulePath,
            bool* keyPathTaken, std::string* element, std::string* problem) {
  const char16_t* root = WixRoot(*key.root);
  if (root == nullptr || key.path.empty()) {
    *problem = "lies where an installer writes no registry entries";
    return false;
  }
  std::string path;
  if (!InstallerText(key.path, u"", &path, problem)) return false;
  *element = "        <RegistryKey Root=\"" + Utf16ToUtf8(root) + "\" Key=\"" +
             path + "\">\n";
  if (key.values.empty()) {
    *element +=
        "          <RegistryValue Name=\"+\" Type=\"string\" Value=\"\"/>\n";
  }
  for (const RegistryValue& value : key.values) {
    std::string line;
    if (!WixValue(value, modulePath, !*keyPathTaken, &line, problem))
      return false;
    *keyPathTaken = true;
    *element += line;
  }
  *element += "        </RegistryKey>\n";
  return true;
}

}  // namespace

int HarvestFailure(const std::string& message) {
  if (ReportRegistryProblem()) return 1;
  std::fprintf(stderr, "zeprtl harvest: %s\n", message.c_str());
  return 1;
}

int Refuse(const std::u16string& where, const std::string& problem,
           const char* format) {
  return HarvestFailure("cannot write " + Utf16ToPrintable(where) + " as " +
                        format + ": it " + problem);
}

// A reader that goes away early (`| head`) makes the write fail rather
// than end the process, so the throw-away registry is still removed. That
// reader took what it wanted: the end is quiet and a success.
int WriteOut(const std::string& bytes) {
  (void)signal(SIGPIPE, SIG_IGN);
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    if (errno == EPIPE) return 0;
    return HarvestFailure("cannot write standard output");
  }
  return 0;
}

int WriteReg(const std::vector<HarvestedKey>& keys, bool windows) {
  RegFileWriter writer(windows);
  for (const HarvestedKey& key : keys) {
    const std::u16string full = FullName(key);
    const char* problem = writer.BeginKey(full);
    if (problem != nullptr) return Refuse(full, problem, "a .reg file");
    for (const RegistryValue& value : key.values) {
      problem = writer.AddValue(value.name, value.type, value.data);
      if (problem != nullptr) {
        return Refuse(full + u" \"" + value.name + u"\"", problem,
                      "a .reg file");
      }
    }
  }
  return WriteOut(writer.Finish());
}

int WriteJson(const std::vector<HarvestedKey>& keys) {
  nlohmann::json list = nlohmann::json::array();
  for (const HarvestedKey& key : keys) {
    const std::u16string full = FullName(key);
    std::string problem;
    if (!Printable(full, &problem)) return Refuse(full, problem, "JSON");
    nlohmann::json values = nlohmann::json::array();
    for (const RegistryValue& value : key.values) {
      nlohmann::json entry;
      if (!JsonValue(value, &entry, &problem))
        return Refuse(full, problem, "JSON");
      values.push_back(std::move(entry));
    }
    list.push_back({{"key", Utf16ToUtf8(full)}, {"values", std::move(values)}});
  }
  return WriteOut(list.dump(2) + "\n");
}

// A fragment with one component, ZepRtlRegistry, in the directory
// INSTALLDIR, holding every key and value; marked Win64 for a 64-bit library.
int WriteWix(const std::vector<HarvestedKey>& keys,
             const std::u16string& modulePath, bool win64) {
  std::string body;
  bool keyPathTaken = false;
  for (const HarvestedKey& key : keys) {
    std::string element, problem;
    if (!WixKey(key, modulePath, &keyPathTaken, &element, &problem)) {
      return Refuse(FullName(key), problem, "WiX");
    }
    body += element;
  }
  return WriteOut(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
      "  <Fragment>\n"
      "    <DirectoryRef Id=\"INSTALLDIR\">\n"
      "      <Component Id=\"ZepRtlRegistry\" Guid=\"*\"" +
      std::string(win64 ? " Win64=\"yes\"" : "") + ">\n" + body +
      "      </Component>\n"
      "    </DirectoryRef>\n"
      "  </Fragment>\n"
      "</Wix>\n");
}
