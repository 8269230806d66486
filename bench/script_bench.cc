// The script engine: the tokenizer against a CharNextA-stepping
// classification loop over the same text (run once in code page 1252 and
// once with ZEPRTL_ACP=932), and the walk of scripts of 100 to 10,000 keys,
// beside the same registry calls made directly (the registry's share).

#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_stores.h"
#include "module/server_module.h"
#include "platform/platform.h"
#include "registrar/registration_walk.h"
#include "registrar/replacement_map.h"
#include "registrar/script_chars.h"
#include "registrar/script_parser.h"
#include "server/class_table.h"

namespace {

// A script of `keys` keys beneath HKCU\Software\Bench, each with a string
// and a number value.
std::string ScriptOfKeys(int keys) {
  std::string text = "HKCU\n{\n  NoRemove Software\n  {\n    Bench\n    {\n";
  for (int i = 0; i < keys; ++i) {
    const std::string n = std::to_string(i);
    text += "      Key" + n + " = s 'Key number " + n +
            "'\n      {\n        val Count = d '" + n + "'\n      }\n";
  }
  return text + "    }\n  }\n}\n";
}

// The server module the engine allocates from, for the run.
void StartEngine() {
  static const bool started = [] {
    serverModule.recordSize = kModuleRecordSize;
    return SUCCEEDED(StartModule(&serverModule, serverClassTable, nullptr));
  }();
  (void)started;
}

void BM_Tokenize_Ours(benchmark::State& state) {
  StartEngine();
  const std::string text = ScriptOfKeys(1000);
  ReplacementMap map;
  char token[kTokenBufferSize];
  for (auto _ : state) {
    ScriptParser parser(map);
    parser.cursor = text.c_str();
    for (;;) {
      parser.SkipBlanks();
      if (*parser.cursor == '\0' || FAILED(parser.ReadToken(token))) break;
    }
  }
  map.Clear();
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
  state.SetLabel("code page " + std::to_string(GetACP()));
}
BENCHMARK(BM_Tokenize_Ours);

void BM_Tokenize_Raw(benchmark::State& state) {
  const std::string text = ScriptOfKeys(1000);
  for (auto _ : state) {
    int classes = 0;
    for (const char* p = text.c_str(); *p != '\0'; p = CharNextA(p)) {
      classes += IsBlankChar(*p) ? 1 : (*p == '\'' ? 2 : 0);
    }
    benchmark::DoNotOptimize(classes);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
  state.SetLabel("code page " + std::to_string(GetACP()));
}
BENCHMARK(BM_Tokenize_Raw);

void ScriptSizes(benchmark::internal::Benchmark* b) {
  for (int keys : {100, 1000, 10000}) b->Arg(keys);
  b->Unit(benchmark::kMillisecond);
}

// Registering the script over itself: every key exists after the first run.
void BM_Walk_Ours(benchmark::State& state) {
  StartEngine();
  bench::UseRegistry(bench::RunFolder() + "/walk.db");
  const std::string text = ScriptOfKeys(static_cast<int>(state.range(0)));
  ReplacementMap map;
  for (auto _ : state) {
    ScriptParser parser(map);
    if (FAILED(WalkScript(parser, text.c_str(), true))) {
      state.SkipWithError("walk failed");
      break;
    }
  }
  map.Clear();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Walk_Ours)->Apply(ScriptSizes);

// The registry calls of the same walk, made directly.
void BM_Walk_Raw(benchmark::State& state) {
  bench::UseRegistry(bench::RunFolder() + "/walk.db");
  const int keys = static_cast<int>(state.range(0));
  for (auto _ : state) {
    HKEY software = nullptr;
    HKEY bench = nullptr;
    RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_ALL_ACCESS, &software);
    RegCreateKeyExA(software, "Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &bench, nullptr);
    for (int i = 0; i < keys; ++i) {
      const std::string n = std::to_string(i);
      const std::string name = "Key" + n;
      const std::string text = "Key number " + n;
      HKEY key = nullptr;
      RegCreateKeyExA(bench, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr);
      RegSetValueExA(key, nullptr, 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>(text.size() + 1));
      const DWORD count = static_cast<DWORD>(i);
      RegSetValueExA(key, "Count", 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&count), sizeof(count));
      RegCloseKey(key);
    }
    RegCloseKey(bench);
    RegCloseKey(software);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Walk_Raw)->Apply(ScriptSizes);

}  // namespace

BENCHMARK_MAIN();
