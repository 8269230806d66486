// Runs the zeprtl tool as a program, as a user would, and collects its exit
// status and output. The environment (ZEPRTL_REGISTRY among it) is the
// test's own.

#ifndef ZEPRTL_TESTS_SUPPORT_TOOL_RUNNER_H_
#define ZEPRTL_TESTS_SUPPORT_TOOL_RUNNER_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/file_bytes.h"

extern char** environ;

struct ToolResult {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs the tool with `args` (after "zeprtl"), `input` as its standard input;
// `folder` holds the files that carry its standard streams.
inline ToolResult RunTool(const std::string& folder,
                          const std::vector<std::string>& args,
                          const std::string& input = "") {
  const std::string in = folder + "/stdin";
  const std::string out = folder + "/stdout";
  const std::string err = folder + "/stderr";
  WriteFile(in, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(ZEPRTL_TEST_TOOL));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ToolResult result;
  pid_t pid = -1;
  if (posix_spawn(&pid, ZEPRTL_TEST_TOOL, &actions, nullptr, argv.data(),
                  environ) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
      result.status = WEXITSTATUS(status);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

#endif  // ZEPRTL_TESTS_SUPPORT_TOOL_RUNNER_H_
