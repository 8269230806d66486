// `zeprtl harvest`: registration as data.
//
// Divisions: the server core started for the script engine; the
// registration (script, type library, ProductInfoCLSID), each step the
// server's own function, into a throw-away registry (tools/
// scratch_registry.h); the output, read back (tools/harvest/harvested_keys.h)
// and written (tools/harvest/harvest_output.h,
// tools/harvest/manifest_writer.h); the command line.

#include "tools/harvest/harvest_command.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "module/server_module.h"
#include "platform/platform.h"
#include "registrar/replacement_map.h"
#include "registrar/script_resource.h"
#include "registration/server_registration.h"
#include "registration/type_library_registration.h"
#include "server/class_table.h"
#include "tools/common/paths.h"
#include "tools/common/registry_problem.h"
#include "tools/common/result_text.h"
#include "tools/common/scratch_registry.h"
#include "tools/common/server_file.h"
#include "tools/common/unicode.h"
#include "tools/harvest/harvest_output.h"
#include "tools/harvest/harvested_keys.h"
#include "tools/harvest/manifest_options.h"
#include "tools/harvest/manifest_writer.h"
#include "tools/script/script_report.h"

namespace {

// The resource number of the registry script that ApplyScript runs; ScriptFailure names the same
// number when the file holds no such script.
constexpr WORD kScriptResource = 101;

// Filled in by the CLI11 options that AddHarvestCommand binds to its fields, then read once by
// RunHarvest after parsing.
struct HarvestOptions {
  std::string file;
  std::string modulePath;  // empty: the file's absolute path
  std::vector<std::string> defines;
  std::string format = "reg";
  bool windows = false;  // reg: UTF-16LE with a byte-order mark, CRLF
  // manifest: empty for the defaults (tools/harvest/manifest_options.h)
  std::string assemblyName, assemblyVersion, fileName;
};

// ---------------------------------------------------------------------------
// The throw-away registry
// ---------------------------------------------------------------------------

// The server core's module record, started for the script engine's heap.
class StartedModule {
 public:
  // started_ records whether StartServerModule succeeded, so that RunHarvest can stop before any
  // registration and the destructor stops only a module that was started.
  StartedModule() {
    started_ = SUCCEEDED(StartServerModule(serverClassTable, nullptr));
  }
  // The stop result is discarded because there is nothing left to report it to during destruction.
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
  // Each case is a Win32 error packed into an HRESULT, as in the result table. For example,
  // 0x80070000 | ERROR_FILE_NOT_FOUND is 0x80070002, which gives "FILE: no such file". Any other
  // failure is reported with its number and name from ResultText.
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
  // The map holds the %NAME% replacements for the script. It is cleared before every return from
  // this function.
  ReplacementMap map;
  // The script quotes the path: a quote inside it must not end the token.
  WCHAR* quotedPath = CopyForQuotedToken(modulePath.c_str());
  // A null copy from CopyForQuotedToken becomes E_OUTOFMEMORY, which skips the -D pairs and the
  // script run, and ends in the default message of ScriptFailure.
  HRESULT result =
      quotedPath != nullptr ? map.Add(u"Module", quotedPath) : E_OUTOFMEMORY;
  CoTaskMemFree(quotedPath);
  // Pairs are added only while every earlier addition has succeeded; the first failure stops the
  // rest and also the script run.
  for (const auto& [name, value] : pairs) {
    if (SUCCEEDED(result)) result = map.Add(name.c_str(), value.c_str());
  }
  ReportingObserver observer;
  if (SUCCEEDED(result)) {
    // The file name is converted from the ANSI code page to UTF-16 for the platform's resource
    // functions.
    result = RunScriptResource(map, AnsiToUtf16(file).c_str(), kScriptResource,
                               TRUE, &observer);
  }
  map.Clear();
  return SUCCEEDED(result) ? 0 : HarvestFailure(ScriptFailure(file, result));
}

// Registers the type library of `file` as the file `modulePath`. 0, or 1
// after the message.
int RegisterTypeLibraryOf(const std::string& file,
                          const std::u16string& modulePath) {
  ITypeLib* library = nullptr;
  HRESULT hr = LoadTypeLib(AnsiToUtf16(file).c_str(), &library);
  // On failure the out pointer is still released if LoadTypeLib set it, so that no reference is
  // kept. TYPE_E_CANTLOADLIBRARY is reported as a file without a type library; any other failure
  // is reported with its result.
  if (FAILED(hr)) {
    if (library != nullptr) library->Release();
    return HarvestFailure(hr == TYPE_E_CANTLOADLIBRARY
                              ? file + " holds no type library (TYPELIB 1)"
                              : "the type library of " + file +
                                    " cannot be read: " + ResultText(hr));
  }
  hr = RegisterLoadedTypeLibrary(library, modulePath.c_str());
  // The library is released whether registration succeeded or not, before the result is checked.
  library->Release();
  if (FAILED(hr)) {
    return HarvestFailure("the type library of " + file +
                          " was not registered: " + ResultText(hr));
  }
  return 0;
}

// What DllRegisterServer of `file` would write, into the current registry.
int Register(const HarvestOptions& options, const std::string& modulePath) {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  // Status 2 marks a malformed -D, a command-line error, unlike the 1 that HarvestFailure gives.
  if (!ParseDefines(options.defines, &pairs)) return 2;
  const std::u16string wideModulePath = PathAsText(modulePath);
  // The steps run in this order, and each runs only if every earlier one succeeded: the script,
  // then the type library, then the ProductInfoCLSID key.
  int status = ApplyScript(options.file, wideModulePath, pairs);
  if (status == 0) status = RegisterTypeLibraryOf(options.file, wideModulePath);
  if (status == 0 && !WriteServerProductInfoKey()) {
    status = HarvestFailure(
        "the ProductInfoCLSID key was not written: registry error " +
        std::to_string(GetLastError()));
  }
  // Even after three successes, a problem the registry itself met turns the run into a failure
  // (status 1).
  if (status == 0 && ReportRegistryProblem()) status = 1;
  return status;
}

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

// The side-by-side manifest (tools/harvest/manifest_writer.h).
int WriteManifestOf(const std::vector<HarvestedKey>& keys,
                    const HarvestOptions& options,
                    const std::string& modulePath) {
  // ManifestNamesOf supplies the default assembly and file names when those options are left
  // empty.
  const ManifestNames names =
      ManifestNamesOf(options.file, options.assemblyName, options.fileName);
  AssemblyIdentity identity;
  std::string problem;
  if (!AssemblyIdentityOf(options.file, names.assemblyName,
                          options.assemblyVersion, names.fileName, &identity,
                          &problem)) {
    return HarvestFailure(options.file + " " + problem);
  }
  std::vector<WrittenKey> written;
  // Each harvested key is passed to the writer under its full name, with its values unchanged.
  for (const HarvestedKey& key : keys)
    written.push_back(WrittenKey{FullName(key), key.values});
  std::string xml;
  std::u16string where;
  if (!WriteManifest(written, PathAsText(modulePath), identity, &xml, &where,
                     &problem)) {
    // WriteManifest fills in `where` and `problem` with the entry it cannot express, and Refuse
    // reports them.
    return Refuse(where, problem, "a manifest");
  }
  return WriteOut(xml);
}

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

int RunHarvest(const HarvestOptions& options) {
  // The first seven characters are compared with SameAsciiName, so "-D module=x" is refused with
  // status 2 just as "-D MODULE=x" is.
  for (const std::string& define : options.defines) {
    if (define.size() >= 7 &&
        SameAsciiName(AnsiToUtf16(define.substr(0, 7)), u"MODULE=")) {
      std::fprintf(stderr,
                   "zeprtl harvest: %%MODULE%% is --module-path, not -D\n");
      return 2;
    }
  }
  // A non-empty text means a manifest-only option was given in an unsuitable combination; this is
  // a command-line error, status 2.
  const std::string misplaced =
      ManifestOptionsProblem(options.format, options.file, options.assemblyName,
                             options.assemblyVersion, options.fileName);
  if (!misplaced.empty()) {
    std::fprintf(stderr, "zeprtl harvest: %s\n", misplaced.c_str());
    return 2;
  }
  // The file is read through the platform's UTF-16 functions.
  const std::string unnamed = UnnameablePath(options.file);
  if (!unnamed.empty()) return HarvestFailure(unnamed);
  // The loader would answer a folder as a file it may not read.
  struct stat info;
  // If stat fails, the command goes on, and the script step reports a missing file.
  if (stat(options.file.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return HarvestFailure(options.file + " is a folder, not a server file");
  const std::string modulePath = options.modulePath.empty()
                                     ? AbsolutePath(options.file)
                                     : options.modulePath;
  // Objects are destroyed in reverse order of construction, so the module is stopped before the
  // throw-away registry is destroyed.
  ThrowAwayRegistry registry;
  if (!registry.made())
    return HarvestFailure("cannot make a folder for a throw-away registry");
  StartedModule module;
  if (!module.started()) return HarvestFailure("cannot start the server core");
  std::vector<HarvestedKey> before, after;
  // The empty registry is read first so that Written can set what registration wrote apart from
  // what was already there.
  if (ReadRegistry(&before) != ERROR_SUCCESS)
    return HarvestFailure("cannot read the empty registry");
  // A failed registration ends the command with its own status, which is 2 for a bad -D and 1
  // otherwise, and nothing is printed.
  const int status = Register(options, modulePath);
  if (status != 0) return status;
  if (ReadRegistry(&after) != ERROR_SUCCESS)
    return HarvestFailure("cannot read what was registered");
  const std::vector<HarvestedKey> keys = Written(before, std::move(after));
  // The --format check admits only four words, so any value that reaches the end is "reg".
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
  // The options are shared with the callback lambda, which keeps them alive after this function
  // returns; CLI11 writes into these fields during parsing.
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
  // The manifest's three naming options are bound straight into the shared options.
  AddManifestOptions(command, &options->assemblyName, &options->assemblyVersion,
                     &options->fileName);
  command->add_flag("--windows", options->windows,
                    "reg: UTF-16LE with a byte-order mark and CRLF, as the "
                    "Windows registry editor writes (default: UTF-8, LF)");
  // The callback runs after this subcommand's options are parsed. `context` is captured by
  // reference, so it must outlive the parse.
  command->callback(
      [&context, options] { context.exitCode = RunHarvest(*options); });
}
