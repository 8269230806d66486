// Registration through a server's exports, and a host that reads what the
// product tells it.

#include "tools/host_command.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "product/product_info.h"
#include "tools/input_text.h"
#include "tools/registry_problem.h"
#include "tools/result_text.h"

namespace {

constexpr char kServerFileName[] = "libzeprtl.so";
constexpr char kServerHelp[] =
    "the server library, a path (a bare file name is the file in the current "
    "folder; default: libzeprtl.so beside the tool, else the installed one)";
constexpr char kProductInfoKey[] =
    "CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}\\ProductInfoCLSID";

// Reports a failed step on one line; the exit status 1. When the registry
// could not be used, that is the cause, and its problem is the line.
int Fail(const std::string& message) {
  if (ReportRegistryProblem()) return 1;
  std::fprintf(stderr, "zeprtl: %s\n", Printable(message).c_str());
  return 1;
}

// The server beside the tool, else the one installed with it.
std::string DefaultServer() {
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length > 0) {
    std::string folder(self, static_cast<size_t>(length));
    folder = folder.substr(0, folder.rfind('/') + 1);
    std::string beside = folder + kServerFileName;
    if (access(beside.c_str(), F_OK) == 0) return beside;
  }
  return std::string(ZEPRTL_INSTALL_LIBDIR) + "/" + kServerFileName;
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

// The library that SERVER names: the default server when it is empty, else
// a path, a relative one taken from the current folder. The loader gets an
// absolute path, so it never searches its own folders for a bare file name,
// and the server records that path as the one it was loaded by.
std::string ServerPath(const std::string& server) {
  if (server.empty()) return DefaultServer();
  if (server[0] == '/') return server;
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof(folder)) == nullptr) return "./" + server;
  const std::string base = folder;
  return base + (base.back() == '/' ? "" : "/") + server;
}

int RunRegistration(const std::string& server, bool registering) {
  const std::string path = ServerPath(server);
  LoadedLibrary library(path);
  if (!library.loaded()) return Fail("cannot load " + path + ": " + dlerror());
  const char* exportName = registering ? "DllRegisterServer" : "DllUnregisterServer";
  auto function =
      reinterpret_cast<DllRegisterServerFunction>(library.Find(exportName));
  if (function == nullptr) {
    return Fail(path + " is not a ZepRtl server: it does not export " + exportName);
  }
  HRESULT result = function();
  PrintResult(result);
  if (ReportRegistryProblem()) return 1;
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

// True iff `text` has the form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with
// a hex digit at every X: no sign, 0x, blank or other character that a
// number conversion would take.
bool IsGuidText(const std::string& text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
bool ParseGuid(const std::string& text, GUID* guid) {
  unsigned parts[11];
  char closing = 0;
  if (!IsGuidText(text) ||
      std::sscanf(text.c_str(),
                  "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &parts[0],
                  &parts[1], &parts[2], &parts[3], &parts[4], &parts[5],
                  &parts[6], &parts[7], &parts[8], &parts[9], &parts[10],
                  &closing) != 12 ||
      closing != '}') {
    return false;
  }
  guid->Data1 = parts[0];
  guid->Data2 = static_cast<WORD>(parts[1]);
  guid->Data3 = static_cast<WORD>(parts[2]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = static_cast<BYTE>(parts[3 + i]);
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
    if (hr != S_OK) return std::string("GetInfo(") + word.name + ") failed: " + HresultText(hr);
  }
  ProductRecord record;
  size = sizeof(record);
  hr = info->GetInfo(ItemProductRecord, &record, &size);
  if (hr != S_OK) return "GetInfo(ItemProductRecord) failed: " + HresultText(hr);
  report->productRecord = Hex(reinterpret_cast<const BYTE*>(&record), sizeof(record));
  size = sizeof(text);
  hr = info->GetInfo(ItemLegalNotice, text, &size);
  if (hr != S_OK) return "GetInfo(ItemLegalNotice) failed: " + HresultText(hr);
  report->legalNotice = text;
  return "";
}

// The host's road: the registry, the library, the class object, an instance,
// its items; everything released before the library is unloaded.
int ReadProduct(ProductReport* report) {
  std::string clsidText;
  if (!ReadClassesValue(kProductInfoKey, &clsidText)) {
    return Fail("ZepRtl is not registered: HKEY_CLASSES_ROOT\\" +
                std::string(kProductInfoKey) + " is missing");
  }
  GUID clsid;
  if (!ParseGuid(clsidText, &clsid)) {
    return Fail("ProductInfoCLSID holds '" + clsidText + "', which is no class identifier");
  }
  std::string serverKey = "CLSID\\" + clsidText + "\\InprocServer32";
  std::string path;
  if (!ReadClassesValue(serverKey, &path)) {
    return Fail("the product's class has no server: HKEY_CLASSES_ROOT\\" + serverKey +
                " is missing");
  }
  LoadedLibrary library(path);
  if (!library.loaded()) {
    return Fail("cannot load the registered server " + path + ": " + dlerror());
  }
  auto getClassObject =
      reinterpret_cast<DllGetClassObjectFunction>(library.Find("DllGetClassObject"));
  auto canUnloadNow =
      reinterpret_cast<DllCanUnloadNowFunction>(library.Find("DllCanUnloadNow"));
  if (getClassObject == nullptr || canUnloadNow == nullptr) {
    return Fail(path + " is not a ZepRtl server: it lacks DllGetClassObject");
  }
  void* out = nullptr;
  HRESULT hr = getClassObject(clsid, IID_IClassFactory, &out);
  if (hr != S_OK) return Fail("DllGetClassObject failed: " + HresultText(hr));
  auto* factory = static_cast<IClassFactory*>(out);
  hr = factory->CreateInstance(nullptr, IID_IProductInfo3, &out);
  factory->Release();
  if (hr != S_OK) return Fail("CreateInstance(IProductInfo3) failed: " + HresultText(hr));
  auto* info = static_cast<IProductInfo3*>(out);
  std::string problem = ReadItems(info, report);
  info->Release();
  report->canUnloadNow = canUnloadNow() == S_OK;
  if (!problem.empty()) return Fail(problem);
  return 0;
}

void PrintTable(const ProductReport& report) {
  std::printf("Registry key     %s\n", report.registryKey.c_str());
  std::printf("Server path      %s\n", report.serverPath.c_str());
  std::printf("Version          %u.%u (0x%08X)\n", report.version >> 16,
              report.version & 0xFFFF, static_cast<unsigned>(report.version));
  std::printf("Version limit    0x%08X\n", static_cast<unsigned>(report.versionLimit));
  std::printf("Product record   %s\n", report.productRecord.c_str());
  std::printf("Product kind     %u\n", static_cast<unsigned>(report.productKind));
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

int RunInfo(bool json) {
  ProductReport report;
  int status = ReadProduct(&report);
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
  CLI::App* registerCommand = app.add_subcommand(
      "register", "load the server and call its DllRegisterServer");
  registerCommand->add_option("SERVER", *server,
                              kServerHelp);
  registerCommand->callback(
      [&context, server] { context.exitCode = RunRegistration(*server, true); });

  CLI::App* unregisterCommand = app.add_subcommand(
      "unregister", "load the server and call its DllUnregisterServer");
  unregisterCommand->add_option("SERVER", *server,
                                kServerHelp);
  unregisterCommand->callback(
      [&context, server] { context.exitCode = RunRegistration(*server, false); });

  auto json = std::make_shared<bool>(false);
  CLI::App* infoCommand = app.add_subcommand(
      "info", "find the product through the registry and show what a host reads");
  infoCommand->add_flag("--json", *json, "print one JSON object");
  infoCommand->callback([&context, json] { context.exitCode = RunInfo(*json); });
}
