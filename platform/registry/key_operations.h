// The registry calls on a key, in UTF-16, declared once: the plain keys of
// one file (operations.h) and the keys of the merged classes view
// (merged_classes.h) each implement them, and a handle carries which one
// answers for it (dispatch.h finds it). The exported functions convert text
// and apply the buffer rules of each function.
//
// `key` is the handle the call names, an override of a predefined key
// resolved; the plain keys find their key by it, a key of the merged view is
// the implementing object itself. Every function returns a Windows error
// code; out parameters are written only on success. May throw
// std::bad_alloc; the exported functions catch it.
// Thread safety: every function may be called from any thread.

#ifndef ZEPRTL_PLATFORM_REGISTRY_KEY_OPERATIONS_H_
#define ZEPRTL_PLATFORM_REGISTRY_KEY_OPERATIONS_H_

#include <cstdint>
#include <string>

#include "platform/registry.h"
#include "platform/registry/store.h"

namespace zeprtl {
namespace registry {

class KeyOperations {
 public:
  virtual ~KeyOperations() = default;

  // `subKey` null or empty: the key itself (the same handle for a root).
  [[nodiscard]] virtual DWORD OpenKey(HKEY key, const std::u16string* subKey,
                                      DWORD options, REGSAM access,
                                      HKEY* result) = 0;
  [[nodiscard]] virtual DWORD CreateKey(HKEY key, const std::u16string& subKey,
                                        DWORD options, REGSAM access,
                                        HKEY* result, DWORD* disposition) = 0;
  // Opens, as a plain key, the key that holds what a read of `key`'s sub-key
  // `subKey` finds: in the merged view, `key`'s copy in the user's or the
  // machine's classes, whichever has `subKey` (the user's first), else
  // ERROR_FILE_NOT_FOUND; a plain key opens itself, as RegOpenKeyEx would.
  // So a caller that read an entry through HKEY_CLASSES_ROOT can remove it,
  // and judge what it leaves, in the one file that holds it. The caller
  // closes the key.
  [[nodiscard]] virtual DWORD OpenHoldingKey(HKEY key,
                                             const std::u16string& subKey,
                                             REGSAM access, HKEY* result) = 0;
  [[nodiscard]] virtual DWORD CloseKey(HKEY key) = 0;
  // Makes every completed call durable, whatever key the handle names.
  [[nodiscard]] virtual DWORD FlushKey(HKEY key) = 0;

  // String data is passed and returned as stored: UTF-16LE bytes.
  [[nodiscard]] virtual DWORD SetValue(HKEY key, const ValueRecord& value) = 0;
  [[nodiscard]] virtual DWORD QueryValue(HKEY key, const std::u16string& name,
                                         ValueRecord* value) = 0;
  [[nodiscard]] virtual DWORD DeleteValue(HKEY key,
                                          const std::u16string& name) = 0;

  // `subKey` empty: the key of the handle itself.
  [[nodiscard]] virtual DWORD DeleteKey(HKEY key,
                                        const std::u16string& subKey) = 0;
  // `subKey` null: the key's values and sub-keys go, the key stays.
  [[nodiscard]] virtual DWORD DeleteTree(HKEY key,
                                         const std::u16string* subKey) = 0;

  // Enumeration by index. The handle keeps a cursor from one call to the
  // next, so that a caller walking the indexes in order pays one search per
  // call, however many entries the key holds; each call answers from one
  // snapshot of the file all the same. A null `lastWrite` is not asked for,
  // which spares reading the times of the key's values.
  [[nodiscard]] virtual DWORD EnumKey(HKEY key, DWORD index,
                                      std::u16string* name,
                                      int64_t* lastWrite) = 0;
  [[nodiscard]] virtual DWORD EnumValue(HKEY key, DWORD index,
                                        ValueRecord* value) = 0;
  [[nodiscard]] virtual DWORD QueryInfo(HKEY key, KeySummary* summary) = 0;

  // The default value of `subKey` (empty: the key itself). ERROR_SUCCESS
  // with `found` false when the key exists without one.
  [[nodiscard]] virtual DWORD QueryDefault(HKEY key,
                                           const std::u16string& subKey,
                                           ValueRecord* value, bool* found) = 0;
  // Creates `subKey` and its missing parents, then sets its default value.
  [[nodiscard]] virtual DWORD SetDefault(HKEY key, const std::u16string& subKey,
                                         const ValueRecord& value) = 0;

  [[nodiscard]] virtual DWORD SetReadOnly(HKEY key, bool readOnly) = 0;
  [[nodiscard]] virtual DWORD IsReadOnly(HKEY key, bool* readOnly) = 0;
};

}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_KEY_OPERATIONS_H_
