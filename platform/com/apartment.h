// The calling thread's initialisation of the COM library, as the activation
// services ask it.
// Thread safety: each thread sees only its own state.

#ifndef ZEPRTL_PLATFORM_COM_APARTMENT_H_
#define ZEPRTL_PLATFORM_COM_APARTMENT_H_

namespace zeprtl::com {

// True iff the calling thread has an initialisation not yet undone.
bool ThreadIsInitialized();

}  // namespace zeprtl::com

#endif  // ZEPRTL_PLATFORM_COM_APARTMENT_H_
