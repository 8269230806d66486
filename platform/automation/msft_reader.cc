// The reader of compiled type libraries in the "MSFT" format that widl and
// MIDL write. Every read goes through a ByteView (platform/kernel/coding.h),
// which checks the range first and assembles little-endian integers byte by
// byte; a record that does not fit, an offset outside its segment or a
// reference to nothing fails the load.
//
// Divisions, in order:
//   1. Checked reading of bytes and segments
//   2. Names, strings and GUIDs
//   3. Type descriptions and constant values
//   4. Members (functions and variables)
//   5. Type records, imports and the library header
//   6. Whole-library checks (cycles)

#include <cstring>
#include <new>

#include "platform/automation/msft_model.h"
#include "platform/kernel.h"
#include "platform/kernel/ansi_text.h"
#include "platform/kernel/coding.h"

namespace zeprtl::automation {

// Variants can own memory (a VT_BSTR value from ReadValue holds a string from SysAllocStringLen),
// so every default and every constant is cleared here; the TYPEDESC and array storage is freed by
// its containers.
TypeLibModel::~TypeLibModel() {
  for (PARAMDESCEX& d : defaults) (void)VariantClear(&d.varDefaultValue);
  for (TypeModel& t : types) {
    for (VarModel& v : t.vars) (void)VariantClear(&v.constValue);
  }
}

// Reverses the layout ReadHeader enforces, where record i sits at byte i * 0x64: an href with low
// bits 00 that is a whole multiple gives its index, e.g. 0xC8 gives 2. Imported, borrowed and
// dual-view references, kHrefNone, offsets inside a record and offsets past the last type all give
// -1.
int TypeLibModel::LocalIndex(HREFTYPE href) const {
  if (href == kHrefNone || (href & kHrefKindMask) != 0) return -1;
  if (href % kTypeInfoRecordSize != 0) return -1;
  const size_t index = href / kTypeInfoRecordSize;
  return index < types.size() ? static_cast<int>(index) : -1;
}

// A linear search for exactly the href that ReadImports formed (record offset | 1), so an href
// pointing into the middle of an import record finds nothing.
const ImportModel* TypeLibModel::FindImport(HREFTYPE href) const {
  for (const ImportModel& i : imports) {
    if (i.href == href) return &i;
  }
  return nullptr;
}

namespace {

// ---------------------------------------------------------------------------
// 1. Checked reading of bytes and segments
// ---------------------------------------------------------------------------

constexpr uint32_t kMagic = 0x5446534D;  // "MSFT"
// In any offset or word of the file, kNone marks the item as absent.
constexpr uint32_t kNone = 0xFFFFFFFF;
// The segment directory after the type offsets has this many 16-byte entries; Segment names only
// the ones read here.
constexpr int kSegmentCount = 15;
// A chain of type descriptions deeper than this is taken for a cycle.
constexpr int kMaxTypeDepth = 32;

// The values are positions in the segment directory; entries 4, 6 and 12 to 14 are never read.
enum Segment {
  kSegTypeInfo = 0,
  kSegImportInfo = 1,
  kSegImportFiles = 2,
  kSegRefTable = 3,
  kSegGuidTable = 5,
  kSegNameTable = 7,
  kSegStringTable = 8,
  kSegTypeDesc = 9,
  kSegArrayDesc = 10,
  kSegCustomData = 11,
};

using kernel::ByteView;

// Zero offset and length for an absent segment, so Seg yields an empty view and any read through
// it fails as out of range.
struct SegmentRange {
  size_t offset = 0;
  size_t length = 0;  // 0 for an absent segment
};

// The reading state of one load.
class Reader {
 public:
  // file_ spans the whole input; every segment view is cut from it only after ReadSegments has
  // checked that the segment lies inside.
  Reader(const BYTE* data, size_t size, TypeLibModel* model)
      : file_{data, size}, model_(model) {}

  // Fills model_ step by step and stops at the first failure, leaving model_ partly filled.
  HRESULT Read();

 private:
  // A view of one segment: offsets relative to its start, checked against its
  // length.
  ByteView Seg(int segment) const {
    // segment is always one of Segment's values, below kSegmentCount.
    const SegmentRange& s = segments_[segment];
    return ByteView{file_.At(s.offset), s.length};
  }

  HRESULT ReadHeader();
  HRESULT ReadSegments();
  HRESULT ReadGuid(uint32_t offset, GUID* out) const;
  HRESULT ReadName(uint32_t offset, std::u16string* out) const;
  HRESULT ReadString(uint32_t offset, std::u16string* out) const;
  HRESULT CheckHref(HREFTYPE href) const;
  HRESULT ReadType(uint32_t word, TYPEDESC* out, int depth);
  HRESULT ReadArray(uint32_t offset, TYPEDESC* out, int depth);
  HRESULT ReadValue(uint32_t word, VARIANT* out) const;
  HRESULT ReadTypeRecord(uint32_t index, TypeModel* type);
  HRESULT ReadImplTypes(uint32_t datatype1, uint16_t count, TypeModel* type);
  HRESULT ReadMembers(uint32_t memoffset, uint16_t funcs, uint16_t vars,
                      TypeModel* type);
  HRESULT ReadFunction(const ByteView& records, uint32_t offset, FuncModel* f);
  HRESULT ReadVariable(const ByteView& records, uint32_t offset, VarModel* v);
  HRESULT ReadImports();
  HRESULT CheckCycles() const;

  ByteView file_;
  TypeLibModel* model_;
  SegmentRange segments_[kSegmentCount];
  uint32_t typeCount_ = 0;
  // 0x54 or 0x58, where the table of type offsets begins.
  size_t headerSize_ = 0;
  // These stay kNone until ReadHeader reads them; helpFileOffset_ returns to kNone when the header
  // flags say there is no help file.
  uint32_t nameOffset_ = kNone, docOffset_ = kNone, helpFileOffset_ = kNone;
  uint32_t guidOffset_ = kNone;
  // One per type, each proven by ReadHeader to equal index * 0x64; CheckHref and LocalIndex rely
  // on that.
  std::vector<uint32_t> typeOffsets_;
};

// ---------------------------------------------------------------------------
// 2. Names, strings and GUIDs
// ---------------------------------------------------------------------------

// 8-bit text of the library in the ANSI code page, as UTF-16. `length` is
// at most a 16-bit count, so it fits an int.
HRESULT LibraryText(const BYTE* text, size_t length, std::u16string* out) {
  // Text that does not convert is treated as damaged data.
  return kernel::AnsiToUtf16(reinterpret_cast<LPCSTR>(text),
                             static_cast<int>(length), out)
             ? S_OK
             : TYPE_E_INVDATAREAD;
}

// A GUID record is 16 bytes: Data1, Data2 and Data3 as little-endian integers, then the 8 bytes of
// Data4 as stored. The Has check covers those last 8 bytes, so the memcpy stays inside the
// segment.
HRESULT Reader::ReadGuid(uint32_t offset, GUID* out) const {
  const ByteView g = Seg(kSegGuidTable);
  uint32_t d1 = 0;
  uint16_t d2 = 0, d3 = 0;
  if (!g.U32(offset, &d1) || !g.U16(size_t{offset} + 4, &d2) ||
      !g.U16(size_t{offset} + 6, &d3) || !g.Has(size_t{offset} + 8, 8)) {
    return TYPE_E_INVDATAREAD;
  }
  out->Data1 = d1;
  out->Data2 = d2;
  out->Data3 = d3;
  std::memcpy(out->Data4, g.At(size_t{offset} + 8), 8);
  return S_OK;
}

// A name-table record: hreftype, next, length, flags, hash, then the bytes.
HRESULT Reader::ReadName(uint32_t offset, std::u16string* out) const {
  // Cleared first, so an absent name leaves an empty string and not whatever the caller held.
  out->clear();
  if (offset == kNone) return S_OK;
  const ByteView names = Seg(kSegNameTable);
  // Only the byte at +8 is taken as the length, so a name has at most 255 bytes. The Has check
  // covers all of them before they are converted.
  uint8_t length = 0;
  if (!names.U8(size_t{offset} + 8, &length) ||
      !names.Has(size_t{offset} + 12, length)) {
    return TYPE_E_INVDATAREAD;
  }
  return LibraryText(names.At(size_t{offset} + 12), length, out);
}

// A string-table record: 16-bit length, then the bytes.
HRESULT Reader::ReadString(uint32_t offset, std::u16string* out) const {
  out->clear();
  if (offset == kNone) return S_OK;
  const ByteView strings = Seg(kSegStringTable);
  // The 16-bit length allows up to 65535 bytes, all checked to lie in the segment before
  // conversion.
  uint16_t length = 0;
  if (!strings.U16(offset, &length) ||
      !strings.Has(size_t{offset} + 2, length)) {
    return TYPE_E_INVDATAREAD;
  }
  return LibraryText(strings.At(size_t{offset} + 2), length, out);
}

// ---------------------------------------------------------------------------
// 3. Type descriptions and constant values
// ---------------------------------------------------------------------------

HRESULT Reader::CheckHref(HREFTYPE href) const {
  // A local href must be the exact offset of a type record, so an offset inside a record or past
  // the last one fails.
  if ((href & kHrefKindMask) == 0) {
    for (uint32_t offset : typeOffsets_) {
      if (offset == href) return S_OK;
    }
    return TYPE_E_INVDATAREAD;
  }
  // For an import, the 12-byte import-info record at the offset with the low bits cleared must
  // exist, e.g. href 0x0D checks offset 12.
  if ((href & kHrefKindMask) == kHrefImported) {
    return Seg(kSegImportInfo).Has(href & ~kHrefKindMask, 12)
               ? S_OK
               : TYPE_E_INVDATAREAD;
  }
  // Low bits 10 and 11 are references the reader makes and never reads from a file. kHrefNone has
  // low bits 11, so callers test for kNone before calling.
  return TYPE_E_INVDATAREAD;
}

// A type word: an immediate VARTYPE (bit 31) or an offset in the typedesc
// segment.
HRESULT Reader::ReadType(uint32_t word, TYPEDESC* out, int depth) {
  // depth counts nested pointer, safe-array and C-array descriptions, so descriptions that loop
  // inside the typedesc segment end here instead of recursing without end.
  if (depth > kMaxTypeDepth) return TYPE_E_CIRCULARTYPE;
  *out = TYPEDESC{};
  // With bit 31 set, the low 16 bits are the VARTYPE itself, e.g. 0x80000003 is VT_I4.
  if ((word & 0x80000000u) != 0) {
    out->vt = static_cast<VARTYPE>(word & 0xFFFF);
    if (out->vt == VT_PTR || out->vt == VT_SAFEARRAY || out->vt == VT_CARRAY ||
        out->vt == VT_USERDEFINED) {
      return TYPE_E_INVDATAREAD;  // these need a description
    }
    return S_OK;
  }
  // Otherwise the word is an offset: a 16-bit VARTYPE, then at +4 a 32-bit payload whose meaning
  // depends on that VARTYPE.
  const ByteView descs = Seg(kSegTypeDesc);
  uint16_t vt = 0;
  uint32_t payload = 0;
  if (!descs.U16(word, &vt) || !descs.U32(size_t{word} + 4, &payload)) {
    return TYPE_E_INVDATAREAD;
  }
  out->vt = vt;
  switch (vt) {
    case VT_PTR:
    case VT_SAFEARRAY: {
      // typeNodes is a deque, so adding a node leaves unchanged the addresses already stored in
      // other TYPEDESCs.
      model_->typeNodes.emplace_back();
      TYPEDESC* child = &model_->typeNodes.back();
      out->lptdesc = child;
      return ReadType(payload, child, depth + 1);
    }
    case VT_USERDEFINED:
      // The payload is an href; it is stored first, and the result fails if it names no type.
      out->hreftype = payload;
      return CheckHref(payload);
    case VT_CARRAY:
      // The payload is an offset in the array-description segment; depth is passed unchanged
      // because ReadArray adds one for the element.
      return ReadArray(payload, out, depth);
    default:
      return S_OK;
  }
}

// An array description: element type word, dimension count, a word of no
// use here, then (count, lower bound) per dimension.
HRESULT Reader::ReadArray(uint32_t offset, TYPEDESC* out, int depth) {
  const ByteView arrays = Seg(kSegArrayDesc);
  uint32_t element = 0;
  uint16_t dims = 0;
  if (!arrays.U32(offset, &element) || !arrays.U16(size_t{offset} + 4, &dims) ||
      dims == 0 || !arrays.Has(size_t{offset} + 8, size_t{dims} * 8)) {
    return TYPE_E_INVDATAREAD;
  }
  // ARRAYDESC already holds one SAFEARRAYBOUND, so only dims - 1 more are added, e.g. 3 dimensions
  // add two. make_unique of an array zero-fills it, so tdescElem starts empty.
  const size_t bytes = sizeof(ARRAYDESC) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  model_->arrayNodes.push_back(std::make_unique<BYTE[]>(bytes));
  auto* array = reinterpret_cast<ARRAYDESC*>(model_->arrayNodes.back().get());
  array->cDims = dims;
  for (uint16_t i = 0; i < dims; ++i) {
    uint32_t count = 0, lower = 0;
    arrays.U32(size_t{offset} + 8 + i * 8, &count);
    arrays.U32(size_t{offset} + 12 + i * 8, &lower);
    array->rgbounds[i].cElements = count;
    // The bound is reinterpreted as signed, so 0xFFFFFFFF becomes -1.
    array->rgbounds[i].lLbound = static_cast<LONG>(lower);
  }
  out->lpadesc = array;
  // The element type is read last, into the ARRAYDESC that arrayNodes owns.
  return ReadType(element, &array->tdescElem, depth + 1);
}

// True for the types whose value an immediate constant can carry: numbers
// of at most four bytes, and the empty and null variants.
bool IsImmediateType(VARTYPE vt) {
  // These are the types of four bytes or fewer that the custom-data branch of ReadValue also
  // accepts, plus VT_EMPTY and VT_NULL.
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_R4:
    case VT_HRESULT:
      return true;
    default:
      return false;
  }
}

// A constant or default value: immediate (VT in bits 26-30, value in bits
// 0-25) or an offset in the custom-data segment (VT, then the payload).
HRESULT Reader::ReadValue(uint32_t word, VARIANT* out) const {
  VariantInit(out);
  if ((word & 0x80000000u) != 0) {
    // Only a number fits in the word: a type whose value is a string, an
    // object or anything larger would have the variant own 26 stray bits.
    const VARTYPE vt = static_cast<VARTYPE>((word >> 26) & 0x1F);
    if (!IsImmediateType(vt)) return TYPE_E_INVDATAREAD;
    out->vt = vt;
    out->lVal = static_cast<LONG>(word & 0x03FFFFFF);
    return S_OK;
  }
  // The payload starts at word + 2, right after the VARTYPE.
  const ByteView data = Seg(kSegCustomData);
  uint16_t vt = 0;
  if (!data.U16(word, &vt)) return TYPE_E_INVDATAREAD;
  const size_t at = size_t{word} + 2;
  uint32_t lo = 0, hi = 0;
  uint16_t half = 0;
  uint8_t byte = 0;
  switch (vt) {
    // The width read follows the VARTYPE: one byte, two bytes or four bytes. Eight-byte values are
    // built from two little-endian words, e.g. lo 1 and hi 2 give 0x200000001.
    case VT_I1:
    case VT_UI1:
      if (!data.U8(at, &byte)) return TYPE_E_INVDATAREAD;
      out->bVal = byte;
      break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      if (!data.U16(at, &half)) return TYPE_E_INVDATAREAD;
      out->uiVal = half;
      break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_R4:
    case VT_HRESULT:
      if (!data.U32(at, &lo)) return TYPE_E_INVDATAREAD;
      out->ulVal = lo;
      break;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      if (!data.U32(at, &lo) || !data.U32(at + 4, &hi))
        return TYPE_E_INVDATAREAD;
      out->ullVal = (uint64_t{hi} << 32) | lo;
      break;
    // A 32-bit length, then that many 8-bit characters. They are converted and copied into a new
    // BSTR, which the variant then owns.
    case VT_BSTR: {
      uint32_t length = 0;
      if (!data.U32(at, &length) || !data.Has(at + 4, length)) {
        return TYPE_E_INVDATAREAD;
      }
      std::u16string text;
      HRESULT hr = LibraryText(data.At(at + 4), length, &text);
      if (FAILED(hr)) return hr;
      out->bstrVal =
          SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (out->bstrVal == nullptr) return E_OUTOFMEMORY;
      break;
    }
    case VT_EMPTY:
    case VT_NULL:
      break;
    default:
      return TYPE_E_INVDATAREAD;
  }
  // A stored VT_HRESULT is reported as VT_ERROR, with the same four payload bytes.
  out->vt = vt == VT_HRESULT ? static_cast<VARTYPE>(VT_ERROR) : vt;
  return S_OK;
}

// ---------------------------------------------------------------------------
// 4. Members (functions and variables)
// ---------------------------------------------------------------------------

// A function record: 24 fixed bytes, optional words, default values (when
// flagged), and 12 bytes per parameter at the end.
HRESULT Reader::ReadFunction(const ByteView& records, uint32_t offset,
                             FuncModel* f) {
  uint16_t size = 0, oVft = 0, params = 0, optional = 0;
  uint32_t returnWord = 0, flags = 0, packed = 0;
  // Fixed part: record size at 0, return type word at +4, flags at +8, vtable byte offset at +12,
  // packed kinds at +16, then the parameter count and the optional count. The record must be at
  // least 24 bytes and lie wholly in the member block.
  if (!records.U16(offset, &size) || size < 24 || !records.Has(offset, size) ||
      !records.U32(size_t{offset} + 4, &returnWord) ||
      !records.U32(size_t{offset} + 8, &flags) ||
      !records.U16(size_t{offset} + 12, &oVft) ||
      !records.U32(size_t{offset} + 16, &packed) ||
      !records.U16(size_t{offset} + 20, &params) ||
      !records.U16(size_t{offset} + 22, &optional)) {
    return TYPE_E_INVDATAREAD;
  }
  // Bit 12 of the packed word adds one 4-byte default word per parameter, so each parameter then
  // takes 16 bytes of the tail instead of 12.
  const bool hasDefaults = (packed & 0x1000) != 0;
  const size_t tail = size_t{params} * (hasDefaults ? 16 : 12);
  // The tail must fit after the 24 fixed bytes. Example: size 56 with 2 parameters and no defaults
  // gives a tail of 24, and (56 - 24 - 24) / 4 = 2 optional words.
  if (tail > size_t{size} - 24) return TYPE_E_INVDATAREAD;
  const size_t optionalWords = (size - 24 - tail) / 4;
  const size_t base = offset;
  f->flags = static_cast<WORD>(flags);
  // In the packed word, bits 0-2 hold the function kind, bits 3-6 the invoke kind and bits 8-11
  // the calling convention.
  f->kind = static_cast<FUNCKIND>(packed & 0x7);
  f->invokeKind = static_cast<INVOKEKIND>((packed >> 3) & 0xF);
  f->callConv = static_cast<CALLCONV>((packed >> 8) & 0xF);
  if (f->kind > FUNC_DISPATCH || f->callConv >= CC_MAX)
    return TYPE_E_INVDATAREAD;
  // Only a single invoke kind is accepted, never a combination of those bits.
  if (f->invokeKind != INVOKE_FUNC && f->invokeKind != INVOKE_PROPERTYGET &&
      f->invokeKind != INVOKE_PROPERTYPUT &&
      f->invokeKind != INVOKE_PROPERTYPUTREF) {
    return TYPE_E_INVDATAREAD;
  }
  // oVft is a byte offset in the vtable, e.g. 28 on SYS_WIN32 and 56 on SYS_WIN64 are both slot 7.
  const uint32_t pointerSize = model_->sysKind == SYS_WIN64 ? 8 : 4;
  f->slot = oVft / pointerSize;
  // 0xFFFF becomes -1; any other count is taken as it is.
  f->paramsOptional = optional == 0xFFFF ? -1 : static_cast<SHORT>(optional);
  HRESULT hr = ReadType(returnWord, &f->returnType, 0);
  if (FAILED(hr)) return hr;
  uint32_t word = 0;
  // The first optional word is the help context and the second is the doc string's offset; any
  // further words are skipped.
  if (optionalWords >= 1 && records.U32(base + 24, &word))
    f->helpContext = word;
  if (optionalWords >= 2 && records.U32(base + 28, &word)) {
    hr = ReadString(word, &f->doc);
    if (FAILED(hr)) return hr;
  }
  // Parameter records are the last params * 12 bytes of the record, with the default words just
  // before them. Both lie inside the record because the tail was checked against size, which is
  // why the reads in the loop go unchecked.
  const size_t paramBase = base + size - size_t{params} * 12;
  const size_t defaultBase = paramBase - (hasDefaults ? size_t{params} * 4 : 0);
  f->params.resize(params);
  for (uint16_t i = 0; i < params; ++i) {
    ParamModel& p = f->params[i];
    uint32_t typeWord = 0, nameOffset = 0, paramFlags = 0;
    records.U32(paramBase + i * 12, &typeWord);
    records.U32(paramBase + i * 12 + 4, &nameOffset);
    records.U32(paramBase + i * 12 + 8, &paramFlags);
    p.flags = static_cast<USHORT>(paramFlags);
    hr = ReadType(typeWord, &p.type, 0);
    if (SUCCEEDED(hr)) hr = ReadName(nameOffset, &p.name);
    if (FAILED(hr)) return hr;
    // A parameter gets a default only when the record has the default block and the parameter's
    // flags say so. A default word of kNone leaves defaultValue null.
    if (hasDefaults && (p.flags & PARAMFLAG_FHASDEFAULT) != 0) {
      records.U32(defaultBase + i * 4, &word);
      if (word == kNone) continue;
      // The entry belongs to the model before ReadValue runs, so the destructor clears its variant
      // even when the read fails.
      model_->defaults.emplace_back();
      PARAMDESCEX* d = &model_->defaults.back();
      d->cBytes = sizeof(PARAMDESCEX);
      hr = ReadValue(word, &d->varDefaultValue);
      if (FAILED(hr)) return hr;
      p.defaultValue = d;
    }
  }
  return S_OK;
}

// A variable record: 20 fixed bytes, then help context and help string.
HRESULT Reader::ReadVariable(const ByteView& records, uint32_t offset,
                             VarModel* v) {
  uint16_t size = 0, kind = 0;
  uint32_t typeWord = 0, flags = 0, value = 0;
  // Fixed part: record size at 0, type word at +4, flags at +8, kind at +12 and a value word at
  // +16. A kind beyond VAR_DISPATCH is refused.
  if (!records.U16(offset, &size) || size < 20 || !records.Has(offset, size) ||
      !records.U32(size_t{offset} + 4, &typeWord) ||
      !records.U32(size_t{offset} + 8, &flags) ||
      !records.U16(size_t{offset} + 12, &kind) ||
      !records.U32(size_t{offset} + 16, &value) || kind > VAR_DISPATCH) {
    return TYPE_E_INVDATAREAD;
  }
  v->flags = static_cast<WORD>(flags);
  v->kind = static_cast<VARKIND>(kind);
  HRESULT hr = ReadType(typeWord, &v->type, 0);
  if (FAILED(hr)) return hr;
  // The word at +16 is the constant for VAR_CONST and the instance offset for VAR_PERINSTANCE;
  // other kinds drop it.
  if (v->kind == VAR_CONST) {
    hr = ReadValue(value, &v->constValue);
    if (FAILED(hr)) return hr;
  } else if (v->kind == VAR_PERINSTANCE) {
    v->instanceOffset = value;
  }
  uint32_t word = 0;
  // The help context at +20 and the doc string offset at +24 are read only when the record is long
  // enough to hold them.
  if (size >= 24 && records.U32(size_t{offset} + 20, &word))
    v->helpContext = word;
  if (size >= 28 && records.U32(size_t{offset} + 24, &word)) {
    return ReadString(word, &v->doc);
  }
  return S_OK;
}

// The member block: its length, the records, then per member its id, name
// offset and record offset.
HRESULT Reader::ReadMembers(uint32_t memoffset, uint16_t funcs, uint16_t vars,
                            TypeModel* type) {
  // In each table, functions come first and variables after them.
  const size_t count = size_t{funcs} + vars;
  // With no members, memoffset is not read at all.
  if (count == 0) return S_OK;
  uint32_t length = 0;
  // memoffset is an absolute file offset, not a segment offset. The block starts with the 32-bit
  // length of its record area.
  if (!file_.U32(memoffset, &length) ||
      !file_.Has(size_t{memoffset} + 4, length)) {
    return TYPE_E_INVDATAREAD;
  }
  const ByteView records{file_.At(size_t{memoffset} + 4), length};
  // Three tables of count words follow: member ids, name offsets and record offsets. Example: 2
  // functions and 1 variable put ids at tables, names at tables + 12 and record offsets at tables
  // + 24. The Has check covers all three, so the unchecked reads stay inside.
  const size_t tables = size_t{memoffset} + 4 + length;
  if (!file_.Has(tables, count * 12)) return TYPE_E_INVDATAREAD;
  type->funcs.resize(funcs);
  type->vars.resize(vars);
  for (size_t i = 0; i < count; ++i) {
    uint32_t memid = 0, nameOffset = 0, recordOffset = 0;
    file_.U32(tables + i * 4, &memid);
    file_.U32(tables + count * 4 + i * 4, &nameOffset);
    file_.U32(tables + count * 8 + i * 4, &recordOffset);
    HRESULT hr;
    if (i < funcs) {
      FuncModel& f = type->funcs[i];
      f.memid = static_cast<MEMBERID>(memid);
      // Record offsets count from the start of the record area, not the file.
      hr = ReadFunction(records, recordOffset, &f);
      if (SUCCEEDED(hr)) hr = ReadName(nameOffset, &f.name);
    } else {
      VarModel& v = type->vars[i - funcs];
      v.memid = static_cast<MEMBERID>(memid);
      hr = ReadVariable(records, recordOffset, &v);
      if (SUCCEEDED(hr)) hr = ReadName(nameOffset, &v.name);
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// 5. Type records, imports and the library header
// ---------------------------------------------------------------------------

// A coclass's implemented types: a chain of 16-byte records in the reference
// table (hreftype, flags, custom data, next).
HRESULT Reader::ReadImplTypes(uint32_t first, uint16_t count, TypeModel* type) {
  const ByteView refs = Seg(kSegRefTable);
  uint32_t at = first;
  // The walk follows next for exactly count links; the last next word is never used and the custom
  // data at +8 is not read.
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t href = 0, flags = 0, next = 0;
    if (!refs.U32(at, &href) || !refs.U32(size_t{at} + 4, &flags) ||
        !refs.U32(size_t{at} + 12, &next)) {
      return TYPE_E_INVDATAREAD;
    }
    // Each href is checked before it is stored.
    HRESULT hr = CheckHref(href);
    if (FAILED(hr)) return hr;
    type->implTypes.push_back({href, static_cast<INT>(flags)});
    at = next;
  }
  return S_OK;
}

// The 100-byte type record.
HRESULT Reader::ReadTypeRecord(uint32_t index, TypeModel* type) {
  const ByteView infos = Seg(kSegTypeInfo);
  const size_t at = typeOffsets_[index];
  // One Has check covers the whole 100-byte record, so none of the field reads below can fail.
  if (!infos.Has(at, kTypeInfoRecordSize)) return TYPE_E_INVDATAREAD;
  uint32_t kindWord = 0, memoffset = 0, posguid = 0, flags = 0, name = 0,
           version = 0, doc = 0, helpContext = 0, size = 0, datatype1 = 0,
           datatype2 = 0;
  uint16_t funcs = 0, vars = 0, implTypes = 0, vtableBytes = 0;
  infos.U32(at, &kindWord);
  infos.U32(at + 0x04, &memoffset);
  infos.U16(at + 0x18, &funcs);
  infos.U16(at + 0x1A, &vars);
  infos.U32(at + 0x2C, &posguid);
  infos.U32(at + 0x30, &flags);
  infos.U32(at + 0x34, &name);
  infos.U32(at + 0x38, &version);
  infos.U32(at + 0x3C, &doc);
  infos.U32(at + 0x44, &helpContext);
  infos.U16(at + 0x4C, &implTypes);
  infos.U16(at + 0x4E, &vtableBytes);
  infos.U32(at + 0x50, &size);
  infos.U32(at + 0x54, &datatype1);
  infos.U32(at + 0x58, &datatype2);

  // The low 4 bits of the kind word are the TYPEKIND; bits 11-15 hold the alignment.
  if ((kindWord & 0xF) >= TKIND_MAX) return TYPE_E_INVDATAREAD;
  type->kind = static_cast<TYPEKIND>(kindWord & 0xF);
  type->alignment = static_cast<WORD>((kindWord >> 11) & 0x1F);
  type->flags = static_cast<WORD>(flags);
  // The low half of the version is the major number and the high half the minor, as in the library
  // header.
  type->major = static_cast<WORD>(version & 0xFFFF);
  type->minor = static_cast<WORD>(version >> 16);
  type->helpContext = helpContext;
  type->sizeInstance = size;
  const uint32_t pointerSize = model_->sysKind == SYS_WIN64 ? 8 : 4;
  // The vtable size is stored in bytes, e.g. 28 on SYS_WIN32 gives 7 slots.
  type->vtableSlots = vtableBytes / pointerSize;
  HRESULT hr = S_OK;
  // Without a GUID, the type's guid stays all zero.
  if (posguid != kNone) hr = ReadGuid(posguid, &type->guid);
  if (SUCCEEDED(hr)) hr = ReadName(name, &type->name);
  if (SUCCEEDED(hr)) hr = ReadString(doc, &type->doc);
  if (FAILED(hr)) return hr;

  // datatype1 depends on the kind: the first implemented-type record for a coclass, the base href
  // for interfaces and dispatch types (kNone for no base), and a type word for an alias.
  switch (type->kind) {
    case TKIND_COCLASS:
      hr = ReadImplTypes(datatype1, implTypes, type);
      break;
    case TKIND_INTERFACE:
    case TKIND_DISPATCH:
      if (datatype1 != kNone) {
        hr = CheckHref(datatype1);
        type->baseHref = datatype1;
      }
      break;
    case TKIND_ALIAS:
      hr = ReadType(datatype1, &type->aliasType, 0);
      break;
    default:
      break;
  }
  if (FAILED(hr)) return hr;
  return ReadMembers(memoffset, funcs, vars, type);
}

// Import files (the libraries named) and import infos (the types taken).
HRESULT Reader::ReadImports() {
  const ByteView files = Seg(kSegImportFiles);
  std::vector<uint32_t> fileOffsets;
  // Each import file record is a GUID offset, an LCID, major and minor versions, and a size word,
  // then the 8-bit name. The loop ends when fewer than 14 bytes remain.
  for (uint32_t at = 0; files.Has(at, 14);) {
    ImportFileModel file;
    uint32_t guid = 0, lcid = 0;
    uint16_t major = 0, minor = 0, sizeWord = 0;
    files.U32(at, &guid);
    files.U32(at + 4, &lcid);
    files.U16(at + 8, &major);
    files.U16(at + 10, &minor);
    files.U16(at + 12, &sizeWord);
    // The name length is the size word shifted right by two.
    const size_t length = sizeWord >> 2;
    if (!files.Has(size_t{at} + 14, length)) return TYPE_E_INVDATAREAD;
    HRESULT hr = ReadGuid(guid, &file.libid);
    if (FAILED(hr)) return hr;
    file.lcid = lcid;
    file.major = major;
    file.minor = minor;
    file.fileName.assign(reinterpret_cast<const char*>(files.At(at + 14)),
                         length);
    model_->importFiles.push_back(std::move(file));
    fileOffsets.push_back(at);
    // Records are padded to a 4-byte boundary, e.g. a record at 0 with a 9-byte name puts the next
    // one at (0 + 14 + 9 + 3) & ~3 = 24.
    at = static_cast<uint32_t>((size_t{at} + 14 + length + 3) & ~size_t{3});
  }
  const ByteView infos = Seg(kSegImportInfo);
  // Each import-info record is 12 bytes: flags at +2 (bit 0 set for a type named by GUID), an
  // import-file offset at +4 and a target at +8.
  for (uint32_t at = 0; infos.Has(at, 12); at += 12) {
    ImportModel import;
    uint8_t flags = 0;
    uint32_t fileOffset = 0, target = 0;
    infos.U8(at + 2, &flags);
    infos.U32(at + 4, &fileOffset);
    infos.U32(at + 8, &target);
    import.href = at | kHrefImported;
    import.byGuid = (flags & 1) != 0;
    // The file offset must be the start of an import-file record read above; otherwise the load
    // fails.
    size_t fileIndex = 0;
    while (fileIndex < fileOffsets.size() &&
           fileOffsets[fileIndex] != fileOffset) {
      ++fileIndex;
    }
    if (fileIndex == fileOffsets.size()) return TYPE_E_INVDATAREAD;
    import.fileIndex = fileIndex;
    // The target is a GUID offset when byGuid is set, and otherwise a type index within the
    // imported library.
    if (import.byGuid) {
      HRESULT hr = ReadGuid(target, &import.guid);
      if (FAILED(hr)) return hr;
    } else {
      import.typeIndex = target;
    }
    model_->imports.push_back(import);
  }
  return S_OK;
}

HRESULT Reader::ReadHeader() {
  uint32_t magic = 0, magic2 = 0, lcid = 0, varflags = 0, version = 0,
           flags = 0, count = 0, helpContext = 0;
  // A wrong first word means the bytes are not this format, which is reported differently from
  // damaged data.
  if (!file_.U32(0, &magic) || magic != kMagic) return TYPE_E_UNSUPFORMAT;
  if (!file_.U32(0x04, &magic2) || !file_.U32(0x08, &guidOffset_) ||
      !file_.U32(0x0C, &lcid) || !file_.U32(0x14, &varflags) ||
      !file_.U32(0x18, &version) || !file_.U32(0x1C, &flags) ||
      !file_.U32(0x20, &count) || !file_.U32(0x24, &docOffset_) ||
      !file_.U32(0x2C, &helpContext) || !file_.U32(0x38, &nameOffset_) ||
      !file_.U32(0x3C, &helpFileOffset_) ||
      !file_.U32(0x4C, &model_->dispatchHref)) {
    return TYPE_E_INVDATAREAD;
  }
  // The second word must be 0x00010002.
  if (magic2 != 0x00010002) return TYPE_E_UNSUPFORMAT;
  // The low 4 bits of varflags give the SYSKIND; it must be known before type records are read,
  // since it fixes the pointer size used for vtable slots.
  if ((varflags & 0xF) > SYS_WIN64) return TYPE_E_INVDATAREAD;
  model_->sysKind = static_cast<SYSKIND>(varflags & 0xF);
  model_->lcid = lcid;
  model_->major = static_cast<WORD>(version & 0xFFFF);
  model_->minor = static_cast<WORD>(version >> 16);
  model_->libFlags = static_cast<WORD>(flags);
  model_->helpContext = helpContext;
  // Bit 0x100 adds a 4-byte field, so the type offsets start at 0x58 instead of 0x54. Bit 0x10
  // says a help file name is present.
  headerSize_ = 0x54 + ((varflags & 0x100) != 0 ? 4 : 0);
  if ((varflags & 0x10) == 0) helpFileOffset_ = kNone;
  // Each type takes a 4-byte offset and a 100-byte record: a count the file
  // cannot hold is damage, caught before anything is sized by it.
  if (count > file_.size / (4 + kTypeInfoRecordSize)) return TYPE_E_INVDATAREAD;
  typeCount_ = count;
  typeOffsets_.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!file_.U32(headerSize_ + i * 4, &typeOffsets_[i]))
      return TYPE_E_INVDATAREAD;
    // Records must be contiguous from the segment's start, which is what lets LocalIndex turn an
    // offset into an index by division.
    if (typeOffsets_[i] != i * kTypeInfoRecordSize) return TYPE_E_INVDATAREAD;
  }
  return S_OK;
}

HRESULT Reader::ReadSegments() {
  // The directory follows the type offsets directly, e.g. 3 types with no extra field put it at
  // 0x54 + 12 = 0x60. Only the first 8 bytes of each 16-byte entry are read.
  const size_t directory = headerSize_ + size_t{typeCount_} * 4;
  for (int i = 0; i < kSegmentCount; ++i) {
    uint32_t offset = 0, length = 0;
    if (!file_.U32(directory + i * 16, &offset) ||
        !file_.U32(directory + i * 16 + 4, &length)) {
      return TYPE_E_INVDATAREAD;
    }
    if (offset == kNone) continue;  // absent
    // Every present segment lies wholly inside the file, so each later Seg view is bounded by the
    // input.
    if (!file_.Has(offset, length)) return TYPE_E_INVDATAREAD;
    segments_[i].offset = offset;
    segments_[i].length = length;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// 6. Whole-library checks (cycles)
// ---------------------------------------------------------------------------

// Interface bases and aliases that lead back to themselves would send every
// walk up the inheritance chain round for ever.
HRESULT Reader::CheckCycles() const {
  // Follows base and alias links between local types from each starting type; an imported or
  // absent link ends the walk.
  const size_t n = model_->types.size();
  for (size_t start = 0; start < n; ++start) {
    int at = static_cast<int>(start);
    for (size_t steps = 0; at >= 0; ++steps) {
      // More than n steps means some type was visited twice. Example: A based on B and B on A,
      // with n = 2, reach steps 3 and fail.
      if (steps > n) return TYPE_E_CIRCULARTYPE;
      const TypeModel& t = model_->types[static_cast<size_t>(at)];
      if (t.kind == TKIND_ALIAS) {
        // Only an alias whose type is directly a local user-defined type is followed.
        at = t.aliasType.vt == VT_USERDEFINED
                 ? model_->LocalIndex(t.aliasType.hreftype)
                 : -1;
      } else if (t.kind == TKIND_INTERFACE || t.kind == TKIND_DISPATCH) {
        at = model_->LocalIndex(t.baseHref);
      } else {
        at = -1;
      }
    }
  }
  return S_OK;
}

// The header comes first because it sets sysKind, headerSize_ and typeOffsets_, which every later
// step uses. Segments come before any table read, and the IDispatch reference is checked only once
// typeOffsets_ is known.
HRESULT Reader::Read() {
  HRESULT hr = ReadHeader();
  if (SUCCEEDED(hr)) hr = ReadSegments();
  if (SUCCEEDED(hr)) hr = ReadGuid(guidOffset_, &model_->libid);
  if (SUCCEEDED(hr)) hr = ReadName(nameOffset_, &model_->name);
  if (SUCCEEDED(hr)) hr = ReadString(docOffset_, &model_->doc);
  if (SUCCEEDED(hr)) hr = ReadString(helpFileOffset_, &model_->helpFile);
  if (SUCCEEDED(hr)) hr = ReadImports();
  if (FAILED(hr)) return hr;
  if (model_->dispatchHref != kNone &&
      FAILED(CheckHref(model_->dispatchHref))) {
    return TYPE_E_INVDATAREAD;
  }
  // All types are sized before any is read, and the cycle check runs last because a base may refer
  // to a later type.
  model_->types.resize(typeCount_);
  for (uint32_t i = 0; i < typeCount_; ++i) {
    hr = ReadTypeRecord(i, &model_->types[i]);
    if (FAILED(hr)) return hr;
  }
  return CheckCycles();
}

}  // namespace

// Any allocation failure in the vectors, deques, strings or array nodes ends the parse as
// E_OUTOFMEMORY, leaving out partly filled as on any other failure.
HRESULT ParseMsft(const BYTE* data, size_t size, TypeLibModel* out) {
  try {
    Reader reader(data, size, out);
    return reader.Read();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace zeprtl::automation
