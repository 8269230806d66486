// The process-wide table of loaded in-process servers: each server file is
// loaded once (by its path as registered), with its two exports looked up
// then, and unloaded only when it answers DllCanUnloadNow with S_OK while no
// activation is using it.
//
// Thread safety: one mutex guards the table. Loading a file and asking a
// server DllCanUnloadNow happen with it held; calls of DllGetClassObject do
// not (an activation pins the entry instead), and files are closed after the
// lock is given up.

#ifndef ZEPRTL_PLATFORM_COM_LOADED_SERVERS_H_
#define ZEPRTL_PLATFORM_COM_LOADED_SERVERS_H_

#include <map>
#include <string>

#include "platform/com.h"
#include "platform/kernel/mutex.h"

namespace zeprtl::com {

// One loaded server file.
struct LoadedServer {
  void* library = nullptr;                      // from dlopen; closed on unload
  LPFNGETCLASSOBJECT getClassObject = nullptr;  // never null
  LPFNCANUNLOADNOW canUnloadNow = nullptr;      // null: never unloaded
  int activeCalls = 0;  // activations between Acquire and Release
};

class LoadedServers {
 public:
  // The one table of the process.
  static LoadedServers& Instance();

  // The server at `path`, loaded now unless it already is, and pinned for
  // the caller: it is not unloaded until Release(server). S_OK with *server
  // set; else HRESULT_FROM_WIN32 of ERROR_BAD_PATHNAME, ERROR_MOD_NOT_FOUND,
  // ERROR_ACCESS_DENIED or ERROR_BAD_EXE_FORMAT, or CO_E_ERRORINDLL, with
  // nothing added to the table. Throws std::bad_alloc.
  HRESULT Acquire(const std::string& path, LoadedServer** server);
  // Unpins a server of Acquire.
  void Release(LoadedServer* server);
  // Unloads every unpinned server whose DllCanUnloadNow answers S_OK.
  void FreeUnused();

 private:
  LoadedServers() = default;

  kernel::Mutex mutex_;
  // By path; std::map keeps an entry's address while others come and go.
  std::map<std::string, LoadedServer> servers_ ZEPRTL_GUARDED_BY(mutex_);
};

}  // namespace zeprtl::com

#endif  // ZEPRTL_PLATFORM_COM_LOADED_SERVERS_H_
