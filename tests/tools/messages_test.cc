// What the tool says when a command cannot do what was asked, or has nothing
// to show: each case checks the exit status and the words a user needs (what
// went wrong, the file or key it concerns, the way out). Also input that
// comes through a pipe and output whose reader goes away.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/temp_registry.h"
#include "tests/support/tool_runner.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n\n";

// `ascii` as UTF-16, little-endian (`little`) or big-endian, without a mark.
std::string Utf16(const std::string& ascii, bool little) {
  std::string out;
  for (char c : ascii) {
    out.push_back(little ? c : '\0');
    out.push_back(little ? '\0' : c);
  }
  return out;
}

// Runs the tool with `args` and its standard stream `stream` on a pipe: for
// 0, one that holds `input` (small enough for the pipe's buffer) and whose
// writer has gone; for 1, one whose reader has already gone, as `| head`
// leaves it once it has read its lines. The other streams go to files of
// `folder`.
ToolResult RunOnPipe(const std::string& folder,
                     const std::vector<std::string>& args, int stream,
                     const std::string& input = "") {
  int ends[2];
  if (pipe(ends) != 0) return ToolResult{};
  const int kept = stream == 0 ? ends[0] : ends[1];
  const bool written =
      stream != 0 || write(ends[1], input.data(), input.size()) ==
                         static_cast<ssize_t>(input.size());
  close(stream == 0 ? ends[1] : ends[0]);
  const std::string files[] = {"", folder + "/stdout", folder + "/stderr"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, kept, stream);
  for (int fd = 1; fd <= 2; ++fd) {
    if (fd == stream) continue;
    posix_spawn_file_actions_addopen(&actions, fd, files[fd].c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<std::string> argv{ZEPRTL_TEST_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (const std::string& arg : argv)
    pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  ToolResult result;
  pid_t pid = -1;
  if (written && posix_spawn(&pid, pointers[0], &actions, nullptr,
                             pointers.data(), environ) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
      result.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(kept);
  if (stream != 1) result.out = ReadFile(files[1]);
  result.err = ReadFile(files[2]);
  return result;
}

class MessagesTest : public ::testing::Test {
 protected:
  ToolResult Run(const std::vector<std::string>& args) {
    ToolResult result = RunTool(registry_.folder(), args);
    ZeprtlRegReset();
    return result;
  }

  // A file of the test's folder holding `bytes`.
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = registry_.folder() + "/" + name;
    WriteFile(path, bytes);
    return path;
  }

  TempRegistry registry_;
};

struct MessageCase {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> errWords;  // each on standard error
  std::vector<std::string> outWords;  // each on standard output
};

// Runs each case through `run`, checking its status and words.
void CheckCases(const std::vector<MessageCase>& cases,
                const std::function<ToolResult(const MessageCase&)>& run) {
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult result = run(c);
    EXPECT_EQ(result.status, c.status) << result.err;
    for (const std::string& word : c.errWords)
      EXPECT_NE(result.err.find(word), std::string::npos)
          << "'" << word << "' not in: " << result.err;
    for (const std::string& word : c.outWords)
      EXPECT_NE(result.out.find(word), std::string::npos)
          << "'" << word << "' not in: " << result.out;
  }
}

TEST_F(MessagesTest, FailuresSayWhyAndWhatToDo) {
  const std::string header = kHeader;
  const std::string dll = File("ZEPRTL.DLL", std::string("MZ\x90\0\3\0", 6));
  const std::string big = File("big.reg", "\xFE\xFF" + Utf16(header, false));
  const std::string bare = File("bare.reg", Utf16(header, true));
  const std::vector<MessageCase> cases = {
      {"a --type typo lists the six types",
       {"reg", "add", "HKCU\\Software\\T", "--type", "REG_DOWRD"},
       kUsage,
       {"REG_DOWRD", "REG_SZ", "REG_EXPAND_SZ", "REG_MULTI_SZ", "REG_DWORD",
        "REG_QWORD", "REG_BINARY"},
       {}},
      {"info with nothing registered names the file and the way",
       {"info"},
       kFailure,
       {"not registered", registry_.path(), "zeprtl register"},
       {}},
      {"register given a Windows DLL",
       {"register", dll},
       kFailure,
       {dll, "Windows DLL", "harvested, not loaded", "zeprtl harvest"},
       {}},
      {"unregister given a Windows DLL",
       {"unregister", dll},
       kFailure,
       {"Windows DLL", "zeprtl harvest"},
       {}},
      {"a UTF-16BE .reg file",
       {"reg", "import", big},
       kFailure,
       {"UTF-16 big-endian text", "nothing imported"},
       {}},
      {"a UTF-16LE .reg file without its mark",
       {"reg", "import", bare},
       kFailure,
       {"UTF-16 little-endian text without a byte-order mark"},
       {}},
      {"classes with none registered",
       {"classes"},
       kOk,
       {},
       {"no in-process class is registered"}},
  };
  CheckCases(cases, [this](const MessageCase& c) { return Run(c.args); });
  ToolResult none = Run({"classes"});
  EXPECT_EQ(none.out.find('\n'), none.out.size() - 1) << none.out;
  EXPECT_EQ(Run({"classes", "--json"}).out, "[]\n");
}

TEST_F(MessagesTest, RegisterNamesWhereTheScriptFailed) {
  // The class key cannot be made beneath a read-only CLSID key, so the
  // server's script stops there.
  ASSERT_EQ(Run({"reg", "add", "HKCR\\CLSID"}).status, kOk);
  ASSERT_EQ(Run({"reg", "protect", "HKCR\\CLSID"}).status, kOk);
  ToolResult failed = Run({"register", ZEPRTL_TEST_LIBRARY});
  EXPECT_EQ(failed.status, kFailure);
  EXPECT_NE(failed.out.find("DISP_E_EXCEPTION"), std::string::npos)
      << failed.out;
  EXPECT_NE(failed.err.find("error: KeyNotOpened at line 13, column 53 of the "
                            "expanded script, token "
                            "'{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}': "
                            "registry error 5 (ERROR_ACCESS_DENIED)\n"),
            std::string::npos)
      << failed.err;
  // Registered successfully, the same run says nothing of the kind.
  ASSERT_EQ(Run({"reg", "protect", "HKCR\\CLSID", "--off"}).status, kOk);
  ToolResult registered = Run({"register", ZEPRTL_TEST_LIBRARY});
  EXPECT_EQ(registered.status, kOk) << registered.err;
  EXPECT_EQ(registered.err, "");
}

TEST_F(MessagesTest, ImportReadsAPipeByItsName) {
  for (const char* name : {"/dev/stdin", "-"}) {
    SCOPED_TRACE(name);
    const std::string key = std::string("HKEY_CURRENT_USER\\Software\\") +
                            (name[0] == '-' ? "Dash" : "Named");
    ToolResult imported =
        RunOnPipe(registry_.folder(), {"reg", "import", name}, 0,
                  std::string(kHeader) + "[" + key + "]\n\"v\"=\"w\"\n");
    ZeprtlRegReset();
    EXPECT_EQ(imported.status, kOk) << imported.err;
    ToolResult query = Run({"reg", "query", key});
    EXPECT_NE(query.out.find("REG_SZ"), std::string::npos) << query.out;
  }
}

TEST_F(MessagesTest, HarvestIntoAReaderThatWentAwayEndsQuietly) {
  ToolResult harvested =
      RunOnPipe(registry_.folder(), {"harvest", ZEPRTL_TEST_LIBRARY}, 1);
  EXPECT_EQ(harvested.status, kOk);
  EXPECT_EQ(harvested.err, "");
  // Output that cannot be written for another reason is still a failure.
  ToolResult full =
      RunProgram(registry_.folder(), {"sh", "-c",
                                      std::string("exec \"$0\" harvest \"$1\" "
                                                  ">/dev/full"),
                                      ZEPRTL_TEST_TOOL, ZEPRTL_TEST_LIBRARY});
  EXPECT_EQ(full.status, kFailure);
  EXPECT_NE(full.err.find("cannot write standard output"), std::string::npos)
      << full.err;
}

}  // namespace
