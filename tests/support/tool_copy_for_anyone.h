// The zeprtl tool, the platform library and the server library, copied into
// a fresh folder that every user may enter and read, for tests that run the
// tool as another user. The build itself may sit where that user cannot
// reach it: a checkout in root's home folder (mode 0700) is the common case
// in containers. The copies find the platform library beside them through
// their RUNPATH ($ORIGIN). The folder is under /tmp, not /dev/shm, where
// mapping code may not be allowed; it goes with the object.
//
// Needs ZEPRTL_TEST_PLATFORM_LIBRARY (the platform library's file) and
// ZEPRTL_TEST_PLATFORM_SONAME (the name the tool and the server ask for).

#ifndef ZEPRTL_TESTS_SUPPORT_TOOL_COPY_FOR_ANYONE_H_
#define ZEPRTL_TESTS_SUPPORT_TOOL_COPY_FOR_ANYONE_H_

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/file_bytes.h"

class ToolCopyForAnyone {
 public:
  ToolCopyForAnyone() {
    char pattern[] = "/tmp/zeprtl-tool-copy-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    tool_ = folder_ + "/zeprtl";
    server_ = folder_ + "/libzeprtl.so";
    made_ = chmod(folder_.c_str(), 0755) == 0 &&
            Copy(ZEPRTL_TEST_TOOL, tool_) &&
            Copy(ZEPRTL_TEST_PLATFORM_LIBRARY,
                 folder_ + "/" ZEPRTL_TEST_PLATFORM_SONAME) &&
            Copy(ZEPRTL_TEST_LIBRARY, server_);
  }
  ~ToolCopyForAnyone() {
    for (const std::string& file : files_) (void)unlink(file.c_str());
    if (!folder_.empty()) (void)rmdir(folder_.c_str());
  }
  ToolCopyForAnyone(const ToolCopyForAnyone&) = delete;
  ToolCopyForAnyone& operator=(const ToolCopyForAnyone&) = delete;

  // True iff every copy was made, readable and runnable by every user.
  bool made() const { return made_; }
  const std::string& folder() const { return folder_; }
  const std::string& tool() const { return tool_; }
  const std::string& server() const { return server_; }

 private:
  bool Copy(const std::string& from, const std::string& to) {
    files_.push_back(to);
    return CopyFile(from, to) && chmod(to.c_str(), 0755) == 0;
  }

  std::string folder_;  // "" when it could not be made
  std::string tool_;
  std::string server_;
  std::vector<std::string> files_;  // the copies, made or begun
  bool made_ = false;
};

#endif  // ZEPRTL_TESTS_SUPPORT_TOOL_COPY_FOR_ANYONE_H_
