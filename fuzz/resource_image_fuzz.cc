// Fuzz target of the resource decoders: the input is taken as an ELF file
// (our section's .res image), a PE file, or a bare .res image, by its first
// bytes, and looked up the way the resource services do. Every read must stay
// inside the input.

#include <cstddef>
#include <cstdint>

#include "platform/kernel/resource_image.h"

using zeprtl::kernel::ElfSection;
using zeprtl::kernel::FileKind;
using zeprtl::kernel::FindBlockString;
using zeprtl::kernel::FindElfSection;
using zeprtl::kernel::IdentifyFile;
using zeprtl::kernel::kResourceSectionName;
using zeprtl::kernel::ResourceData;
using zeprtl::kernel::ResourceImage;
using zeprtl::kernel::ResourceName;

namespace {

ResourceName Integer(WORD value) {
  ResourceName name;
  name.integer = value;
  return name;
}

ResourceName Text(const char16_t* text, size_t units) {
  ResourceName name;
  name.isInteger = false;
  name.text = text;
  name.units = units;
  return name;
}

void Explore(const ResourceImage& image) {
  const ResourceName types[] = {Integer(6), Integer(16), Text(u"REGISTRY", 8),
                                Text(u"typelib", 7)};
  const ResourceName names[] = {Integer(1), Integer(7), Integer(8),
                                Integer(101), Text(u"MixedName", 9)};
  for (const ResourceName& type : types) {
    for (const ResourceName& name : names) {
      const BYTE* entry = nullptr;
      if (image.Find(type, name, &entry) != ERROR_SUCCESS) continue;
      ResourceData data;
      if (image.Read(entry, &data) != ERROR_SUCCESS) continue;
      for (UINT index = 0; index < 16; ++index) {
        const BYTE* text = nullptr;
        size_t units = 0;
        (void)FindBlockString(data, index, &text, &units);  // bounds only
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  ResourceImage image;
  switch (IdentifyFile(bytes, size)) {
    case FileKind::kElf: {
      ElfSection section;
      if (FindElfSection(bytes, size, kResourceSectionName, &section) !=
              ERROR_SUCCESS ||
          ResourceImage::FromRes(bytes + section.offset, section.size,
                                 &image) != ERROR_SUCCESS) {
        return 0;
      }
      break;
    }
    case FileKind::kPe:
      if (ResourceImage::FromPe(bytes, size, &image) != ERROR_SUCCESS) return 0;
      break;
    case FileKind::kUnknown:
      if (ResourceImage::FromRes(bytes, size, &image) != ERROR_SUCCESS)
        return 0;
      break;
  }
  Explore(image);
  return 0;
}
