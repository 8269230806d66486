// An observer of script runs, for diagnostics. The zeprtl tool attaches one
// to say why a script failed and what the walk passed over silently; the
// server attaches only one that a host lent its thread through the
// platform. Observing changes nothing in the engine's behaviour or results.

#ifndef ZEPRTL_REGISTRAR_SCRIPT_OBSERVER_H_
#define ZEPRTL_REGISTRAR_SCRIPT_OBSERVER_H_

#include "platform/platform.h"
#include "registrar/script_error.h"

// What the walk does not report as a failure.
enum class PassedOver {
  kValueNotWritten,  // a value write that failed (key opened for reading)
  kForcedRemovalFailed,
  kDeletionFailed,   // a key or value deletion that failed
  kKeyOnlyReadable,  // unregistering: a key that may only be read, and so
                     // is left with everything beneath it
};

class ScriptObserver {
 public:
  // The script text as loaded, before its markers are expanded: failures
  // of the expansion point into it.
  virtual void OnLoaded(const char* text) { (void)text; }
  // The expanded text that the walk is about to read.
  virtual void OnExpanded(const char* text) = 0;
  // The run stopped with `id`, the cursor at `position`, reading `token`
  // (null when there was none).
  virtual void OnFailure(ScriptErrorId id, const char* position,
                         const char* token) = 0;
  // The walk went on past a failed operation on `name` (a key or value).
  virtual void OnPassedOver(PassedOver what, const char* name, LONG error) = 0;
  // The registry's error behind the failure told next through OnFailure,
  // for a failure that has one (a key neither opened nor created, a key
  // that could not be released).
  virtual void OnRegistryError(LONG error) { (void)error; }

 protected:
  ~ScriptObserver() = default;
};

// The layout of ScriptObserver as lent through the platform; raised with
// every change to the class, so that a server never calls an observer of a
// host built with another.
constexpr DWORD kScriptObserverVersion = 1;

// The observer a host lent the calling thread, or null. On Windows no host
// lends one.
inline ScriptObserver* LentScriptObserver() {
#if defined(_WIN32)
  return nullptr;
#else
  return static_cast<ScriptObserver*>(
      ZeprtlLentScriptObserver(kScriptObserverVersion));
#endif
}

#endif  // ZEPRTL_REGISTRAR_SCRIPT_OBSERVER_H_
