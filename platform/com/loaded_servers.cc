// The table of loaded servers, and how a load failure becomes an HRESULT.

#include "platform/com/loaded_servers.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>

#include <vector>

#include "platform/kernel.h"
#include "platform/kernel/file_descriptor.h"

namespace zeprtl::com {

namespace {

// Why `path` cannot be loaded, asked of the file system before the loader,
// whose own answer is only text. S_OK when nothing stands in the way.
HRESULT CheckServerFile(const std::string& path) {
  // A relative path would load whatever file the working directory holds.
  if (path.empty() || path[0] != '/')
    return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    // As LoadLibrary answers: a file that is not there is a missing module.
    const DWORD error = zeprtl::kernel::FileErrorFromErrno(errno);
    return HRESULT_FROM_WIN32(
        error == ERROR_ACCESS_DENIED ? error : ERROR_MOD_NOT_FOUND);
  }
  if (!S_ISREG(status.st_mode)) return HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
  // The dynamic loader trusts the file: a damaged one would crash the host.
  DWORD rc = ZeprtlCheckLoadableFile(path.c_str());
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

// Loads `path` into `server`; nothing stays loaded on failure.
HRESULT LoadServer(const std::string& path, LoadedServer* server) {
  HRESULT hr = CheckServerFile(path);
  if (FAILED(hr)) return hr;
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
  auto getClassObject =
      reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(library, "DllGetClassObject"));
  if (getClassObject == nullptr) {
    dlclose(library);
    return CO_E_ERRORINDLL;
  }
  server->library = library;
  server->getClassObject = getClassObject;
  server->canUnloadNow =
      reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(library, "DllCanUnloadNow"));
  return S_OK;
}

}  // namespace

LoadedServers& LoadedServers::Instance() {
  // Never destroyed: servers may still be released while the process exits.
  static LoadedServers* table = new LoadedServers;
  return *table;
}

HRESULT LoadedServers::Acquire(const std::string& path, LoadedServer** server) {
  *server = nullptr;
  kernel::MutexLock lock(mutex_);
  auto found = servers_.find(path);
  if (found == servers_.end()) {
    LoadedServer loaded;
    HRESULT hr = LoadServer(path, &loaded);
    if (FAILED(hr)) return hr;
    try {
      found = servers_.emplace(path, loaded).first;
    } catch (...) {
      dlclose(loaded.library);
      throw;
    }
  }
  ++found->second.activeCalls;
  *server = &found->second;
  return S_OK;
}

void LoadedServers::Release(LoadedServer* server) {
  kernel::MutexLock lock(mutex_);
  --server->activeCalls;
}

void LoadedServers::FreeUnused() {
  std::vector<void*> unloaded;
  {
    kernel::MutexLock lock(mutex_);
    unloaded.reserve(servers_.size());
    for (auto it = servers_.begin(); it != servers_.end();) {
      const LoadedServer& server = it->second;
      if (server.activeCalls != 0 || server.canUnloadNow == nullptr ||
          server.canUnloadNow() != S_OK) {
        ++it;
        continue;
      }
      unloaded.push_back(server.library);
      it = servers_.erase(it);
    }
  }
  // Outside the lock: a server's unload code may use the platform freely.
  for (void* library : unloaded) dlclose(library);
}

}  // namespace zeprtl::com
