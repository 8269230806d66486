// What the tool says about itself, run as a program: `zeprtl help`, the
// listing a command line that names no command gets, the environment and the
// files the help states (checked against the files the tool then uses), and
// the commands that take no --registry.

#include <libgen.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_registry.h"
#include "tests/support/tool_runner.h"

namespace {

// Every command, as the words that name it.
const std::vector<std::string> kCommands[] = {
    {},
    {"register"},
    {"unregister"},
    {"info"},
    {"classes"},
    {"harvest"},
    {"reg"},
    {"reg", "query"},
    {"reg", "add"},
    {"reg", "delete"},
    {"reg", "export"},
    {"reg", "import"},
    {"reg", "where"},
    {"reg", "protect"},
    {"script"},
    {"script", "apply"},
    {"script", "remove"},
    {"script", "check"},
    {"typelib"},
    {"typelib", "dump"},
    {"typelib", "register"},
    {"typelib", "unregister"},
    {"help"},
};

// `text` with each run of blanks and line ends made one space.
std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank) {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  return line;
}

std::string Words(const std::vector<std::string>& words) {
  std::string text = "zeprtl";
  for (const std::string& word : words) text += " " + word;
  return text;
}

class HelpTest : public ::testing::Test {
 protected:
  ToolResult Run(const std::vector<std::string>& args) {
    return RunTool(registry_.folder(), args);
  }

  // Runs the tool with `args` in an environment holding only `environment`
  // (NAME=VALUE entries).
  ToolResult RunIn(const std::vector<std::string>& environment,
                   const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"env", "-i"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(ZEPRTL_TEST_TOOL);
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(registry_.folder(), argv);
  }

  TempRegistry registry_;
};

// `zeprtl help WORDS` prints exactly what `zeprtl WORDS --help` prints.
TEST_F(HelpTest, HelpCommandPrintsEachCommandsHelp) {
  for (const std::vector<std::string>& words : kCommands) {
    SCOPED_TRACE(Words(words));
    std::vector<std::string> viaHelp = {"help"};
    viaHelp.insert(viaHelp.end(), words.begin(), words.end());
    std::vector<std::string> viaOption = words;
    viaOption.push_back("--help");
    const ToolResult help = Run(viaHelp);
    const ToolResult option = Run(viaOption);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(option.status, 0) << option.err;
    EXPECT_NE(help.out.find("Usage: " + Words(words)), std::string::npos)
        << help.out;
    EXPECT_EQ(help.out, option.out);
  }
}

TEST_F(HelpTest, HelpRefusesWordsThatNameNoCommand) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"help", "regg"},
       "zeprtl: unknown command 'regg' (the commands: register, unregister, "
       "info, classes, harvest, reg, script, typelib, help)\n"},
      {{"help", "reg", "qury"},
       "zeprtl: unknown command 'reg qury' (the commands: query, add, delete, "
       "export, import, where, protect)\n"},
      {{"help", "reg", "add", "more"},
       "zeprtl: unknown command 'reg add more' (zeprtl reg add takes no "
       "command)\n"},
      {{"help", "reg\x1b"},
       "zeprtl: unknown command 'reg\\x1B' (the commands: register, "
       "unregister, info, classes, harvest, reg, script, typelib, help)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ToolResult result = Run(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.message);
  }
}

// A command line that stops where a command is wanted lists the commands
// there are, on standard error, and is a usage error.
TEST_F(HelpTest, MissingCommandListsTheCommands) {
  const struct {
    std::vector<std::string> args;
    const char* first;
    std::vector<const char*> commands;
    const char* last;
  } cases[] = {
      {{},
       "zeprtl: a command is needed, one of:",
       {"register", "unregister", "info", "classes", "harvest", "reg", "script",
        "typelib", "help"},
       "(zeprtl help COMMAND shows a command's help)"},
      {{"--registry", "r.db"},
       "zeprtl: a command is needed, one of:",
       {"register", "reg", "help"},
       "(zeprtl help COMMAND shows a command's help)"},
      {{"reg"},
       "zeprtl reg: a command is needed, one of:",
       {"query", "add", "delete", "export", "import", "where", "protect"},
       "(zeprtl help reg COMMAND shows a command's help)"},
      {{"script"},
       "zeprtl script: a command is needed, one of:",
       {"apply", "remove", "check"},
       "(zeprtl help script COMMAND shows a command's help)"},
      {{"--registry", "r.db", "typelib"},
       "zeprtl typelib: a command is needed, one of:",
       {"dump", "register", "unregister"},
       "(zeprtl help typelib COMMAND shows a command's help)"},
      {{"reg", "--bogus", "-x\x1b"},
       "zeprtl reg: '--bogus' '-x\\x1B' is not understood, and a command is "
       "needed, one of:",
       {"query", "protect"},
       "(zeprtl help reg COMMAND shows a command's help)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const ToolResult result = Run(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.first)
        << result.err;
    for (const char* command : c.commands) {
      EXPECT_NE(result.err.find("\n  " + std::string(command) + " "),
                std::string::npos)
          << command << " not listed:\n"
          << result.err;
    }
    EXPECT_NE(result.err.find(std::string("\n") + c.last + "\n"),
              std::string::npos)
        << result.err;
  }
  // A required argument left out is still named as such.
  const ToolResult noKey = Run({"reg", "query"});
  EXPECT_EQ(noKey.status, 2);
  EXPECT_NE(noKey.err.find("KEY is required"), std::string::npos) << noKey.err;
}

// The tool's help names every setting it reads from the environment and
// every file it uses by default.
TEST_F(HelpTest, HelpNamesTheEnvironmentAndTheFiles) {
  const char* const kNamed[] = {
      "\nEnvironment:\n",
      "\n  ZEPRTL_REGISTRY ",
      "\n  ZEPRTL_MACHINE_REGISTRY ",
      "\n  ZEPRTL_USER_REGISTRY ",
      "\n  XDG_DATA_HOME ",
      "\n  ZEPRTL_ACP ",
      "\n  ZEPRTL_REGISTRY_BUSY_TIMEOUT_MS\n",
      "\nFiles:\n",
      "\n  /var/lib/zeprtl/machine.db\n",
      "\n  ~/.local/share/zeprtl/user.db\n",
      "\n  ~/.local/share/zeprtl/registry.db\n",
      "\n  libzeprtl.so ",
  };
  const ToolResult help = Run({"help"});
  ASSERT_EQ(help.status, 0) << help.err;
  for (const char* named : kNamed) {
    EXPECT_NE(help.out.find(named), std::string::npos) << named << " not in:\n"
                                                       << help.out;
  }
}

// The help's defaults are the files the tool uses: `reg where` names them.
TEST_F(HelpTest, HelpStatesTheDefaultFiles) {
  const ToolResult help = Run({"help"});
  ASSERT_EQ(help.status, 0) << help.err;
  const std::string words = OneLine(help.out);
  for (const char* stated :
       {"ZEPRTL_MACHINE_REGISTRY the machine hive, which holds HKLM (the "
        "machine's classes among it), HKU and HKCC; default "
        "/var/lib/zeprtl/machine.db ",
        "ZEPRTL_USER_REGISTRY the user hive, which holds HKCU (the user's "
        "classes among it); default $XDG_DATA_HOME/zeprtl/user.db ",
        "XDG_DATA_HOME the folder that holds the user hive's folder zeprtl, "
        "when it is an absolute path; default ~/.local/share, in $HOME,"}) {
    EXPECT_NE(words.find(stated), std::string::npos) << stated;
  }
  const std::string home = registry_.folder() + "/home";
  const std::string data = registry_.folder() + "/data";
  const struct {
    std::vector<std::string> environment;
    const char* machine;
    std::string user;
  } cases[] = {
      {{"HOME=" + home},
       "/var/lib/zeprtl/machine.db",
       home + "/.local/share/zeprtl/user.db"},
      {{"HOME=" + home, "XDG_DATA_HOME=" + data},
       "/var/lib/zeprtl/machine.db",
       data + "/zeprtl/user.db"},
      {{"HOME=" + home, "XDG_DATA_HOME=relative/data"},
       "/var/lib/zeprtl/machine.db",
       home + "/.local/share/zeprtl/user.db"},
      {{"HOME=" + home, "ZEPRTL_MACHINE_REGISTRY=" + data + "/m.db",
        "ZEPRTL_USER_REGISTRY=" + data + "/u.db"},
       "",
       data + "/u.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    const ToolResult where = RunIn(c.environment, {"reg", "where"});
    ASSERT_EQ(where.status, 0) << where.err;
    const std::string machine = *c.machine != '\0' ? c.machine : data + "/m.db";
    EXPECT_EQ(where.out.find("machine  " + machine + "  "), 0u) << where.out;
    EXPECT_NE(where.out.find("\nuser     " + c.user + "  "), std::string::npos)
        << where.out;
  }
  // ZEPRTL_REGISTRY puts every root in one file, whatever the others say.
  const ToolResult one =
      RunIn({"HOME=" + home, "ZEPRTL_REGISTRY=" + data + "/one.db",
             "ZEPRTL_MACHINE_REGISTRY=" + data + "/m.db"},
            {"reg", "where"});
  EXPECT_EQ(one.out.find("file     " + data + "/one.db  (every root"), 0u)
      << one.out;
  // The registry of earlier versions is named where it lies.
  const std::string former = home + "/.local/share/zeprtl/registry.db";
  for (const char* folder :
       {"", "/.local", "/.local/share", "/.local/share/zeprtl"})
    ASSERT_EQ(mkdir((home + folder).c_str(), 0700), 0) << folder;
  WriteFile(former, "");
  const ToolResult named = RunIn({"HOME=" + home}, {"reg", "where"});
  EXPECT_NE(named.out.find("\nformer   " + former + "  "), std::string::npos)
      << named.out;
}

// The server register and unregister load by default is named in their
// help, on this machine: beside the tool in a build tree.
TEST_F(HelpTest, RegisterHelpNamesTheDefaultServer) {
  std::string tool = ZEPRTL_TEST_TOOL;
  const std::string expected = "Without SERVER, this tool loads " +
                               std::string(dirname(&tool[0])) +
                               "/libzeprtl.so.\n";
  for (const char* command : {"register", "unregister"}) {
    SCOPED_TRACE(command);
    const ToolResult help = Run({"help", command});
    EXPECT_NE(help.out.find(expected), std::string::npos) << help.out;
  }
}

// harvest uses a throw-away registry of its own and help none: neither
// offers --registry, and either refuses one, before or after its name.
TEST_F(HelpTest, CommandsThatLeaveTheRegistryAloneTakeNoRegistry) {
  for (const char* command : {"harvest", "help"}) {
    SCOPED_TRACE(command);
    const ToolResult help = Run({command, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.find("--registry FILE"), std::string::npos) << help.out;
    const std::string message = std::string("zeprtl: zeprtl ") + command +
                                " takes no --registry: it leaves the registry "
                                "alone (see --help)\n";
    const std::vector<std::string> cases[] = {
        {"--registry", "r.db", command, "x"},
        {command, "x", "--registry", "r.db"},
    };
    for (const std::vector<std::string>& args : cases) {
      const ToolResult result = Run(args);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, message);
    }
  }
  const ToolResult root = Run({"--help"});
  EXPECT_NE(root.out.find("--registry FILE"), std::string::npos) << root.out;
}

}  // namespace
