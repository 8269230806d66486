// `zeprtl harvest`: registration as data.
//
// Divisions: the throw-away registry; the registration (script, type
// library, ProductInfoCLSID), each step the server's own function; reading
// back what it wrote; the output formats (the manifest's writer is
// tools/manifest_writer.cc); the command line.

#include "tools/harvest_command.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/server_module.h"
#include "platform/kernel/coding.h"
#include "platform/platform.h"
#include "registrar/replacement_map.h"
#include "registrar/script_resource.h"
#include "registration/server_registration.h"
#include "registration/type_library_registration.h"
#include "server/class_table.h"
#include "tools/manifest_options.h"
#include "tools/manifest_writer.h"
#include "tools/paths.h"
#include "tools/reg_file.h"
#include "tools/registry_key.h"
#include "tools/registry_problem.h"
#include "tools/result_text.h"
#include "tools/scratch_registry.h"
#include "tools/script_report.h"
#include "tools/server_file.h"
#include "tools/unicode.h"
#include "tools/xml_text.h"

namespace {

constexpr WORD kScriptResource = 101;

struct HarvestOptions {
  std::string file;
  std::string modulePath;  // empty: the file's absolute path
  std::vector<std::string> defines;
  std::string format = "reg";
  bool windows = false;  // reg: UTF-16LE with a byte-order mark, CRLF
  // manifest: empty for the defaults (tools/manifest_options.h)
  std::string assemblyName, assemblyVersion, fileName;
};

int Fail(const std::string& message) {
  if (ReportRegistryProblem()) return 1;
  std::fprintf(stderr, "zeprtl harvest: %s\n", message.c_str());
  return 1;
}

std::string ResultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return std::string(text) + " " + ResultName(hr);
}

// `file` as an absolute path, a relative one taken from the current folder;
// symbolic links stay as they are, as the server records its own path.
std::string AbsolutePath(const std::string& file) {
  if (file[0] == '/') return file;
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof(folder)) == nullptr) return file;
  const std::string base = folder;
  return base + (base.back() == '/' ? "" : "/") + file;
}

// ---------------------------------------------------------------------------
// The throw-away registry
// ---------------------------------------------------------------------------

// The server core's module record, started for the script engine's heap.
class StartedModule {
 public:
  StartedModule() {
    serverModule.recordSize = kModuleRecordSize;
    started_ = SUCCEEDED(StartModule(&serverModule, serverClassTable, nullptr));
  }
  ~StartedModule() {
    if (started_) (void)StopModule(&serverModule);
  }
  StartedModule(const StartedModule&) = delete;
  StartedModule& operator=(const StartedModule&) = delete;

  bool started() const { return started_; }

 private:
  bool started_;
};

// ---------------------------------------------------------------------------
// The registration
// ---------------------------------------------------------------------------

// Why the script of `file` could not be applied, for a failed `result`.
std::string ScriptFailure(const std::string& file, HRESULT result) {
  switch (static_cast<DWORD>(result)) {
    case 0x80070000u | ERROR_FILE_NOT_FOUND:
    case 0x80070000u | ERROR_PATH_NOT_FOUND:
      return file + ": no such file";
    case 0x80070000u | ERROR_BAD_EXE_FORMAT:
      return file +
             ": neither a Windows PE file nor an ELF library with "
             "resources, or a damaged one";
    case 0x80070000u | ERROR_RESOURCE_TYPE_NOT_FOUND:
    case 0x80070000u | ERROR_RESOURCE_NAME_NOT_FOUND:
    case 0x80070000u | ERROR_RESOURCE_DATA_NOT_FOUND:
      return file + " holds no registry script (REGISTRY 101)";
    default:
      return "the registry script of " + file +
             " failed: " + ResultText(result);
  }
}

// Registers script 101 of `file`, with %MODULE% standing for `modulePath`
// and the -D replacements; 0, or 1 after the message.
int ApplyScript(
    const std::string& file, const std::u16string& modulePath,
    const std::vector<std::pair<std::u16string, std::u16string>>& pairs) {
  ReplacementMap map;
  // The script quotes the path: a quote inside it must not end the token.
  WCHAR* quotedPath = CopyForQuotedToken(modulePath.c_str());
  HRESULT result =
      quotedPath != nullptr ? map.Add(u"Module", quotedPath) : E_OUTOFMEMORY;
  CoTaskMemFree(quotedPath);
  for (const auto& [name, value] : pairs) {
    if (SUCCEEDED(result)) result = map.Add(name.c_str(), value.c_str());
  }
  ReportingObserver observer;
  if (SUCCEEDED(result)) {
    result = RunScriptResource(map, AnsiToUtf16(file).c_str(), kScriptResource,
                               TRUE, &observer);
  }
  map.Clear();
  return SUCCEEDED(result) ? 0 : Fail(ScriptFailure(file, result));
}

// Registers the type library of `file` as the file `modulePath`. 0, or 1
// after the message.
int RegisterTypeLibraryOf(const std::string& file,
                          const std::u16string& modulePath) {
  ITypeLib* library = nullptr;
  HRESULT hr = LoadTypeLib(AnsiToUtf16(file).c_str(), &library);
  if (FAILED(hr)) {
    if (library != nullptr) library->Release();
    return Fail(hr == TYPE_E_CANTLOADLIBRARY
                    ? file + " holds no type library (TYPELIB 1)"
                    : "the type library of " + file +
                          " cannot be read: " + ResultText(hr));
  }
  hr = RegisterLoadedTypeLibrary(library, modulePath.c_str());
  library->Release();
  if (FAILED(hr)) {
    return Fail("the type library of " + file +
                " was not registered: " + ResultText(hr));
  }
  return 0;
}

// What DllRegisterServer of `file` would write, into the current registry.
int Register(const HarvestOptions& options, const std::string& modulePath) {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  if (!ParseDefines(options.defines, &pairs)) return 2;
  const std::u16string wideModulePath = PathAsText(modulePath);
  int status = ApplyScript(options.file, wideModulePath, pairs);
  if (status == 0) status = RegisterTypeLibraryOf(options.file, wideModulePath);
  if (status == 0 && !WriteServerProductInfoKey()) {
    status = Fail("the ProductInfoCLSID key was not written: registry error " +
                  std::to_string(GetLastError()));
  }
  if (status == 0 && ReportRegistryProblem()) status = 1;
  return status;
}

// ---------------------------------------------------------------------------
// Reading back what registration wrote
// ---------------------------------------------------------------------------

struct RootRow {
  HKEY handle;
  const char16_t* fullName;
  const char* wixName;  // null: Windows Installer writes nothing beneath it
};

// HKEY_CLASSES_ROOT first, under its own name; HKEY_LOCAL_MACHINE then
// without SOFTWARE\Classes, which is the same keys.
const RootRow kRoots[] = {
    {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", "HKCR"},
    {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER", "HKCU"},
    {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE", "HKLM"},
    {HKEY_USERS, u"HKEY_USERS", "HKU"},
    {HKEY_CURRENT_CONFIG, u"HKEY_CURRENT_CONFIG", nullptr},
};
constexpr char16_t kClassesPath[] = u"SOFTWARE\\Classes";

struct HarvestedKey {
  const RootRow* root;
  std::u16string path;  // below the root; empty for the root itself
  std::vector<RegistryValue> values;
};

std::u16string FullName(const HarvestedKey& key) {
  const std::u16string root = key.root->fullName;
  return key.path.empty() ? root : root + u"\\" + key.path;
}

// Appends the key `path` of `root` (open as `key`) and everything beneath it,
// in the registry's order, leaving out HKLM\SOFTWARE\Classes.
LONG ReadTree(HKEY key, const RootRow& root, const std::u16string& path,
              std::vector<HarvestedKey>* keys) {
  HarvestedKey harvested{&root, path, {}};
  LONG rc = ReadAllValues(key, &harvested.values);
  if (rc != ERROR_SUCCESS) return rc;
  keys->push_back(std::move(harvested));
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD chars = 256;
    rc = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr,
                       nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    const std::u16string child =
        path.empty() ? std::u16string(name, chars) : path + u"\\" + name;
    if (root.handle == HKEY_LOCAL_MACHINE && SameAsciiName(child, kClassesPath))
      continue;
    KeyHandle open;
    rc = RegOpenKeyExW(key, name, 0, KEY_READ, open.Out());
    if (rc == ERROR_SUCCESS) rc = ReadTree(open.Get(), root, child, keys);
    if (rc != ERROR_SUCCESS) return rc;
  }
}

LONG ReadRegistry(std::vector<HarvestedKey>* keys) {
  for (const RootRow& root : kRoots) {
    LONG rc = ReadTree(root.handle, root, u"", keys);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

// The keys and values of `after` that registration wrote: every key with a
// value, and every key that `before` (the empty registry) did not have.
std::vector<HarvestedKey> Written(const std::vector<HarvestedKey>& before,
                                  std::vector<HarvestedKey> after) {
  std::set<std::u16string> existing;
  for (const HarvestedKey& key : before) existing.insert(FullName(key));
  std::vector<HarvestedKey> written;
  for (HarvestedKey& key : after) {
    if (key.values.empty() && existing.count(FullName(key)) != 0) continue;
    written.push_back(std::move(key));
  }
  return written;
}

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

DWORD DataNumber(const std::vector<BYTE>& data) {
  return data[0] | (data[1] << 8) | (data[2] << 16) |
         (static_cast<DWORD>(data[3]) << 24);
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

int Refuse(const std::u16string& where, const std::string& problem,
           const char* format) {
  return Fail("cannot write " + Utf16ToPrintable(where) + " as " + format +
              ": it " + problem);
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
    return Fail("cannot write standard output");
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
    (*out)["data"] = DataNumber(value.data);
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
    data = std::to_string(static_cast<LONG>(DataNumber(value.data)));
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
  const char* root = key.root->wixName;
  if (root == nullptr || key.path.empty()) {
    *problem = "lies where an installer writes no registry entries";
    return false;
  }
  std::string path;
  if (!InstallerText(key.path, u"", &path, problem)) return false;
  *element = "        <RegistryKey Root=\"" + std::string(root) + "\" Key=\"" +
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

// The side-by-side manifest (tools/manifest_writer.h).
int WriteManifestOf(const std::vector<HarvestedKey>& keys,
                    const HarvestOptions& options,
                    const std::string& modulePath) {
  const ManifestNames names =
      ManifestNamesOf(options.file, options.assemblyName, options.fileName);
  AssemblyIdentity identity;
  std::string problem;
  if (!AssemblyIdentityOf(options.file, names.assemblyName,
                          options.assemblyVersion, names.fileName, &identity,
                          &problem)) {
    return Fail(options.file + " " + problem);
  }
  std::vector<WrittenKey> written;
  for (const HarvestedKey& key : keys)
    written.push_back(WrittenKey{FullName(key), key.values});
  std::string xml;
  std::u16string where;
  if (!WriteManifest(written, PathAsText(modulePath), identity, &xml, &where,
                     &problem)) {
    return Refuse(where, problem, "a manifest");
  }
  return WriteOut(xml);
}

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

int RunHarvest(const HarvestOptions& options) {
  for (const std::string& define : options.defines) {
    if (define.size() >= 7 &&
        SameAsciiName(AnsiToUtf16(define.substr(0, 7)), u"MODULE=")) {
      std::fprintf(stderr,
                   "zeprtl harvest: %%MODULE%% is --module-path, not -D\n");
      return 2;
    }
  }
  const std::string misplaced =
      ManifestOptionsProblem(options.format, options.file, options.assemblyName,
                             options.assemblyVersion, options.fileName);
  if (!misplaced.empty()) {
    std::fprintf(stderr, "zeprtl harvest: %s\n", misplaced.c_str());
    return 2;
  }
  // The file is read through the platform's UTF-16 functions.
  const std::string unnamed = UnnameablePath(options.file);
  if (!unnamed.empty()) return Fail(unnamed);
  // The loader would answer a folder as a file it may not read.
  struct stat info;
  if (stat(options.file.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return Fail(options.file + " is a folder, not a server file");
  const std::string modulePath = options.modulePath.empty()
                                     ? AbsolutePath(options.file)
                                     : options.modulePath;
  ThrowAwayRegistry registry;
  if (!registry.made())
    return Fail("cannot make a folder for a throw-away registry");
  StartedModule module;
  if (!module.started()) return Fail("cannot start the server core");
  std::vector<HarvestedKey> before, after;
  if (ReadRegistry(&before) != ERROR_SUCCESS)
    return Fail("cannot read the empty registry");
  const int status = Register(options, modulePath);
  if (status != 0) return status;
  if (ReadRegistry(&after) != ERROR_SUCCESS)
    return Fail("cannot read what was registered");
  const std::vector<HarvestedKey> keys = Written(before, std::move(after));
  if (options.format == "json") return WriteJson(keys);
  if (options.format == "manifest")
    return WriteManifestOf(keys, options, modulePath);
  if (options.format == "wix")
    return WriteWix(keys, PathAsText(modulePath),
                    ReadServerFileHeaders(options.file).pe32Plus);
  return WriteReg(keys, options.windows);
}

}  // namespace

void AddHarvestCommand(CLI::App& app, CommandContext& context) {
  auto options = std::make_shared<HarvestOptions>();
  CLI::App* command = app.add_subcommand(
      "harvest",
      "print what registering a server file writes (.reg, JSON, WiX or a "
      "side-by-side manifest), without loading it; no registry of yours is "
      "touched");
  command
      ->add_option("FILE", options->file,
                   "the server: libzeprtl.so or a Windows ZEPRTL.DLL")
      ->required()
      ->check([](const std::string& file) {
        return file.empty() ? std::string("the file name is empty")
                            : std::string();
      });
  command
      ->add_option("--module-path", options->modulePath,
                   "the text of %MODULE%, the path the entries name (default: "
                   "FILE's absolute path; installers: [#ZEPRTL.DLL])")
      ->check([](const std::string& path) {
        return path.empty() ? std::string("the module path is empty")
                            : std::string();
      });
  command->add_option(
      "-D", options->defines,
      "a replacement NAME=VALUE for the marker %NAME%, read in the ANSI "
      "code page as the script is");
  command
      ->add_option("--format", options->format,
                   "reg (default), json, wix or manifest (a side-by-side "
                   "assembly manifest)")
      ->check(CLI::IsMember({"reg", "json", "wix", "manifest"}));
  AddManifestOptions(command, &options->assemblyName, &options->assemblyVersion,
                     &options->fileName);
  command->add_flag("--windows", options->windows,
                    "reg: UTF-16LE with a byte-order mark and CRLF, as the "
                    "Windows registry editor writes (default: UTF-8, LF)");
  command->callback(
      [&context, options] { context.exitCode = RunHarvest(*options); });
}
