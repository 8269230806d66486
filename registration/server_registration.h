// Registering and unregistering the server: every class's script, the type
// library, and the ProductInfoCLSID key by which hosts find the product.
//
// Thread safety: none of its own; runs on the caller's thread, no lock.

#ifndef ZEPRTL_REGISTRATION_SERVER_REGISTRATION_H_
#define ZEPRTL_REGISTRATION_SERVER_REGISTRATION_H_

#include "module/server_module.h"
#include "platform/platform.h"

// What DllRegisterServer does: the classes, then ProductInfoCLSID whatever
// came before. The classes' failure; else the ProductInfoCLSID write's
// failure; else S_OK (or the type library's success code).
[[nodiscard]] HRESULT RegisterServer(ServerModule* module);

// What DllUnregisterServer does: every class's script in the unregister
// direction. Always S_OK; the type library stays registered.
[[nodiscard]] HRESULT UnregisterServer(ServerModule* module);

// Registers every row whose DescribeClass returns null, then the type
// library. The first failing row's result, or the type library's.
// E_INVALIDARG for a null module.
[[nodiscard]] HRESULT RegisterClasses(ServerModule* module);

// Unregisters every row whose DescribeClass returns null, whatever each
// gives. S_OK; E_INVALIDARG for a null module.
[[nodiscard]] HRESULT UnregisterClasses(ServerModule* module);

// Writes HKEY_CLASSES_ROOT\CLSID\{clsid}\ProductInfoCLSID with the text of
// `productClass` as default value. TRUE when written; FALSE with the
// registry's error as the last error.
[[nodiscard]] BOOL WriteProductInfoKey(REFCLSID clsid, REFCLSID productClass);

// The ProductInfoCLSID key of this server: beneath the class key of ZepProd,
// naming ZepProd. What RegisterServer writes after the classes.
[[nodiscard]] BOOL WriteServerProductInfoKey();

#endif  // ZEPRTL_REGISTRATION_SERVER_REGISTRATION_H_
