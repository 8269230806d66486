// What the tool tells about a run of the script engine, shared by the
// commands that run scripts (`script`, `harvest`): the -D replacements read
// from the command line, and an observer that names, on standard error, the
// condition, line and column where a script failed and what the walk passed
// over.
// Thread safety: an observer belongs to the one run it watches.

#ifndef ZEPRTL_TOOLS_SCRIPT_SCRIPT_REPORT_H_
#define ZEPRTL_TOOLS_SCRIPT_SCRIPT_REPORT_H_

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "registrar/script_observer.h"

// Splits each -D NAME=VALUE into its name and value; false (after a message
// on standard error) for a malformed one.
bool ParseDefines(
    const std::vector<std::string>& defines,
    std::vector<std::pair<std::u16string, std::u16string>>* pairs);

// "line L, column C" (1-based, C in bytes) of `position` within `text`. A
// line ends at LF, at CR LF and at a CR alone, as editors count them.
std::string ScriptPlace(const char* text, const char* position);

// Reports what the walk does, on standard error: "error: CONDITION at line
// L, column C of the [expanded] script, token 'T'" for the failure, with
// ": registry error E (NAME)" when the registry caused it, and one
// "warning:" line for each operation passed over.
class ReportingObserver final : public ScriptObserver {
 public:
  // With `hold`, the lines are kept until TellHeld prints them: a caller
  // whose registry turned out unusable names that problem alone.
  explicit ReportingObserver(bool hold = false) : hold_(hold) {}

  void OnLoaded(const char* text) override { loaded_ = text; }
  void OnExpanded(const char* text) override { expanded_ = text; }
  void OnFailure(ScriptErrorId id, const char* position,
                 const char* token) override;
  void OnPassedOver(PassedOver what, const char* name, LONG error) override;
  void OnRegistryError(LONG error) override { registryError_ = error; }

  // Prints the lines held so far, in order, and forgets them.
  void TellHeld();

 private:
  // Prints `line` on standard error, or holds it.
  void Tell(const std::string& line);

  const bool hold_;
  std::vector<std::string> held_;
  // The texts the walk reads, valid while it runs; positions of a failure
  // point into the expanded one once there is one, else the loaded one.
  const char* loaded_ = nullptr;
  const char* expanded_ = nullptr;
  // The registry's error behind the failure about to be told, if any.
  LONG registryError_ = ERROR_SUCCESS;
};

#endif  // ZEPRTL_TOOLS_SCRIPT_SCRIPT_REPORT_H_
