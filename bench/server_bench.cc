// The host paths and a registration, each beside its baseline: handing out
// the class object once it exists against an AddRef/Release pair through a
// virtual call; an instance's life against ModuleAlloc/ModuleFree and two
// critical-section pairs; product items against a raw point query and a
// strncpy of the notice; DllRegisterServer against the same registry calls
// made as raw SQLite transactions.

#include <dlfcn.h>

#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_stores.h"
#include "bench/call_counter.h"
#include "module/module_heap.h"
#include "platform/platform.h"
#include "product/product_info.h"

namespace {

// The real server library, loaded once, on a registry of its own in a
// folder that goes, with the registry, when the run ends. A library that
// cannot be loaded, or lacks an export, leaves `failure` saying why; each
// benchmark of the server then ends with that message, the others run.
struct Server {
  Server() {
    bench::UseRegistry(bench::RunFolder() + "/server.db");
    library = dlopen(ZEPRTL_BENCH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      failure = dlerror();
      return;
    }
    getClassObject = reinterpret_cast<DllGetClassObjectFunction>(
        dlsym(library, "DllGetClassObject"));
    registerServer = reinterpret_cast<DllRegisterServerFunction>(
        dlsym(library, "DllRegisterServer"));
    if (getClassObject == nullptr || registerServer == nullptr) {
      failure =
          std::string(ZEPRTL_BENCH_LIBRARY) + " lacks the server's exports";
    }
  }
  void* library = nullptr;
  DllGetClassObjectFunction getClassObject = nullptr;
  DllRegisterServerFunction registerServer = nullptr;
  std::string failure;  // empty when the server is ready
};

// The loaded server, or null after ending `state`'s benchmark with the
// reason it could not be loaded.
Server* TheServer(benchmark::State& state) {
  static Server server;
  if (server.failure.empty()) return &server;
  state.SkipWithError(server.failure.c_str());
  return nullptr;
}

// Points the registry at the server's own again, after another benchmark's:
// the server, or null as TheServer gives it.
Server* UseServerRegistry(benchmark::State& state) {
  Server* loaded = TheServer(state);
  if (loaded != nullptr) bench::UseRegistry(bench::RunFolder() + "/server.db");
  return loaded;
}

// The class object, or null after ending `state`'s benchmark.
IClassFactory* Factory(Server* loaded, benchmark::State& state) {
  void* out = nullptr;
  if (FAILED(loaded->getClassObject(CLSID_ZepProd, IID_IClassFactory, &out))) {
    state.SkipWithError("DllGetClassObject failed");
    return nullptr;
  }
  return static_cast<IClassFactory*>(out);
}

void BM_GetClassObject_Ours(benchmark::State& state) {
  Server* loaded = TheServer(state);
  if (loaded == nullptr) return;
  IClassFactory* first = Factory(loaded, state);
  if (first == nullptr) return;
  first->Release();  // made once; every later request takes no lock
  for (auto _ : state) {
    IClassFactory* factory = Factory(loaded, state);
    if (factory == nullptr) break;
    factory->Release();
  }
}
BENCHMARK(BM_GetClassObject_Ours);

// A reference count changed through virtual calls, without a lock, as the
// class object's is.
struct Counted {
  virtual ~Counted() = default;
  virtual ULONG AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&count));
  }
  virtual ULONG Release() {
    return static_cast<ULONG>(InterlockedDecrement(&count));
  }
  LONG count = 1;
};

void BM_GetClassObject_Raw(benchmark::State& state) {
  Counted counted;
  Counted* volatile object = &counted;  // keeps the calls virtual
  for (auto _ : state) {
    object->AddRef();
    object->Release();
  }
}
BENCHMARK(BM_GetClassObject_Raw);

void BM_InstanceLife_Ours(benchmark::State& state) {
  Server* loaded = TheServer(state);
  if (loaded == nullptr) return;
  IClassFactory* factory = Factory(loaded, state);
  if (factory == nullptr) return;
  for (auto _ : state) {
    void* out = nullptr;
    if (FAILED(factory->CreateInstance(nullptr, IID_IProductInfo3, &out))) {
      state.SkipWithError("CreateInstance failed");
      break;
    }
    static_cast<IUnknown*>(out)->Release();
  }
  factory->Release();
}
BENCHMARK(BM_InstanceLife_Ours);

void BM_InstanceLife_Raw(benchmark::State& state) {
  CRITICAL_SECTION lock;
  InitializeCriticalSection(&lock);
  for (auto _ : state) {
    EnterCriticalSection(&lock);
    LeaveCriticalSection(&lock);
    void* block = ModuleAlloc(64);
    benchmark::DoNotOptimize(block);
    ModuleFree(block);
    EnterCriticalSection(&lock);
    LeaveCriticalSection(&lock);
  }
  DeleteCriticalSection(&lock);
}
BENCHMARK(BM_InstanceLife_Raw);

// The identity of the registered class's InprocServer32 key in `raw`, whose
// default value registration wrote: the baselines read and write that row.
int64_t ServerKey(bench::RawStore& raw) {
  OLECHAR guid[40];
  StringFromGUID2(CLSID_ZepProd, guid, 40);
  std::string text;
  for (const OLECHAR* unit = guid; *unit != 0; ++unit)
    text += static_cast<char>(*unit);
  int64_t key = raw.FindChild(bench::kClassesKeyId, bench::Folded("CLSID"));
  key = raw.FindChild(key, bench::Folded(text));
  return raw.FindChild(key, bench::Folded("InprocServer32"));
}

// A product object of the registered server, or null after ending
// `state`'s benchmark.
IProductInfo3* RegisteredProduct(benchmark::State& state) {
  Server* loaded = UseServerRegistry(state);
  if (loaded == nullptr) return nullptr;
  if (FAILED(loaded->registerServer())) {
    state.SkipWithError("DllRegisterServer failed");
    return nullptr;
  }
  IClassFactory* factory = Factory(loaded, state);
  if (factory == nullptr) return nullptr;
  void* out = nullptr;
  const HRESULT made =
      factory->CreateInstance(nullptr, IID_IProductInfo3, &out);
  factory->Release();
  if (FAILED(made)) {
    state.SkipWithError("CreateInstance failed");
    return nullptr;
  }
  return static_cast<IProductInfo3*>(out);
}

void BM_GetInfo_Ours(benchmark::State& state) {
  IProductInfo3* info = RegisteredProduct(state);
  if (info == nullptr) return;
  const LONG item = static_cast<LONG>(state.range(0));
  char buffer[1024];
  for (auto _ : state) {
    DWORD size = sizeof(buffer);
    benchmark::DoNotOptimize(info->GetInfo(item, buffer, &size));
  }
  info->Release();
}
// The settings key (formatting only), the server path (a registry read), the
// legal notice (a string resource).
BENCHMARK(BM_GetInfo_Ours)
    ->Arg(ItemRegistryKey)
    ->Arg(ItemServerPath)
    ->Arg(ItemLegalNotice);

// The baselines: for the server path one raw prepared point query on the
// same registry; for the notice a strncpy of it into the same buffer.
void BM_GetInfo_Raw(benchmark::State& state) {
  IProductInfo3* info = RegisteredProduct(state);
  if (info == nullptr) return;
  char buffer[1024];
  DWORD size = sizeof(buffer);
  info->GetInfo(ItemLegalNotice, buffer, &size);
  const std::string notice = buffer;
  info->Release();
  ZeprtlRegReset();
  bench::RawStore raw(bench::RunFolder() + "/server.db");
  const int64_t server = ServerKey(raw);
  const std::vector<unsigned char> none;
  for (auto _ : state) {
    if (state.range(0) == ItemServerPath) {
      benchmark::DoNotOptimize(raw.ValueSize(server, none));
    } else {
      std::strncpy(buffer, notice.c_str(), sizeof(buffer) - 1);
      benchmark::DoNotOptimize(buffer);
    }
  }
}
BENCHMARK(BM_GetInfo_Raw)->Arg(ItemServerPath)->Arg(ItemLegalNotice);

void BM_Registration_Ours(benchmark::State& state) {
  Server* loaded = UseServerRegistry(state);
  if (loaded == nullptr) return;
  const bench::CallCount before = bench::RegistryCalls();
  for (auto _ : state) {
    if (FAILED(loaded->registerServer())) {
      state.SkipWithError("DllRegisterServer failed");
      break;
    }
  }
  if (state.error_occurred()) return;
  const bench::CallCount after = bench::RegistryCalls();
  const double runs = static_cast<double>(state.iterations());
  state.counters["reads"] =
      static_cast<double>(after.reads - before.reads) / runs;
  state.counters["writes"] =
      static_cast<double>(after.writes - before.writes) / runs;
  state.counters["closes"] =
      static_cast<double>(after.closes - before.closes) / runs;
}
BENCHMARK(BM_Registration_Ours)->Unit(benchmark::kMillisecond);

// The same calls as raw SQLite: a read transaction with one point query for
// each reading call, a write transaction with one update for each writing
// call (RegCloseKey touches no database).
void BM_Registration_Raw(benchmark::State& state) {
  Server* loaded = UseServerRegistry(state);
  if (loaded == nullptr) return;
  const bench::CallCount before = bench::RegistryCalls();
  if (FAILED(loaded->registerServer())) {
    state.SkipWithError("DllRegisterServer failed");
    return;
  }
  const bench::CallCount after = bench::RegistryCalls();
  ZeprtlRegReset();
  bench::RawStore raw(bench::RunFolder() + "/server.db");
  const int64_t server = ServerKey(raw);
  const std::vector<unsigned char> name = bench::Folded("CLSID");
  const std::vector<unsigned char> none;
  // Other data at every write, as registration's own writes change each
  // key's time: SQLite writes no page that a write would leave the same.
  const std::vector<unsigned char> data[2] = {
      bench::StoredText("/usr/lib/zeprtl/x.so"),
      bench::StoredText("/usr/lib/zeprtl/y.so")};
  size_t turn = 0;
  for (auto _ : state) {
    for (long i = before.reads; i < after.reads; ++i) {
      raw.Begin();
      benchmark::DoNotOptimize(raw.FindChild(bench::kClassesKeyId, name));
      raw.Commit();
    }
    for (long i = before.writes; i < after.writes; ++i) {
      raw.BeginWrite();
      raw.UpdateValue(server, none, data[turn++ % 2]);
      raw.Commit();
    }
  }
  state.counters["reads"] = static_cast<double>(after.reads - before.reads);
  state.counters["writes"] = static_cast<double>(after.writes - before.writes);
}
BENCHMARK(BM_Registration_Raw)->Unit(benchmark::kMillisecond);

}  // namespace
