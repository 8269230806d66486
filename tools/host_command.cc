// Registration through a server's exports, and a host that reads what the
// product tells it.

#include "tools/host_command.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/kernel/file_descriptor.h"
#include "platform/platform.h"
#include "product/product_info.h"
#include "tools/classes_target.h"
#include "tools/input_text.h"
#include "tools/paths.h"
#include "tools/registry_key.h"
#include "tools/registry_problem.h"
#include "tools/result_text.h"
#include "tools/script_report.h"
#include "tools/unicode.h"

namespace {

constexpr char kServerHelp[] =
    "the server library, a path (a bare file name is the file in the current "
    "folder; default: libzeprtl.so beside the tool, else in the lib folder of "
    "the tool's install prefix)";
constexpr char kProductInfoKey[] =
    "CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}\\ProductInfoCLSID";

// Reports a failed step on one line; the exit status 1. When the registry
// could not be used, that is the cause, and its problem is the line.
int Fail(const std::string& message) {
  if (ReportRegistryProblem()) return 1;
  std::fprintf(stderr, "zeprtl: %s\n", Printable(message).c_str());
  return 1;
}

// A loaded library, unloaded when it goes.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& path)
      : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~LoadedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  void* Find(const char* name) const { return dlsym(handle_, name); }

 private:
  void* handle_;
};

// True iff the file at `path` begins as a Windows executable image does,
// with "MZ".
bool IsWindowsImage(const std::string& path) {
  const zeprtl::kernel::FileDescriptor file(
      zeprtl::kernel::RobustOpen(path.c_str(), O_RDONLY));
  char magic[2] = {};
  return file.get() >= 0 && read(file.get(), magic, 2) == 2 &&
         magic[0] == 'M' && magic[1] == 'Z';
}

// The library that SERVER names: the default server when it is empty, else
// a path, a relative one taken from the current folder. The loader gets an
// absolute path, so it never searches its own folders for a bare file name,
// and the server records that path as the one it was loaded by.
std::string ServerPath(const std::string& server) {
  return server.empty() ? DefaultServerPath() : AbsolutePath(server);
}

// 0 unless `path` is a file the dynamic loader must not be given, else the
// exit status of the failure reported: the loader trusts the file, and a
// damaged one would crash the tool. A file that cannot be read is left to
// the loader, whose message says why. `server` is the path as given.
int CheckLoadable(const std::string& server, const std::string& path) {
  if (ZeprtlCheckLoadableFile(path.c_str()) != ERROR_BAD_EXE_FORMAT) return 0;
  if (IsWindowsImage(path)) {
    return Fail(path +
                " is a Windows DLL, which is harvested, not loaded: "
                "'zeprtl harvest " +
                server + "' writes the registration it would make");
  }
  return Fail("cannot load " + path +
              ": not a shared library of this machine, or a damaged one "
              "(ERROR_BAD_EXE_FORMAT)");
}

int RunRegistration(const std::string& server, bool registering, bool forUser) {
  ClassesTarget classes;
  const int mapped = classes.Map(forUser);
  if (mapped != 0) return mapped;
  const std::string path = ServerPath(server);
  // The server records the path it was loaded by as ANSI text.
  const std::string unnamed = UnnameablePath(path);
  if (!unnamed.empty()) return Fail(unnamed);
  const int unloadable = CheckLoadable(server, path);
  if (unloadable != 0) return unloadable;
  LoadedLibrary library(path);
  if (!library.loaded()) return Fail("cannot load " + path + ": " + dlerror());
  const char* exportName =
      registering ? "DllRegisterServer" : "DllUnregisterServer";
  auto function =
      reinterpret_cast<DllRegisterServerFunction>(library.Find(exportName));
  if (function == nullptr) {
    return Fail(path + " is not a ZepRtl server: it does not export " +
                exportName);
  }
  // The server's result alone says only that a script failed; the observer
  // lent for the call says where and why, as `zeprtl script` does, unless
  // the registry itself was the cause.
  ReportingObserver observer(true);
  // The whole registration is one transaction: a kill part-way leaves the
  // registry as it was, and registrations in other processes do not
  // interleave with it. It commits whatever the server answered, so the
  // registry ends as it would without the batch.
  const LONG batch = ZeprtlRegBeginBatch();
  ZeprtlLendScriptObserver(kScriptObserverVersion,
                           static_cast<ScriptObserver*>(&observer));
  HRESULT result = function();
  ZeprtlLendScriptObserver(kScriptObserverVersion, nullptr);
  if (batch == ERROR_SUCCESS)
    (void)ZeprtlRegEndBatch(TRUE);  // a failure is the registry's problem
  PrintResult(result);
  if (ReportRegistryProblem()) return 1;
  observer.TellHeld();
  return ExitStatusFor(result);
}

// ---------------------------------------------------------------------------
// The host
// ---------------------------------------------------------------------------

// What a host reads of the product.
struct ProductReport {
  std::string registryKey;
  std::string serverPath;
  DWORD version = 0;
  DWORD versionLimit = 0;
  std::string productRecord;  // hexadecimal
  DWORD productKind = 0;
  std::string legalNotice;
  bool canUnloadNow = false;
};

// The default value of HKEY_CLASSES_ROOT\`path`, or false.
bool ReadClassesValue(const std::string& path, std::string* text) {
  char buffer[1024];
  LONG size = sizeof(buffer);
  if (RegQueryValueA(HKEY_CLASSES_ROOT, path.c_str(), buffer, &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  *text = buffer;
  return true;
}

std::string Hex(const BYTE* bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    char byte[3];
    std::snprintf(byte, sizeof(byte), "%02x", bytes[i]);
    text += byte;
  }
  return text;
}

std::string HresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  std::string name = ResultName(hr);
  return name.empty() ? text : std::string(text) + " " + name;
}

// Reads items 0 to 6 through IProductInfo3; an empty string, or what failed.
std::string ReadItems(IProductInfo3* info, ProductReport* report) {
  char text[4096];
  DWORD size = sizeof(text);
  HRESULT hr = info->GetInfo(ItemRegistryKey, text, &size);
  if (hr != S_OK) return "GetInfo(ItemRegistryKey) failed: " + HresultText(hr);
  report->registryKey = text;
  size = sizeof(text);
  if (info->GetInfo(ItemServerPath, text, &size) != 1) {
    return "GetInfo(ItemServerPath) could not read the server's path";
  }
  report->serverPath = text;
  const struct {
    LONG item;
    DWORD* value;
    const char* name;
  } words[] = {{ItemVersion, &report->version, "ItemVersion"},
               {ItemVersionLimit, &report->versionLimit, "ItemVersionLimit"},
               {ItemProductKind, &report->productKind, "ItemProductKind"}};
  for (const auto& word : words) {
    size = sizeof(DWORD);
    hr = info->GetInfo(word.item, word.value, &size);
    if (hr != S_OK)
      return std::string("GetInfo(") + word.name +
             ") failed: " + HresultText(hr);
  }
  ProductRecord record;
  size = sizeof(record);
  hr = info->GetInfo(ItemProductRecord, &record, &size);
  if (hr != S_OK)
    return "GetInfo(ItemProductRecord) failed: " + HresultText(hr);
  report->productRecord =
      Hex(reinterpret_cast<const BYTE*>(&record), sizeof(record));
  size = sizeof(text);
  hr = info->GetInfo(ItemLegalNotice, text, &size);
  if (hr != S_OK) return "GetInfo(ItemLegalNotice) failed: " + HresultText(hr);
  report->legalNotice = text;
  return "";
}

// True iff the file at `path` is loaded in this process.
bool IsLoaded(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return false;
  dlclose(library);
  return true;
}

// The file or files that HKEY_CLASSES_ROOT is read from, for messages.
std::string RegistryFilesRead() {
  char machine[4096];
  char user[4096];
  (void)ZeprtlRegHivePath(HKEY_LOCAL_MACHINE, machine, sizeof(machine));
  (void)ZeprtlRegHivePath(HKEY_CURRENT_USER, user, sizeof(user));
  if (std::string(machine) == user || user[0] == '\0') return machine;
  return std::string(user) + " and " + machine;
}

// The class the host asks for: the one ProductInfoCLSID names, or with a
// program identifier, the one CLSIDFromProgID finds, as a scripting host
// would. 0 with *clsid set, or the exit status of the failure reported.
int FindProductClass(const std::string& progId, GUID* clsid) {
  if (!progId.empty()) {
    std::u16string wide;
    (void)Utf8ToUtf16(progId, &wide);  // checked when the option was parsed
    HRESULT hr = CLSIDFromProgID(wide.c_str(), clsid);
    if (hr != S_OK) {
      return Fail("no class is registered for the program identifier '" +
                  progId + "': CLSIDFromProgID answered " + HresultText(hr));
    }
    return 0;
  }
  std::string clsidText;
  if (!ReadClassesValue(kProductInfoKey, &clsidText)) {
    return Fail("ZepRtl is not registered: HKEY_CLASSES_ROOT\\" +
                std::string(kProductInfoKey) + " is missing from " +
                RegistryFilesRead() + " (register it with 'zeprtl register'" +
                (HivesInUse() ? ", or for this user alone with --user)" : ")"));
  }
  // A class identifier exactly: IIDFromString, unlike CLSIDFromString, takes
  // no program identifier in its place.
  std::u16string wide(clsidText.begin(), clsidText.end());
  if (clsidText.size() > 38 || IIDFromString(wide.c_str(), clsid) != S_OK) {
    return Fail("ProductInfoCLSID holds '" + clsidText +
                "', which is no class identifier");
  }
  return 0;
}

// Why CoCreateInstance failed for the class whose text is `clsidText`.
std::string DescribeCreateFailure(HRESULT hr, const std::string& clsidText,
                                  const std::string& serverKey) {
  std::string path;
  (void)ReadClassesValue(serverKey, &path);  // for the message only
  if (hr == REGDB_E_CLASSNOTREG) {
    return "the product's class " + clsidText +
           " has no in-process server: " + "HKEY_CLASSES_ROOT\\" + serverKey +
           " is missing or empty";
  }
  if (hr == CO_E_ERRORINDLL) {
    return "the registered server " + path +
           " is not a server: it lacks DllGetClassObject";
  }
  if (((static_cast<ULONG>(hr) >> 16) & 0x1FFF) ==
      FACILITY_WIN32) {  // the loader's
    return "cannot load the registered server " + path + ": " + HresultText(hr);
  }
  return "CoCreateInstance(IProductInfo3) failed: " + HresultText(hr);
}

// The host's road, through the platform's activation: the class, an
// instance made by CoCreateInstance, its items; the instance released and
// the server unloaded when it answers that it can be.
int ReadProduct(const std::string& progId, ProductReport* report) {
  GUID clsid = GUID_NULL;
  int status = FindProductClass(progId, &clsid);
  if (status != 0) return status;
  OLECHAR wide[39];
  (void)StringFromGUID2(clsid, wide, 39);  // always fits
  const std::string clsidText(wide, wide + 38);
  const std::string serverKey = "CLSID\\" + clsidText + "\\InprocServer32";
  void* out = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IProductInfo3, &out);
  if (hr != S_OK) return Fail(DescribeCreateFailure(hr, clsidText, serverKey));
  auto* info = static_cast<IProductInfo3*>(out);
  std::string problem = ReadItems(info, report);
  info->Release();
  CoFreeUnusedLibraries();
  std::string path;
  report->canUnloadNow =
      ReadClassesValue(serverKey, &path) && !path.empty() && !IsLoaded(path);
  if (!problem.empty()) return Fail(problem);
  return 0;
}

void PrintTable(const ProductReport& report) {
  std::printf("Registry key     %s\n", report.registryKey.c_str());
  std::printf("Server path      %s\n", report.serverPath.c_str());
  std::printf("Version          %u.%u (0x%08X)\n", report.version >> 16,
              report.version & 0xFFFF, static_cast<unsigned>(report.version));
  std::printf("Version limit    0x%08X\n",
              static_cast<unsigned>(report.versionLimit));
  std::printf("Product record   %s\n", report.productRecord.c_str());
  std::printf("Product kind     %u\n",
              static_cast<unsigned>(report.productKind));
  std::printf("Can unload now   %s\n", report.canUnloadNow ? "yes" : "no");
  std::printf("Legal notice\n");
  const std::string& notice = report.legalNotice;
  size_t start = 0;
  while (start < notice.size()) {
    size_t end = notice.find('\n', start);
    if (end == std::string::npos) end = notice.size();
    std::printf("  %s\n", notice.substr(start, end - start).c_str());
    start = end + 1;
  }
}

int RunInfo(bool json, const std::string& progId) {
  if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK) {
    return Fail("the COM library cannot be initialised on this thread");
  }
  ProductReport report;
  int status = ReadProduct(progId, &report);
  CoUninitialize();
  if (status != 0) return status;
  if (ReportRegistryProblem()) return 1;
  if (!json) {
    PrintTable(report);
    return 0;
  }
  nlohmann::ordered_json object = {
      {"registryKey", report.registryKey},
      {"serverPath", report.serverPath},
      {"version", report.version},
      {"versionLimit", report.versionLimit},
      {"productRecord", report.productRecord},
      {"productKind", report.productKind},
      {"legalNotice", report.legalNotice},
      {"canUnloadNow", report.canUnloadNow},
  };
  std::printf("%s\n", object.dump(2).c_str());
  return 0;
}

}  // namespace

void AddHostCommands(CLI::App& app, CommandContext& context) {
  auto server = std::make_shared<std::string>();
  auto forUser = std::make_shared<bool>(false);
  // The default's place on this machine goes in the footer, which the
  // manual page leaves out: the page is made in the build tree.
  const std::string footer = "Without SERVER, this tool loads " +
                             DefaultServerPath() + ".\n" + kExitStatusHelp;
  CLI::App* registerCommand = app.add_subcommand(
      "register", "load the server and call its DllRegisterServer");
  registerCommand->add_option("SERVER", *server, kServerHelp);
  registerCommand->footer(footer);
  registerCommand->add_flag("--user", *forUser, kUserClassesHelp);
  registerCommand->callback([&context, server, forUser] {
    context.exitCode = FlushRegistry(RunRegistration(*server, true, *forUser));
  });

  CLI::App* unregisterCommand = app.add_subcommand(
      "unregister", "load the server and call its DllUnregisterServer");
  unregisterCommand->add_option("SERVER", *server, kServerHelp);
  unregisterCommand->footer(footer);
  unregisterCommand->add_flag("--user", *forUser, kUserClassesHelp);
  unregisterCommand->callback([&context, server, forUser] {
    context.exitCode = FlushRegistry(RunRegistration(*server, false, *forUser));
  });

  auto json = std::make_shared<bool>(false);
  auto progId = std::make_shared<std::string>();
  CLI::App* infoCommand = app.add_subcommand(
      "info",
      "create the product through CoCreateInstance and show what a host reads");
  infoCommand->add_flag("--json", *json, "print one JSON object");
  infoCommand
      ->add_option(
          "--progid", *progId,
          "find the class by this program identifier (CLSIDFromProgID) "
          "instead of ProductInfoCLSID")
      ->check([](const std::string& text) {
        std::u16string wide;
        return text.empty() || !Utf8ToUtf16(text, &wide)
                   ? std::string("not a program identifier")
                   : std::string();
      });
  infoCommand->callback(
      [&context, json, progId] { context.exitCode = RunInfo(*json, *progId); });
}
