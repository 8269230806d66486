// The registry calls as the exported functions make them: a predefined key
// that RegOverridePredefKey mapped stands for its key; in the hives layout,
// HKEY_CLASSES_ROOT and the keys opened through it are the merged view
// (merged_classes.h); every other key is a plain key of one file
// (operations.h). Both implement the calls of key_operations.h.
// Thread safety: every function may be called from any thread.

#ifndef ZEPRTL_PLATFORM_REGISTRY_DISPATCH_H_
#define ZEPRTL_PLATFORM_REGISTRY_DISPATCH_H_

#include <memory>
#include <utility>

#include "platform/registry.h"
#include "platform/registry/key_operations.h"
#include "platform/registry/merged_classes.h"
#include "platform/registry/operations.h"

namespace zeprtl {
namespace registry {
namespace dispatch {

// The key a handle stands for and the implementation that answers for it.
class Route {
 public:
  // Resolves `key`'s override, when `key` is a predefined key mapped.
  explicit Route(HKEY key);

  // Calls `op` on the key. May throw std::bad_alloc, as the calls do.
  template <typename... Params, typename... Args>
  [[nodiscard]] DWORD Call(DWORD (KeyOperations::*op)(HKEY, Params...),
                           Args&&... args) const {
    return (Implementation().*op)(key_, std::forward<Args>(args)...);
  }

 private:
  KeyOperations& Implementation() const {
    if (view_ != nullptr) return *view_;
    return PlainKeys::Instance();
  }

  HKEY key_;
  std::shared_ptr<MergedKey> view_;  // null for a plain key
};

// Calls `op` on the key `key` stands for, as Route does.
template <typename... Params, typename... Args>
[[nodiscard]] DWORD Call(HKEY key, DWORD (KeyOperations::*op)(HKEY, Params...),
                         Args&&... args) {
  return Route(key).Call(op, std::forward<Args>(args)...);
}

// A predefined key closes as itself, whatever it is mapped to.
[[nodiscard]] DWORD CloseKey(HKEY key);
// See RegOverridePredefKey.
[[nodiscard]] DWORD OverridePredefinedKey(HKEY key, HKEY newKey);
// Closes every open handle and drops every override.
void CloseAllKeys();

}  // namespace dispatch
}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_DISPATCH_H_
