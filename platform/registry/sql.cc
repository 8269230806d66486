// The registry's statement wrapper and name and time encodings.

#include "platform/registry/sql.h"

#include <time.h>

#include <sqlite3.h>

#include "platform/kernel/case_fold.h"

namespace zeprtl {
namespace registry {

using kernel::FoldCaseUnit;

std::vector<BYTE> FoldedName(const std::u16string& name) {
  std::vector<BYTE> folded;
  // Each unit becomes two bytes, high byte first, so a name of n units gives exactly 2n bytes and
  // an empty name an empty blob; a folded unit 0x00E9 is stored as 0x00 then 0xE9.
  folded.reserve(name.size() * 2);
  for (char16_t unit : name) {
    char16_t upper = FoldCaseUnit(unit);
    folded.push_back(static_cast<BYTE>(upper >> 8));
    folded.push_back(static_cast<BYTE>(upper & 0xFF));
  }
  return folded;
}

namespace {

// Strict UTF-8 to UTF-16: false for bytes that are not UTF-8 (overlong
// forms, surrogates, values past U+10FFFF, cut sequences).
bool DecodeUtf8(const unsigned char* text, size_t bytes, std::u16string* out) {
  out->clear();
  size_t i = 0;
  while (i < bytes) {
    const unsigned char lead = text[i];
    // A byte below 0x80 is a whole ASCII character and becomes one unit unchanged.
    if (lead < 0x80) {
      out->push_back(lead);
      ++i;
      continue;
    }
    size_t extra = 0;
    uint32_t least = 0;
    uint32_t c = 0;
    // Leads 0xC0 and 0xC1 could only begin overlong two-byte forms, 0x80 to 0xBF are continuation
    // bytes, and leads from 0xF5 up would exceed U+10FFFF, so all of these fall to the final
    // branch and fail.
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      // `least` is the smallest code point this length may encode; checking it after decoding
      // rejects overlong forms, such as E0 80 80 decoding to 0, which is below 0x800.
      least = 0x80;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      least = 0x800;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      least = 0x10000;
      c = lead & 0x07;
    } else {
      return false;
    }
    // The lead plus `extra` continuation bytes must remain: with 2 bytes left and extra 2, 2 <= 2
    // marks a cut sequence.
    if (bytes - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      // Each continuation byte must have the form 10xxxxxx and adds its six low bits to the code
      // point.
      if ((text[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (text[i + k] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
    // gives 0xD800|0x3D = 0xD83D and 0xDC00|0x200 = 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

// A 32-bit time_t ends in January 2038, where clock_gettime fails.
static_assert(sizeof(time_t) == 8, "the platform is built with 64-bit times");

int64_t FileTimeNow() {
  constexpr int64_t kUnixEpoch = 116444736000000000;  // 1970 in FILETIME units
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Whole seconds count 10,000,000 units each, and nanoseconds are divided by 100: tv_sec 1 with
  // tv_nsec 500 gives the epoch plus 10,000,005.
  return kUnixEpoch + static_cast<int64_t>(now.tv_sec) * 10000000 +
         now.tv_nsec / 100;
}

// The unused int only separates this constructor from the template one. A failed borrow leaves
// `statement_` null and its code in `status_`, which every later call then sees.
Statement::Statement(Store* store, const char* sql, int)
    : store_(store), sql_(sql) {
  status_ = store->Borrow(sql, &statement_);
}

// Only a statement actually lent is handed back; a failed preparation leaves nothing to return.
Statement::~Statement() {
  if (statement_ != nullptr) store_->GiveBack(sql_, statement_);
}

void Statement::BindInt(int index, int64_t value) {
  // Binds do nothing once `status_` holds a failure, so the first failure is kept for Step and
  // Error to report.
  if (status_ == SQLITE_OK) {
    status_ = sqlite3_bind_int64(statement_, index, value);
  }
}

void Statement::BindText(int index, const std::u16string& text) {
  if (status_ == SQLITE_OK) {
    // The length is in bytes, two per UTF-16 unit, and SQLITE_TRANSIENT makes SQLite copy the
    // text, so the caller's string need not outlive the call.
    status_ = sqlite3_bind_text16(statement_, index, text.data(),
                                  static_cast<int>(text.size() * 2),
                                  SQLITE_TRANSIENT);
  }
}

void Statement::BindText(int index, const char* utf8) {
  if (status_ == SQLITE_OK) {
    status_ = sqlite3_bind_text(statement_, index, utf8, -1, SQLITE_TRANSIENT);
  }
}

void Statement::BindBlob(int index, const std::vector<BYTE>& bytes) {
  if (status_ != SQLITE_OK) return;
  // A null pointer would bind NULL; an empty blob is a zero-length blob.
  status_ = bytes.empty() ? sqlite3_bind_zeroblob(statement_, index, 0)
                          : sqlite3_bind_blob(statement_, index, bytes.data(),
                                              static_cast<int>(bytes.size()),
                                              SQLITE_TRANSIENT);
}

int Statement::Step() {
  // After SQLITE_DONE or a failure the statement is not stepped again, and the stored code is
  // returned instead.
  if (status_ != SQLITE_OK && status_ != SQLITE_ROW) return status_;
  status_ = sqlite3_step(statement_);
  return status_;
}

DWORD Statement::Error() {
  // A successful code here means the caller received rows it did not expect, and this is reported
  // as a corrupt registry.
  if (status_ == SQLITE_OK || status_ == SQLITE_ROW || status_ == SQLITE_DONE) {
    return store_->Problem(ERROR_REGISTRY_CORRUPT,
                           "registry database " + store_->Path() +
                               " returned an unexpected result");
  }
  return store_->Fail(status_);
}

int64_t Statement::Int(int column) {
  return sqlite3_column_int64(statement_, column);
}

std::string Statement::Text(int column) {
  const unsigned char* text = sqlite3_column_text(statement_, column);
  // A NULL column yields an empty string. The byte count is read after sqlite3_column_text so that
  // it measures the UTF-8 form.
  if (text == nullptr) return std::string();
  return std::string(
      reinterpret_cast<const char*>(text),
      static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

std::u16string Statement::Text16(int column) {
  const unsigned char* utf8 = sqlite3_column_text(statement_, column);
  std::u16string decoded;
  // The stored UTF-8 is decoded exactly first; SQLite's UTF-16 conversion is used only when the
  // bytes are not valid UTF-8.
  if (utf8 != nullptr &&
      DecodeUtf8(utf8,
                 static_cast<size_t>(sqlite3_column_bytes(statement_, column)),
                 &decoded)) {
    return decoded;
  }
  const void* text = sqlite3_column_text16(statement_, column);
  if (text == nullptr) return std::u16string();
  return std::u16string(
      static_cast<const char16_t*>(text),
      static_cast<size_t>(sqlite3_column_bytes16(statement_, column)) / 2);
}

std::vector<BYTE> Statement::Blob(int column) {
  const BYTE* data =
      static_cast<const BYTE*>(sqlite3_column_blob(statement_, column));
  size_t size = static_cast<size_t>(sqlite3_column_bytes(statement_, column));
  // A zero-length blob also comes back as a null pointer, so it yields an empty vector, just as
  // NULL does.
  if (data == nullptr) return std::vector<BYTE>();
  return std::vector<BYTE>(data, data + size);
}

}  // namespace registry
}  // namespace zeprtl
