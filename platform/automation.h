// OLE Automation services of the POSIX platform layer.

#ifndef ZEPRTL_PLATFORM_AUTOMATION_H_
#define ZEPRTL_PLATFORM_AUTOMATION_H_

#include "platform/types.h"

#endif  // ZEPRTL_PLATFORM_AUTOMATION_H_
