// Fuzz target of the .reg file reader: any bytes either fail with a line
// number or parse; what parses, written back out and read again, gives the
// same keys and values (a key path holding "]" the writer refuses).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/reg/reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<RegFileSection> sections;
  std::string error;
  if (!ParseRegFile(bytes, &sections, &error)) {
    if (error.rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  // UTF-16 output keeps every unit, unpaired surrogates included.
  RegFileWriter writer(true);
  std::vector<const RegFileSection*> written;
  for (const RegFileSection& section : sections) {
    if (section.remove) continue;
    std::u16string full = section.root.fullName;
    if (!section.path.empty()) full += u"\\" + section.path;
    // The reader takes a path to the last "]", the writer refuses any "]".
    if (writer.BeginKey(full) != nullptr) {
      if (full.find(u']') == std::u16string::npos) std::abort();
      continue;
    }
    for (const RegFileValue& value : section.values) {
      if (!value.remove &&
          writer.AddValue(value.name, value.type, value.data) != nullptr) {
        std::abort();
      }
    }
    written.push_back(&section);
  }
  std::vector<RegFileSection> again;
  if (!ParseRegFile(writer.Finish(), &again, &error)) std::abort();
  if (again.size() != written.size()) std::abort();
  for (size_t i = 0; i < again.size(); ++i) {
    const RegFileSection& before = *written[i];
    if (again[i].root.handle != before.root.handle ||
        again[i].path != before.path) {
      std::abort();
    }
    size_t k = 0;
    for (const RegFileValue& value : before.values) {
      if (value.remove) continue;
      if (k >= again[i].values.size()) std::abort();
      const RegFileValue& read = again[i].values[k++];
      if (read.name != value.name || read.type != value.type ||
          read.data != value.data) {
        std::abort();
      }
    }
    if (k != again[i].values.size()) std::abort();
  }
  return 0;
}
