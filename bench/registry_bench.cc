// The registry against raw SQLite doing the same logical work, side by side:
// a lookup (open + query default value + close) on stores of 1e3 to 1e6
// keys, one write, keys created in one batch, and `zeprtl reg import`.
// Each pair is named BM_<Path>_Ours and BM_<Path>_Raw with the same
// arguments; bench/run.sh divides one by the other.

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_stores.h"
#include "platform/platform.h"

extern char** environ;

namespace {

using bench::ClassName;
using bench::Folded;
using bench::RawStore;
using bench::StoreOfKeys;
using bench::UseRegistry;

// A fixed pseudo-random walk over the classes of a store.
class ClassPicker {
 public:
  explicit ClassPicker(int64_t classes) : classes_(classes) {}
  int64_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int64_t>((state_ >> 33) %
                                static_cast<uint64_t>(classes_));
  }

 private:
  const int64_t classes_;
  uint64_t state_ = 42;
};

void StoreSizes(benchmark::internal::Benchmark* b) {
  for (int64_t keys : {1000, 10000, 100000, 1000000}) b->Arg(keys);
}

void BM_Lookup_Ours(benchmark::State& state) {
  UseRegistry(StoreOfKeys(state.range(0)));
  ClassPicker picker(state.range(0) / 2);
  char data[256];
  HKEY opened = nullptr;  // opening the database is not part of a lookup
  RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &opened);
  RegCloseKey(opened);
  for (auto _ : state) {
    const std::string path =
        "CLSID\\" + ClassName(picker.Next()) + "\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
      state.SkipWithError("lookup failed");
      break;
    }
    DWORD type = 0;
    DWORD size = sizeof(data);
    benchmark::DoNotOptimize(RegQueryValueExA(
        key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &size));
    RegCloseKey(key);
  }
}
BENCHMARK(BM_Lookup_Ours)->Apply(StoreSizes);

void BM_Lookup_Raw(benchmark::State& state) {
  RawStore raw(StoreOfKeys(state.range(0)));
  ClassPicker picker(state.range(0) / 2);
  const std::vector<unsigned char> none;
  for (auto _ : state) {
    const std::string name = ClassName(picker.Next());
    raw.Begin();
    int64_t key = raw.FindChild(bench::kClassesKeyId, Folded("CLSID"));
    key = raw.FindChild(key, Folded(name));
    key = raw.FindChild(key, Folded("InprocServer32"));
    benchmark::DoNotOptimize(raw.ValueSize(key, none));
    raw.Commit();
  }
}
BENCHMARK(BM_Lookup_Raw)->Apply(StoreSizes);

// Each write stores other data than the one before: SQLite leaves a page
// that a write would not change unwritten, and a baseline that commits
// nothing is no write.
const char kServerPaths[2][28] = {"/usr/lib/zeprtl/another.so",
                                  "/usr/lib/zeprtl/yetother.so"};

void BM_SetValue_Ours(benchmark::State& state) {
  UseRegistry(StoreOfKeys(1000));
  HKEY key = nullptr;
  const std::string path = "CLSID\\" + ClassName(1) + "\\InprocServer32";
  RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_ALL_ACCESS, &key);
  size_t turn = 0;
  for (auto _ : state) {
    const char* data = kServerPaths[turn++ % 2];
    if (RegSetValueExA(
            key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
            static_cast<DWORD>(std::strlen(data) + 1)) != ERROR_SUCCESS) {
      state.SkipWithError("write failed");
      break;
    }
  }
  RegCloseKey(key);
}
BENCHMARK(BM_SetValue_Ours);

void BM_SetValue_Raw(benchmark::State& state) {
  RawStore raw(StoreOfKeys(1000));
  int64_t key = raw.FindChild(bench::kClassesKeyId, Folded("CLSID"));
  key = raw.FindChild(key, Folded(ClassName(1)));
  key = raw.FindChild(key, Folded("InprocServer32"));
  const std::vector<unsigned char> data[2] = {
      bench::StoredText(kServerPaths[0]), bench::StoredText(kServerPaths[1])};
  const std::vector<unsigned char> none;
  size_t turn = 0;
  for (auto _ : state) {
    raw.BeginWrite();
    raw.UpdateValue(key, none, data[turn++ % 2]);
    raw.Commit();
  }
}
BENCHMARK(BM_SetValue_Raw);

constexpr int kBatchKeys = 1000;

void BM_BatchKeys_Ours(benchmark::State& state) {
  UseRegistry(StoreOfKeys(1000));
  HKEY parent = nullptr;
  RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\BatchOurs", 0, nullptr, 0,
                  KEY_ALL_ACCESS, nullptr, &parent, nullptr);
  static int64_t serial = 0;  // new names in every run of the function
  for (auto _ : state) {
    ZeprtlRegBeginBatch();
    for (int i = 0; i < kBatchKeys; ++i) {
      const std::string name = "Key" + std::to_string(serial++);
      HKEY key = nullptr;
      RegCreateKeyExA(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr);
      RegCloseKey(key);
    }
    ZeprtlRegEndBatch(TRUE);
  }
  RegCloseKey(parent);
  state.SetItemsProcessed(state.iterations() * kBatchKeys);
}
BENCHMARK(BM_BatchKeys_Ours)->Unit(benchmark::kMillisecond);

void BM_BatchKeys_Raw(benchmark::State& state) {
  RawStore raw(StoreOfKeys(1000));
  int64_t parent = raw.FindChild(bench::kClassesKeyId, Folded("BatchRaw"));
  if (parent == 0) {
    raw.BeginWrite();
    parent = raw.InsertKey(bench::kClassesKeyId, "BatchRaw");
    raw.Commit();
  }
  static int64_t serial = 0;  // new names in every run of the function
  for (auto _ : state) {
    raw.BeginWrite();
    for (int i = 0; i < kBatchKeys; ++i) {
      raw.InsertKey(parent, "Key" + std::to_string(serial++));
    }
    raw.Commit();
  }
  state.SetItemsProcessed(state.iterations() * kBatchKeys);
}
BENCHMARK(BM_BatchKeys_Raw)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Import
// ---------------------------------------------------------------------------

// Class `index` of an import file: beyond every store's own classes.
std::string ImportedClass(int64_t index) {
  return ClassName(100000000 + index);
}

std::string ImportedServer(int64_t index) {
  return "/usr/lib/zeprtl/server" + std::to_string(index) + ".so";
}

// A .reg file of `classes` classes, each a key with a default value and an
// InprocServer32 key with its default value and ThreadingModel. With
// ZEPRTL_BENCH_KEEP_IMPORT set, the 100,000-class file is also copied there
// (bench/run.sh measures the tool's peak memory on it).
const std::string& ImportFile(int64_t classes) {
  static std::vector<std::pair<int64_t, std::string>> files;
  for (const auto& file : files) {
    if (file.first == classes) return file.second;
  }
  const std::string path =
      bench::RunFolder() + "/import-" + std::to_string(classes) + ".reg";
  std::ofstream out(path, std::ios::binary);
  out << "Windows Registry Editor Version 5.00\n\n";
  for (int64_t i = 0; i < classes; ++i) {
    const std::string key = "[HKEY_CLASSES_ROOT\\CLSID\\" + ImportedClass(i);
    out << key << "]\n@=\"Bench Class " << i << "\"\n\n"
        << key << "\\InprocServer32]\n@=\"" << ImportedServer(i)
        << "\"\n\"ThreadingModel\"=\"Apartment\"\n\n";
  }
  out.close();
  const char* keep = std::getenv("ZEPRTL_BENCH_KEEP_IMPORT");
  if (keep != nullptr && classes == 100000) {
    std::filesystem::copy_file(
        path, keep, std::filesystem::copy_options::overwrite_existing);
  }
  files.emplace_back(classes, path);
  return files.back().second;
}

// The store to import into: a fresh copy of the store of `keys` keys.
std::string FreshStore(int64_t keys) {
  const std::string work = bench::RunFolder() + "/work.db";
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(work + suffix);
  }
  std::filesystem::copy_file(StoreOfKeys(keys), work);
  return work;
}

// Runs `zeprtl reg --registry STORE import FILE`; false when it failed.
bool RunImport(const std::string& store, const std::string& file) {
  std::vector<std::string> args = {
      ZEPRTL_BENCH_TOOL, "reg", "--registry", store, "import", file};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, ZEPRTL_BENCH_TOOL, nullptr, nullptr, argv.data(),
                  environ) != 0) {
    return false;
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Arguments: classes in the file, keys in the store imported into.
void ImportSizes(benchmark::internal::Benchmark* b) {
  for (int64_t keys : {1000, 10000, 100000, 1000000}) b->Args({2000, keys});
  b->Args({100000, 1000});
  b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

void BM_Import_Ours(benchmark::State& state) {
  const std::string& file = ImportFile(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const std::string store = FreshStore(state.range(1));
    state.ResumeTiming();
    if (!RunImport(store, file)) {
      state.SkipWithError("import failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);  // keys
}
BENCHMARK(BM_Import_Ours)->Apply(ImportSizes);

void BM_Import_Raw(benchmark::State& state) {
  const std::vector<unsigned char> apartment = bench::StoredText("Apartment");
  for (auto _ : state) {
    state.PauseTiming();
    const std::string store = FreshStore(state.range(1));
    state.ResumeTiming();
    RawStore raw(store);
    const int64_t clsid = raw.FindChild(bench::kClassesKeyId, Folded("CLSID"));
    raw.BeginWrite();
    for (int64_t i = 0; i < state.range(0); ++i) {
      const int64_t key = raw.InsertKey(clsid, ImportedClass(i));
      raw.InsertValue(key, 1, "",
                      bench::StoredText("Bench Class " + std::to_string(i)));
      const int64_t server = raw.InsertKey(key, "InprocServer32");
      raw.InsertValue(server, 1, "", bench::StoredText(ImportedServer(i)));
      raw.InsertValue(server, 2, "ThreadingModel", apartment);
    }
    raw.Commit();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_Import_Raw)->Apply(ImportSizes);

}  // namespace
