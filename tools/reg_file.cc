// Reading and writing .reg files.
//
// Divisions: root keys; decoding the text; parsing lines; writing.

#include "tools/reg_file.h"

#include <stdio.h>

#include <cstdint>
#include <cstdlib>

#include "platform/kernel/coding.h"
#include "tools/unicode.h"

namespace {

// ---------------------------------------------------------------------------
// Root keys
// ---------------------------------------------------------------------------

struct RootName {
  const char16_t* shortName;
  RegRoot root;
};

const RootName kRootNames[] = {
    {u"HKCR", {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT"}},
    {u"HKCU", {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER"}},
    {u"HKLM", {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE"}},
    {u"HKU", {HKEY_USERS, u"HKEY_USERS"}},
    {u"HKCC", {HKEY_CURRENT_CONFIG, u"HKEY_CURRENT_CONFIG"}},
    {u"HKPD", {HKEY_PERFORMANCE_DATA, u"HKEY_PERFORMANCE_DATA"}},
    {u"HKDD", {HKEY_DYN_DATA, u"HKEY_DYN_DATA"}},
};

char16_t AsciiUpper(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

bool SameAsciiName(const std::u16string& a, const char16_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != u'\0'; ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return i == a.size() && b[i] == u'\0';
}

// ---------------------------------------------------------------------------
// Decoding the text
// ---------------------------------------------------------------------------

// How a file's text is encoded: by byte-order mark, else UTF-8 when every
// line is valid UTF-8, else the ANSI code page.
enum class Encoding { kUtf16, kUtf8, kAnsi };

// A long line is read in pieces of at most this many bytes, so that hex data
// is decoded as it is read; the head of any value line fits in the first
// piece (a value name of 16383 characters, escaped, takes at most 64 KiB and
// a few bytes).
constexpr size_t kPieceBytes = size_t{128} << 10;

// A file's lines, read one at a time: the text between line feeds. A file of
// N line feeds has N + 1 lines, the last one possibly empty. A line comes in
// pieces of its bytes as they are in the file (UTF-16 as its pairs of bytes),
// at most kPieceBytes each, so that nothing holds more of a line than its
// reader keeps.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Finds the encoding and stands before the first line. False with
  // `error` set when the file cannot be read as any of them.
  bool Start(std::string* error);
  // The next piece of a line, the first of the next line once the last one
  // ended; *ended tells whether the line ends with it (its line feed left
  // out). False past the last line, or with `error` set for a read error.
  bool NextPiece(std::string* bytes, bool* ended, std::string* error);
  // Decodes a whole line's bytes, one trailing carriage return dropped.
  // False with `error` set for invalid UTF-8 after a UTF-8 mark.
  bool Decode(const std::string& bytes, std::u16string* line,
              std::string* error) const;
  // A piece's bytes, each as the unit of the same number (UTF-16: the units
  // of its pairs): the form in which text that must be ASCII is checked
  // without a cut character ever mattering.
  void Widen(const std::string& bytes, std::u16string* units) const;
  // How many bytes the current line holds after what NextPiece returned, its
  // line feed left out; past `limit`, limit + 1. Reads them, then stands
  // where it stood.
  size_t BytesLeftInLine(size_t limit);
  // The bytes of the file that hold one unit of Widen's result.
  size_t unitBytes() const { return encoding_ == Encoding::kUtf16 ? 2 : 1; }
  // The number of the line whose first piece NextPiece returned last, from 1.
  int number() const { return number_; }
  // How many of that line's bytes NextPiece has returned.
  size_t lineBytes() const { return lineBytes_; }

 private:
  bool AllUtf8();

  std::FILE* const file_;
  Encoding encoding_ = Encoding::kAnsi;
  bool lineOpen_ = false;        // a piece of a line was read, not its end
  bool lastEndedInFeed_ = true;  // so an empty file has one empty line
  int number_ = 0;
  size_t lineBytes_ = 0;
};

// The UTF-16 forms that a file's first `got` bytes `mark` show and that are
// not read, named; null for any other start. Every .reg file begins with
// text in ASCII, so a NUL byte beside another byte there is the other half
// of a UTF-16 unit.
const char* UnreadUtf16(const unsigned char* mark, size_t got) {
  if (got < 2) return nullptr;
  if (mark[0] == 0xFE && mark[1] == 0xFF) return "UTF-16 big-endian text";
  if (mark[0] == 0 && mark[1] != 0)
    return "UTF-16 big-endian text without a byte-order mark";
  if (mark[0] != 0 && mark[1] == 0)
    return "UTF-16 little-endian text without a byte-order mark";
  return nullptr;
}

bool LineReader::Start(std::string* error) {
  if (std::fseek(file_, 0, SEEK_END) != 0) {
    *error = "cannot read the file";
    return false;
  }
  const long size = std::ftell(file_);
  std::rewind(file_);
  unsigned char mark[3] = {};
  const size_t got = std::fread(mark, 1, sizeof(mark), file_);
  if (got >= 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
    if (size % 2 != 0) {
      *error = "line 1: UTF-16 file with an odd number of bytes";
      return false;
    }
    encoding_ = Encoding::kUtf16;
    return std::fseek(file_, 2, SEEK_SET) == 0;
  }
  const char* unread = UnreadUtf16(mark, got);
  if (unread != nullptr) {
    *error = std::string("line 1: ") + unread +
             ", which is not read (save the file as UTF-16 little-endian "
             "with its byte-order mark, or as UTF-8)";
    return false;
  }
  if (got == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
    encoding_ = Encoding::kUtf8;
    return true;
  }
  std::rewind(file_);
  encoding_ = AllUtf8() ? Encoding::kUtf8 : Encoding::kAnsi;
  std::rewind(file_);
  return true;
}

// The length of `bytes` without a UTF-8 sequence cut short at its end.
size_t WholeUtf8Prefix(const std::string& bytes) {
  const size_t end = bytes.size();
  for (size_t start = end; start > 0 && end - start < 4;) {
    const unsigned char b = static_cast<unsigned char>(bytes[--start]);
    if ((b & 0xC0) == 0x80) continue;
    const size_t length = (b & 0xE0) == 0xC0   ? 2
                          : (b & 0xF0) == 0xE0 ? 3
                          : (b & 0xF8) == 0xF0 ? 4
                                               : 1;
    return end - start < length ? start : end;
  }
  return end;
}

// A line feed is never part of a UTF-8 sequence, so the file is valid UTF-8
// exactly when each of its lines is; it is checked in blocks, whatever its
// lines' lengths.
bool LineReader::AllUtf8() {
  std::string bytes;
  std::u16string ignored;
  char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof(block), file_)) > 0) {
    bytes.append(block, got);
    const size_t whole = WholeUtf8Prefix(bytes);
    if (!Utf8ToUtf16(bytes.substr(0, whole), &ignored)) return false;
    bytes.erase(0, whole);
  }
  return bytes.empty();
}

bool LineReader::NextPiece(std::string* bytes, bool* ended,
                           std::string* error) {
  bytes->clear();
  bool feed = false;
  bool end = false;
  while (bytes->size() < kPieceBytes) {
    const int low = getc_unlocked(file_);
    const int high = encoding_ == Encoding::kUtf16 && low != EOF
                         ? getc_unlocked(file_)
                         : 0;  // the size was checked to be even
    end = low == EOF || high == EOF;
    feed = low == '\n' && high == 0;
    if (end || feed) break;
    bytes->push_back(static_cast<char>(low));
    if (encoding_ == Encoding::kUtf16)
      bytes->push_back(static_cast<char>(high));
  }
  if (std::ferror(file_)) {
    *error = "cannot read line " + std::to_string(number_ + 1);
    return false;
  }
  *ended = feed || end;
  if (!lineOpen_) {
    if (bytes->empty() && end && !lastEndedInFeed_) return false;
    ++number_;
    lineBytes_ = 0;
  }
  lineBytes_ += bytes->size();
  lineOpen_ = !*ended;
  if (*ended) lastEndedInFeed_ = feed;
  return true;
}

size_t LineReader::BytesLeftInLine(size_t limit) {
  const long start = std::ftell(file_);
  size_t count = 0;
  const size_t unit = unitBytes();
  for (;;) {
    const int low = getc_unlocked(file_);
    const int high = unit == 2 && low != EOF ? getc_unlocked(file_) : 0;
    if (low == EOF || high == EOF || (low == '\n' && high == 0) ||
        count > limit) {
      break;
    }
    count += unit;
  }
  // A file that was read from can go back to where it was read from.
  (void)std::fseek(file_, start, SEEK_SET);
  return count;
}

bool LineReader::Decode(const std::string& bytes, std::u16string* line,
                        std::string* error) const {
  if (encoding_ == Encoding::kUtf16) {
    Widen(bytes, line);
  } else if (encoding_ == Encoding::kAnsi) {
    *line = AnsiToUtf16(bytes.data(), static_cast<int>(bytes.size()));
  } else if (!Utf8ToUtf16(bytes, line)) {
    *error = "line " + std::to_string(number_) +
             ": not UTF-8, in a file marked as UTF-8";
    return false;
  }
  if (!line->empty() && line->back() == u'\r') line->pop_back();
  return true;
}

void LineReader::Widen(const std::string& bytes, std::u16string* units) const {
  units->clear();
  if (encoding_ != Encoding::kUtf16) {
    for (char c : bytes) units->push_back(static_cast<unsigned char>(c));
    return;
  }
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units->push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
}

// ---------------------------------------------------------------------------
// Parsing lines
// ---------------------------------------------------------------------------

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string Trim(const std::u16string& s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && IsSpace(s[begin])) ++begin;
  while (end > begin && IsSpace(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads a quoted string at `*pos` (on the opening quote); `\\` and `\"` are
// escapes, any other backslash is literal. Leaves `*pos` after the closing
// quote.
bool ReadQuoted(const std::u16string& line, size_t* pos, std::u16string* out) {
  out->clear();
  size_t i = *pos + 1;
  while (i < line.size()) {
    char16_t c = line[i];
    if (c == u'"') {
      *pos = i + 1;
      return true;
    }
    if (c == u'\\' && i + 1 < line.size() &&
        (line[i + 1] == u'\\' || line[i + 1] == u'"')) {
      out->push_back(line[i + 1]);
      i += 2;
      continue;
    }
    out->push_back(c);
    ++i;
  }
  return false;
}

constexpr char kCarriageReturn[] = "carriage return inside the line";
constexpr char kMalformedHex[] = "malformed hex bytes";
constexpr char kValueTooLong[] =
    "value data longer than 16 MiB (the limit for one value)";

// Hex data decoded as it is read, in any number of pieces: bytes of one or
// two hex digits separated by commas, spaces around them and a trailing comma
// allowed. A backslash followed on its line by nothing but spaces continues
// the data on the next line, whose indent is skipped: the data reads as the
// lines joined there. Holds at most kRegFileValueLimit bytes.
class HexDecoder {
 public:
  explicit HexDecoder(std::vector<BYTE>* data) : data_(data) { data_->clear(); }
  HexDecoder(const HexDecoder&) = delete;
  HexDecoder& operator=(const HexDecoder&) = delete;

  // Takes in `units` from `from` on. Null, or what is wrong with the data.
  const char* Feed(const std::u16string& units, size_t from);
  // Ends a line. Null, with *continues telling whether the data goes on on
  // the next line; else what is wrong with the data.
  const char* EndLine(bool* continues);

 private:
  enum class State { kByte, kDigit, kAfterByte };  // what may come next
  const char* Add(int value);

  std::vector<BYTE>* const data_;
  State state_ = State::kByte;
  int digit_ = 0;                // the first digit of a byte, in kDigit
  bool backslash_ = false;       // this line has a backslash
  bool carriageReturn_ = false;  // the last unit was a carriage return
  bool indent_ = false;          // at the start of a continuation line
};

const char* HexDecoder::Add(int value) {
  if (data_->size() >= kRegFileValueLimit) return kValueTooLong;
  data_->push_back(static_cast<BYTE>(value));
  state_ = State::kAfterByte;
  return nullptr;
}

const char* HexDecoder::Feed(const std::u16string& units, size_t from) {
  for (size_t i = from; i < units.size(); ++i) {
    const char16_t c = units[i];
    // Only the carriage return of a CR LF line end may end a line.
    if (carriageReturn_) return kCarriageReturn;
    carriageReturn_ = c == u'\r';
    if (carriageReturn_) continue;
    if (IsSpace(c)) {
      if (state_ == State::kDigit && !indent_ && !backslash_) {
        const char* problem = Add(digit_);
        if (problem != nullptr) return problem;
      }
      continue;
    }
    indent_ = false;
    if (backslash_) return kMalformedHex;
    backslash_ = c == u'\\';
    if (backslash_) continue;
    const int digit = HexDigit(c);
    if (state_ == State::kByte && digit >= 0) {
      digit_ = digit;
      state_ = State::kDigit;
    } else if (state_ != State::kByte && c == u',') {
      const char* problem = state_ == State::kDigit ? Add(digit_) : nullptr;
      if (problem != nullptr) return problem;
      state_ = State::kByte;
    } else if (state_ == State::kDigit && digit >= 0) {
      const char* problem = Add(digit_ * 16 + digit);
      if (problem != nullptr) return problem;
    } else {
      return kMalformedHex;
    }
  }
  return nullptr;
}

const char* HexDecoder::EndLine(bool* continues) {
  *continues = backslash_;
  carriageReturn_ = false;
  backslash_ = false;
  indent_ = *continues;
  if (*continues || state_ != State::kDigit) return nullptr;
  return Add(digit_);
}

bool ReadHexNumber(const std::u16string& text, size_t maxDigits,
                   uint32_t* value) {
  if (text.empty() || text.size() > maxDigits) return false;
  *value = 0;
  for (char16_t c : text) {
    int digit = HexDigit(c);
    if (digit < 0) return false;
    *value = *value * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}

bool StartsWith(const std::u16string& text, const char16_t* prefix) {
  size_t i = 0;
  for (; prefix[i] != u'\0'; ++i) {
    if (i >= text.size() || AsciiUpper(text[i]) != AsciiUpper(prefix[i])) {
      return false;
    }
  }
  return true;
}

// Parses the data that begins at `begin` of trimmed line `line`, other than
// hex data.
const char* ParseData(const std::u16string& line, size_t begin,
                      RegFileValue* value) {
  while (begin < line.size() && IsSpace(line[begin])) ++begin;
  if (line.compare(begin, std::u16string::npos, u"-") == 0) {
    value->remove = true;
    return nullptr;
  }
  if (begin < line.size() && line[begin] == u'"') {
    // A unit of the string takes one of the line's, or two when escaped:
    // data twice as long as the limit allows holds no string within it, and
    // is refused before it is copied.
    if ((line.size() - begin) / 2 > kRegFileValueLimit / 2)
      return kValueTooLong;
    size_t pos = begin;
    std::u16string text;
    if (!ReadQuoted(line, &pos, &text)) return "unterminated string";
    if (pos != line.size()) return "text after the string";
    // The string's terminator is its only NUL: a reader of the value stops
    // at the first one.
    if (text.find(u'\0') != std::u16string::npos)
      return "string holds U+0000 (NUL); write data with NULs as hex(1):...";
    if ((text.size() + 1) * 2 > kRegFileValueLimit) return kValueTooLong;
    text.push_back(u'\0');
    value->type = REG_SZ;
    value->data = zeprtl::kernel::UnitsToBytes(text);
    return nullptr;
  }
  const std::u16string data = line.substr(begin);
  if (StartsWith(data, u"dword:")) {
    uint32_t number = 0;
    if (!ReadHexNumber(Trim(data.substr(6)), 8, &number)) {
      return "dword: needs 1 to 8 hex digits";
    }
    value->type = REG_DWORD;
    value->data = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8),
                   static_cast<BYTE>(number >> 16),
                   static_cast<BYTE>(number >> 24)};
    return nullptr;
  }
  return "unrecognised value data";
}

// Reads the type of hex data, `kind` being "hex:" or "hex(N):".
const char* ParseHexKind(const std::u16string& kind, DWORD* type) {
  *type = REG_BINARY;
  if (kind.size() == 4) return nullptr;
  uint32_t number = 0;
  if (kind.size() < 6 || kind[3] != u'(' || kind[kind.size() - 2] != u')' ||
      !ReadHexNumber(kind.substr(4, kind.size() - 6), 8, &number)) {
    return "hex type must be written hex(N)";
  }
  *type = number;
  return nullptr;
}

// In a REGEDIT4 file (`ansiStrings`), the string types in hex form hold ANSI
// bytes, stored as UTF-16LE.
const char* StoreHexStrings(bool ansiStrings, RegFileValue* value) {
  const DWORD type = value->type;
  if (!ansiStrings || value->data.empty() ||
      (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)) {
    return nullptr;
  }
  value->data = zeprtl::kernel::UnitsToBytes(
      AnsiToUtf16(reinterpret_cast<const char*>(value->data.data()),
                  static_cast<int>(value->data.size())));
  return value->data.size() > kRegFileValueLimit ? kValueTooLong : nullptr;
}

// Reads the name of a value line and the "=" after it, leaving `*pos` after
// the "=".
const char* ParseValueName(const std::u16string& line, size_t* pos,
                           RegFileValue* value) {
  *pos = 0;
  if (line[0] == u'@') {
    *pos = 1;
  } else if (line[0] == u'"') {
    if (!ReadQuoted(line, pos, &value->name)) return "unterminated value name";
    if (value->name.size() > 16383)
      return "value name longer than 16383 characters";
    const char* unstorable = UnstorableName(value->name);
    if (unstorable != nullptr) return unstorable;
  } else {
    return "expected [KEY], @=... or \"name\"=...";
  }
  while (*pos < line.size() && IsSpace(line[*pos])) ++*pos;
  if (*pos == line.size() || line[*pos] != u'=')
    return "expected = after the value name";
  ++*pos;
  return nullptr;
}

// Where the data of value line `line` begins, just after the colon of its
// "hex:" or "hex(N):", when its data is hex bytes; else npos. The name is
// not checked: only found, as ParseValueName finds it.
size_t HexDataStart(const std::u16string& line) {
  size_t pos = 0;
  while (pos < line.size() && IsSpace(line[pos])) ++pos;
  std::u16string name;
  if (pos < line.size() && line[pos] == u'@') {
    ++pos;
  } else if (pos == line.size() || line[pos] != u'"' ||
             !ReadQuoted(line, &pos, &name)) {
    return std::u16string::npos;
  }
  while (pos < line.size() && IsSpace(line[pos])) ++pos;
  if (pos == line.size() || line[pos] != u'=') return std::u16string::npos;
  ++pos;
  while (pos < line.size() && IsSpace(line[pos])) ++pos;
  if (!StartsWith(line.substr(pos, 3), u"hex")) return std::u16string::npos;
  const size_t colon = line.find(u':', pos);
  return colon == std::u16string::npos ? colon : colon + 1;
}

const char* ParseSectionLine(const std::u16string& line,
                             RegFileSection* section) {
  size_t close = line.rfind(u']');
  if (close == std::u16string::npos) return "missing ] after the key";
  if (!Trim(line.substr(close + 1)).empty()) return "text after ]";
  std::u16string path = line.substr(1, close - 1);
  if (!path.empty() && path[0] == u'-') {
    section->remove = true;
    path.erase(0, 1);
  }
  const char* unstorable = UnstorableName(path);
  if (unstorable != nullptr) return unstorable;
  if (!ParseKeyPath(path, &section->root, &section->path)) {
    return "not a key path: a root key (HKEY_CLASSES_ROOT, ...), then names "
           "separated by single backslashes";
  }
  return nullptr;
}

const char* ParseValueLine(const std::u16string& line, RegFileValue* value) {
  size_t pos = 0;
  const char* problem = ParseValueName(line, &pos, value);
  if (problem != nullptr) return problem;
  return ParseData(line, pos, value);
}

std::string LineError(int line, const char* what) {
  return "line " + std::to_string(line) + ": " + what;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

std::u16string Escaped(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') out.push_back(u'\\');
    out.push_back(c);
  }
  return out;
}

std::u16string HexByte(BYTE b) {
  const char16_t* digits = u"0123456789abcdef";
  return std::u16string{digits[b >> 4], digits[b & 0xF]};
}

// Text that reads back exactly from a quoted string: terminated once at the
// very end, with no other NUL and no line break inside, and in UTF-8
// (`windows` false) no lone surrogate.
bool QuotableText(const std::vector<BYTE>& data, bool windows,
                  std::u16string* text) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  text->clear();
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    text->push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  if (text->back() != u'\0') return false;
  text->pop_back();
  for (char16_t c : *text) {
    if (c == u'\0' || c == u'\r' || c == u'\n') return false;
  }
  return windows || !HasLoneSurrogate(*text);
}

bool HasLineBreak(const std::u16string& name) {
  return name.find_first_of(u"\r\n") != std::u16string::npos;
}

// Why `name` cannot be written into the file as it is, or null. A line break
// would end its line early, and a lone surrogate does not survive UTF-8.
const char* UnwritableName(const std::u16string& name, bool windows) {
  if (HasLineBreak(name))
    return "a name with a line break cannot be written in a .reg file";
  if (!windows && HasLoneSurrogate(name)) {
    return "a name with a lone UTF-16 surrogate cannot be written in UTF-8 "
           "(export with --windows)";
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> RootNames() {
  std::vector<std::string> names;
  for (const RootName& name : kRootNames)
    names.push_back(Utf16ToUtf8(name.shortName));
  for (const RootName& name : kRootNames)
    names.push_back(Utf16ToUtf8(name.root.fullName));
  return names;
}

const char* UnstorableName(const std::u16string& name) {
  if (name.find(u'\0') != std::u16string::npos)
    return "name holds U+0000 (NUL)";
  if (HasLoneSurrogate(name)) return "name holds an unpaired UTF-16 surrogate";
  return nullptr;
}

bool ParseKeyPath(const std::u16string& text, RegRoot* root,
                  std::u16string* path) {
  if (UnstorableName(text) != nullptr) return false;
  size_t slash = text.find(u'\\');
  std::u16string rootName = text.substr(0, slash);
  const RootName* found = nullptr;
  for (const RootName& name : kRootNames) {
    if (SameAsciiName(rootName, name.shortName) ||
        SameAsciiName(rootName, name.root.fullName)) {
      found = &name;
    }
  }
  if (found == nullptr) return false;
  std::u16string rest =
      slash == std::u16string::npos ? u"" : text.substr(slash + 1);
  // One backslash may follow the last name; no name may be empty, the last
  // one included (the registry refuses such a path).
  if (rest.size() > 1 && rest.back() == u'\\') rest.pop_back();
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find(u'\\', start);
    if (end == std::u16string::npos) end = rest.size();
    if (end == start) return false;
    start = end + 1;
  }
  if (!rest.empty() && rest.back() == u'\\') return false;
  *root = found->root;
  *path = rest;
  return true;
}

namespace {

// What a parsing step gives when `error` holds the whole message already: a
// read error, or text that cannot be decoded.
constexpr char kReported[] = "";
constexpr char kLineTooLong[] = "longer than 64 MiB (the limit for one line)";

// Reads a file entry by entry, handing each to a sink. Memory holds one line
// at a time, except hex data, which is decoded as it is read: one value and
// one piece of a line.
class RegFileParser {
 public:
  // `file`, `sink` and `error` must outlive the parser.
  RegFileParser(std::FILE* file, RegFileSink* sink, std::string* error)
      : reader_(file), sink_(sink), error_(error) {}
  RegFileParser(const RegFileParser&) = delete;
  RegFileParser& operator=(const RegFileParser&) = delete;

  RegFileRead Run();

 private:
  const char* ReadHeader();
  const char* TakeLine(std::string* piece, bool ended, std::u16string* line,
                       size_t* dataStart, std::u16string* rest);
  const char* ReadWhole(std::string* piece, bool ended, std::u16string* line);
  const char* ReadHexValue(const std::u16string& line, size_t dataStart,
                           std::u16string* rest, bool ended,
                           RegFileValue* value);
  const char* TakeEntry(std::string* piece, bool ended, bool* accepted);
  const char* Next(std::string* piece, bool* ended);

  LineReader reader_;
  RegFileSink* const sink_;
  std::string* const error_;
  bool ansiStrings_ = false;  // a REGEDIT4 file
  bool inSection_ = false;    // a [KEY] or [-KEY] was read
  bool removing_ = false;     // ... and it was a [-KEY]
};

// NextPiece, within the limit on a line's length. At the end of the file the
// piece is empty and ends its line; a next line after it reads as malformed
// hex data, the one thing that reads on.
const char* RegFileParser::Next(std::string* piece, bool* ended) {
  if (!reader_.NextPiece(piece, ended, error_))
    return error_->empty() ? kMalformedHex : kReported;
  return reader_.lineBytes() > kRegFileLineLimit ? kLineTooLong : nullptr;
}

// The rest of the line that `piece` begins, whole, decoded and trimmed.
const char* RegFileParser::ReadWhole(std::string* piece, bool ended,
                                     std::u16string* line) {
  if (!ended) {
    // Measured first, so that a line past the limit is never held, and one
    // within it is held once.
    const size_t left = reader_.BytesLeftInLine(kRegFileLineLimit);
    if (reader_.lineBytes() + left > kRegFileLineLimit) return kLineTooLong;
    piece->reserve(piece->size() + left);
  }
  std::string more;
  while (!ended) {
    const char* problem = Next(&more, &ended);
    if (problem != nullptr) return problem;
    piece->append(more);
  }
  const bool decoded = reader_.Decode(*piece, line, error_);
  std::string().swap(*piece);
  if (!decoded) return kReported;
  size_t end = line->size();
  while (end > 0 && IsSpace((*line)[end - 1])) --end;
  line->resize(end);
  size_t begin = 0;
  while (begin < end && IsSpace((*line)[begin])) ++begin;
  line->erase(0, begin);
  return nullptr;
}

const char* RegFileParser::ReadHeader() {
  std::string piece;
  bool ended = false;
  if (!reader_.NextPiece(&piece, &ended, error_)) return kReported;
  std::u16string header;
  const char* problem = ReadWhole(&piece, ended, &header);
  if (problem != nullptr) return problem;
  ansiStrings_ = header == u"REGEDIT4";
  if (ansiStrings_ || header == u"Windows Registry Editor Version 5.00")
    return nullptr;
  return "not a registry file: the first line must be "
         "\"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"";
}

// The line that `piece` begins, trimmed, and where its hex data begins
// (npos for a line of other data). A line too long to come in one piece is
// read whole only when it holds no hex data; that of a hex value line is
// only its head, `rest` holding the data read with it.
const char* RegFileParser::TakeLine(std::string* piece, bool ended,
                                    std::u16string* line, size_t* dataStart,
                                    std::u16string* rest) {
  rest->clear();
  if (!ended) {
    std::u16string wide;
    reader_.Widen(*piece, &wide);
    const size_t start = HexDataStart(wide);
    if (start != std::u16string::npos) {
      rest->assign(wide, start, std::u16string::npos);
      piece->resize(start * reader_.unitBytes());
      if (!reader_.Decode(*piece, line, error_)) return kReported;
      *line = Trim(*line);
      *dataStart = HexDataStart(*line);
      // The head read whole must end where the piece showed it to end.
      return *dataStart == line->size() ? nullptr : kMalformedHex;
    }
  }
  const char* problem = ReadWhole(piece, ended, line);
  *dataStart = HexDataStart(*line);
  return problem;
}

const char* RegFileParser::ReadHexValue(const std::u16string& line,
                                        size_t dataStart, std::u16string* rest,
                                        bool ended, RegFileValue* value) {
  size_t pos = 0;
  const char* problem = ParseValueName(line, &pos, value);
  if (problem == nullptr) {
    problem =
        ParseHexKind(Trim(line.substr(pos, dataStart - pos)), &value->type);
  }
  if (problem != nullptr) return problem;
  HexDecoder decoder(&value->data);
  problem = decoder.Feed(line, dataStart);
  if (problem == nullptr) problem = decoder.Feed(*rest, 0);
  std::u16string().swap(*rest);
  std::string piece;
  std::u16string units;
  while (problem == nullptr) {
    bool continues = !ended;
    if (ended) problem = decoder.EndLine(&continues);
    if (problem != nullptr || !continues) break;
    problem = Next(&piece, &ended);
    if (problem != nullptr) break;
    reader_.Widen(piece, &units);
    problem = decoder.Feed(units, 0);
  }
  if (problem != nullptr) return problem;
  return StoreHexStrings(ansiStrings_, value);
}

// Reads the entry whose first line `piece` begins and hands it over;
// *accepted false when the sink stopped the reading.
const char* RegFileParser::TakeEntry(std::string* piece, bool ended,
                                     bool* accepted) {
  const int number = reader_.number();
  std::u16string line;
  size_t dataStart = std::u16string::npos;
  std::u16string rest;
  const char* problem = TakeLine(piece, ended, &line, &dataStart, &rest);
  if (problem != nullptr || line.empty() || line[0] == u';') return problem;
  // Whether a lone carriage return ends a line is a matter of reader; a line
  // holding one is refused rather than read one way.
  if (line.find(u'\r') != std::u16string::npos) return kCarriageReturn;
  if (line[0] == u'[') {
    RegFileSection section;
    section.line = number;
    problem = ParseSectionLine(line, &section);
    if (problem != nullptr) return problem;
    inSection_ = true;
    removing_ = section.remove;
    *accepted = sink_->OnSection(section);
    return nullptr;
  }
  if (!inSection_) return "value line before the first [KEY]";
  RegFileValue value;
  value.line = number;
  problem = dataStart != std::u16string::npos
                ? ReadHexValue(line, dataStart, &rest, ended, &value)
                : ParseValueLine(line, &value);
  // Values after a [-KEY] have no key to go to and are ignored.
  if (problem == nullptr && !removing_) *accepted = sink_->OnValue(value);
  return problem;
}

RegFileRead RegFileParser::Run() {
  error_->clear();
  if (!reader_.Start(error_)) return RegFileRead::kMalformed;
  const char* problem = ReadHeader();
  if (problem != nullptr) {
    if (problem != kReported) *error_ = LineError(1, problem);
    if (error_->empty()) *error_ = LineError(1, "cannot read the file");
    return RegFileRead::kMalformed;
  }
  std::string piece;
  bool ended = false;
  while (reader_.NextPiece(&piece, &ended, error_)) {
    const int number = reader_.number();
    bool accepted = true;
    problem = TakeEntry(&piece, ended, &accepted);
    if (problem == kReported) return RegFileRead::kMalformed;
    if (problem != nullptr) {
      *error_ = LineError(number, problem);
      return RegFileRead::kMalformed;
    }
    if (!accepted) return RegFileRead::kStopped;
  }
  return error_->empty() ? RegFileRead::kDone : RegFileRead::kMalformed;
}

}  // namespace

RegFileRead ReadRegFile(std::FILE* file, RegFileSink* sink,
                        std::string* error) {
  RegFileParser parser(file, sink, error);
  return parser.Run();
}

namespace {

// Keeps every entry, sections holding their values.
class SectionCollector : public RegFileSink {
 public:
  explicit SectionCollector(std::vector<RegFileSection>* sections)
      : sections_(sections) {}
  bool OnSection(const RegFileSection& section) override {
    sections_->push_back(section);
    return true;
  }
  bool OnValue(const RegFileValue& value) override {
    sections_->back().values.push_back(value);
    return true;
  }

 private:
  std::vector<RegFileSection>* const sections_;
};

}  // namespace

bool ParseRegFile(const std::string& bytes,
                  std::vector<RegFileSection>* sections, std::string* error) {
  sections->clear();
  // fmemopen only reads the buffer; a zero-length one needs some address.
  char empty = '\0';
  void* data = bytes.empty() ? &empty : const_cast<char*>(bytes.data());
  std::FILE* file = fmemopen(data, bytes.size(), "rb");
  if (file == nullptr) {
    *error = LineError(1, "cannot read the file");
    return false;
  }
  SectionCollector collector(sections);
  const RegFileRead read = ReadRegFile(file, &collector, error);
  std::fclose(file);
  return read == RegFileRead::kDone;
}

RegFileWriter::RegFileWriter(bool windows) : windows_(windows) {
  text_ = u"Windows Registry Editor Version 5.00\n";
}

const char* RegFileWriter::BeginKey(const std::u16string& fullPath) {
  const char* problem = UnwritableName(fullPath, windows_);
  if (problem != nullptr) return problem;
  // A path has no escapes: a "]" inside it would end the path for a reader
  // that takes the first "]" of the line.
  if (fullPath.find(u']') != std::u16string::npos) {
    return "a key name with ']' cannot be written in a .reg file";
  }
  text_ += u"\n[" + fullPath + u"]\n";
  return nullptr;
}

const char* RegFileWriter::AddValue(const std::u16string& name, DWORD type,
                                    const std::vector<BYTE>& data) {
  const char* problem = UnwritableName(name, windows_);
  if (problem != nullptr) return problem;
  const std::u16string prefix =
      (name.empty() ? std::u16string(u"@") : u"\"" + Escaped(name) + u"\"") +
      u"=";
  std::u16string text;
  if (type == REG_SZ && QuotableText(data, windows_, &text)) {
    text_ += prefix + u"\"" + Escaped(text) + u"\"\n";
    return nullptr;
  }
  if (type == REG_DWORD && data.size() == 4) {
    text_ += prefix + u"dword:";
    for (int i = 3; i >= 0; --i) text_ += HexByte(data[static_cast<size_t>(i)]);
    text_ += u"\n";
    return nullptr;
  }
  if (type == REG_BINARY) {
    AddHex(prefix + u"hex:", data);
    return nullptr;
  }
  std::u16string number;
  const char16_t* digits = u"0123456789abcdef";
  DWORD rest = type;
  do {
    number.insert(number.begin(), digits[rest & 0xF]);
    rest >>= 4;
  } while (rest != 0);
  AddHex(prefix + u"hex(" + number + u"):", data);
  return nullptr;
}

// Lines stay within 78 columns with their trailing backslash; continuation
// lines are indented by two spaces (25 bytes each), as the registry editor
// writes them.
void RegFileWriter::AddHex(const std::u16string& prefix,
                           const std::vector<BYTE>& data) {
  constexpr size_t kWidth = 77;  // columns before the backslash
  std::u16string line = prefix;
  for (size_t i = 0; i < data.size(); ++i) {
    std::u16string item = HexByte(data[i]);
    if (i + 1 < data.size()) item += u',';
    if (line.size() + 3 > kWidth) {
      text_ += line + u"\\\n";
      line = u"  ";
    }
    line += item;
  }
  text_ += line + u"\n";
}

std::string RegFileWriter::TakeBytes() {
  std::string bytes;
  if (!windows_) {
    bytes = Utf16ToUtf8(text_);
  } else {
    if (!started_) bytes = "\xFF\xFE";
    for (char16_t c : text_) {
      if (c == u'\n') {
        bytes += std::string("\r\0", 2);
      }
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
  }
  text_.clear();
  started_ = true;
  return bytes;
}

std::string RegFileWriter::Finish() {
  text_ += u"\n";
  return TakeBytes();
}
