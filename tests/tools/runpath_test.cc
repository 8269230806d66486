// The library search paths built into the binaries of the build: an empty
// element in a RUNPATH or RPATH makes the dynamic loader search the current
// folder, so a library planted there would be loaded by the tool.

#include <dirent.h>
#include <stdio.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The search path that `readelf -d` lists for `file`, or "" when it has none.
std::string SearchPath(const std::string& file) {
  const std::string command = "readelf -d '" + file + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string path;
  char line[4096];
  while (fgets(line, sizeof(line), pipe) != nullptr) {
    const std::string text = line;
    if (text.find("(RUNPATH)") == std::string::npos &&
        text.find("(RPATH)") == std::string::npos) {
      continue;
    }
    const size_t open = text.find('[');
    const size_t close = text.rfind(']');
    if (open != std::string::npos && close != std::string::npos &&
        close > open) {
      path = text.substr(open + 1, close - open - 1);
    }
  }
  pclose(pipe);
  return path;
}

bool IsElf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  in.read(magic, sizeof(magic));
  return in && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' &&
         magic[3] == 'F';
}

std::vector<std::string> BuiltBinaries() {
  std::vector<std::string> files;
  const std::string folder = std::string(ZEPRTL_BINARY_DIR) + "/bin";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return files;
  while (dirent* entry = readdir(dir)) {
    const std::string file = folder + "/" + entry->d_name;
    if (entry->d_name[0] != '.' && IsElf(file)) files.push_back(file);
  }
  closedir(dir);
  return files;
}

TEST(RunpathTest, NoBinaryOfTheBuildSearchesTheCurrentFolder) {
  if (system("readelf --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "readelf (binutils) is not installed";
  }
  int withPath = 0;
  for (const std::string& file : BuiltBinaries()) {
    SCOPED_TRACE(file);
    const std::string path = SearchPath(file);
    if (path.empty()) continue;
    ++withPath;
    // Elements are separated by ':'; an empty one is a leading or trailing
    // ':' or two in a row.
    EXPECT_NE(path.front(), ':') << path;
    EXPECT_NE(path.back(), ':') << path;
    EXPECT_EQ(path.find("::"), std::string::npos) << path;
  }
  // The tool and the server library find the platform library by RUNPATH.
  EXPECT_GE(withPath, 2);
}

}  // namespace
