// How the tool shows the HRESULT of a server call: the last line of its
// output, "result: 0xXXXXXXXX NAME".

#ifndef ZEPRTL_TOOLS_COMMON_RESULT_TEXT_H_
#define ZEPRTL_TOOLS_COMMON_RESULT_TEXT_H_

#include <string>

#include "platform/platform.h"

// The symbolic name of `hr`, or "" when it has none known here.
const char* ResultName(HRESULT hr);

// The symbolic name of the Win32 error code `error` ("ERROR_ACCESS_DENIED"),
// or "" when it has none known here.
const char* Win32ErrorName(LONG error);

// `hr` for a message: "0xXXXXXXXX NAME", or the number alone when it has
// no name known here.
std::string ResultText(HRESULT hr);

// Prints "result: 0xXXXXXXXX NAME" on standard output.
void PrintResult(HRESULT hr);

// The exit status for `hr`: 0 for a success, 1 for a failure.
int ExitStatusFor(HRESULT hr);

#endif  // ZEPRTL_TOOLS_COMMON_RESULT_TEXT_H_
