// The boundary of a platform service: no C++ exception leaves it.
//
// The POSIX platform builds strings and containers inside its services; a
// failed allocation throws std::bad_alloc there. Every exported service whose
// body can allocate that way runs the body through CatchOutOfMemory, which
// answers the service's own out-of-memory result instead. Whatever the body
// holds (a registry batch, a handle, a lock, a reference) belongs to an owner
// object, so the unwinding releases it before the result is returned.
// Thread safety: none needed; the helper keeps no state.

#ifndef ZEPRTL_PLATFORM_KERNEL_BOUNDARY_H_
#define ZEPRTL_PLATFORM_KERNEL_BOUNDARY_H_

#include <new>
#include <utility>

namespace zeprtl::kernel {

// Runs `release` when the scope ends, on every path, unless Cancel was
// called: for a resource no owner object fits (a reference, a BSTR, a
// descriptor). `release` must not throw.
template <typename Release>
class ScopeExit {
 public:
  explicit ScopeExit(Release release) : release_(std::move(release)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (armed_) release_();
  }
  // The resource went elsewhere: nothing is released.
  void Cancel() { armed_ = false; }

 private:
  Release release_;
  bool armed_ = true;
};

// Returns what `body` returns, or `outOfMemory` when it throws
// std::bad_alloc. `body` takes no arguments and returns a `Result`.
template <typename Result, typename Body>
Result CatchOutOfMemory(Result outOfMemory, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    return outOfMemory;
  }
}

}  // namespace zeprtl::kernel

#endif  // ZEPRTL_PLATFORM_KERNEL_BOUNDARY_H_
