// Child processes for the crash and concurrency tests: start a program with
// a few environment variables of the test's choosing, let it run, stop it
// with SIGKILL after a while or let it end, and read what it wrote.

#ifndef ZEPRTL_TESTS_SUPPORT_CHILD_PROCESS_H_
#define ZEPRTL_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/tool_runner.h"

struct ChildOutcome {
  bool killed = false;  // ended by SIGKILL
  int status = -1;      // the exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  // Starts `argv` (argv[0] the program's path) with the test's environment,
  // each "NAME=VALUE" of `environment` set over it. Standard output and
  // error go to files in `folder` named after `tag`; standard input is
  // `input` when it is not -1, else /dev/null.
  ChildProcess(const std::vector<std::string>& argv,
               const std::vector<std::string>& environment,
               const std::string& folder, const std::string& tag,
               int input = -1)
      : out_(folder + "/" + tag + ".out"), err_(folder + "/" + tag + ".err") {
    std::vector<std::string> variables = Environment(environment);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(&variable[0]);
    envp.push_back(nullptr);
    std::vector<std::string> arguments = argv;
    std::vector<char*> args;
    for (std::string& argument : arguments) args.push_back(&argument[0]);
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input != -1) {
      posix_spawn_file_actions_adddup2(&actions, input, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(),
                    envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (pid_ > 0) (void)Kill();  // a test that gave up early leaves no child
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // Waits for the child to end.
  ChildOutcome Wait() {
    ChildOutcome outcome;
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
      outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    }
    pid_ = -1;
    outcome.out = ReadFile(out_);
    outcome.err = ReadFile(err_);
    return outcome;
  }

  // Sends SIGKILL (harmless when the child has already ended: it is not
  // reaped yet) and waits for the child.
  ChildOutcome Kill() {
    if (pid_ > 0) (void)kill(pid_, SIGKILL);
    return Wait();
  }

 private:
  static std::vector<std::string> Environment(
      const std::vector<std::string>& overrides) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string variable = *entry;
      bool replaced = false;
      for (const std::string& override : overrides) {
        replaced =
            replaced || variable.compare(0, override.find('=') + 1, override, 0,
                                         override.find('=') + 1) == 0;
      }
      if (!replaced) variables.push_back(variable);
    }
    variables.insert(variables.end(), overrides.begin(), overrides.end());
    return variables;
  }

  pid_t pid_ = -1;
  std::string out_;
  std::string err_;
};

// Sleeps for `microseconds`.
inline void SleepMicroseconds(long microseconds) {
  timespec pause{microseconds / 1000000, (microseconds % 1000000) * 1000};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

// Microseconds on the monotonic clock.
inline long MonotonicMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000L + now.tv_nsec / 1000;
}

#endif  // ZEPRTL_TESTS_SUPPORT_CHILD_PROCESS_H_
