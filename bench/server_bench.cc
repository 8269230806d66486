// Costs of the paths a host and a registration take: handing out the class
// object once it exists, an instance's life, product items, registry reads
// and writes, and a whole registration of the product's script.

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>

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
    char pattern[] = "/tmp/zeprtl-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      SetUpFailed(std::string("cannot make a folder in /tmp: ") + std::strerror(errno));
    }
    folder = pattern;
    setenv("ZEPRTL_REGISTRY", (folder + "/registry.db").c_str(), 1);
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
  ~Server() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string folder;
  void* library = nullptr;
  DllGetClassObjectFunction getClassObject = nullptr;
  DllRegisterServerFunction registerServer = nullptr;
};

Server& TheServer() {
  static Server server;
  return server;
}

IClassFactory* Factory() {
  void* out = nullptr;
  TheServer().getClassObject(CLSID_ZepProd, IID_IClassFactory, &out);
  return static_cast<IClassFactory*>(out);
}

void BM_DllGetClassObject(benchmark::State& state) {
  Factory()->Release();  // made once; every later request takes no lock
  for (auto _ : state) {
    IClassFactory* factory = Factory();
    factory->Release();
  }
}
BENCHMARK(BM_DllGetClassObject)->Threads(1)->Threads(2);

void BM_InstanceLife(benchmark::State& state) {
  IClassFactory* factory = Factory();
  for (auto _ : state) {
    void* out = nullptr;
    factory->CreateInstance(nullptr, IID_IProductInfo3, &out);
    static_cast<IUnknown*>(out)->Release();
  }
  factory->Release();
}
BENCHMARK(BM_InstanceLife);

void BM_GetInfo(benchmark::State& state) {
  TheServer().registerServer();
  IClassFactory* factory = Factory();
  void* out = nullptr;
  factory->CreateInstance(nullptr, IID_IProductInfo3, &out);
  factory->Release();
  auto* info = static_cast<IProductInfo3*>(out);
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
BENCHMARK(BM_GetInfo)->Arg(ItemRegistryKey)->Arg(ItemServerPath)->Arg(ItemLegalNotice);

void BM_RegistryWrite(benchmark::State& state) {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_CURRENT_USER, "Bench", 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, &key, nullptr);
  const char text[] = "a value of some length";
  for (auto _ : state) {
    RegSetValueExA(key, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   sizeof(text));
  }
  RegCloseKey(key);
}
BENCHMARK(BM_RegistryWrite);

void BM_Registration(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TheServer().registerServer());
}
BENCHMARK(BM_Registration)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
