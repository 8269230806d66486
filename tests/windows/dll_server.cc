// The loaded server DLL and its exports.

#include "tests/windows/dll_server.h"

#include <memory>

#include "tests/windows/interface_bridge.h"
#include "tests/windows/pe_module.h"
#include "tests/windows/shims.h"
#include "tests/windows/thread_block.h"

namespace zeprtl::pe {

namespace {

// Windows passes REFCLSID and REFIID as pointers, so this export takes the addresses that
// DllServerGetClassObject forms from its references.
typedef HRESULT(ZEPRTL_PE_SYSTEM* GetClassObjectExport)(const CLSID*,
                                                        const IID*, void**);
typedef HRESULT(ZEPRTL_PE_SYSTEM* PlainExport)();

// The one loaded DLL; resetting it detaches and unmaps the module, which is all UnloadDllServer
// does.
std::unique_ptr<PeModule> server;
GetClassObjectExport getClassObject = nullptr;
PlainExport canUnloadNow = nullptr;
PlainExport registerServer = nullptr;
PlainExport unregisterServer = nullptr;

}  // namespace

// The four slots are filled in order; the first export that is not found drops the module and
// returns the reason Export wrote into `why`.
std::string LoadDllServer(const char* path) {
  std::string why = PeModule::Load(path, false, &server);
  if (!why.empty()) return why;
  struct Wanted {
    const char* name;
    void** slot;
  };
  const Wanted wanted[] = {
      {"DllGetClassObject", reinterpret_cast<void**>(&getClassObject)},
      {"DllCanUnloadNow", reinterpret_cast<void**>(&canUnloadNow)},
      {"DllRegisterServer", reinterpret_cast<void**>(&registerServer)},
      {"DllUnregisterServer", reinterpret_cast<void**>(&unregisterServer)}};
  for (const Wanted& entry : wanted) {
    *entry.slot = server->Export(entry.name, &why);
    if (*entry.slot == nullptr) {
      server.reset();
      return why;
    }
  }
  return "";
}

void UnloadDllServer() { server.reset(); }

// DLL code runs only after EnterThreadBlock. The object the DLL hands back is a Windows object, so
// it is replaced by a POSIX view whose method table follows the face that the IID names.
HRESULT DllServerGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  EnterThreadBlock();
  const HRESULT result = getClassObject(&clsid, &iid, out);
  if (SUCCEEDED(result) && out != nullptr) *out = PosixView(*out, FaceOf(iid));
  return result;
}

HRESULT DllServerCanUnloadNow() {
  EnterThreadBlock();
  return canUnloadNow();
}

HRESULT DllServerRegisterServer() {
  EnterThreadBlock();
  return registerServer();
}

HRESULT DllServerUnregisterServer() {
  EnterThreadBlock();
  return unregisterServer();
}

}  // namespace zeprtl::pe
