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

// A file's lines as UTF-16, read one at a time: the text between line feeds,
// one trailing carriage return dropped. A file of N line feeds has N + 1
// lines, the last one possibly empty. Holds one line at a time.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() { std::free(buffer_); }

  // Finds the encoding and stands before the first line. False with
  // `error` set when the file cannot be read as any of them.
  bool Start(std::string* error);
  // The next line; false past the last one, or with `error` set when it
  // cannot be decoded (a read error, invalid UTF-8 after a UTF-8 mark).
  bool Next(std::u16string* line, std::string* error);
  // The number of the line Next returned last, from 1.
  int number() const { return number_; }

 private:
  bool NextBytes(std::string* bytes);
  bool NextUnits(std::u16string* units);
  bool AllLinesUtf8();

  std::FILE* const file_;
  Encoding encoding_ = Encoding::kAnsi;
  char* buffer_ = nullptr;  // getdelim's
  size_t capacity_ = 0;
  bool lastEndedInFeed_ = true;  // so an empty file has one empty line
  int number_ = 0;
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
  encoding_ = AllLinesUtf8() ? Encoding::kUtf8 : Encoding::kAnsi;
  std::rewind(file_);
  lastEndedInFeed_ = true;
  return true;
}

// A line feed is never part of a UTF-8 sequence, so the file is valid UTF-8
// exactly when each of its lines is.
bool LineReader::AllLinesUtf8() {
  std::string bytes;
  std::u16string ignored;
  while (NextBytes(&bytes)) {
    if (!Utf8ToUtf16(bytes, &ignored)) return false;
  }
  return true;
}

bool LineReader::NextBytes(std::string* bytes) {
  const ssize_t read = getdelim(&buffer_, &capacity_, '\n', file_);
  if (read <= 0) {
    if (!lastEndedInFeed_) return false;
    lastEndedInFeed_ = false;
    bytes->clear();
    return true;
  }
  size_t length = static_cast<size_t>(read);
  lastEndedInFeed_ = buffer_[length - 1] == '\n';
  if (lastEndedInFeed_) --length;
  bytes->assign(buffer_, length);
  return true;
}

bool LineReader::NextUnits(std::u16string* units) {
  units->clear();
  for (;;) {
    const int low = getc_unlocked(file_);
    if (low == EOF) break;
    const int high = getc_unlocked(file_);
    if (high == EOF) break;  // the size was checked to be even
    const char16_t unit = static_cast<char16_t>(low | (high << 8));
    if (unit == u'\n') {
      lastEndedInFeed_ = true;
      return true;
    }
    units->push_back(unit);
  }
  if (units->empty() && !lastEndedInFeed_) return false;
  lastEndedInFeed_ = false;
  return true;
}

bool LineReader::Next(std::u16string* line, std::string* error) {
  if (encoding_ == Encoding::kUtf16) {
    if (!NextUnits(line)) return false;
  } else {
    std::string bytes;
    if (!NextBytes(&bytes)) {
      if (std::ferror(file_))
        *error = "cannot read line " + std::to_string(number_ + 1);
      return false;
    }
    if (encoding_ == Encoding::kUtf8 && !Utf8ToUtf16(bytes, line)) {
      *error = "line " + std::to_string(number_ + 1) +
               ": not UTF-8, in a file marked as UTF-8";
      return false;
    }
    if (encoding_ == Encoding::kAnsi) {
      *line = AnsiToUtf16(bytes.data(), static_cast<int>(bytes.size()));
    }
  }
  if (std::ferror(file_)) {
    *error = "cannot read line " + std::to_string(number_ + 1);
    return false;
  }
  ++number_;
  if (!line->empty() && line->back() == u'\r') line->pop_back();
  return true;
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

// Comma-separated bytes of one or two hex digits; spaces around commas and a
// trailing comma are accepted.
bool ReadHexBytes(const std::u16string& text, std::vector<BYTE>* bytes) {
  bytes->clear();
  size_t i = 0;
  while (true) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i == text.size()) return true;
    int high = HexDigit(text[i]);
    if (high < 0) return false;
    ++i;
    int value = high;
    if (i < text.size() && HexDigit(text[i]) >= 0) {
      value = value * 16 + HexDigit(text[i]);
      ++i;
    }
    bytes->push_back(static_cast<BYTE>(value));
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i == text.size()) return true;
    if (text[i] != u',') return false;
    ++i;
  }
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

// Parses the data after "=". `ansiStrings`: a REGEDIT4 file, whose string
// types in hex form hold ANSI bytes.
const char* ParseData(const std::u16string& data, bool ansiStrings,
                      RegFileValue* value) {
  if (data == u"-") {
    value->remove = true;
    return nullptr;
  }
  if (!data.empty() && data[0] == u'"') {
    size_t pos = 0;
    std::u16string text;
    if (!ReadQuoted(data, &pos, &text)) return "unterminated string";
    if (!Trim(data.substr(pos)).empty()) return "text after the string";
    // The string's terminator is its only NUL: a reader of the value stops
    // at the first one.
    if (text.find(u'\0') != std::u16string::npos)
      return "string holds U+0000 (NUL); write data with NULs as hex(1):...";
    value->type = REG_SZ;
    value->data = zeprtl::kernel::UnitsToBytes(text + u'\0');
    return nullptr;
  }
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
  if (!StartsWith(data, u"hex")) return "unrecognised value data";
  size_t colon = data.find(u':');
  if (colon == std::u16string::npos) return "unrecognised value data";
  std::u16string kind = data.substr(3, colon - 3);
  uint32_t type = REG_BINARY;
  if (!kind.empty()) {
    if (kind.size() < 3 || kind.front() != u'(' || kind.back() != u')' ||
        !ReadHexNumber(kind.substr(1, kind.size() - 2), 8, &type)) {
      return "hex type must be written hex(N)";
    }
  }
  if (!ReadHexBytes(data.substr(colon + 1), &value->data)) {
    return "malformed hex bytes";
  }
  value->type = type;
  if (ansiStrings &&
      (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) &&
      !value->data.empty()) {
    value->data = zeprtl::kernel::UnitsToBytes(
        AnsiToUtf16(reinterpret_cast<const char*>(value->data.data()),
                    static_cast<int>(value->data.size())));
  }
  return nullptr;
}

const char* ParseValueLine(const std::u16string& line, bool ansiStrings,
                           RegFileValue* value) {
  size_t pos = 0;
  if (line[0] == u'@') {
    pos = 1;
  } else if (line[0] == u'"') {
    if (!ReadQuoted(line, &pos, &value->name)) return "unterminated value name";
    if (value->name.size() > 16383)
      return "value name longer than 16383 characters";
    const char* unstorable = UnstorableName(value->name);
    if (unstorable != nullptr) return unstorable;
  } else {
    return "expected [KEY], @=... or \"name\"=...";
  }
  while (pos < line.size() && IsSpace(line[pos])) ++pos;
  if (pos == line.size() || line[pos] != u'=')
    return "expected = after the value name";
  return ParseData(Trim(line.substr(pos + 1)), ansiStrings, value);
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

// True iff `line` is a value line whose data is hex bytes and which ends in
// a backslash: only such data continues on the next line. Any other line
// ends where it ends, so a comment or a key can never take in the next line.
bool ContinuesOnNextLine(const std::u16string& line) {
  if (line.empty() || line.back() != u'\\') return false;
  size_t pos = 0;
  std::u16string name;
  if (line[0] == u'@') {
    pos = 1;
  } else if (line[0] != u'"' || !ReadQuoted(line, &pos, &name)) {
    return false;
  }
  while (pos < line.size() && IsSpace(line[pos])) ++pos;
  if (pos == line.size() || line[pos] != u'=') return false;
  ++pos;
  while (pos < line.size() && IsSpace(line[pos])) ++pos;
  return StartsWith(line.substr(pos), u"hex");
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

RegFileRead ReadRegFile(std::FILE* file, RegFileSink* sink,
                        std::string* error) {
  LineReader reader(file);
  std::u16string raw;
  error->clear();
  if (!reader.Start(error) || !reader.Next(&raw, error)) {
    if (error->empty()) *error = LineError(1, "cannot read the file");
    return RegFileRead::kMalformed;
  }
  const std::u16string header = Trim(raw);
  bool ansiStrings = false;
  if (header == u"REGEDIT4") {
    ansiStrings = true;
  } else if (header != u"Windows Registry Editor Version 5.00") {
    *error =
        LineError(1,
                  "not a registry file: the first line must be "
                  "\"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
    return RegFileRead::kMalformed;
  }
  bool inSection = false;  // a [KEY] or [-KEY] was read
  bool removing = false;   // ... and it was a [-KEY]
  bool more = reader.Next(&raw, error);
  while (more) {
    const int number = reader.number();
    std::u16string line = Trim(raw);
    more = reader.Next(&raw, error);
    // A trailing backslash continues hex data on the next line.
    while (more && ContinuesOnNextLine(line)) {
      line.pop_back();
      line += Trim(raw);
      more = reader.Next(&raw, error);
    }
    if (line.empty() || line[0] == u';') continue;
    const char* problem = nullptr;
    bool accepted = true;
    if (line.find(u'\r') != std::u16string::npos) {
      // Whether a lone carriage return ends a line is a matter of reader;
      // a line holding one is refused rather than read one way.
      problem = "carriage return inside the line";
    } else if (line[0] == u'[') {
      RegFileSection section;
      section.line = number;
      problem = ParseSectionLine(line, &section);
      if (problem == nullptr) {
        inSection = true;
        removing = section.remove;
        accepted = sink->OnSection(section);
      }
    } else {
      RegFileValue value;
      value.line = number;
      problem = !inSection ? "value line before the first [KEY]"
                           : ParseValueLine(line, ansiStrings, &value);
      // Values after a [-KEY] have no key to go to and are ignored.
      if (problem == nullptr && !removing) accepted = sink->OnValue(value);
    }
    if (problem != nullptr) {
      *error = LineError(number, problem);
      return RegFileRead::kMalformed;
    }
    if (!accepted) return RegFileRead::kStopped;
  }
  return error->empty() ? RegFileRead::kDone : RegFileRead::kMalformed;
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
