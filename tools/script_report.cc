// The -D replacements and the reporting observer.

#include "tools/script_report.h"

#include <cstdio>
#include <utility>

#include "registrar/script_parser.h"
#include "tools/input_text.h"
#include "tools/result_text.h"
#include "tools/unicode.h"

namespace {

// A registry error code with its name, "5 (ERROR_ACCESS_DENIED)".
std::string ErrorText(LONG error) {
  // A code with no known name (an empty string) is shown by its number alone.
  const char* name = Win32ErrorName(error);
  return std::to_string(error) +
         (*name == '\0' ? "" : " (" + std::string(name) + ")");
}

}  // namespace

std::string ScriptPlace(const char* text, const char* position) {
  int line = 1;
  const char* lineStart = text;
  for (const char* p = text; p < position && *p != '\0'; ++p) {
    // A CR counts only when no LF follows it, so CR LF ends one line, not two.
    if (*p == '\n' || (*p == '\r' && p[1] != '\n')) {
      ++line;
      lineStart = p + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " +
         std::to_string(position - lineStart + 1);
}

bool ParseDefines(
    const std::vector<std::string>& defines,
    std::vector<std::pair<std::u16string, std::u16string>>* pairs) {
  for (const std::string& define : defines) {
    // The split is at the first '=', so "A=b=c" gives name "A" and value "b=c"; an empty value
    // such as "X=" is accepted.
    size_t equals = define.find('=');
    if (equals == std::string::npos || equals == 0) {
      std::fprintf(stderr, "zeprtl: -D wants NAME=VALUE, not '%s'\n",
                   Printable(define).c_str());
      return false;
    }
    // Read as the script they go into is: in the ANSI code page.
    std::u16string name, value;
    if (!AnsiToUtf16Exactly(define.substr(0, equals), &name) ||
        !AnsiToUtf16Exactly(define.substr(equals + 1), &value)) {
      std::fprintf(stderr,
                   "zeprtl: -D %s: no text in the ANSI code page %u "
                   "(ZEPRTL_ACP), in which it is read\n",
                   Printable(define).c_str(), static_cast<unsigned>(GetACP()));
      return false;
    }
    pairs->emplace_back(std::move(name), std::move(value));
  }
  return true;
}

void ReportingObserver::OnFailure(ScriptErrorId id, const char* position,
                                  const char* token) {
  // Before expansion ends, positions are in the script as loaded.
  const char* text = expanded_ != nullptr ? expanded_ : loaded_;
  std::string message = std::string("error: ") + ScriptErrorName(id);
  if (text != nullptr) {
    message +=
        " at " + ScriptPlace(text, position) +
        (expanded_ != nullptr ? " of the expanded script" : " of the script");
  }
  if (token != nullptr) message += ", token '" + std::string(token) + "'";
  if (registryError_ != ERROR_SUCCESS)
    message += ": registry error " + ErrorText(registryError_);
  // The error is cleared after each failure so that a later failure, not caused by the registry,
  // does not repeat it.
  registryError_ = ERROR_SUCCESS;
  Tell(Printable(message));
}

void ReportingObserver::OnPassedOver(PassedOver what, const char* name,
                                     LONG error) {
  if (what == PassedOver::kKeyOnlyReadable) {
    Tell("warning: skipped: '" + Printable(name) + "' may only be read");
    return;
  }
  // Any kind of passed-over operation not named here is told as a failed deletion.
  const char* action =
      what == PassedOver::kValueNotWritten       ? "value not written"
      : what == PassedOver::kForcedRemovalFailed ? "forced removal failed"
                                                 : "deletion failed";
  Tell(std::string("warning: ") + action + ": '" + Printable(name) +
       "': error " + ErrorText(error));
}

void ReportingObserver::Tell(const std::string& line) {
  if (hold_) {
    held_.push_back(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

void ReportingObserver::TellHeld() {
  for (const std::string& line : held_)
    std::fprintf(stderr, "%s\n", line.c_str());
  // The lines are forgotten once printed, so a second call prints nothing again.
  held_.clear();
}
