// Runs the zeprtl tool, or another program, as a user would, and collects
// its exit status and output. The environment (ZEPRTL_REGISTRY among it) is
// the test's own.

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

// Runs `argv` (argv[0] a path, or a program name found through PATH) with
// `input` as its standard input; `folder` holds the files that carry its
// standard streams. It runs in the test's working folder, or in
// `workingFolder` when that is not null.
inline ToolResult RunProgram(const std::string& folder,
                             const std::vector<std::string>& argv,
                             const std::string& input = "",
                             const char* workingFolder = nullptr) {
  const std::string in = folder + "/stdin";
  const std::string out = folder + "/stdout";
  const std::string err = folder + "/stderr";
  WriteFile(in, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (workingFolder != nullptr)
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ToolResult result;
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) ==
      0) {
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

// Runs the tool with `args` (after "zeprtl"), `input` as its standard input;
// `folder` holds the files that carry its standard streams.
inline ToolResult RunTool(const std::string& folder,
                          const std::vector<std::string>& args,
                          const std::string& input = "") {
  std::vector<std::string> argv{ZEPRTL_TEST_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(folder, argv, input);
}

#endif  // ZEPRTL_TESTS_SUPPORT_TOOL_RUNNER_H_
