// A registry of its own and a started server module for script-engine tests,
// and a way to run a script text in either direction.

#ifndef ZEPRTL_TESTS_REGISTRAR_REGISTRAR_FIXTURE_H_
#define ZEPRTL_TESTS_REGISTRAR_REGISTRAR_FIXTURE_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "module/server_module.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "registrar/registration_walk.h"
#include "registrar/replacement_map.h"
#include "registrar/script_observer.h"
#include "registrar/script_parser.h"
#include "server/class_table.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_registry.h"

// Records the failures that a run reports, with their tokens.
class FailureRecorder final : public ScriptObserver {
 public:
  void OnExpanded(const char*) override {}
  void OnFailure(ScriptErrorId id, const char*, const char* token) override {
    ids.push_back(id);
    tokens.push_back(token != nullptr ? token : "(none)");
  }
  void OnPassedOver(PassedOver, const char*, LONG) override {}

  std::vector<ScriptErrorId> ids;
  std::vector<std::string> tokens;
};

class RegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serverModule.recordSize = kModuleRecordSize;
    ASSERT_EQ(StartModule(&serverModule, serverClassTable, nullptr), S_OK);
    registry_ = std::make_unique<TempRegistry>();
  }
  void TearDown() override {
    registry_.reset();
    zeprtl::kernel::FaultReset();
    HANDLE heap = serverModule.heapHandle.load();
    if (heap != nullptr) {
      EXPECT_EQ(zeprtl::kernel::HeapLiveBlocks(heap), 0)
          << "heap blocks leaked";
    }
    EXPECT_EQ(StopModule(&serverModule), S_OK);
  }

  // A fresh, empty registry.
  void ResetRegistry() {
    registry_.reset();
    registry_ = std::make_unique<TempRegistry>();
  }

  // Runs `script` with the pairs of `pairs` in the replacement map.
  HRESULT Run(
      const std::string& script, bool registering,
      const std::vector<std::pair<std::u16string, std::u16string>>& pairs = {},
      ScriptObserver* observer = nullptr) {
    ReplacementMap map;
    for (const auto& pair : pairs) {
      EXPECT_EQ(map.Add(pair.first.c_str(), pair.second.c_str()), S_OK);
    }
    ScriptParser parser(map);
    parser.observer = observer;
    HRESULT result = WalkScript(parser, script.c_str(), registering);
    map.Clear();
    return result;
  }

  std::vector<std::string> Dump() {
    return DumpRegistry(HKEY_CURRENT_USER, "HKCU");
  }

  std::unique_ptr<TempRegistry> registry_;
};

#endif  // ZEPRTL_TESTS_REGISTRAR_REGISTRAR_FIXTURE_H_
