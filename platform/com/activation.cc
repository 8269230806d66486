// CoGetClassObject, CoCreateInstance and CoFreeUnusedLibraries: from a class
// identifier to its registered in-process server, its class object and an
// instance.

#include <new>
#include <string>

#include "platform/com.h"
#include "platform/com/apartment.h"
#include "platform/com/class_keys.h"
#include "platform/com/guid_text.h"
#include "platform/com/loaded_servers.h"
#include "platform/kernel/boundary.h"

namespace {

using zeprtl::com::LoadedServer;
using zeprtl::com::LoadedServers;

// The registered server path of `clsid`: S_OK with *path set, or
// REGDB_E_CLASSNOTREG / REGDB_E_READREGDB. Throws std::bad_alloc.
HRESULT FindServerPath(REFCLSID clsid, std::string* path) {
  const std::string key =
      "CLSID\\" + zeprtl::com::GuidText(clsid) + "\\InprocServer32";
  const LONG rc = zeprtl::com::ReadClassesDefault(key, path);
  if (rc == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (rc != ERROR_SUCCESS) return REGDB_E_READREGDB;
  if (path->empty()) return REGDB_E_CLASSNOTREG;
  return S_OK;
}

// Unpins a server when the activation is done with it.
class PinnedServer {
 public:
  PinnedServer() = default;
  ~PinnedServer() {
    if (server_ != nullptr) LoadedServers::Instance().Release(server_);
  }
  PinnedServer(const PinnedServer&) = delete;
  PinnedServer& operator=(const PinnedServer&) = delete;
  LoadedServer** Out() { return &server_; }
  LoadedServer* operator->() const { return server_; }

 private:
  LoadedServer* server_ = nullptr;
};

HRESULT GetClassObject(REFCLSID clsid, DWORD context, REFIID iid, LPVOID* out) {
  if (!zeprtl::com::ThreadIsInitialized()) return CO_E_NOTINITIALIZED;
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  std::string path;
  HRESULT hr = FindServerPath(clsid, &path);
  if (FAILED(hr)) return hr;
  PinnedServer server;
  hr = LoadedServers::Instance().Acquire(path, server.Out());
  if (FAILED(hr)) return hr;
  // The pin keeps the file loaded while its code runs; once the class object
  // is handed out, the server's own lock count does.
  return server->getClassObject(clsid, iid, out);
}

}  // namespace

HRESULT STDAPICALLTYPE CoGetClassObject(REFCLSID clsid, DWORD context,
                                        COSERVERINFO* /*serverInfo*/,
                                        REFIID iid, LPVOID* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  const HRESULT hr = zeprtl::kernel::CatchOutOfMemory(
      E_OUTOFMEMORY, [&] { return GetClassObject(clsid, context, iid, out); });
  // A server that answers a failure is not trusted to have left *out alone.
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

HRESULT STDAPICALLTYPE CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer,
                                        DWORD context, REFIID iid,
                                        LPVOID* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  void* object = nullptr;
  HRESULT hr =
      CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, &object);
  if (FAILED(hr)) return hr;
  auto* factory = static_cast<IClassFactory*>(object);
  hr = factory->CreateInstance(outer, iid, out);
  factory->Release();
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

void STDAPICALLTYPE CoFreeUnusedLibraries() {
  try {
    LoadedServers::Instance().FreeUnused();
  } catch (const std::bad_alloc&) {
    // Nothing was unloaded; the next call tries again.
  }
}
