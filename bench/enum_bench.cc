// Listing: RegEnumKeyExA walking a key's sub-keys by index against raw
// SQLite stepping one prepared statement over the same index, one
// transaction per call as the registry runs each call, in one file and in
// the merged classes view; and the tool's listings of 100,000 classes
// (`zeprtl classes`, `zeprtl reg export 'HKCR\CLSID'`) against raw SQLite
// writing the same text, with the tool's peak memory.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_stores.h"
#include "platform/platform.h"

extern char** environ;

namespace {

using bench::RawStore;

void SubKeyCounts(benchmark::internal::Benchmark* b) {
  for (int64_t keys : {1000, 10000, 100000, 1000000}) b->Arg(keys);
  b->MinWarmUpTime(0.1);
}

void MergedCounts(benchmark::internal::Benchmark* b) {
  for (int64_t keys : {1000, 1000000}) b->Arg(keys);
  b->MinWarmUpTime(0.1);
}

// One RegEnumKeyExA per iteration, indexes in order, from 0 again past the
// last.
void EnumerateInOrder(benchmark::State& state) {
  HKEY clsid = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &clsid) !=
      ERROR_SUCCESS) {
    state.SkipWithError("no CLSID key");
    return;
  }
  char name[256];
  DWORD index = 0;
  for (auto _ : state) {
    DWORD chars = sizeof(name);
    LONG rc = RegEnumKeyExA(clsid, index++, name, &chars, nullptr, nullptr,
                            nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) {
      index = 0;
    } else if (rc != ERROR_SUCCESS) {
      state.SkipWithError("enumeration failed");
      break;
    }
  }
  RegCloseKey(clsid);
}

void BM_Enum_Ours(benchmark::State& state) {
  bench::UseRegistry(bench::StoreOfSubKeys(state.range(0)));
  EnumerateInOrder(state);
}
BENCHMARK(BM_Enum_Ours)->Apply(SubKeyCounts);

// The baseline's side of one file: each call a transaction that takes the
// first child after the last one given, by the (parent, fold) index.
class RawLister {
 public:
  RawLister(const std::string& path, int64_t start,
            const std::vector<const char*>& steps)
      : raw_(path) {
    parent_ = start;
    for (const char* step : steps)
      parent_ = raw_.FindChild(parent_, bench::Folded(step));
    sqlite3_prepare_v3(raw_.Connection(),
                       "SELECT name, fold, lastWrite FROM keys"
                       " WHERE parent = ? AND fold > ? ORDER BY fold LIMIT 1",
                       -1, SQLITE_PREPARE_PERSISTENT, &next_, nullptr);
  }
  ~RawLister() { sqlite3_finalize(next_); }
  RawLister(const RawLister&) = delete;
  RawLister& operator=(const RawLister&) = delete;

  // The child after `after` (empty: the first) into `fold` and `name`;
  // false past the last.
  bool Next(const std::string& after, std::string* fold, std::string* name) {
    raw_.Begin();
    sqlite3_bind_int64(next_, 1, parent_);
    sqlite3_bind_blob(next_, 2, after.data(), static_cast<int>(after.size()),
                      SQLITE_STATIC);
    const bool found = sqlite3_step(next_) == SQLITE_ROW;
    if (found) {
      *name = reinterpret_cast<const char*>(sqlite3_column_text(next_, 0));
      fold->assign(static_cast<const char*>(sqlite3_column_blob(next_, 1)),
                   static_cast<size_t>(sqlite3_column_bytes(next_, 1)));
      benchmark::DoNotOptimize(sqlite3_column_int64(next_, 2));
    }
    sqlite3_reset(next_);
    raw_.Commit();
    return found;
  }

 private:
  RawStore raw_;
  int64_t parent_ = 0;
  sqlite3_stmt* next_ = nullptr;
};

void BM_Enum_Raw(benchmark::State& state) {
  RawLister lister(bench::StoreOfSubKeys(state.range(0)), bench::kClassesKeyId,
                   {"CLSID"});
  std::string after;
  std::string fold;
  std::string name;
  for (auto _ : state) {
    if (lister.Next(after, &fold, &name)) {
      after.swap(fold);
    } else {
      after.clear();
    }
  }
}
BENCHMARK(BM_Enum_Raw)->Apply(SubKeyCounts);

void BM_EnumMerged_Ours(benchmark::State& state) {
  bench::UseHives(bench::HivesOfSubKeys(state.range(0)));
  EnumerateInOrder(state);
}
BENCHMARK(BM_EnumMerged_Ours)->Apply(MergedCounts);

// The baseline of the merged view: both files stepped as above, the smaller
// name given, the user's when both have it.
void BM_EnumMerged_Raw(benchmark::State& state) {
  const bench::HiveFiles& hives = bench::HivesOfSubKeys(state.range(0));
  RawLister user(hives.user, bench::kCurrentUserKeyId,
                 {"Software", "Classes", "CLSID"});
  RawLister machine(hives.machine, bench::kClassesKeyId, {"CLSID"});
  std::string after;
  std::string folds[2];
  std::string names[2];
  for (auto _ : state) {
    const bool has[2] = {user.Next(after, &folds[0], &names[0]),
                         machine.Next(after, &folds[1], &names[1])};
    if (!has[0] && !has[1]) {
      after.clear();
      continue;
    }
    const int taken = !has[1] || (has[0] && folds[0] <= folds[1]) ? 0 : 1;
    benchmark::DoNotOptimize(names[taken].data());
    after = folds[taken];
  }
}
BENCHMARK(BM_EnumMerged_Raw)->Apply(MergedCounts);

// ---------------------------------------------------------------------------
// The tool's listings
// ---------------------------------------------------------------------------

// Runs `args` (the program first), standard output into `output`; false when
// it failed.
bool RunProgram(std::vector<std::string> args, const std::string& output) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The store of `classes` classes, each with its InprocServer32 key.
const std::string& ClassStore(int64_t classes) {
  return bench::StoreOfKeys(2 * classes);
}

std::vector<std::string> ClassesCommand(int64_t classes) {
  return {ZEPRTL_BENCH_TOOL, "--registry", ClassStore(classes), "classes"};
}

std::vector<std::string> ExportCommand(int64_t classes,
                                       const std::string& file) {
  return {ZEPRTL_BENCH_TOOL, "reg",         "--registry", ClassStore(classes),
          "export",          "HKCR\\CLSID", file};
}

std::string ExportFile() { return bench::RunFolder() + "/export.reg"; }

void ToolArguments(benchmark::internal::Benchmark* b) {
  b->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

void BM_Classes_Ours(benchmark::State& state) {
  const auto command = ClassesCommand(state.range(0));
  for (auto _ : state) {
    if (!RunProgram(command, "/dev/null")) {
      state.SkipWithError("zeprtl classes failed");
      break;
    }
  }
}
BENCHMARK(BM_Classes_Ours)->Apply(ToolArguments);

void BM_Export_Ours(benchmark::State& state) {
  const auto command = ExportCommand(state.range(0), ExportFile());
  for (auto _ : state) {
    if (!RunProgram(command, "/dev/null")) {
      state.SkipWithError("zeprtl reg export failed");
      break;
    }
  }
}
BENCHMARK(BM_Export_Ours)->Apply(ToolArguments);

// A stored string (UTF-16LE, ASCII here) as a .reg file quotes it.
void AppendQuoted(std::string* out, const void* data, int bytes) {
  const unsigned char* units = static_cast<const unsigned char*>(data);
  *out += '"';
  for (int i = 0; i + 1 < bytes; i += 2) {
    const char c = static_cast<char>(units[i]);
    if (c == '\0') break;
    if (c == '\\' || c == '"') *out += '\\';
    *out += c;
  }
  *out += '"';
}

// What the export writes, from raw SQLite in one read transaction: each
// key's section with its string values, then its children's, in the order
// of their folded names, written key by key. Handles only what the class
// stores hold (string values, ASCII names).
class RawExport {
 public:
  explicit RawExport(const std::string& store) : raw_(store) {
    sqlite3_prepare_v3(raw_.Connection(),
                       "SELECT id, name FROM keys WHERE parent = ?"
                       " ORDER BY fold",
                       -1, SQLITE_PREPARE_PERSISTENT, &children_, nullptr);
    sqlite3_prepare_v3(raw_.Connection(),
                       "SELECT name, data FROM vals WHERE key = ?"
                       " ORDER BY position",
                       -1, SQLITE_PREPARE_PERSISTENT, &values_, nullptr);
  }
  ~RawExport() {
    sqlite3_finalize(children_);
    sqlite3_finalize(values_);
  }
  RawExport(const RawExport&) = delete;
  RawExport& operator=(const RawExport&) = delete;

  void Write(const std::string& file) {
    FILE* out = std::fopen(file.c_str(), "wb");
    raw_.Begin();
    const int64_t clsid =
        raw_.FindChild(bench::kClassesKeyId, bench::Folded("CLSID"));
    std::string text = "Windows Registry Editor Version 5.00\n";
    Key(clsid, "HKEY_CLASSES_ROOT\\CLSID", &text, out);
    text += "\n";
    std::fwrite(text.data(), 1, text.size(), out);
    raw_.Commit();
    std::fclose(out);
  }

 private:
  // The children of a key are listed before the first is written: one
  // statement per level, as a walk of the tree needs.
  void Key(int64_t id, const std::string& path, std::string* text, FILE* out) {
    *text += "\n[" + path + "]\n";
    sqlite3_bind_int64(values_, 1, id);
    while (sqlite3_step(values_) == SQLITE_ROW) {
      const char* name =
          reinterpret_cast<const char*>(sqlite3_column_text(values_, 0));
      *text +=
          name[0] == '\0' ? std::string("@") : "\"" + std::string(name) + "\"";
      *text += "=";
      AppendQuoted(text, sqlite3_column_blob(values_, 1),
                   sqlite3_column_bytes(values_, 1));
      *text += "\n";
    }
    sqlite3_reset(values_);
    std::fwrite(text->data(), 1, text->size(), out);
    text->clear();
    std::vector<std::pair<int64_t, std::string>> children;
    sqlite3_bind_int64(children_, 1, id);
    while (sqlite3_step(children_) == SQLITE_ROW) {
      children.emplace_back(
          sqlite3_column_int64(children_, 0),
          reinterpret_cast<const char*>(sqlite3_column_text(children_, 1)));
    }
    sqlite3_reset(children_);
    for (const auto& child : children)
      Key(child.first, path + "\\" + child.second, text, out);
  }

  RawStore raw_;
  sqlite3_stmt* children_ = nullptr;
  sqlite3_stmt* values_ = nullptr;
};

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void BM_Export_Raw(benchmark::State& state) {
  RawExport raw(ClassStore(state.range(0)));
  const std::string file = bench::RunFolder() + "/export-raw.reg";
  for (auto _ : state) raw.Write(file);
  // The baseline must write what the tool writes.
  if (!RunProgram(ExportCommand(state.range(0), ExportFile()), "/dev/null") ||
      FileText(file) != FileText(ExportFile())) {
    state.SkipWithError("raw SQLite wrote other text than zeprtl reg export");
  }
}
BENCHMARK(BM_Export_Raw)->Apply(ToolArguments);

// The peak memory of the tool (/usr/bin/time -v) over `classes` classes, as
// the counter peak_kib.
void MeasurePeak(benchmark::State& state, std::vector<std::string> command) {
  const std::string report = bench::RunFolder() + "/peak.txt";
  command.insert(command.begin(), {"/usr/bin/time", "-v", "-o", report});
  for (auto _ : state) {
    if (!RunProgram(command, "/dev/null")) {
      state.SkipWithError("/usr/bin/time or the tool failed");
      return;
    }
  }
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("Maximum resident set size (kbytes): ");
    if (at != std::string::npos)
      state.counters["peak_kib"] = std::stod(line.substr(at + 36));
  }
}

void PeakArguments(benchmark::internal::Benchmark* b) {
  b->Arg(10000)
      ->Arg(100000)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseRealTime();
}

void BM_ClassesPeak(benchmark::State& state) {
  MeasurePeak(state, ClassesCommand(state.range(0)));
}
BENCHMARK(BM_ClassesPeak)->Apply(PeakArguments);

void BM_ExportPeak(benchmark::State& state) {
  MeasurePeak(state, ExportCommand(state.range(0), ExportFile()));
}
BENCHMARK(BM_ExportPeak)->Apply(PeakArguments);

}  // namespace
