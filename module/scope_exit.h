// ScopeExit, the server's scope guard: runs a callable when the scope that
// holds it ends, on every return, unless Cancel() was called. For a resource
// no owner type fits (a task-memory block, a library loaded as data, a
// reference). It allocates nothing and throws nothing; a construct for
// function bodies, never copied, moved or passed.
//
//   WCHAR* path = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
//   if (path == nullptr) return E_OUTOFMEMORY;
//   ScopeExit freePath([path] { CoTaskMemFree(path); });
//
// Guards run in the reverse order of their declaration, as destructors do.
// Thread safety: a guard belongs to the scope, and so the thread, that made
// it.
//
// The platform has the same guard for its own code (platform/kernel/
// boundary.h). The two stay apart on purpose: the server reaches the
// platform only through platform/platform.h, its Windows interface, and a
// C++ helper has no place in that interface; the platform never includes
// the server.

#ifndef ZEPRTL_MODULE_SCOPE_EXIT_H_
#define ZEPRTL_MODULE_SCOPE_EXIT_H_

#include <utility>

template <typename Release>
class ScopeExit {
 public:
  // `release` runs once, at scope exit, unless cancelled; it must not throw.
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

#endif  // ZEPRTL_MODULE_SCOPE_EXIT_H_
