// The registry of the POSIX platform layer.

#ifndef ZEPRTL_PLATFORM_REGISTRY_H_
#define ZEPRTL_PLATFORM_REGISTRY_H_

#include "platform/types.h"

#endif  // ZEPRTL_PLATFORM_REGISTRY_H_
