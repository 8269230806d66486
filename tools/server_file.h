// What a server file says of itself outside its registry script: its
// machine, from the PE or ELF headers, and its version, from the fixed part
// of its version resource. Both are read from the file as data; nothing of
// it runs.
// Thread safety: pure functions of the file's bytes.

#ifndef ZEPRTL_TOOLS_SERVER_FILE_H_
#define ZEPRTL_TOOLS_SERVER_FILE_H_

#include <cstdint>
#include <string>

struct ServerFileHeaders {
  enum Kind { kNeither, kPe, kElf };
  Kind kind = kNeither;
  uint16_t machine = 0;   // the PE file header's, or the ELF e_machine
  bool pe32Plus = false;  // a PE optional header of the 64-bit form
};

// The headers of `file`; kNeither for a file too short or of another kind.
ServerFileHeaders ReadServerFileHeaders(const std::string& file);

// The processorArchitecture of a side-by-side assembly for the machine of
// `headers` ("x86", "amd64", "arm64"), or null for any other machine.
const char* ProcessorArchitecture(const ServerFileHeaders& headers);

// The file version of the version resource (VERSION 1) of `file`, as
// "major.minor.build.revision" in decimal. False, with `*problem` saying
// why for "FILE ...", when there is none or its fixed part is damaged.
bool ReadFileVersion(const std::string& file, std::string* version,
                     std::string* problem);

#endif  // ZEPRTL_TOOLS_SERVER_FILE_H_
