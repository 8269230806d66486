// The registry's own problem, for every command that touches the registry.
// The platform keeps a one-line description of the last failure of the
// registry database itself (it could not be created, opened or read, is not
// a registry or is damaged, stayed busy); a server or a platform service
// built on the registry often answers such a failure with a result of its
// own (DISP_E_EXCEPTION, TYPE_E_REGISTRYACCESS, "not found", even S_OK), so
// each command asks here whether the registry could be used at all.
// Thread safety: call from the command's thread, after its registry calls.

#ifndef ZEPRTL_TOOLS_COMMON_REGISTRY_PROBLEM_H_
#define ZEPRTL_TOOLS_COMMON_REGISTRY_PROBLEM_H_

#include <string>

// The problem the registry met during this run, or "" when it met none.
std::string RegistryProblem();

// When the registry met a problem during this run, prints it on standard
// error as one line, "zeprtl: PROBLEM", and returns true; else prints
// nothing and returns false. A command that gets true has failed (status 1),
// whatever its own result said.
bool ReportRegistryProblem();

// Ends a command that changes the registry: makes every call it completed
// durable on disk (RegFlushKey), so that a finished command survives a power
// loss too. Returns `status`; a command that succeeded but whose changes
// could not be flushed gets 1, with one line on standard error saying that
// they are committed but may not be on disk yet.
int FlushRegistry(int status);

#endif  // ZEPRTL_TOOLS_COMMON_REGISTRY_PROBLEM_H_
