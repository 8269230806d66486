// Bounded reading of untrusted little-endian bytes, for every decoder of the
// platform (.res images, PE and ELF files, string-table blocks, compiled type
// libraries). A read names an offset inside a view of known size, is checked
// before it touches a byte, and assembles its integer byte by byte, low byte
// first, so neither alignment nor the host's byte order matters. Also UTF-16
// text as the registry stores it, two bytes a unit, low byte first; that
// part is header-only on purpose, so the zeprtl tool shares it.
// Thread safety: a view only reads; any thread may use one while its bytes
// live.

#ifndef ZEPRTL_PLATFORM_KERNEL_CODING_H_
#define ZEPRTL_PLATFORM_KERNEL_CODING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace zeprtl::kernel {

// The 16-bit little-endian integer at `p`. REQUIRES: two bytes at `p`.
inline uint16_t DecodeFixed16(const BYTE* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The 32-bit little-endian integer at `p`. REQUIRES: four bytes at `p`.
inline uint32_t DecodeFixed32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// A view of `size` untrusted bytes at `data`, which must outlive it. Each
// read returns false, its output untouched, when it would reach past the
// view.
struct ByteView {
  const BYTE* data;
  size_t size;

  // True iff [offset, offset + count) lies inside the view.
  bool Has(size_t offset, size_t count) const {
    return offset <= size && count <= size - offset;
  }
  bool U8(size_t offset, uint8_t* value) const {
    if (!Has(offset, 1)) return false;
    *value = data[offset];
    return true;
  }
  bool U16(size_t offset, uint16_t* value) const {
    if (!Has(offset, 2)) return false;
    *value = DecodeFixed16(data + offset);
    return true;
  }
  bool U32(size_t offset, uint32_t* value) const {
    if (!Has(offset, 4)) return false;
    *value = DecodeFixed32(data + offset);
    return true;
  }
  bool U64(size_t offset, uint64_t* value) const {
    if (!Has(offset, 8)) return false;
    *value = (static_cast<uint64_t>(DecodeFixed32(data + offset + 4)) << 32) |
             DecodeFixed32(data + offset);
    return true;
  }
  // The byte at `offset`. REQUIRES: Has(offset, n) checked for what is read.
  const BYTE* At(size_t offset) const { return data + offset; }
};

// `units` as little-endian bytes, two a unit. May throw std::bad_alloc.
inline std::vector<BYTE> UnitsToBytes(const std::u16string& units) {
  std::vector<BYTE> bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  return bytes;
}

// Little-endian `bytes` as UTF-16 units; a trailing odd byte is no unit and
// is left out. May throw std::bad_alloc.
inline std::u16string BytesToUnits(const std::vector<BYTE>& bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(DecodeFixed16(&bytes[i]));
  }
  return units;
}

}  // namespace zeprtl::kernel

#endif  // ZEPRTL_PLATFORM_KERNEL_CODING_H_
