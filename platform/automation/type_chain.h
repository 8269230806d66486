// Walking up an interface's chain of bases through ITypeInfo: the bound every
// such walk shares and the step it repeats. Written against the ITypeInfo
// interface alone and header-only, so that the tool's dump of a library
// walks the same way as the platform's own lookups.
// Thread safety: as the ITypeInfo objects walked.

#ifndef ZEPRTL_PLATFORM_AUTOMATION_TYPE_CHAIN_H_
#define ZEPRTL_PLATFORM_AUTOMATION_TYPE_CHAIN_H_

#include "platform/automation.h"

namespace zeprtl::automation {

// Walks up an inheritance chain stop here; the reader has refused local
// cycles, this bounds chains that run through other libraries.
inline constexpr int kMaxChainDepth = 64;

// The base of `info`, the type its first implemented type refers to,
// referenced, in *base. S_OK; S_FALSE (and *base null) when `info` names no
// base; else the failure of GetRefTypeInfo, *base as that left it.
[[nodiscard]] inline HRESULT GetBaseTypeInfo(ITypeInfo* info,
                                             ITypeInfo** base) {
  *base = nullptr;
  HREFTYPE href;
  if (FAILED(info->GetRefTypeOfImplType(0, &href))) return S_FALSE;
  return info->GetRefTypeInfo(href, base);
}

}  // namespace zeprtl::automation

#endif  // ZEPRTL_PLATFORM_AUTOMATION_TYPE_CHAIN_H_
