// The server DLL loaded by the tests' loader, with its four exports in the
// POSIX convention: a test calls them as it calls the .so's, and the objects
// they give are POSIX views of the DLL's (interface_bridge.h). One DLL is
// loaded at a time.
// Thread safety: load and unload from one thread, while no export runs.

#ifndef ZEPRTL_TESTS_WINDOWS_DLL_SERVER_H_
#define ZEPRTL_TESTS_WINDOWS_DLL_SERVER_H_

#include <string>

#include "platform/platform.h"

namespace zeprtl::pe {

// Loads the DLL at `path` and finds its exports. Empty on success; else why.
std::string LoadDllServer(const char* path);
// Detaches and unmaps the loaded DLL.
void UnloadDllServer();

HRESULT DllServerGetClassObject(REFCLSID clsid, REFIID iid, void** out);
HRESULT DllServerCanUnloadNow();
HRESULT DllServerRegisterServer();
HRESULT DllServerUnregisterServer();

}  // namespace zeprtl::pe

#endif  // ZEPRTL_TESTS_WINDOWS_DLL_SERVER_H_
