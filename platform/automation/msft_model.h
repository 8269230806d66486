// The contents of a compiled type library as the reader leaves them: every
// attribute, name and member decoded, checked and owned by one TypeLibModel.
// Nothing here refers back into the file's bytes.
// Thread safety: a model is immutable once ParseMsft has filled it.

#ifndef ZEPRTL_PLATFORM_AUTOMATION_MSFT_MODEL_H_
#define ZEPRTL_PLATFORM_AUTOMATION_MSFT_MODEL_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation.h"

namespace zeprtl::automation {

// Reference values (HREFTYPE) keep the file's encoding: a byte offset in the
// typeinfo segment for a local type, an import-info offset with the low bits
// 01 for an imported type. The low bits 11 mark the interface view of a local
// dual interface (whose file record is the dispatch view), the low bits 10 a
// type that a function inherited from another library refers to (an entry of
// the library's borrowed references): no file holds either.
constexpr HREFTYPE kHrefNone = 0xFFFFFFFF;
constexpr HREFTYPE kHrefKindMask = 3;
constexpr HREFTYPE kHrefImported = 1;
constexpr HREFTYPE kHrefBorrowed = 2;
constexpr HREFTYPE kHrefDualInterface = 3;
constexpr uint32_t kTypeInfoRecordSize = 0x64;

struct ParamModel {
  TYPEDESC type{};                      // children owned by the library model
  USHORT flags = 0;                     // PARAMFLAG_*
  std::u16string name;                  // empty when the file gives none
  PARAMDESCEX* defaultValue = nullptr;  // owned by the library model, or null
};

struct FuncModel {
  MEMBERID memid = 0;
  TYPEDESC returnType{};
  WORD flags = 0;  // FUNCFLAG_*
  FUNCKIND kind = FUNC_PUREVIRTUAL;
  INVOKEKIND invokeKind = INVOKE_FUNC;
  CALLCONV callConv = CC_STDCALL;
  uint32_t slot = 0;  // vtable slot index (file offset / its pointer size)
  SHORT paramsOptional = 0;
  std::vector<ParamModel> params;
  std::u16string name;
  std::u16string doc;
  DWORD helpContext = 0;
};

struct VarModel {
  MEMBERID memid = 0;
  TYPEDESC type{};
  WORD flags = 0;  // VARFLAG_*
  VARKIND kind = VAR_PERINSTANCE;
  ULONG instanceOffset = 0;  // VAR_PERINSTANCE
  VARIANT constValue{};      // VAR_CONST; owned (cleared with the model)
  std::u16string name;
  std::u16string doc;
  DWORD helpContext = 0;
};

struct ImplTypeModel {
  HREFTYPE href = kHrefNone;
  INT flags = 0;  // IMPLTYPEFLAG_*
};

struct TypeModel {
  TYPEKIND kind = TKIND_ENUM;
  GUID guid{};
  WORD flags = 0;  // TYPEFLAG_*
  WORD major = 0;
  WORD minor = 0;
  ULONG sizeInstance = 0;
  WORD alignment = 0;
  uint32_t vtableSlots = 0;       // whole table, inherited slots included
  HREFTYPE baseHref = kHrefNone;  // interfaces and duals: the interface base
  TYPEDESC aliasType{};           // TKIND_ALIAS
  std::u16string name;
  std::u16string doc;
  DWORD helpContext = 0;
  std::vector<FuncModel> funcs;
  std::vector<VarModel> vars;
  std::vector<ImplTypeModel> implTypes;

  bool IsDual() const {
    return kind == TKIND_DISPATCH && (flags & TYPEFLAG_FDUAL) != 0;
  }
};

struct ImportFileModel {
  GUID libid{};
  LCID lcid = 0;
  WORD major = 0;
  WORD minor = 0;
  std::string fileName;  // 8-bit, as stored
};

struct ImportModel {
  HREFTYPE href = kHrefNone;  // the reference that names it
  size_t fileIndex = 0;
  bool byGuid = true;
  GUID guid{};
  uint32_t typeIndex = 0;
};

class TypeLibModel {
 public:
  TypeLibModel() = default;
  TypeLibModel(const TypeLibModel&) = delete;
  TypeLibModel& operator=(const TypeLibModel&) = delete;
  ~TypeLibModel();

  GUID libid{};
  LCID lcid = 0;
  SYSKIND sysKind = SYS_WIN32;
  WORD major = 0;
  WORD minor = 0;
  WORD libFlags = 0;
  std::u16string name;
  std::u16string doc;
  std::u16string helpFile;
  DWORD helpContext = 0;
  HREFTYPE dispatchHref = kHrefNone;  // IDispatch, when the library names it
  std::vector<TypeModel> types;
  std::vector<ImportFileModel> importFiles;
  std::vector<ImportModel> imports;

  // The local type index of `href`, or -1 when it is not a local reference.
  int LocalIndex(HREFTYPE href) const;
  // The import record of `href`, or null.
  const ImportModel* FindImport(HREFTYPE href) const;

  // Storage for what TYPEDESCs and PARAMDESCs point to; stable addresses.
  std::deque<TYPEDESC> typeNodes;
  std::vector<std::unique_ptr<BYTE[]>> arrayNodes;
  std::deque<PARAMDESCEX> defaults;
};

// Decodes the compiled type library in `data` (`size` bytes) into `out`.
// S_OK; TYPE_E_UNSUPFORMAT when the bytes are not of this format;
// TYPE_E_INVDATAREAD when a record or offset lies outside the data or a value
// is out of range; TYPE_E_CIRCULARTYPE for types that refer to themselves;
// E_OUTOFMEMORY. Reads nothing outside [data, data + size).
[[nodiscard]] HRESULT ParseMsft(const BYTE* data, size_t size,
                                TypeLibModel* out);

}  // namespace zeprtl::automation

#endif  // ZEPRTL_PLATFORM_AUTOMATION_MSFT_MODEL_H_
