// The headers of PE and ELF files, and the fixed part of a version resource.

#include "tools/server_file.h"

#include <fstream>

#include "platform/platform.h"

namespace {

// The value the fixed part's first 32-bit word must hold; ReadFileVersion rejects any resource
// whose word at kFixedInfoAt differs.
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
// VS_VERSIONINFO: three 16-bit words, the key "VS_VERSION_INFO" with its
// terminator in UTF-16, padding to 32 bits; then the fixed part, whose file
// version (two 32-bit words, most significant first) follows its signature
// and structure version.
constexpr size_t kFixedInfoAt = 40;
// Only 16 bytes of the fixed part are read, but all 52 must lie inside the resource and within the
// value length its header declares.
constexpr size_t kFixedInfoSize = 52;
// Compared unit by unit with its terminator, so 16 UTF-16 units starting at byte 6 of the
// resource.
constexpr char16_t kVersionKey[] = u"VS_VERSION_INFO";

// Assembles `bytes` bytes (1 to 4) as a little-endian number by walking from the last byte down to
// the first; {0x4C, 0x01} with 2 gives 0x014C. The caller must ensure every byte read is in range.
uint32_t Little(const unsigned char* at, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = bytes; i-- > 0;) value = (value << 8) | at[i];
  return value;
}

// Closes a module loaded as data.
class DataFile {
 public:
  // The handle is null when loading fails, so callers test module() before any lookup.
  explicit DataFile(const std::string& file)
      : module_(
            LoadLibraryExA(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
  // Frees the module on every return path of ReadFileVersion, so pointers into its resources must
  // not outlive this object.
  ~DataFile() {
    if (module_ != nullptr) (void)FreeLibrary(module_);
  }
  // Copying is forbidden so the handle is freed exactly once.
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  HMODULE module() const { return module_; }

 private:
  HMODULE module_;
};

}  // namespace

// Only the first 4096 bytes are examined; a shorter or unreadable file leaves head with what was
// read, possibly nothing, which then fails the size checks below.
ServerFileHeaders ReadServerFileHeaders(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(4096, '\0');
  in.read(&head[0], static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
  ServerFileHeaders headers;
  // e_machine sits at offset 18, so 20 bytes are needed; a big-endian ELF falls through to the PE
  // test and ends as kNeither.
  if (head.size() >= 20 &&
      head.compare(0, 4,
                   "\x7F"
                   "ELF") == 0 &&
      bytes[5] == 1) {  // little-endian
    headers.kind = ServerFileHeaders::kElf;
    headers.machine = static_cast<uint16_t>(Little(bytes + 18, 2));
    return headers;
  }
  if (head.size() < 0x40 || head.compare(0, 2, "MZ") != 0) return headers;
  // The signature, the 20-byte file header, the optional header's magic.
  const size_t pe = Little(bytes + 0x3C, 4);
  // pe + 26 must not pass the bytes read, which keeps the reads at pe + 4 and pe + 24 in range;
  // head.size() is at least 0x40 here, so the subtraction cannot wrap.
  if (pe > head.size() - 26 ||
      head.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
    return headers;
  }
  headers.kind = ServerFileHeaders::kPe;
  headers.machine = static_cast<uint16_t>(Little(bytes + pe + 4, 2));
  // The optional header starts 24 bytes after the signature; a magic of 0x20B sets pe32Plus, any
  // other value leaves it false.
  headers.pe32Plus = Little(bytes + pe + 24, 2) == 0x20B;
  return headers;
}

const char* ProcessorArchitecture(const ServerFileHeaders& headers) {
  struct Row {
    ServerFileHeaders::Kind kind;
    uint16_t machine;
    const char* architecture;
  };
  static const Row kRows[] = {
      {ServerFileHeaders::kPe, 0x014C, "x86"},
      {ServerFileHeaders::kPe, 0x8664, "amd64"},
      {ServerFileHeaders::kPe, 0xAA64, "arm64"},
      {ServerFileHeaders::kElf, 3, "x86"},      // EM_386
      {ServerFileHeaders::kElf, 62, "amd64"},   // EM_X86_64
      {ServerFileHeaders::kElf, 183, "arm64"},  // EM_AARCH64
  };
  // Matches kind and machine together, so a PE machine number never hits an ELF row; kNeither is
  // in no row and yields null.
  for (const Row& row : kRows) {
    if (row.kind == headers.kind && row.machine == headers.machine)
      return row.architecture;
  }
  return nullptr;
}

bool ReadFileVersion(const std::string& file, std::string* version,
                     std::string* problem) {
  DataFile data(file);
  // A null module skips the lookup, so an unloadable file gets the same "no version resource"
  // message as a file lacking one.
  HRSRC resource =
      data.module() == nullptr
          ? nullptr
          : FindResourceA(data.module(), MAKEINTRESOURCEA(1), RT_VERSION);
  HGLOBAL loaded =
      resource == nullptr ? nullptr : LoadResource(data.module(), resource);
  if (loaded == nullptr) {
    *problem = "holds no version resource (VERSION 1)";
    return false;
  }
  const auto* block = static_cast<const unsigned char*>(LockResource(loaded));
  const size_t size = SizeofResource(data.module(), resource);
  // The size test comes first so the reads that follow stay inside the block; the smallest block
  // accepted is 40 + 52 = 92 bytes.
  bool sound = size >= kFixedInfoAt + kFixedInfoSize &&
               Little(block + 2, 2) >= kFixedInfoSize &&
               Little(block + kFixedInfoAt, 4) == kFixedInfoSignature;
  for (size_t i = 0; sound && i < sizeof(kVersionKey) / 2; ++i)
    sound = Little(block + 6 + 2 * i, 2) == kVersionKey[i];
  if (!sound) {
    *problem = "has a damaged version resource (VERSION 1)";
    return false;
  }
  const uint32_t high = Little(block + kFixedInfoAt + 8, 4);
  const uint32_t low = Little(block + kFixedInfoAt + 12, 4);
  *version = std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) +
             "." + std::to_string(low >> 16) + "." +
             std::to_string(low & 0xFFFF);
  return true;
}
