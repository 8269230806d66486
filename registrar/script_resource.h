// Running a registry script stored in the server's own resources: the map of
// replacements (the server's path under "Module"), the data-file load of the
// server's file, and the walk in the direction asked for.
//
// Thread safety: none of its own; everything belongs to the one call.

#ifndef ZEPRTL_REGISTRAR_SCRIPT_RESOURCE_H_
#define ZEPRTL_REGISTRAR_SCRIPT_RESOURCE_H_

#include "platform/platform.h"

class ReplacementMap;
class ScriptObserver;

// Applies "REGISTRY" resource `resourceId` of the server's file, registering
// or unregistering, with %MODULE% standing for the server's path, telling
// the observer a host lent this thread, if any, what the walk does. S_OK; the
// walk's failure; the platform error of reading the path (cut short: the
// path is not used) or of loading the resource, as an HRESULT.
[[nodiscard]] HRESULT ApplyRegistryScript(WORD resourceId, BOOL registering);

// Loads "REGISTRY" resource `resourceId` of the file `modulePath` as data
// and walks it with `map`, telling `observer` (may be null) what the walk
// does. S_OK; the walk's failure; the load's platform error as an HRESULT
// (E_FAIL when the platform set none).
[[nodiscard]] HRESULT RunScriptResource(ReplacementMap& map,
                                        const WCHAR* modulePath,
                                        WORD resourceId, BOOL registering,
                                        ScriptObserver* observer = nullptr);

#endif  // ZEPRTL_REGISTRAR_SCRIPT_RESOURCE_H_
