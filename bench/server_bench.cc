// The host paths and a registration, each beside its baseline: handing out
// the class object once it exists against an AddRef/Release pair through a
// virtual call; an instance's life against ModuleAlloc/ModuleFree and two
// critical-section pairs; product items against a raw point query and a
// strncpy of the notice; DllRegisterServer against the same registry calls
// made as raw SQLite transactions.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_stores.h"
#include "bench/call_counter.h"
#include "module/module_heap.h"
#include "platform/platform.h"
#include "product/product_info.h"

namespace {

// Ends the run with a message when the server cannot be set up.
[[noreturn]] void SetUpFailed(const std::string& what) {
  std::fprintf(stderr, "server_bench: %s\n", what.c_str());
  std::exit(1);
}

// The real server library, loaded once, on a registry of its own in a
// folder that goes, with the registry, when the run ends.
struct Server {
  Server() {
    bench::UseRegistry(bench::RunFolder() + "/server.db");
    library = dlopen(ZEPRTL_BENCH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) SetUpFailed(dlerror());
    getClassObject = reinterpret_cast<DllGetClassObjectFunction>(
        dlsym(library, "DllGetClassObject"));
    registerServer = reinterpret_cast<DllRegisterServerFunction>(
        dlsym(library, "DllRegisterServer"));
    if (getClassObject == nullptr || registerServer == nullptr) {
      SetUpFailed(std::string(ZEPRTL_BENCH_LIBRARY) + " lacks the server's exports");
    }
  }
  void* library = nullptr;
  DllGetClassObjectFunction getClassObject = nullptr;
  DllRegisterServerFunction registerServer = nullptr;
};

Server& TheServer() {
  static Server server;
  return server;
}

// Points the registry at the server's own again, after another benchmark's.
void UseServerRegistry() {
  TheServer();
  bench::UseRegistry(bench::RunFolder() + "/server.db");
}

IClassFactory* Factory() {
  void* out = nullptr;
  TheServer().getClassObject(CLSID_ZepProd, IID_IClassFactory, &out);
  return static_cast<IClassFactory*>(out);
}

void BM_GetClassObject_Ours(benchmark::State& state) {
  Factory()->Release();  // made once; every later request takes no lock
  for (auto _ : state) {
    IClassFactory* factory = Factory();
    factory->Release();
  }
}
BENCHMARK(BM_GetClassObject_Ours);

// A reference count changed through virtual calls, without a lock, as the
// class object's is.
struct Counted {
  virtual ~Counted() = default;
  virtual ULONG AddRef() { return static_cast<ULONG>(InterlockedIncrement(&count)); }
  virtual ULONG Release() { return static_cast<ULONG>(InterlockedDecrement(&count)); }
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
  IClassFactory* factory = Factory();
  for (auto _ : state) {
    void* out = nullptr;
    factory->CreateInstance(nullptr, IID_IProductInfo3, &out);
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
  for (const OLECHAR* unit = guid; *unit != 0; ++unit) text += static_cast<char>(*unit);
  int64_t key = raw.FindChild(bench::kClassesKeyId, bench::Folded("CLSID"));
  key = raw.FindChild(key, bench::Folded(text));
  return raw.FindChild(key, bench::Folded("InprocServer32"));
}

IProductInfo3* RegisteredProduct() {
  UseServerRegistry();
  TheServer().registerServer();
  IClassFactory* factory = Factory();
  void* out = nullptr;
  factory->CreateInstance(nullptr, IID_IProductInfo3, &out);
  factory->Release();
  return static_cast<IProductInfo3*>(out);
}

void BM_GetInfo_Ours(benchmark::State& state) {
  IProductInfo3* info = RegisteredProduct();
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
BENCHMARK(BM_GetInfo_Ours)->Arg(ItemRegistryKey)->Arg(ItemServerPath)->Arg(ItemLegalNotice);

// The baselines: for the server path one raw prepared point query on the
// same registry; for the notice a strncpy of it into the same buffer.
void BM_GetInfo_Raw(benchmark::State& state) {
  IProductInfo3* info = RegisteredProduct();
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
  UseServerRegistry();
  const bench::CallCount before = bench::RegistryCalls();
  for (auto _ : state) benchmark::DoNotOptimize(TheServer().registerServer());
  const bench::CallCount after = bench::RegistryCalls();
  const double runs = static_cast<double>(state.iterations());
  state.counters["reads"] = static_cast<double>(after.reads - before.reads) / runs;
  state.counters["writes"] = static_cast<double>(after.writes - before.writes) / runs;
  state.counters["closes"] = static_cast<double>(after.closes - before.closes) / runs;
}
BENCHMARK(BM_Registration_Ours)->Unit(benchmark::kMillisecond);

// The same calls as raw SQLite: a read transaction with one point query for
// each reading call, a write transaction with one update for each writing
// call (RegCloseKey touches no database).
void BM_Registration_Raw(benchmark::State& state) {
  UseServerRegistry();
  const bench::CallCount before = bench::RegistryCalls();
  TheServer().registerServer();
  const bench::CallCount after = bench::RegistryCalls();
  ZeprtlRegReset();
  bench::RawStore raw(bench::RunFolder() + "/server.db");
  const int64_t server = ServerKey(raw);
  const std::vector<unsigned char> name = bench::Folded("CLSID");
  const std::vector<unsigned char> none;
  // Other data at every write, as registration's own writes change each
  // key's time: SQLite writes no page that a write would leave the same.
  const std::vector<unsigned char> data[2] = {bench::StoredText("/usr/lib/zeprtl/x.so"),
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
