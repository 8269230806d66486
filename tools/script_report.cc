// The -D replacements and the reporting observer.

#include "tools/script_report.h"

#include <cstdio>

#include "registrar/script_parser.h"
#include "tools/result_text.h"

namespace {

// The line and column (1-based, in bytes) of `position` within `text`.
std::string Where(const char* text, const char* position) {
  int line = 1;
  const char* lineStart = text;
  for (const char* p = text; p < position && *p != '\0'; ++p) {
    if (*p == '\n') {
      ++line;
      lineStart = p + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " +
         std::to_string(position - lineStart + 1);
}

std::string ErrorText(LONG error) {
  return std::to_string(error) + " (" +
         ResultName(static_cast<HRESULT>(0x80070000u | (error & 0xFFFF))) + ")";
}

}  // namespace

std::u16string Widen(const std::string& text) {
  std::u16string wide(text.size() + 1, u'\0');
  int units = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0],
                                  static_cast<int>(wide.size()));
  wide.resize(units > 0 ? static_cast<size_t>(units - 1) : 0);
  return wide;
}

bool ParseDefines(const std::vector<std::string>& defines,
                  std::vector<std::pair<std::u16string, std::u16string>>* pairs) {
  for (const std::string& define : defines) {
    size_t equals = define.find('=');
    if (equals == std::string::npos || equals == 0) {
      std::fprintf(stderr, "zeprtl: -D wants NAME=VALUE, not '%s'\n", define.c_str());
      return false;
    }
    pairs->emplace_back(Widen(define.substr(0, equals)), Widen(define.substr(equals + 1)));
  }
  return true;
}

void ReportingObserver::OnFailure(ScriptErrorId id, const char* position,
                                  const char* token) {
  // Before expansion ends, positions are in the script as loaded.
  const char* text = expanded_ != nullptr ? expanded_ : loaded_;
  std::string message = std::string("error: ") + ScriptErrorName(id);
  if (text != nullptr) {
    message += " at " + Where(text, position) +
               (expanded_ != nullptr ? " of the expanded script" : " of the script");
  }
  if (token != nullptr) message += ", token '" + std::string(token) + "'";
  std::fprintf(stderr, "%s\n", message.c_str());
}

void ReportingObserver::OnPassedOver(PassedOver what, const char* name,
                                     LONG error) {
  const char* action = what == PassedOver::kValueNotWritten ? "value not written"
                       : what == PassedOver::kForcedRemovalFailed
                           ? "forced removal failed"
                           : "deletion failed";
  std::fprintf(stderr, "warning: %s: '%s': error %s\n", action, name,
               ErrorText(error).c_str());
}
